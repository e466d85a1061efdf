// The device image, SPCleanup.exe for Windows CE on ARM, run instruction by
// instruction under cerun on both processor models: every scenario leaves
// the tree it must, with exactly the requests of the host build.
#include <gtest/gtest.h>

#include <tuple>

#include "launchers.h"
#include "road.h"

namespace devtest {
namespace {

using Param = std::tuple<std::string, Scenario>;  // processor model, scenario

class DeviceImage : public testing::TestWithParam<Param> {};

TEST_P(DeviceImage, LeavesTheTreeAndMakesTheRequestsOfTheHostBuild)
{
    const auto& [cpu, s] = GetParam();
    if (not_on_the_device_image().contains(s.name)) {
        const Outcome out = run_scenario(s, device_image(cpu));
        EXPECT_EQ(out.exit.status, 2) << "no longer differs: " << not_on_the_device_image().at(s.name);
        return;
    }
    const Outcome device = run_scenario(s, device_image(cpu));
    const Outcome host = run_scenario(s, host_build());
    EXPECT_EQ(device.exit.status, 0);
    EXPECT_EQ(device.exit.error, "");
    EXPECT_EQ(device.tree, canonical(s.after)) << "trace:\n" << device.trace;
    EXPECT_EQ(device.trace, host.trace);
    EXPECT_EQ(road_of(device.trace), road(s));
    EXPECT_EQ(device.outside_after, device.outside_before);
}

std::vector<Param> every_case()
{
    std::vector<Param> out;
    for (const char* cpu : {"ti925t", "pxa255"}) {
        for (const auto& s : scenarios()) out.emplace_back(cpu, s);
        for (const auto& s : hostile_scenarios()) out.emplace_back(cpu, s);
    }
    out.emplace_back("pxa270", scenarios()[0]);  // the third model, on the typical run
    return out;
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
