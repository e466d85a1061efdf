// Outputs that nobody reads: standard error as the trace, a pipe or a named
// pipe whose reader takes nothing, the trace on a pseudo-terminal whose
// master nobody reads, and a message to a standard error that is full. No
// write blocks: the run waits for 10 seconds in all, then goes on to its end
// with its work done, the host build and cerun alike.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "device_image.h"
#include "host_mounts.h"
#include "programs.h"

namespace devtest {
namespace {

// An old folder whose trace is far more than a pipe holds.
std::string large_tree()
{
    std::string tree = "\\Temp\\ServicePack\\SPCleanup.exe [tool]\n";
    for (int i = 0; i < 2000; ++i)
        tree += "\\Temp\\ServicePackOld\\file-with-a-longish-name-" + std::to_string(i) + "\n";
    return tree;
}

// The outputs that nobody reads.
enum class Unread { pipe, named_pipe, full_pipe, pseudo_terminal };

struct Case {
    const char* name;
    Unread error;
    Environment env;  // besides the root
    int status;       // the run's exit status
    bool work_done;   // the old folder emptied and the tool parked
};

const Case kCases[] = {
    {"the trace on a pipe that nobody reads", Unread::pipe, {{"CEDEVICE_TRACE", "-"}}, 0, true},
    {"the trace on a named pipe opened by a reader that reads nothing",
     Unread::named_pipe,
     {{"CEDEVICE_TRACE", "-"}},
     0,
     true},
    // A refusal, a message of its own, on a pipe already full.
    {"a refusal on a full pipe", Unread::full_pipe, {{"CEDEVICE_SHORTCUTS", "maybe"}}, 2, false},
};

// The trace on a pseudo-terminal whose master is open and never read;
// standard error a pipe, where the trace's end is told. A test of its own, so
// that a run it holds fails within the test's time rather than running out
// of it.
const Case kPseudoTerminal = {"the trace on a pseudo-terminal that nobody reads",
                              Unread::pseudo_terminal,
                              {{"CEDEVICE_TRACE", "the pseudo-terminal"}},
                              0,
                              true};

void check(const Program& program, const Case& c)
{
    SCOPED_TRACE(std::string(program.name) + ": " + c.name);
    Image image;
    image.lay(large_tree(), program.tool);
    const std::string before = image.snapshot(program.tool);
    int ends[2] = {-1, -1};
    if (c.error == Unread::named_pipe) {
        const fs::path fifo = image.scratch() / "errors.fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        ends[0] = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ends[1] = ::open(fifo.c_str(), O_WRONLY);
    } else {
        ASSERT_EQ(::pipe(ends), 0);
    }
    ASSERT_GE(ends[0], 0);
    ASSERT_GE(ends[1], 0);
    if (c.error == Unread::full_pipe) {
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        const std::string block(4096, 'x');
        while (::write(ends[1], block.data(), block.size()) > 0) {
        }
        ::fcntl(ends[1], F_SETFL, 0);
    }
    Environment env = {{"CEDEVICE_ROOT", image.root().string()}};
    env.insert(env.end(), c.env.begin(), c.env.end());
    int master = -1;
    if (c.error == Unread::pseudo_terminal) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        for (auto& [name, value] : env)
            if (value == "the pseudo-terminal") value = ::ptsname(master);
    }
    const fs::path start = host_path(image.root(), R"(\Temp\ServicePack\SPCleanup.exe)");
    const Exit exit = program.runner.empty() ? run_bounded(start, env, {}, ends[1])
                                             : run_bounded(program.runner, env, {start.string()}, ends[1]);
    ::close(ends[0]);
    ::close(ends[1]);
    if (master >= 0) ::close(master);
    EXPECT_EQ(exit.status, c.status);
    EXPECT_LT(exit.seconds, kHeldRunSeconds);
    // Compared whole but not shown: the old folder is the one left over.
    if (c.work_done)
        EXPECT_TRUE(image.snapshot(program.tool) ==
                    canonical(R"(\Temp\ServicePackOld\PatchUnInstall.exe [tool])"));
    else
        EXPECT_TRUE(image.snapshot(program.tool) == before);
}

TEST(UnreadOutput, NoWriteHoldsTheRunPastTenSeconds)
{
    for (const Program& program : programs())
        for (const Case& c : kCases) check(program, c);
}

TEST(UnreadOutput, ATraceOnAPseudoTerminalThatNobodyReadsHoldsNoRun)
{
    for (const Program& program : programs()) check(program, kPseudoTerminal);
}

}  // namespace
}  // namespace devtest
