// Whole runs of the host build on device images, through its start-up.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "device_image.h"
#include "host_mounts.h"
#include "launchers.h"
#include "road.h"
#include "scenarios.h"
#include "targets.h"

namespace devtest {
namespace {

const fs::path kTool = SPCLEANUP_PATH;

void make_socket(const fs::path& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("socket failed");
    ::close(fd);
}

Outcome run_host(const Scenario& s, const std::vector<std::string>& arguments = {})
{
    return run_scenario(s, host_build(), arguments);
}

class ScenarioTest : public testing::TestWithParam<Scenario> {};

TEST_P(ScenarioTest, LeavesTheExpectedTreeByTheExpectedRoad)
{
    const Scenario& s = GetParam();
    const Outcome out = run_host(s);
    EXPECT_EQ(out.exit.status, 0);
    EXPECT_EQ(out.exit.error, "");
    EXPECT_EQ(out.tree, canonical(s.after)) << "trace:\n" << out.trace;
    EXPECT_EQ(out.outside_after, out.outside_before);
    ASSERT_NE(s.road, nullptr) << "every scenario states its road";
    EXPECT_EQ(road_of(out.trace), s.road) << "trace:\n" << out.trace;
}

INSTANTIATE_TEST_SUITE_P(Device, ScenarioTest, testing::ValuesIn(scenarios().begin(), scenarios().end()),
                         [](const auto& info) { return identifier(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Hostile, ScenarioTest,
                         testing::ValuesIn(hostile_scenarios().begin(), hostile_scenarios().end()),
                         [](const auto& info) { return identifier(info.param.name); });

// A scenario is found by its name alone: each name is one scenario's, and a
// name that none has is an error, never another scenario. Each states its road.
TEST(Scenarios, AreFoundByTheirOwnNameOrNotAtAll)
{
    for (const auto table : {scenarios(), hostile_scenarios()})
        for (const Scenario& s : table) {
            EXPECT_EQ(&scenario(s.name), &s) << s.name;
            EXPECT_NE(s.road, nullptr) << s.name;
        }
    EXPECT_THROW(scenario("typical runs"), std::invalid_argument);
    EXPECT_THROW(scenario(""), std::invalid_argument);
}

// The trace of the run below: one file in the old folder, the tool parked,
// the package deleted.
const std::string kRoadTrace = R"(FindFirstFileW("\Temp\ServicePackOld\*.*") -> 0x1 "a.txt"
DeleteFileW("\Temp\ServicePackOld\a.txt") -> TRUE
FindNextFileW(0x1) -> FALSE (18)
FindClose(0x1) -> TRUE
CreateDirectoryW("", NULL) -> FALSE (3)
CreateDirectoryW("\Temp", NULL) -> FALSE (183)
CreateDirectoryW("\Temp\ServicePackOld", NULL) -> FALSE (183)
GetModuleFileNameW(NULL, 261) -> 31 "\Temp\ServicePack\SPCleanup.exe"
MoveFileW("\Temp\ServicePack\SPCleanup.exe", "\Temp\ServicePackOld\PatchUnInstall.exe") -> TRUE
RemoveDirectoryW("\Temp\ServicePack") -> TRUE
RemoveDirectoryW("\Temp") -> FALSE (145)
RemoveDirectoryW("") -> FALSE (3)
RegOpenKeyExW(HKEY_LOCAL_MACHINE, "SOFTWARE\Apps\MERIX QX7418 ServicePack 1.12", 0, 0xF003F) -> 0
RegQueryValueExW(0x1, "CabFile", 128) -> 0 (38 bytes)
GetFileAttributesW("\Windows\sp112.cab") -> 0x20
DeleteFileW("\Windows\sp112.cab") -> TRUE
RegCloseKey(0x1) -> 0
)";

TEST(Run, MakesTheRequestsOfOneRunInOrder)
{
    const Scenario s{"road", R"(\Temp\ServicePackOld\a.txt
                                \Windows\sp112.cab
                                \Temp\ServicePack\SPCleanup.exe [tool])",
                     "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps\\MERIX QX7418 ServicePack 1.12]\n"
                     "\"CabFile\"=\"\\\\Windows\\\\sp112.cab\"\n",
                     R"(\Temp\ServicePack\SPCleanup.exe)", ""};
    EXPECT_EQ(run_host(s).trace, kRoadTrace);
}

// The road checker on traces of faulty runs, each the road's own trace
// above changed in one place: a request out of place, missing or past the
// run's end is told by where it stands, never passed over.
TEST(Road, TellsARequestOutOfPlaceMissingOrPastTheEnd)
{
    const std::string trace = kRoadTrace;
    const auto without = [&](const std::string& line) {
        std::string t = trace;
        const size_t at = t.find(line + "\n");
        if (at == std::string::npos) throw std::invalid_argument("the trace has no line " + line);
        return t.erase(at, line.size() + 1);
    };
    const struct {
        const char* name;
        std::string trace;
        std::string road;
    } cases[] = {
        {"the run as it is", trace,
         R"r(deletes in the old folder: a.txt; parks; package \Windows\sp112.cab: attributes, delete)r"},
        {"a key closed twice", trace + "RegCloseKey(0x1) -> 6\n",
         R"r(expected the end of the run at line 18, not "RegCloseKey(0x1) -> 6")r"},
        {"a request after the end", trace + R"r(DeleteFileW("\Windows\x.cab") -> TRUE)r" + "\n",
         R"r(expected the end of the run at line 18, not "DeleteFileW("\Windows\x.cab") -> TRUE")r"},
        {"a search never closed", without("FindClose(0x1) -> TRUE"),
         R"r(expected the search's close at line 4, not "CreateDirectoryW("", NULL) -> FALSE (3)")r"},
        {"a key never closed", without("RegCloseKey(0x1) -> 0"),
         R"r(expected the record's close at line 17, not "")r"},
        {"the move left out",
         without(
             R"r(MoveFileW("\Temp\ServicePack\SPCleanup.exe", "\Temp\ServicePackOld\PatchUnInstall.exe") -> TRUE)r"),
         R"r(deletes in the old folder: a.txt; does not park; package \Windows\sp112.cab: attributes, delete)r"},
    };
    for (const auto& c : cases) EXPECT_EQ(road_of(c.trace), c.road) << c.name;
}

// The check of what a run may change, on trees of faulty runs: an entry
// beyond the targets that is gone, changed in kind or attributes, or new is
// told; the targets' own changes are not.
TEST(Targets, TellEveryChangeBeyondTheRunsTargets)
{
    const Scenario s{"targets", "", nullptr, R"(\Temp\ServicePack\SPCleanup.exe)", ""};
    const std::string before = "\\Temp\\ServicePackOld\\a.txt\n\\Windows\\b.txt\n";
    const std::string beyond = "beyond the run's targets: \\Windows\\b.txt";
    EXPECT_NONFATAL_FAILURE(expect_within_targets(before, "\\Temp\\ServicePackOld\\a.txt\n", s),
                            "changed or removed " + beyond);
    EXPECT_NONFATAL_FAILURE(expect_within_targets(before, "\\Windows\\b.txt [ro]\n", s),
                            "changed or removed " + beyond);
    EXPECT_NONFATAL_FAILURE(expect_within_targets(before, "\\Windows\\b.txt\\\n", s),
                            "changed or removed " + beyond);
    EXPECT_NONFATAL_FAILURE(expect_within_targets("", "\\Windows\\b.txt\n", s), "created " + beyond);
    expect_within_targets(before, "\\Windows\\b.txt\n", s);
}

TEST(Run, EmptyOldFolderAndNoRecordMakeNoFurtherRequests)
{
    const Scenario s{"quiet", R"(\Temp\ServicePackOld\
                                 \Temp\ServicePack\SPCleanup.exe [tool])",
                     nullptr, R"(\Temp\ServicePack\SPCleanup.exe)", ""};
    const std::string trace = run_host(s).trace;
    EXPECT_TRUE(trace.starts_with(R"(FindFirstFileW("\Temp\ServicePackOld\*.*") -> INVALID_HANDLE_VALUE (18)
CreateDirectoryW("", NULL))"))
        << trace;
    EXPECT_TRUE(trace.ends_with(
        R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "SOFTWARE\Apps\MERIX QX7418 ServicePack 1.12", 0, 0xF003F) -> 2
)")) << trace;
    EXPECT_EQ(trace.find("FindClose"), std::string::npos);
}

// At the edges of the entry paths the tree cannot tell every road apart: a
// name that fits the long buffer but makes a path the device refuses stays
// as one that fits no buffer does. The requests tell them apart.
TEST(Run, AsksToDeleteEveryEntryThatFitsAPathBuffer)
{
    const std::string trace = run_host(scenario("names at the edges of the entry paths")).trace;
    std::map<size_t, std::string> answers;  // name length -> what DeleteFileW answered
    for (size_t at = 0;
         (at = trace.find("DeleteFileW(\"\\Temp\\ServicePackOld\\e", at)) != std::string::npos;) {
        const size_t name = trace.find("\\e", at + 20) + 1;
        const size_t quote = trace.find('"', name);
        const size_t end = trace.find('\n', quote);
        answers[quote - name] = trace.substr(quote + 6, end - quote - 6);
        at = end;
    }
    EXPECT_EQ(answers, (std::map<size_t, std::string>{
                           {106, "TRUE"}, {107, "TRUE"}, {238, "TRUE"}, {239, "FALSE (206)"}}))
        << trace;
}

// Roads that the tree cannot show, because the platform refuses or finds
// nothing either way: which requests a scenario's run makes, and which not.
TEST(Run, MakesOnlyTheRequestsItsStepsCallFor)
{
    const struct {
        const char* scenario;
        std::vector<const char*> made, not_made;  // text within a trace line
    } cases[] = {
        {"read-only files stay",
         {"GetFileAttributesW(\"\\Install\\sp112.cab\") -> 0x21"},
         {"DeleteFileW(\"\\Install\\sp112.cab\")", "DeleteFileW(\"\\Temp\\ServicePackOld\\PatchUnInstall"}},
        {"package file already gone",
         {"GetFileAttributesW(\"\\Install\\sp112.cab\") -> 0xFFFFFFFF (3)"},
         {"DeleteFileW(\"\\Install"}},
        {"no package record",
         {"RegOpenKeyExW("},
         {"RegQueryValueExW(", "RegCloseKey(", "GetFileAttributesW("}},
        {"record without CabFile",
         {"RegQueryValueExW(0x1, \"CabFile\", 128) -> 2", "RegCloseKey(0x1) -> 0"},
         {"GetFileAttributesW(", "DeleteFileW(\"\\Install"}},
        {"CabFile of 64 characters is too long",
         {"RegQueryValueExW(0x1, \"CabFile\", 128) -> 234", "RegCloseKey("},
         {"GetFileAttributesW("}},
        {"started from outside the device", {"GetModuleFileNameW(NULL, 261) -> 0"}, {"MoveFileW("}},
        {"staging folder missing",
         {"RemoveDirectoryW(\"\\Temp\\ServicePack\") -> FALSE (2)", "RemoveDirectoryW(\"\") -> FALSE"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const std::string trace = run_host(scenario(c.scenario)).trace;
        for (const char* text : c.made)
            EXPECT_NE(trace.find(text), std::string::npos) << text << "\n" << trace;
        for (const char* text : c.not_made)
            EXPECT_EQ(trace.find(text), std::string::npos) << text << "\n" << trace;
    }
}

TEST(Run, CommandLineChangesNothing)
{
    const Scenario& typical = scenarios()[0];
    const Outcome plain = run_host(typical);
    const Outcome with_arguments = run_host(typical, {"/delete", "\\Windows", "--help"});
    EXPECT_EQ(with_arguments.exit.status, 0);
    EXPECT_EQ(with_arguments.tree, plain.tree);
    EXPECT_EQ(with_arguments.trace, plain.trace);
}

// The start-up refuses a device it cannot use, and then changes nothing.
TEST(Startup, RefusesBadSettings)
{
    struct Case {
        const char* name;
        std::string root, registry, trace;  // "@" stands for the scratch folder
        std::string message;
        Environment more = {};
    };
    const std::vector<Case> cases = {
        // No root at all is answered with the usage as well (settings_test.cpp).
        {"root missing", "@/nowhere", "", "", "CEDEVICE_ROOT: @/nowhere is not a folder"},
        {"root is a file", "@/file.txt", "", "", "CEDEVICE_ROOT: @/file.txt is not a folder"},
        {"registry missing", "@/device", "@/none.reg", "", "@/none.reg: the registry file cannot be opened"},
        {"registry is a folder", "@/device", "@/device", "",
         "@/device: the registry file is a folder, not a regular file"},
        // Nothing is read from what could block or act on being opened.
        {"registry is a named pipe", "@/device", "@/fifo", "",
         "@/fifo: the registry file is a named pipe, not a regular file"},
        {"registry is a device", "@/device", "/dev/zero", "",
         "/dev/zero: the registry file is a character device, not a regular file"},
        {"trace is a named pipe that nobody reads", "@/device", "", "@/fifo",
         "CEDEVICE_TRACE: @/fifo is a named pipe that nobody reads"},
        {"trace is a socket", "@/device", "", "@/socket",
         "CEDEVICE_TRACE: @/socket is a socket, not a new file, a named pipe or a terminal"},
        {"trace is a device", "@/device", "", "/dev/full",
         "CEDEVICE_TRACE: /dev/full is a character device, not a new file, a named pipe or a terminal"},
        // Every value a message echoes is escaped: each message stays one line.
        {"root with a newline", "@/no\nwhere", "", "", "CEDEVICE_ROOT: @/no{U+000A}where is not a folder"},
        {"root that is not UTF-8", "@/\xff\x1b[2J", "", "",
         "CEDEVICE_ROOT: @/{U+DCFF}{U+001B}[2J is not a folder"},
        {"registry with a newline", "@/device", "@/no\nne.reg", "",
         "@/no{U+000A}ne.reg: the registry file cannot be opened"},
        {"trace with a newline", "@/device", "", "@/nowhere\n/t.txt",
         "CEDEVICE_TRACE: @/nowhere{U+000A}/t.txt cannot be opened"},
        {"shortcuts with a newline",
         "@/device",
         "",
         "",
         "CEDEVICE_SHORTCUTS: \"on{U+000A}off\" is not on or off",
         {{"CEDEVICE_SHORTCUTS", "on\noff"}}},
        {"trace form unknown",
         "@/device",
         "",
         "",
         "CEDEVICE_TRACE_FORMAT: \"xml\" is not text or json",
         {{"CEDEVICE_TRACE_FORMAT", "xml"}}},
        {"failures with a newline",
         "@/device",
         "",
         "",
         "CEDEVICE_FAIL: \"{U+000A}2\" is not a request number",
         {{"CEDEVICE_FAIL", "1,\n2"}}},
        {"power cut with a C1 control",
         "@/device",
         "",
         "",
         "CEDEVICE_POWER_LOSS: \"1{U+0085}\" is not a request number",
         {{"CEDEVICE_POWER_LOSS", "1\xc2\x85"}}},
        {"registry malformed", "@/device", "@/bad.reg", "", "@/bad.reg:3: expected = after the value name"},
        {"trace cannot be opened", "@/device", "", "@/nowhere/trace.txt",
         "CEDEVICE_TRACE: @/nowhere/trace.txt cannot be opened"},
        // A trace that meets the device would change it: refused, however it is reached.
        {"trace is the device folder", "@/device", "", "@/device", "CEDEVICE_TRACE: @/device is a folder"},
        {"trace in the old folder", "@/device", "", "@/device/Temp/ServicePackOld/trace.txt",
         "CEDEVICE_TRACE: @/device/Temp/ServicePackOld/trace.txt lies inside the device folder"},
        {"trace is a device file", "@/device", "", "@/device/Temp/ServicePackOld/a.txt",
         "CEDEVICE_TRACE: @/device/Temp/ServicePackOld/a.txt lies inside the device folder"},
        {"trace spelled with dots", "@/device", "", "@/device/../device/Temp/t.txt",
         "CEDEVICE_TRACE: @/device/../device/Temp/t.txt lies inside"},
        {"trace through a link to a device folder", "@/device", "", "@/in/trace.txt",
         "CEDEVICE_TRACE: @/in/trace.txt lies inside the device folder"},
        {"trace is a link to a device file", "@/device", "", "@/a.lnk",
         "CEDEVICE_TRACE: @/a.lnk is a symbolic link"},
        {"trace is a hard link to a device file", "@/device", "", "@/hard.txt",
         "CEDEVICE_TRACE: @/hard.txt exists: the trace is only ever written to a new file"},
        {"trace is the registry file", "@/device", "@/good.reg", "@/good.reg",
         "CEDEVICE_TRACE: @/good.reg exists: the trace is only ever written to a new file"},
        // A second mount of the device folder is the same folder.
        {"trace through a second mount of the device", "@/device", "", "@/bound/Temp/trace.txt",
         "CEDEVICE_TRACE: @/bound/Temp/trace.txt lies inside the device folder"},
        {"trace is a device file through a second mount", "@/device", "", "@/bound/Temp/ServicePackOld/a.txt",
         "CEDEVICE_TRACE: @/bound/Temp/ServicePackOld/a.txt lies inside the device folder"},
        {"trace through a second mount of a folder inside the device", "@/device", "", "@/old/trace.txt",
         "CEDEVICE_TRACE: @/old/trace.txt lies inside the device folder"},
        {"trace is a device file through a second mount of its folder", "@/device", "", "@/old/a.txt",
         "CEDEVICE_TRACE: @/old/a.txt lies inside the device folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        image.lay(R"(\Temp\ServicePackOld\a.txt
                     \Temp\ServicePack\SPCleanup.exe [tool])",
                  kTool);
        write_file(image.scratch() / "file.txt", "x");
        write_file(image.scratch() / "bad.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"CabFile\" \"x\"\n");
        write_file(image.scratch() / "good.reg", "REGEDIT4\n");
        fs::create_directory_symlink(image.root() / "Temp", image.scratch() / "in");
        fs::create_symlink(image.root() / "Temp/ServicePackOld/a.txt", image.scratch() / "a.lnk");
        fs::create_hard_link(image.root() / "Temp/ServicePackOld/a.txt", image.scratch() / "hard.txt");
        ASSERT_EQ(::mkfifo((image.scratch() / "fifo").c_str(), 0644), 0);
        make_socket(image.scratch() / "socket");
        const Mount bound(image.root().c_str(), image.scratch() / "bound", nullptr, MS_BIND);
        const Mount old((image.root() / "Temp/ServicePackOld").c_str(), image.scratch() / "old", nullptr,
                        MS_BIND);
        const std::string registry_before = read_file(image.scratch() / "good.reg");
        const auto fill = [&](std::string s) {
            if (const auto at = s.find('@'); at != std::string::npos)
                s.replace(at, 1, image.scratch().string());
            return s;
        };
        Environment env;
        if (!c.root.empty()) env.emplace_back("CEDEVICE_ROOT", fill(c.root));
        if (!c.registry.empty()) env.emplace_back("CEDEVICE_REGISTRY", fill(c.registry));
        if (!c.trace.empty()) env.emplace_back("CEDEVICE_TRACE", fill(c.trace));
        env.insert(env.end(), c.more.begin(), c.more.end());
        const std::string before = image.snapshot(kTool);
        const Exit exit = run_bounded(host_path(image.root(), R"(\Temp\ServicePack\SPCleanup.exe)"), env);
        EXPECT_EQ(exit.status, 2);
        EXPECT_TRUE(exit.error.starts_with("spcleanup: " + fill(c.message))) << exit.error;
        EXPECT_EQ(std::count(exit.error.begin(), exit.error.end(), '\n'), 1) << exit.error;
        EXPECT_EQ(image.snapshot(kTool), before);
        EXPECT_EQ(read_file(image.root() / "Temp/ServicePackOld/a.txt"), "\\Temp\\ServicePackOld\\a.txt");
        EXPECT_EQ(read_file(image.scratch() / "good.reg"), registry_before);
    }
}

// A program reached through a second mount of the device folder, or of a
// folder inside it, is the same program: it has its device path, found as
// the trace check places folders, and the tool parks itself.
TEST(Startup, FindsTheProgramsDevicePathThroughASecondMount)
{
    struct Case {
        const char* name;
        std::string root, program;  // "@" stands for the scratch folder
    };
    const std::vector<Case> cases = {
        {"program through a second mount of the device", "@/device",
         "@/bound/Temp/ServicePack/SPCleanup.exe"},
        {"device through a second mount", "@/bound", "@/device/Temp/ServicePack/SPCleanup.exe"},
        {"program through a second mount of its folder", "@/device", "@/temp/ServicePack/SPCleanup.exe"},
    };
    struct Launcher {
        const char* name;
        fs::path tool, runner;  // the program is run by runner, or on its own
    };
    std::vector<Launcher> launchers = {{"host build", kTool, {}}};
#if defined(CERUN_PATH)
    launchers.push_back({"cerun", SPCLEANUP_DEVICE_EXE, CERUN_PATH});
#endif
    for (const auto& launcher : launchers)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(launcher.name) + ": " + c.name);
            Image image;
            image.lay(R"(\Temp\ServicePack\SPCleanup.exe [tool])", launcher.tool);
            const Mount bound(image.root().c_str(), image.scratch() / "bound", nullptr, MS_BIND);
            const Mount temp((image.root() / "Temp").c_str(), image.scratch() / "temp", nullptr, MS_BIND);
            std::string root = c.root, program = c.program;
            for (std::string* s : {&root, &program}) s->replace(0, 1, image.scratch().string());
            const fs::path trace = image.scratch() / "trace.txt";
            const Environment env = {{"CEDEVICE_ROOT", root}, {"CEDEVICE_TRACE", trace.string()}};
            const Exit exit = launcher.runner.empty() ? run_bounded(program, env)
                                                      : run_bounded(launcher.runner, env, {program});
            EXPECT_EQ(exit.status, 0) << exit.error;
            EXPECT_NE(read_file(trace).find(
                          R"(GetModuleFileNameW(NULL, 261) -> 31 "\Temp\ServicePack\SPCleanup.exe")"),
                      std::string::npos)
                << read_file(trace);
            EXPECT_TRUE(fs::exists(image.root() / "Temp/ServicePackOld/PatchUnInstall.exe"));
        }
}

// The device takes paths of at most 259 characters: a program there runs;
// one further down lies where no device program can, and is refused before
// anything changes (the path cut to fit would name another file).
TEST(Startup, TakesProgramPathsUpToTheDevicesLimit)
{
    for (const size_t length : {259u, 260u}) {
        SCOPED_TRACE(length);
        const std::string folder = "\\Temp\\ServicePack\\" + std::string(200, 'd') + "\\";
        const std::string tool = folder + std::string(length - folder.size() - 13, 'x') + "SPCleanup.exe";
        const std::string cut = tool.substr(0, 259);
        const std::string tree = tool + " [tool]\n" + (length > 259 ? cut + "\n" : "");
        Emulation host(host_build());
        Rig rig(Scenario{"deep", tree.c_str(), nullptr, tool.c_str(), ""}, host);
        const Exit exit = rig.run();
        if (length > 259) {
            EXPECT_EQ(exit.status, 2);
            EXPECT_EQ(exit.error,
                      "spcleanup: the program's device path is 260 characters long; the device "
                      "takes at most 259\n");
            EXPECT_EQ(rig.tree(), rig.before());
        } else {
            EXPECT_EQ(exit.status, 0) << exit.error;
            EXPECT_EQ(rig.tree(),
                      canonical(folder + "\n\\Temp\\ServicePackOld\\PatchUnInstall.exe [tool]\n"));
        }
    }
}

// The trace is a side channel: when it cannot be written, the run goes on
// to its end all the same, and says so once.
TEST(Run, ATraceThatCannotBeWrittenChangesNothingInTheRun)
{
    const Scenario& typical = scenarios()[0];
    Emulation host(host_build());
    Rig rig(typical, host);
    // A full disk: a small file system of its own, filled up, where the new trace has no room.
    const fs::path disk = host.scratch() / "disk";
    const Mount small("tmpfs", disk, "tmpfs", 0, "size=64k");
    {
        const int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    const Exit exit = rig.run({{"CEDEVICE_TRACE", (disk / "trace.txt").string()}});
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(rig.tree(), canonical(typical.after));
    EXPECT_EQ(exit.error, "CEDEVICE_TRACE: cannot write the trace: No space left on device; tracing stops\n");
}

// Standard error as the trace is taken as it is, but for a pipe that nobody
// reads, refused at once as a named one is; the exit status tells, since
// the line cannot.
TEST(Startup, RefusesStandardErrorAsTheTraceWhenNobodyReadsIt)
{
    const Scenario& typical = scenarios()[0];
    Emulation host(host_build());
    Rig rig(typical, host);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ::close(pipe_ends[0]);
    const Exit exit = rig.run({{"CEDEVICE_TRACE", "-"}}, {}, pipe_ends[1]);
    ::close(pipe_ends[1]);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(rig.tree(), rig.before());
}

// A trace may be a named pipe that has a reader: it gets every line.
TEST(Run, TracesIntoANamedPipeThatHasAReader)
{
    const Scenario& typical = scenarios()[0];
    Emulation host(host_build());
    Rig rig(typical, host);
    const fs::path fifo = host.scratch() / "trace.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const Exit exit = rig.run({{"CEDEVICE_TRACE", fifo.string()}});
    std::string trace(65536, '\0');
    const ssize_t n = ::read(reader, trace.data(), trace.size());
    ::close(reader);
    trace.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(exit.status, 0) << exit.error;
    EXPECT_EQ(rig.tree(), canonical(typical.after));
    EXPECT_TRUE(trace.starts_with("FindFirstFileW(\"\\Temp\\ServicePackOld\\*.*\")")) << trace;
    EXPECT_TRUE(trace.ends_with("RegCloseKey(0x1) -> 0\n")) << trace;
}

// A reader that takes the trace slowly, 4 KiB a second, holds the run for
// 10 seconds in all at most: then tracing stops, with one line, and the run
// goes on to its end.
TEST(Run, ASlowTraceReaderHoldsTheRunForTenSecondsAtMost)
{
    std::string tree = "\\Temp\\ServicePack\\SPCleanup.exe [tool]\n";
    for (int i = 0; i < 4000; ++i)
        tree += "\\Temp\\ServicePackOld\\file-with-a-longish-name-" + std::to_string(i) + "\n";
    // The run's own work, timed alike with a trace that never waits, so that
    // what is held to the bound is the wait alone, however loaded the host.
    std::chrono::steady_clock::duration work;
    {
        Image image;
        image.lay(tree, kTool);
        const auto start = std::chrono::steady_clock::now();
        const Exit exit = run_bounded(host_path(image.root(), R"(\Temp\ServicePack\SPCleanup.exe)"),
                                      {{"CEDEVICE_ROOT", image.root().string()},
                                       {"CEDEVICE_TRACE", (image.scratch() / "trace.txt").string()}});
        work = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(exit.status, 0) << exit.error;
    }
    Image image;
    image.lay(tree, kTool);
    const fs::path fifo = image.scratch() / "trace.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::atomic<bool> done = false;
    std::thread trickle([&] {
        for (char buf[4096]; !done; std::this_thread::sleep_for(std::chrono::seconds(1)))
            [[maybe_unused]] const ssize_t n = ::read(reader, buf, sizeof buf);
    });
    const auto start = std::chrono::steady_clock::now();
    const Exit exit =
        run_bounded(host_path(image.root(), R"(\Temp\ServicePack\SPCleanup.exe)"),
                    {{"CEDEVICE_ROOT", image.root().string()}, {"CEDEVICE_TRACE", fifo.string()}});
    const auto took = std::chrono::steady_clock::now() - start;
    done = true;
    trickle.join();
    ::close(reader);
    EXPECT_EQ(exit.status, 0) << exit.error;
    EXPECT_EQ(exit.error,
              "CEDEVICE_TRACE: cannot write the trace: its reader kept the run waiting for 10 seconds; "
              "tracing stops\n");
    const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
    EXPECT_GE(seconds(took), kReaderWaitSeconds) << "work " << seconds(work);
    EXPECT_LT(seconds(took - work), kHeldRunSeconds)
        << "took " << seconds(took) << ", work " << seconds(work);
    // Compared whole but not shown: the old folder is the one left over.
    EXPECT_TRUE(image.snapshot(kTool) == canonical(R"(\Temp\ServicePackOld\PatchUnInstall.exe [tool])"));
}

// Standard error that is a file is never the trace, whatever file it is:
// inside the device, it would change the device. Nothing at all is written
// to it, the refusal included; the exit status tells.
TEST(Startup, RefusesStandardErrorThatIsAFileAsTheTrace)
{
    Image image;
    image.lay(R"(\Temp\ServicePackOld\a.txt
                 \Temp\ServicePack\SPCleanup.exe [tool])",
              kTool);
    const fs::path inside = image.root() / "Temp/ServicePackOld/a.txt";
    const std::string before = read_file(inside);
    // Alone, and with another setting refused before the trace is opened.
    for (const auto& more : {Environment{}, Environment{{"CEDEVICE_SHORTCUTS", "maybe"}}}) {
        const int fd = ::open(inside.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        Environment env = {{"CEDEVICE_ROOT", image.root().string()}, {"CEDEVICE_TRACE", "-"}};
        env.insert(env.end(), more.begin(), more.end());
        const Exit exit =
            run_bounded(host_path(image.root(), R"(\Temp\ServicePack\SPCleanup.exe)"), env, {}, fd);
        ::close(fd);
        EXPECT_EQ(exit.status, 2);
        EXPECT_EQ(read_file(inside), before);
        EXPECT_TRUE(fs::exists(image.root() / "Temp/ServicePack/SPCleanup.exe"));
    }
}

// A registry file that the host's memory cannot hold is refused in one
// line, never ended by the allocator.
#if !defined(__SANITIZE_ADDRESS__)
TEST(Startup, RefusesARegistryThatMemoryCannotHold)
{
    Image image;
    image.lay(R"(\Temp\ServicePack\SPCleanup.exe [tool])", kTool);
    std::string reg = "REGEDIT4\n";
    for (int i = 0; reg.size() < (24u << 20); ++i)
        reg += "[HKLM\\" + std::to_string(i) + "\\b\\c\\d\\e\\f]\n";
    write_file(image.scratch() / "big.reg", reg);
    const Exit exit =
        run_bounded("/usr/bin/prlimit",
                    {{"CEDEVICE_ROOT", image.root().string()},
                     {"CEDEVICE_REGISTRY", (image.scratch() / "big.reg").string()}},
                    {"--as=200000000", host_path(image.root(), R"(\Temp\ServicePack\SPCleanup.exe)")});
    EXPECT_EQ(exit.status, 2) << exit.error;
    EXPECT_TRUE(exit.error.starts_with("spcleanup: " + (image.scratch() / "big.reg").string() + ":"))
        << exit.error;
    EXPECT_NE(exit.error.find("not enough memory to read the registry file"), std::string::npos)
        << exit.error;
    EXPECT_EQ(std::count(exit.error.begin(), exit.error.end(), '\n'), 1) << exit.error;
}
#endif

#if defined(CERUN_PATH)
// cerun reads and accepts the program before it opens anything of the
// device's: a program it refuses leaves the trace as it was, or uncreated.
TEST(CerunStartup, RefusesAProgramBeforeItOpensTheTrace)
{
    struct Case {
        const char* name;
        std::string program;  // "@" stands for the device folder
        std::string message;
        Environment more = {};
    };
    const std::vector<Case> cases = {
        {"program is a named pipe", "@/../pipe.exe",
         "cerun: @/../pipe.exe: is a named pipe, not a regular file"},
        {"program is a folder", "@/Temp", "cerun: @/Temp: is a folder, not a regular file"},
        {"program is no executable", "@/Temp/text.exe",
         "cerun: text.exe: not a PE32 ARM Windows CE executable"},
        {"program outside the device", "@/../outside.exe", "cerun: @/../outside.exe: has no device path"},
        {"processor with a newline",
         "@/Temp/SPCleanup.exe",
         "cerun: CERUN_CPU: \"x{U+000A}y\" is not ti925t",
         {{"CERUN_CPU", "x\ny"}}},
        {"budget with a newline",
         "@/Temp/SPCleanup.exe",
         "cerun: CERUN_INSTRUCTIONS: \"1{U+000A}\" is not a number of instructions",
         {{"CERUN_INSTRUCTIONS", "1\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        image.lay(R"(\Temp\a.txt)", kTool);
        ASSERT_EQ(::mkfifo((image.scratch() / "pipe.exe").c_str(), 0644), 0);
        write_file(image.root() / "Temp/text.exe", "MZ but no more");
        fs::copy_file(SPCLEANUP_DEVICE_EXE, image.root() / "Temp/SPCleanup.exe");
        fs::copy_file(SPCLEANUP_DEVICE_EXE, image.root() / "../outside.exe",
                      fs::copy_options::overwrite_existing);
        write_file(image.scratch() / "kept.txt", "kept");
        std::string program = c.program, message = c.message;
        for (std::string* s : {&program, &message})
            if (const auto at = s->find('@'); at != std::string::npos)
                s->replace(at, 1, image.root().string());
        for (const char* trace : {"kept.txt", "new.txt"}) {
            Environment env = {{"CEDEVICE_ROOT", image.root().string()},
                               {"CEDEVICE_TRACE", (image.scratch() / trace).string()}};
            env.insert(env.end(), c.more.begin(), c.more.end());
            const std::string before = image.snapshot(kTool);
            const Exit exit = run_bounded(CERUN_PATH, env, {program});
            EXPECT_EQ(exit.status, 2);
            EXPECT_TRUE(exit.error.starts_with(message)) << exit.error;
            EXPECT_EQ(std::count(exit.error.begin(), exit.error.end(), '\n'), 1) << exit.error;
            EXPECT_EQ(image.snapshot(kTool), before);
        }
        EXPECT_EQ(read_file(image.scratch() / "kept.txt"), "kept");
        EXPECT_FALSE(fs::exists(image.scratch() / "new.txt"));
    }
}
#endif

}  // namespace
}  // namespace devtest
