// The device image, SPCleanup.exe for Windows CE on ARM, run instruction by
// instruction under cerun on both processor models: every scenario leaves
// the tree it must, with exactly the requests of the host build.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "ce_images.h"
#include "cpu_models.h"
#include "launchers.h"
#include "road.h"

namespace devtest {
namespace {

using Param = std::tuple<std::string, Scenario>;  // processor model, scenario

// The launcher runs the model it is named for: its setting names that model,
// and the model is the one cerun takes (an ARMv5TE instruction is undefined
// on the ARMv4T core and runs on XScale).
void expect_runs_on(const Launcher& launcher, const std::string& cpu)
{
    SCOPED_TRACE(launcher.name);
    EXPECT_EQ(launcher.env, (Environment{{"CERUN_CPU", cpu}}));
    Image image;
    image.lay(R"(\Temp\keep.txt)");
    const fs::path program = host_path(image.root(), "\\Temp\\x.exe");
    write_file(program, ce_image("armv5_instruction"));
    const Exit exit = launch(launcher, program, {{"CEDEVICE_ROOT", image.root().string()}});
    if (cerun::model_of(*cerun::cpu_named(cpu)).architecture == cerun::Architecture::armv4t) {
        EXPECT_EQ(exit.status, 3);
        EXPECT_EQ(exit.error, "cerun: x.exe: undefined instruction at 0x00011004\n");
    } else {
        EXPECT_EQ(exit.status, 0) << exit.error;
    }
}

class DeviceImage : public testing::TestWithParam<Param> {};

TEST_P(DeviceImage, LeavesTheTreeAndMakesTheRequestsOfTheHostBuild)
{
    const auto& [cpu, s] = GetParam();
    expect_runs_on(device_image(cpu), cpu);
    if (s.not_on_the_device_image) {
        const Outcome out = run_scenario(s, device_image(cpu));
        EXPECT_EQ(out.exit.status, 2) << "no longer differs: " << s.not_on_the_device_image;
        return;
    }
    const Outcome device = run_scenario(s, device_image(cpu));
    const Outcome host = run_scenario(s, host_build());
    EXPECT_EQ(device.exit.status, 0);
    EXPECT_EQ(device.exit.error, "");
    EXPECT_EQ(device.tree, canonical(s.after)) << "trace:\n" << device.trace;
    EXPECT_EQ(device.trace, host.trace);
    ASSERT_NE(s.road, nullptr) << "every scenario states its road";
    EXPECT_EQ(road_of(device.trace), s.road);
    EXPECT_EQ(device.outside_after, device.outside_before);
}

std::vector<Param> every_case()
{
    std::vector<Param> out;
    // The first model of each architecture on every scenario, the others on
    // the typical run.
    std::set<cerun::Architecture> covered;
    for (const cerun::CpuModel& model : cerun::kCpuModels) {
        const std::string cpu(model.name);
        if (!covered.insert(model.architecture).second) {
            out.emplace_back(cpu, scenarios()[0]);
            continue;
        }
        for (const auto& s : scenarios()) out.emplace_back(cpu, s);
        for (const auto& s : hostile_scenarios()) out.emplace_back(cpu, s);
    }
    return out;
}

// A name that is no processor model is refused, never taken for another.
TEST(DeviceImage, AnUnknownProcessorModelIsAnError)
{
    EXPECT_THROW(device_image("pxa260"), std::invalid_argument);
    EXPECT_THROW(device_image(""), std::invalid_argument);
    for (const std::string& cpu : processor_models())
        EXPECT_EQ(device_image(cpu).name, "device image on " + cpu);
}

INSTANTIATE_TEST_SUITE_P(Scenario, DeviceImage, testing::ValuesIn(every_case()), [](const auto& info) {
    return std::get<0>(info.param) + "_" + identifier(std::get<1>(info.param).name);
});

// The command line reaches the image's entry and changes nothing.
TEST(DeviceImage, CommandLineChangesNothing)
{
    const Scenario& typical = scenarios()[0];
    const Outcome plain = run_scenario(typical, device_image());
    const Outcome with_arguments = run_scenario(typical, device_image(), {"/delete", "\\Windows", "--help"});
    EXPECT_EQ(with_arguments.exit.status, 0);
    EXPECT_EQ(with_arguments.tree, plain.tree);
    EXPECT_EQ(with_arguments.trace, plain.trace);
}

}  // namespace
}  // namespace devtest
