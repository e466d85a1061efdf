// The run under faults, power cuts and random device images: it always ends
// with status 0 (or at the cut), changes nothing beyond its own targets and
// never loses the tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <random>

#include "device_image.h"
#include "scenarios.h"
#include "targets.h"

namespace devtest {
namespace {

const fs::path kTool = SPCLEANUP_PATH;

// A scenario's device, laid once, run as often as a test needs.
class Rig {
public:
    explicit Rig(const Scenario& s) : s_(s)
    {
        image_.lay(s.before, kTool);
        if (s.registry) write_file(image_.scratch() / "device.reg", registry_file(s.registry));
        before_ = tree();
        outside_ = image_.outside_snapshot();
    }

    // Starts the tool from wherever it is now.
    Exit run(Environment extra = {})
    {
        extra.emplace_back("CEDEVICE_ROOT", image_.root().string());
        extra.emplace_back("CEDEVICE_TRACE", (image_.scratch() / "trace.txt").string());
        if (s_.registry) extra.emplace_back("CEDEVICE_REGISTRY", (image_.scratch() / "device.reg").string());
        fs::path program = kTool;
        for (const auto& [path, entry] : entries(tree()))
            if (entry.tool) program = host_path(image_.root(), entry.line.substr(0, entry.line.find(" [")));
        return devtest::run(program, extra);
    }

    std::string tree() const { return image_.snapshot(kTool); }
    const std::string& before() const { return before_; }
    std::string trace() const { return read_file(image_.scratch() / "trace.txt"); }
    bool outside_unchanged() const { return image_.outside_snapshot() == outside_; }

private:
    const Scenario& s_;
    Image image_;
    std::string before_, outside_;
};

size_t requests_of_a_clean_run(const Scenario& s)
{
    Rig rig(s);
    rig.run();
    const std::string trace = rig.trace();
    return static_cast<size_t>(std::count(trace.begin(), trace.end(), '\n'));
}

std::vector<Scenario> every_scenario()
{
    std::vector<Scenario> all(scenarios().begin(), scenarios().end());
    all.insert(all.end(), hostile_scenarios().begin(), hostile_scenarios().end());
    return all;
}

class Faults : public testing::TestWithParam<Scenario> {};

TEST_P(Faults, EachRequestFailedInTurnAndAllOfThem)
{
    const Scenario& s = GetParam();
    const size_t requests = requests_of_a_clean_run(s);
    std::vector<std::string> plans{"all"};
    for (size_t n = 1; n <= requests; ++n) plans.push_back(std::to_string(n));
    for (const auto& plan : plans) {
        SCOPED_TRACE("CEDEVICE_FAIL=" + plan);
        Rig rig(s);
        const Exit exit = rig.run({{"CEDEVICE_FAIL", plan}});
        EXPECT_EQ(exit.status, 0) << exit.error;
        const std::string after = rig.tree();
        expect_within_targets(rig.before(), after, s);
        expect_tool_kept(after, s);
        EXPECT_TRUE(rig.outside_unchanged());
    }
    std::cout << "[ counts ] " << s.name << ": " << plans.size() << " fault runs\n";
}

// Where a restart cannot end as one run does: the scenario, and the tree it ends with.
const std::map<std::string_view, const char*> kRestartDiffers = {
    // The second run asks for the same name again and now finds the other
    // twin. A device cannot hold two names that differ only in case.
    {"CabFile names one of two names that differ only in case",
     R"(\Install\
        \Temp\ServicePackOld\PatchUnInstall.exe [tool])"},
};

class PowerLoss : public testing::TestWithParam<Scenario> {};

TEST_P(PowerLoss, EveryCutThenARestartEndsAsOneRun)
{
    const Scenario& s = GetParam();
    const size_t requests = requests_of_a_clean_run(s);
    for (size_t cut = 1; cut <= requests; ++cut) {
        SCOPED_TRACE("CEDEVICE_POWER_LOSS=" + std::to_string(cut));
        Rig rig(s);
        const Exit first = rig.run({{"CEDEVICE_POWER_LOSS", std::to_string(cut)}});
        EXPECT_NE(first.status, 0);
        const std::string cut_tree = rig.tree();
        expect_within_targets(rig.before(), cut_tree, s);
        expect_tool_kept(cut_tree, s);

        const Exit second = rig.run();
        EXPECT_EQ(second.status, 0) << second.error;
        const std::string final_tree = rig.tree();
        expect_within_targets(rig.before(), final_tree, s);
        const auto differs = kRestartDiffers.find(s.name);
        if (differs == kRestartDiffers.end() || final_tree == canonical(s.after))
            EXPECT_EQ(final_tree, canonical(s.after));
        else
            EXPECT_EQ(final_tree, canonical(differs->second));
        EXPECT_TRUE(rig.outside_unchanged());
    }
    std::cout << "[ counts ] " << s.name << ": " << requests << " power cuts\n";
}

const auto kEveryScenario = every_scenario();
INSTANTIATE_TEST_SUITE_P(Scenario, Faults, testing::ValuesIn(kEveryScenario),
                         [](const auto& info) { return identifier(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Scenario, PowerLoss, testing::ValuesIn(kEveryScenario),
                         [](const auto& info) { return identifier(info.param.name); });

}  // namespace
}  // namespace devtest
