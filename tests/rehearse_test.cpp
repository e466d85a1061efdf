// scripts/rehearse's program: what it reports of a run, on devices laid for
// each case and on the sample device, which it must leave as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "device_image.h"
#include "host_mounts.h"

namespace devtest {
namespace {

const fs::path kRehearse = REHEARSE_PATH;
// The rehearsal of tests/seeded_tool.cpp, the tool with the fault that the
// registry file names, in place of the host build.
const fs::path kRehearseSeeded = REHEARSE_SEEDED_PATH;
const fs::path kExamples = EXAMPLES_DIR;

const char* const kRecord =
    "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps\\MERIX QX7418 ServicePack 1.12]\n"
    "\"CabFile\"=\"\\\\Windows\\\\sp.cab\"\n";

struct Output {
    Exit exit;
    std::string out;  // standard output
};

// Runs the rehearsal with the arguments, standard output kept.
Output rehearse(const std::vector<std::string>& arguments, const fs::path& scratch,
                const Environment& more = {}, const fs::path& program = kRehearse)
{
    const fs::path out = scratch / "rehearse.out";
    std::vector<std::string> shell{"-c", "exec \"$0\" \"$@\" > \"$REHEARSE_OUT\"", program.string()};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    Output o;
    Environment env{{"PATH", "/usr/bin:/bin"}, {"REHEARSE_OUT", out.string()}};
    env.insert(env.end(), more.begin(), more.end());
    o.exit = run("/bin/sh", env, shell);
    o.out = read_file(out);
    return o;
}

// The service pack's record, and for the seeded tool the fault it names.
std::string record(const char* fault)
{
    return kRecord + (fault ? "; seeded fault: " + std::string(fault) + "\n" : std::string());
}

// A device laid from a tree text with the service pack's record, rehearsed
// (on the seeded tool with that fault, where one is named); the exit status
// is the test's to check.
Output rehearsed_output(const Image& image, std::string_view tree, const std::vector<std::string>& more = {},
                        const char* fault = nullptr)
{
    image.lay(tree);
    write_file(image.scratch() / "device.reg", record(fault));
    std::vector<std::string> arguments = more;
    arguments.push_back(image.root().string());
    arguments.push_back((image.scratch() / "device.reg").string());
    return rehearse(arguments, image.scratch(), {}, fault ? kRehearseSeeded : kRehearse);
}

// The same with --json, which must end with status 0.
nlohmann::json rehearsed(const Image& image, std::string_view tree, const std::vector<std::string>& more = {},
                         const char* fault = nullptr)
{
    std::vector<std::string> arguments{"--json"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const Output o = rehearsed_output(image, tree, arguments, fault);
    EXPECT_EQ(o.exit.status, 0) << o.exit.error;
    return nlohmann::json::parse(o.out);  // throws, failing the case, unless well-formed
}

std::vector<std::string> change_lines(const nlohmann::json& report)
{
    std::vector<std::string> out;
    for (const auto& c : report.at("changes")) {
        std::string line = c.at("change").get<std::string>() + " " + c.at("path").get<std::string>();
        if (c.contains("from")) line += " from " + c.at("from").get<std::string>();
        out.push_back(line);
    }
    return out;
}

struct ChangeCase {
    const char* name;
    const char* tree;
    std::vector<std::string> changes;
    const char* fault = nullptr;  // the seeded tool's (tests/seeded_tool.cpp); none: the tool itself
};

class Changes : public testing::TestWithParam<ChangeCase> {};

TEST_P(Changes, AreClassifiedByWhatEachEntryBecame)
{
    Image image;
    EXPECT_EQ(change_lines(rehearsed(image, GetParam().tree, {}, GetParam().fault)), GetParam().changes);
}

const ChangeCase kChangeCases[] = {
    {"ReplacedNotDeletedAndMoved",
     R"(\Temp\ServicePackOld\PatchUnInstall.exe
        \Temp\ServicePackOld\log.txt
        \Windows\sp.cab)",
     {"deleted \\Temp\\ServicePack\\",
      "replaced \\Temp\\ServicePackOld\\PatchUnInstall.exe from \\Temp\\ServicePack\\SPCleanup.exe",
      "deleted \\Temp\\ServicePackOld\\log.txt", "deleted \\Windows\\sp.cab"}},
    {"MovedAndCreated",
     R"(\Windows\sp.cab [ro])",
     {"deleted \\Temp\\ServicePack\\", "created \\Temp\\ServicePackOld\\",
      "moved \\Temp\\ServicePackOld\\PatchUnInstall.exe from \\Temp\\ServicePack\\SPCleanup.exe"}},
    // The staging folder that the device holds stays where another entry keeps it.
    {"StagingFolderKept",
     R"(\TEMP\SERVICEPACK\other.txt
        \TEMP\ServicePackOld\
        \Windows\sp.cab)",
     {"moved \\TEMP\\ServicePackOld\\PatchUnInstall.exe from \\TEMP\\SERVICEPACK\\SPCleanup.exe",
      "deleted \\Windows\\sp.cab"}},
    // A read-only folder is not removed (the emulation answers 5), and stays listed.
    {"ReadOnlyStagingFolderKept",
     R"(\Temp\ServicePack\ [ro]
        \Temp\ServicePackOld\)",
     {"moved \\Temp\\ServicePackOld\\PatchUnInstall.exe from \\Temp\\ServicePack\\SPCleanup.exe"}},
    // A link is an entry of its own, dangling or not.
    {"LinksDeleted",
     R"(\Temp\ServicePackOld\gone -> {outside}\none
        \Temp\ServicePackOld\secret -> {outside}\secret.txt)",
     {"deleted \\Temp\\ServicePack\\",
      "moved \\Temp\\ServicePackOld\\PatchUnInstall.exe from \\Temp\\ServicePack\\SPCleanup.exe",
      "deleted \\Temp\\ServicePackOld\\gone", "deleted \\Temp\\ServicePackOld\\secret"}},
    // A folder moved whole: its entry renamed on the way is listed, the one that kept its name not.
    {"FolderMovedWithAnEntryRenamed",
     R"(\Temp\ServicePackOld\Backup\a.txt
        \Temp\ServicePackOld\Backup\c.txt)",
     {"moved \\Temp\\Moved\\ from \\Temp\\ServicePackOld\\Backup\\",
      "moved \\Temp\\Moved\\b.txt from \\Temp\\ServicePackOld\\Backup\\a.txt",
      "deleted \\Temp\\ServicePack\\",
      "moved \\Temp\\ServicePackOld\\PatchUnInstall.exe from \\Temp\\ServicePack\\SPCleanup.exe"},
     "moves a folder"},
    {"FileReplacedByANewFolder",
     R"(\Temp\ServicePackOld\
        \Windows\keep.txt)",
     {"deleted \\Temp\\ServicePack\\",
      "moved \\Temp\\ServicePackOld\\PatchUnInstall.exe from \\Temp\\ServicePack\\SPCleanup.exe",
      "replaced \\Windows\\keep.txt\\"},
     "replaces a file"},
};
INSTANTIATE_TEST_SUITE_P(Rehearse, Changes, testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each kind of change on its line of the text report, a replacement by a
// move and by a new entry among them.
TEST(Rehearse, ShowsEachKindOfChangeOnItsLine)
{
    const struct {
        const char* fault;
        const char* tree;
        std::vector<std::string> lines;
    } cases[] = {
        {"replaces a file",
         R"(\Temp\ServicePackOld\PatchUnInstall.exe
            \Windows\keep.txt)",
         {"  deleted   \\Temp\\ServicePack\\\n",
          "  replaced  \\Temp\\ServicePackOld\\PatchUnInstall.exe <- \\Temp\\ServicePack\\SPCleanup.exe\n",
          "  replaced  \\Windows\\keep.txt\\ <- a new entry\n"}},
        {"moves a folder",
         R"(\Temp\ServicePackOld\Backup\a.txt)",
         {"  moved     \\Temp\\ServicePackOld\\Backup\\ -> \\Temp\\Moved\\\n",
          "  moved     \\Temp\\ServicePackOld\\Backup\\a.txt -> \\Temp\\Moved\\b.txt\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Image image;
        const Output o = rehearsed_output(image, c.tree, {}, c.fault);
        EXPECT_EQ(o.exit.status, 0) << o.exit.error;
        for (const auto& line : c.lines) EXPECT_NE(o.out.find(line), std::string::npos) << line << o.out;
    }
}

// Names that hold what a trace line is made of (a number in parentheses, a
// closing parenthesis) are names: the request that lists one has no error,
// the deletion made to fail has its own, and each line shows as written.
TEST(Rehearse, TakesNamesThatHoldTheTracesMarksForNames)
{
    for (const std::string name : {"x(5).txt", "a)b.txt", "y (2)"}) {
        SCOPED_TRACE(name);
        Image image;
        const std::string tree = R"(\Temp\ServicePackOld\)";
        image.lay(tree);
        write_file(image.root() / "Temp" / "ServicePackOld" / name, "x");  // " -> " would lay a link
        const auto report = rehearsed(image, tree, {"--fail", "2"});
        const auto& requests = report.at("requests");
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests.at(0).at("line"),
                  "FindFirstFileW(\"\\Temp\\ServicePackOld\\*.*\") -> 0x1 \"" + name + "\"");
        EXPECT_FALSE(requests.at(0).contains("error")) << requests.at(0).dump();
        EXPECT_EQ(requests.at(1).at("operation"), "DeleteFileW");
        EXPECT_EQ(requests.at(1).at("error"), 5);
        EXPECT_EQ(requests.at(1).at("injected"), true);
        const Output o = rehearsed_output(image, tree, {"--fail", "2"});
        EXPECT_NE(
            o.out.find("   1  FindFirstFileW(\"\\Temp\\ServicePackOld\\*.*\") -> 0x1 \"" + name + "\"\n"),
            std::string::npos)
            << o.out;
        EXPECT_NE(o.out.find("   2  DeleteFileW(\"\\Temp\\ServicePackOld\\" + name +
                             "\") -> FALSE (5 ERROR_ACCESS_DENIED) [injected]\n"),
                  std::string::npos)
            << o.out;
    }
}

// A name that the device can hold but the trace escapes (DEL, a C1 control
// that some terminals take for a line break, a brace), and a
// device folder whose host path holds a newline: every line stays one line.
TEST(Rehearse, ShowsHostileNamesAsOneLineEach)
{
    Image image;
    const fs::path device = image.scratch() / "dev\nice\x1b[2J";
    lay_tree(device, image.outside(), R"(\Temp\ServicePackOld\)");
    write_file(device / "Temp" / "ServicePackOld" / "a\x7f\xc2\x85{b", "x");
    const Output o = rehearse({device.string()}, image.scratch());
    EXPECT_EQ(o.exit.status, 0) << o.exit.error;
    const std::string name = R"(\Temp\ServicePackOld\a{U+007F}{U+0085}{U+007B}b)";
    EXPECT_NE(o.out.find("\n  deleted   " + name + "\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("DeleteFileW(\"" + name + "\") -> TRUE\n"), std::string::npos) << o.out;
    EXPECT_TRUE(
        o.out.starts_with("Rehearsal of " + image.scratch().string() + "/dev{U+000A}ice{U+001B}[2J with"))
        << o.out;
    EXPECT_EQ(o.out.find('\x7f'), std::string::npos);
    EXPECT_EQ(o.out.find("\xc2\x85"), std::string::npos);
}

TEST(Rehearse, JsonNamesEachErrorAndTheStatus)
{
    Image image;
    const auto report = rehearsed(image, R"(\Temp\ServicePackOld\Backup\x.txt
                                            \Windows\sp.cab)",
                                  {"--fail", "3,9"});
    EXPECT_EQ(report.at("status"), 0);
    const auto& requests = report.at("requests");
    ASSERT_GE(requests.size(), 9u);
    // The folder in the old folder is refused; request 3, the search's next
    // entry, and request 9, the move, fail as injected.
    EXPECT_EQ(requests.at(1).at("error"), 5);
    EXPECT_EQ(requests.at(1).at("error_name"), "ERROR_ACCESS_DENIED");
    EXPECT_EQ(requests.at(1).at("injected"), false);
    EXPECT_EQ(requests.at(2).at("operation"), "FindNextFileW");
    EXPECT_EQ(requests.at(2).at("injected"), true);
    EXPECT_EQ(requests.at(2).at("error_name"), "ERROR_READ_FAULT");
    EXPECT_EQ(requests.at(8).at("operation"), "MoveFileW");
    EXPECT_EQ(requests.at(8).at("injected"), true);
    EXPECT_EQ(requests.at(8).at("error_name"), "ERROR_SHARING_VIOLATION");
    EXPECT_FALSE(requests.at(0).contains("error"));
}

// A snapshot of a folder that tells every change: names, kinds, bytes, write bits.
std::string exact_snapshot(const fs::path& folder)
{
    std::ostringstream out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        out << e.path().lexically_relative(folder).string() << " "
            << static_cast<int>(e.symlink_status().type()) << " "
            << static_cast<unsigned>(e.symlink_status().permissions());
        if (e.is_regular_file()) out << " " << read_file(e.path());
        out << "\n";
    }
    return out.str();
}

TEST(Rehearse, PowerCutsOnTheSampleDeviceEndAsOneRunAndLeaveItAsItWas)
{
    Image image;
    const std::string before = exact_snapshot(kExamples);
    const Output o = rehearse(
        {"--json", "--power-cuts", (kExamples / "device").string(), (kExamples / "device.reg").string()},
        image.scratch());
    EXPECT_EQ(o.exit.status, 0) << o.exit.error;
    const auto report = nlohmann::json::parse(o.out);
    const auto& cuts = report.at("power_cuts");
    EXPECT_EQ(cuts.at("requests"), report.at("requests").size());
    ASSERT_EQ(cuts.at("cuts").size(), report.at("requests").size());
    for (const auto& cut : cuts.at("cuts")) {
        EXPECT_EQ(cut.at("outcome"), "same") << cut.dump();
        EXPECT_EQ(cut.at("cut_status"), 137) << cut.dump();
    }
    EXPECT_EQ(exact_snapshot(kExamples), before);
}

TEST(Rehearse, NamesTheDocumentedExceptionOfAStagingFolderTwin)
{
    Image image;
    image.lay(R"(\Temp\ServicePack\
                 \Temp\SERVICEPACK\
                 \Temp\ServicePackOld\)");
    const Output o = rehearse({"--json", "--power-cuts", image.root().string()}, image.scratch());
    EXPECT_EQ(o.exit.status, 0) << o.exit.error << o.out;
    size_t exceptions = 0;
    const auto report = nlohmann::json::parse(o.out);
    for (const auto& cut : report.at("power_cuts").at("cuts")) {
        EXPECT_NE(cut.at("outcome"), "differs") << cut.dump();
        if (cut.at("outcome") == "documented exception") {
            ++exceptions;
            EXPECT_NE(cut.at("why").get<std::string>().find("staging folder"), std::string::npos);
        }
    }
    EXPECT_GT(exceptions, 0u) << o.out;
}

// A restart that fails is a difference, even where the tree it leaves is a
// documented exception.
TEST(Rehearse, ADocumentedExceptionWhoseRestartFailsDiffers)
{
    Image image;
    const Output o = rehearsed_output(image, R"(\Temp\ServicePack\
                                                \Temp\SERVICEPACK\
                                                \Temp\ServicePackOld\)",
                                      {"--json", "--power-cuts"}, "fails on restart");
    EXPECT_EQ(o.exit.status, 1) << o.exit.error;
    size_t twins = 0;
    const auto report = nlohmann::json::parse(o.out);
    for (const auto& cut : report.at("power_cuts").at("cuts")) {
        EXPECT_NE(cut.at("outcome"), "documented exception") << cut.dump();
        twins += cut.value("why", std::string()) ==
                 "the restart ended with status 1; one run keeps \\Temp\\SERVICEPACK\\";
    }
    EXPECT_GT(twins, 0u) << o.out;
}

// The seeded tool's faults that only its restart meets, as after a power
// cut: each cut after the tool has parked itself differs, for the reason
// given, and the rehearsal ends with status 1, in JSON as in text; a cut
// before it ends as one run.
TEST(Rehearse, TellsEachCutThatEndsOtherwiseThanOneRun)
{
    const char* const tree = R"(\Temp\ServicePackOld\
                                \Windows\keep.txt
                                \Windows\sp.cab)";
    const std::string parked = "\\Temp\\ServicePackOld\\PatchUnInstall.exe";
    const struct {
        const char* fault;
        std::string why;
    } cases[] = {
        {"deletes a file on restart", "one run keeps \\Windows\\keep.txt"},
        {"makes the staging folder on restart", "the restart leaves \\Temp\\ServicePack\\"},
        {"parks wrongly on restart",
         "one run keeps " + parked + "; the restart leaves \\Temp\\ServicePackOld\\Wrong.exe"},
        {"fails on restart", "the restart ended with status 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Image image;
        const Output o = rehearsed_output(image, tree, {"--json", "--power-cuts"}, c.fault);
        EXPECT_EQ(o.exit.status, 1) << o.exit.error;
        const auto cuts = nlohmann::json::parse(o.out).at("power_cuts").at("cuts");
        size_t differ = 0;
        for (const auto& cut : cuts) {
            if (cut.at("restarted_from") == parked) {
                ++differ;
                EXPECT_EQ(cut.at("outcome"), "differs") << cut.dump();
                EXPECT_EQ(cut.value("why", ""), c.why) << cut.dump();
            } else {
                EXPECT_EQ(cut.at("outcome"), "same") << cut.dump();
            }
        }
        EXPECT_GT(differ, 0u);
        EXPECT_LT(differ, cuts.size());
        const Output text = rehearsed_output(image, tree, {"--power-cuts"}, c.fault);
        EXPECT_EQ(text.exit.status, 1) << text.exit.error;
        EXPECT_NE(text.out.find("restarted from " + parked + ": DIFFERS: " + c.why + "\n"), std::string::npos)
            << text.out;
        EXPECT_NE(text.out.find("\n" + std::to_string(cuts.size() - differ) +
                                " end as one run, 0 documented "
                                "exceptions, " +
                                std::to_string(differ) + " differ\n"),
                  std::string::npos)
            << text.out;
    }
}

// No cut is held to an uninterrupted run that did not end with status 0.
TEST(Rehearse, HoldsNoCutToAFailedRun)
{
    for (const std::vector<std::string> arguments :
         {std::vector<std::string>{"--power-cuts"}, {"--json", "--power-cuts"}}) {
        Image image;
        const Output o = rehearsed_output(image, R"(\Windows\sp.cab)", arguments, "fails");
        EXPECT_EQ(o.exit.status, 2);
        EXPECT_EQ(o.exit.error,
                  "rehearse: the uninterrupted run ended with status 1, so no cut can be held to it\n");
        EXPECT_EQ(o.out.find("cut after"), std::string::npos) << o.out;
    }
}

// The tool is placed in the device's own folders only: a \Temp, a staging
// folder or a tool's path that is a link is refused, and nothing the link
// leads to, nor the device, changes.
TEST(Rehearse, RefusesToPlaceTheToolThroughALink)
{
    const struct {
        const char* tree;
        std::string line;
    } cases[] = {
        {R"(\Temp -> {outside}\dir)", "the device's \\Temp is a link, so the tool cannot be placed in it"},
        {R"(\Temp\ServicePack -> {outside}\dir)",
         "the device's \\Temp\\ServicePack is a link, so the tool cannot be placed in it"},
        {R"(\Temp\ServicePack\SPCleanup.exe -> {outside}\secret.txt)",
         "the device's \\Temp\\ServicePack\\SPCleanup.exe is a link"},
        {R"(\Temp\ServicePack\SPCleanup.exe -> {outside}\none)",
         "the device's \\Temp\\ServicePack\\SPCleanup.exe is a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tree);
        Image image;
        image.lay(c.tree);
        const std::string before = image.snapshot(), outside = image.outside_snapshot();
        const Output o = rehearse({image.root().string()}, image.scratch());
        EXPECT_EQ(o.exit.status, 2);
        EXPECT_EQ(o.exit.error, "rehearse: " + c.line + "\n");
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(image.snapshot(), before);
        EXPECT_EQ(image.outside_snapshot(), outside);
    }
}

TEST(Rehearse, RefusesWhatItCannotRehearseInOneLine)
{
    Image image;
    image.lay(R"(\Temp\)");
    write_file(image.scratch() / "file.txt", "x");
    const std::string root = image.root().string(), scratch = image.scratch().string();
    const struct {
        std::vector<std::string> arguments;
        std::string line;
    } cases[] = {
        {{scratch + "/none"}, "rehearse: DEVICE: " + scratch + "/none is not a folder\n"},
        {{scratch + "/file.txt"}, "rehearse: DEVICE: " + scratch + "/file.txt is not a folder\n"},
        {{root, scratch + "/none.reg"}, "rehearse: REGISTRY: " + scratch + "/none.reg does not exist\n"},
        {{root, root}, "rehearse: REGISTRY: " + root + " is not a regular file\n"},
        {{}, "rehearse: no DEVICE given (see --help)\n"},
        {{"--runner", "vm", root}, "rehearse: --runner: vm is not host, cerun or wine\n"},
        {{"--keep", root, root}, "rehearse: --keep: " + root + " exists already; name a new folder\n"},
        {{"--frobnicate", root}, "rehearse: --frobnicate is no option (see --help)\n"},
        // What the program refuses of the settings the rehearsal passes it,
        // its line as it wrote it.
        {{"--fail", "abc", root},
         "rehearse: spcleanup: CEDEVICE_FAIL: \"abc\" is not a request number (decimal digits, from 1 to "
         "18446744073709551615)\n"},
        {{"--json", "--keep", scratch + "/kept", root, scratch + "/file.txt"},
         "rehearse: spcleanup: " + scratch +
             "/file.txt:1: expected a [key] line, a \"name\"=value line or a ; "
             "comment\n"},
        {{"--runner", "cerun", "--cpu", "z80", root},
         "rehearse: cerun: CERUN_CPU: \"z80\" is not ti925t, pxa255 or pxa270\n"},
        {{"--keep", scratch + "/none/kept", root},
         "rehearse: --keep: " + scratch + "/none is not a folder to make kept in\n"},
        {{"--keep", root + "/Temp/kept", root},
         "rehearse: --keep: " + root + "/Temp/kept lies inside " + root +
             ", which the rehearsal never changes\n"},
        {{"--keep", scratch + "/dangling", root},
         "rehearse: --keep: " + scratch + "/dangling exists already; name a new folder\n"},
        {{"--fail", "", root}, "rehearse: --fail: the list is empty\n"},
        {{"--jobs", "10000", root}, "rehearse: --jobs: 10000 is not a number from 1 to 9999\n"},
        {{"--jobs", "0", root}, "rehearse: --jobs: 0 is not a number from 1 to 9999\n"},
        {{"-x", root}, "rehearse: -x is no option (see --help)\n"},
        {{"--fleet", scratch, root}, "rehearse: --fleet takes no DEVICE or REGISTRY\n"},
        {{"--cpu", "pxa255", root}, "rehearse: --cpu is cerun's: give --runner cerun\n"},
        {{"--power-cuts", "--fail", "3", root}, "rehearse: --power-cuts and --fail do not go together\n"},
        {{"--power-cuts", "--fleet", scratch}, "rehearse: --power-cuts rehearses one device, not a fleet\n"},
    };
    fs::create_symlink(scratch + "/none", scratch + "/dangling");
    for (const auto& c : cases) {
        const Output o = rehearse(c.arguments, image.scratch());
        EXPECT_EQ(o.exit.status, 2);
        EXPECT_EQ(o.exit.error, c.line);
        EXPECT_EQ(o.out, "");
    }
    EXPECT_FALSE(fs::exists(image.scratch() / "kept"));
    EXPECT_FALSE(fs::exists(image.scratch() / "none"));
    for (const std::string tmpdir : {scratch + "/none", scratch + "/file.txt"}) {
        const Output o = rehearse({root}, image.scratch(), {{"TMPDIR", tmpdir}});
        EXPECT_EQ(o.exit.status, 2);
        EXPECT_EQ(o.exit.error,
                  "rehearse: the temporary folder " + tmpdir + " is not a folder; set TMPDIR to one\n");
    }
    // A temporary folder inside the device would have the copy hold itself.
    const Output o = rehearse({root}, image.scratch(), {{"TMPDIR", root + "/Temp"}});
    EXPECT_EQ(o.exit.status, 2);
    EXPECT_TRUE(o.exit.error.ends_with(" lies inside " + root + "; set TMPDIR to a folder outside it\n"))
        << o.exit.error;
    EXPECT_EQ(image.snapshot(), "\\Temp\\\n");
}

TEST(Rehearse, TellsWhatEachDeviceOfAFleetEndsWith)
{
    Image image;
    const fs::path fleet = image.scratch() / "fleet";
    lay_tree(fleet / "a", image.outside(), R"(\Temp\ServicePackOld\x.txt
                                              \Windows\sp.cab)");
    write_file(fleet / "a.reg", kRecord);
    lay_tree(fleet / "b", image.outside(), R"(\Windows\sp.cab [ro])");
    write_file(fleet / "b.reg", kRecord);
    lay_tree(fleet / "c", image.outside(), R"(\Windows\sp.cab)");
    // A NAME.reg that is no file, and a link to a folder: each refused in its line.
    lay_tree(fleet / "d", image.outside(), R"(\Windows\sp.cab)");
    ASSERT_EQ(::mkfifo((fleet / "d.reg").c_str(), 0644), 0);
    lay_outside(image.outside());
    fs::create_directory_symlink(image.outside() / "dir", fleet / "e");
    // A staging folder that another file keeps; a dangling NAME.reg; names
    // that hold a closing parenthesis, each counted as emptied.
    lay_tree(fleet / "f", image.outside(), R"(\Temp\ServicePack\other.txt)");
    lay_tree(fleet / "g", image.outside(), R"(\Windows\sp.cab)");
    fs::create_symlink(fleet / "none.reg", fleet / "g.reg");
    // A read-only file kept in the old folder; a package file that is not there.
    lay_tree(fleet / "i", image.outside(), R"(\Temp\ServicePackOld\keep.txt [ro])");
    lay_tree(fleet / "j", image.outside(), R"(\Windows\)");
    write_file(fleet / "j.reg", kRecord);
    // A record without its value.
    lay_tree(fleet / "k", image.outside(), R"(\Windows\sp.cab)");
    write_file(fleet / "k.reg",
               "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps\\MERIX QX7418 ServicePack 1.12]\n");
    lay_tree(fleet / "h", image.outside(), R"(\Temp\ServicePackOld\a)b.txt
                                              \Temp\ServicePackOld\c).txt
                                              \Temp\ServicePackOld\(e)
                                              \Temp\ServicePackOld\f.txt
                                              \Temp\ServicePackOld\g.txt)");
    const std::string outside = image.outside_snapshot();
    const Output o = rehearse({"--fleet", fleet.string(), "--jobs", "2"}, image.scratch());
    EXPECT_EQ(o.exit.status, 1) << o.exit.error;  // d, e and g refused
    for (const char* line :
         {"a: 1 file emptied, executable parked, staging removed, package deleted (\"\\Windows\\sp.cab\")\n",
          "b: 0 files emptied, executable parked, staging removed, package kept: \"\\Windows\\sp.cab\" is "
          "read-only\n",
          "c (no c.reg): 0 files emptied, executable parked, staging removed, package kept: no service pack "
          "record (2 ERROR_FILE_NOT_FOUND)\n",
          "d: refused: d.reg is not a regular file\n",
          "e (no e.reg): refused: a link, which the fleet lists but does not follow; name the folder "
          "itself\n",
          "f (no f.reg): 0 files emptied, executable parked, staging kept (145 ERROR_DIR_NOT_EMPTY), package "
          "kept: no service pack record (2 ERROR_FILE_NOT_FOUND)\n",
          "g: refused: g.reg is not a regular file\n",
          "h (no h.reg): 5 files emptied, executable parked, staging removed, package kept: no service pack "
          "record (2 ERROR_FILE_NOT_FOUND)\n",
          "i (no i.reg): 0 files emptied, 1 kept, executable parked, staging removed, package kept: no "
          "service "
          "pack record (2 ERROR_FILE_NOT_FOUND)\n",
          "j: 0 files emptied, executable parked, staging removed, package kept: \"\\Windows\\sp.cab\" is "
          "not "
          "there (2 ERROR_FILE_NOT_FOUND)\n",
          "k: 0 files emptied, executable parked, staging removed, package kept: CabFile not read (2 "
          "ERROR_FILE_NOT_FOUND)\n",
          // d and g refused for one reason, c and h emptied alike with no record: one group each.
          "11 devices in 9 outcomes"})
        EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
    EXPECT_EQ(image.outside_snapshot(), outside);
}

// The command line's conventions: --help wins, --version is one line,
// --name=value is --name value, -- ends the options, and every misuse is one
// line and exit status 2.
TEST(Rehearse, FollowsTheCommandLinesConventions)
{
    Image image;
    image.lay(R"(\Temp\ServicePackOld\x.txt)");
    const std::string root = image.root().string(), scratch = image.scratch().string();
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string out_starts;  // standard output's start
        std::string error;       // standard error, whole
    } cases[] = {
        {{"--help", "--bogus"}, 0, "usage: scripts/rehearse", ""},
        {{"--runner=vm", "--help", root}, 0, "usage: scripts/rehearse", ""},
        {{"--version"}, 0, "rehearse 1.", ""},
        {{"--jobs=2", "--json", root}, 0, "{", ""},
        {{"--json=yes", root}, 2, "", "rehearse: --json takes no value\n"},
        {{"--runner=vm", root}, 2, "", "rehearse: --runner: vm is not host, cerun or wine\n"},
        {{"--cuts", "all", root}, 2, "", "rehearse: --cuts goes with --power-cuts\n"},
        {{"--expect", "clean", root}, 2, "", "rehearse: --expect goes with --fleet\n"},
        {{"--fleet", scratch, "--expect=sparkling"},
         2,
         "",
         "rehearse: --expect: sparkling is not clean, package-kept, incomplete, failed or refused\n"},
        {{"--power-cuts", "--cuts=2,x", root},
         2,
         "",
         "rehearse: --cuts: \"x\" is not a request number (decimal digits, from 1 to "
         "18446744073709551615)\n"},
        {{"--power-cuts", "--cuts", "999", root},
         2,
         "",
         "rehearse: --cuts: 999 is past the run's last request; it made 13\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const Output o = rehearse(c.arguments, image.scratch());
        EXPECT_EQ(o.exit.status, c.status) << o.exit.error;
        EXPECT_TRUE(o.out.starts_with(c.out_starts)) << o.out;
        EXPECT_EQ(o.exit.error, c.error);
    }
    const std::string version = rehearse({"--version"}, image.scratch()).out;
    EXPECT_EQ(std::count(version.begin(), version.end(), '\n'), 1) << version;
    // After --, a device folder may start with a dash.
    fs::rename(image.root(), image.scratch() / "-x");
    const Exit exit =
        run("/bin/sh", {{"PATH", "/usr/bin:/bin"}},
            {"-c", "cd \"$1\" && exec \"$0\" --json -- -x >/dev/null", kRehearse.string(), scratch});
    EXPECT_EQ(exit.status, 0) << exit.error;
}

// A sweep past the bound cuts the sample its rule names: every request
// outside the emptying loop and the first and last of each kind inside it;
// --cuts chooses others. Every cut ends as one run.
TEST(Rehearse, PowerCutsFollowTheirRule)
{
    Image image;
    std::string tree = "\\Windows\\sp.cab\n";
    for (int i = 0; i < 600; ++i) tree += "\\Temp\\ServicePackOld\\f" + std::to_string(i) + ".txt\n";
    const auto cuts_of = [&](const std::vector<std::string>& more) {
        std::vector<std::string> arguments{"--json", "--power-cuts"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const nlohmann::json report = rehearsed(image, tree, arguments).at("power_cuts");
        std::vector<size_t> after;
        for (const auto& cut : report.at("cuts")) {
            EXPECT_EQ(cut.at("outcome"), "same") << cut.dump();
            after.push_back(cut.at("after_request"));
        }
        return std::make_pair(report, after);
    };
    const auto [sampled, after] = cuts_of({});
    const size_t requests = sampled.at("requests");
    // The search's start, a deletion and a next entry for each file, the
    // search's close and the 13 requests after it.
    ASSERT_EQ(requests, 1 + 600 * 2 + 1 + 13u) << sampled.dump();
    // Outside the loop: the search's start, its close and all after it;
    // inside: the first and last deletion and next entry, and the end of the entries.
    std::vector<size_t> expected{1, 2, 3, 1199, 1200, 1201};
    for (size_t n = 1202; n <= requests; ++n) expected.push_back(n);
    EXPECT_EQ(after, expected);
    EXPECT_NE(sampled.at("rule").get<std::string>().find("past 1000"), std::string::npos);
    EXPECT_EQ(cuts_of({"--cuts", "3,7"}).second, (std::vector<size_t>{3, 7}));
    // Under the bound, and with --cuts all past it, every request is cut.
    Image small;
    const auto all = rehearsed(small, "\\Windows\\sp.cab\n\\Temp\\ServicePackOld\\a.txt\n",
                               {"--power-cuts", "--cuts=all"});
    EXPECT_EQ(all.at("power_cuts").at("cuts").size(), all.at("requests").size());
}

// Each cut runs on a copy put back after the cut before it: links, named
// pipes, read-only files, folders the tool removes and makes all come back,
// so every cut ends as one run, and nothing outside the device changes.
TEST(Rehearse, PowerCutsPutTheirCopyBackWhateverItHolds)
{
    Image image;
    lay_outside(image.outside());
    image.lay(R"(\Temp\ServicePackOld\a.txt
                 \Temp\ServicePackOld\ro.txt [ro]
                 \Temp\ServicePackOld\Backup\x.txt
                 \Temp\ServicePackOld\secret.txt -> {outside}\secret.txt
                 \Temp\ServicePack\other.txt
                 \Windows\sp.cab)");
    ASSERT_EQ(::mkfifo((image.root() / "Temp/ServicePackOld/pipe").c_str(), 0644), 0);
    const std::string outside = image.outside_snapshot();
    write_file(image.scratch() / "device.reg", kRecord);
    const Output o = rehearse({"--json", "--power-cuts", "--jobs", "2", image.root().string(),
                               (image.scratch() / "device.reg").string()},
                              image.scratch());
    ASSERT_EQ(o.exit.status, 0) << o.exit.error << o.out;
    const auto report = nlohmann::json::parse(o.out);
    const auto& cuts = report.at("power_cuts").at("cuts");
    EXPECT_EQ(cuts.size(), report.at("requests").size());
    for (const auto& cut : cuts) EXPECT_EQ(cut.at("outcome"), "same") << cut.dump();
    EXPECT_EQ(image.outside_snapshot(), outside);
}

// Every rehearsal's summary: what it deleted and freed, the package's fate
// in words, and each entry the run could not see; JSON carries names as
// they are, text escapes them.
TEST(Rehearse, SummarizesTheRunAndNamesWhatItCouldNotSee)
{
    Image image;
    image.lay(R"(\Temp\ServicePackOld\br{ace}.txt
                 \Temp\ServicePackOld\nested\x.txt
                 \Windows\sp.cab [ro])");
    write_file(image.root() / "Temp/ServicePackOld/bad\xff.txt", "12345");
    fs::create_directory(image.root() / "odd\xfe");
    write_file(image.root() / "odd\xfe/inside.txt", "x");
    write_file(image.scratch() / "device.reg", kRecord);
    const std::vector<std::string> args{image.root().string(), (image.scratch() / "device.reg").string()};
    std::vector<std::string> json_args{"--json"};
    json_args.insert(json_args.end(), args.begin(), args.end());
    const Output j = rehearse(json_args, image.scratch());
    ASSERT_EQ(j.exit.status, 0) << j.exit.error;
    const auto report = nlohmann::json::parse(j.out);
    const auto& summary = report.at("summary");
    EXPECT_EQ(summary.at("files_deleted"), 1);  // br{ace}.txt: the old folder's other entries stay
    EXPECT_EQ(summary.at("bytes_freed"), std::string("\\Temp\\ServicePackOld\\br{ace}.txt").size());
    EXPECT_EQ(summary.at("folders_created"), 0);
    EXPECT_EQ(summary.at("folders_removed"), 1);
    EXPECT_EQ(summary.at("package"), (nlohmann::json{{"decision", "kept"},
                                                     {"reason", "read-only"},
                                                     {"text", "\"\\Windows\\sp.cab\" is read-only"},
                                                     {"file", "\\Windows\\sp.cab"}}));
    EXPECT_EQ(
        summary.at("unseen"),
        (nlohmann::json{{{"path", {{"bytes", "5C54656D705C536572766963655061636B4F6C645C626164FF2E747874"}}},
                         {"why", "its name is not UTF-8, which no device name can be"}},
                        {{"path", {{"bytes", "5C6F6464FE5C"}}},
                         {"why", "its name is not UTF-8, which no device name can be"}}}));
    bool exact = false;
    for (const auto& c : report.at("changes"))
        exact = exact || c.at("path") == "\\Temp\\ServicePackOld\\br{ace}.txt";
    EXPECT_TRUE(exact) << report.at("changes").dump();
    size_t deletions = 0;
    for (const auto& r : report.at("requests"))
        deletions += r.at("operation") == "DeleteFileW" &&
                     r.at("arguments").at(0) == "\\Temp\\ServicePackOld\\br{ace}.txt";
    EXPECT_EQ(deletions, 1u);

    const Output t = rehearse(args, image.scratch());
    for (const char* line :
         {"\nSummary:\n  1 file deleted, 32 bytes freed\n  0 folders created, 1 folder removed\n"
          "  the package kept: \"\\Windows\\sp.cab\" is read-only\n",
          "  warning: \\Temp\\ServicePackOld\\bad{U+DCFF}.txt was not seen by the run: its name is "
          "not UTF-8, which no device name can be\n",
          "  warning: \\odd{U+DCFE}\\ was not seen by the run"})
        EXPECT_NE(t.out.find(line), std::string::npos) << line << "\n" << t.out;
}

// A rehearsal started and left to run: standard output and error go to
// files in scratch.
class Started {
public:
    Started(const std::vector<std::string>& arguments, const fs::path& scratch, const Environment& more = {})
        : out_(scratch / "started.out"), err_(scratch / "started.err")
    {
        std::vector<std::string> text{"/bin/sh", "-c", "exec \"$0\" \"$@\" > \"$OUT\" 2> \"$ERR\"",
                                      kRehearse.string()};
        text.insert(text.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env_text{"PATH=/usr/bin:/bin", "OUT=" + out_.string(),
                                          "ERR=" + err_.string()};
        for (const auto& [name, value] : more) env_text.push_back(name + "=" + value);
        std::vector<char*> argv, env;
        for (auto& t : text) argv.push_back(t.data());
        for (auto& e : env_text) env.push_back(e.data());
        argv.push_back(nullptr);
        env.push_back(nullptr);
        if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    }
    ~Started()
    {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    pid_t pid() const { return pid_; }
    // The wait status once it ended within seconds; nullopt (and it killed) when it did not.
    std::optional<int> wait(double seconds)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!status_ && pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                break;
            }
            if (std::chrono::steady_clock::now() > until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return status_;
    }
    std::string out() const { return read_file(out_); }
    std::string error() const { return read_file(err_); }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Whether folder holds an entry whose name starts with prefix.
bool holds_one(const fs::path& folder, std::string_view prefix)
{
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().starts_with(prefix)) return true;
    return false;
}

// Waits until folder holds an entry whose name starts with prefix, or the
// rehearsal has ended; false when it never did.
bool wait_for_entry(Started& started, const fs::path& folder, std::string_view prefix)
{
    for (int i = 0; i < 20000; ++i) {
        if (holds_one(folder, prefix)) return true;
        if (started.wait(0)) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

struct Times {
    timespec atime, mtime;
    mode_t mode;
};

Times times_of(const fs::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("no " + path.string());
    return {st.st_atim, st.st_mtim, st.st_mode};
}

bool operator==(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A device with a hole of 8 GiB and a byte after it, and a file of data of
// many names, on a scratch file system of 200 MB: the copy and the kept
// device take what the device holds, the hole stays one and the names share
// one file.
TEST(RehearseCopy, TakesWhatTheDeviceHoldsNotItsFilesSizes)
{
    Image image;
    image.lay(R"(\Temp\ServicePackOld\log.txt
                 \Windows\sp.cab)");
    constexpr off_t kHole = off_t{8} << 30;
    {
        const int fd = ::open((image.root() / "Windows/big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "x", 1, kHole), 1);
        ::close(fd);
    }
    write_file(image.root() / "Windows/data.bin", std::string(1 << 20, 'd'));
    // A file of 300 names, 300 MB if each were a copy of its own.
    for (int i = 0; i < 300; ++i)
        fs::create_hard_link(image.root() / "Windows/data.bin", image.root() / ("name" + std::to_string(i)));
    const fs::path tmp = image.scratch() / "tmp";
    const Mount small("tmpfs", tmp, "tmpfs", 0, "size=200M");
    const Output o = rehearse({"--keep", (tmp / "kept").string(), image.root().string()}, image.scratch(),
                              {{"TMPDIR", tmp.string()}});
    ASSERT_EQ(o.exit.status, 0) << o.exit.error;
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "kept/Windows/big.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kHole + 1);
    EXPECT_LT(st.st_blocks * 512, 1 << 20);
    const int fd = ::open((tmp / "kept/Windows/big.bin").c_str(), O_RDONLY);
    char last = 0;
    EXPECT_EQ(::pread(fd, &last, 1, kHole), 1);
    ::close(fd);
    EXPECT_EQ(last, 'x');
    EXPECT_EQ(read_file(tmp / "kept/Windows/data.bin"), std::string(1 << 20, 'd'));
    EXPECT_TRUE(fs::equivalent(tmp / "kept/Windows/data.bin", tmp / "kept/name299"));
    EXPECT_FALSE(holds_one(tmp, "rehearse-"));
}

// On a file system that shares blocks between files, the copy and the kept
// device are clones: a file that takes more than half of it rehearses and is
// kept there.
TEST(RehearseCopy, ClonesWhereTheFileSystemCan)
{
    if (!fs::exists("/usr/sbin/mkfs.xfs"))
        GTEST_SKIP() << "no mkfs.xfs (xfsprogs, which scripts/test installs)";
    Image image;
    const fs::path disk = image.scratch() / "xfs.img", mounted = image.scratch() / "xfs";
    {
        const int fd = ::open(disk.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(::ftruncate(fd, 300 << 20), 0);
        ::close(fd);
    }
    ASSERT_EQ(run("/usr/sbin/mkfs.xfs", {}, {"-q", disk.string()}).status, 0);
    enter_private_mount_namespace();
    fs::create_directory(mounted);
    const Exit mount = run("/usr/bin/mount", {}, {"-o", "loop", disk.string(), mounted.string()});
    ASSERT_EQ(mount.status, 0) << mount.error;
    const std::unique_ptr<const char, void (*)(const char*)> unmount(
        mounted.c_str(), [](const char* at) { ::umount2(at, MNT_DETACH); });
    const fs::path device = mounted / "device", tmp = mounted / "tmp";
    lay_tree(device, image.outside(), R"(\Temp\ServicePackOld\log.txt)");
    fs::create_directory(tmp);
    {
        const std::string block(1 << 20, 'c');
        const int fd = ::open((device / "big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        for (int i = 0; i < 160; ++i) ASSERT_EQ(::write(fd, block.data(), block.size()), 1 << 20);
        ::close(fd);
    }
    const Output o = rehearse({"--keep", (mounted / "kept").string(), device.string()}, image.scratch(),
                              {{"TMPDIR", tmp.string()}});
    ASSERT_EQ(o.exit.status, 0) << o.exit.error;
    EXPECT_EQ(fs::file_size(mounted / "kept/big.bin"), 160u << 20);
    EXPECT_FALSE(holds_one(tmp, "rehearse-"));
}

// A scratch file system too small for the device's data is named, with
// what it has and what the copy needs, and nothing is left in it.
TEST(RehearseCopy, NamesAFullFileSystemWhereTheCopyGoes)
{
    Image image;
    image.lay(R"(\Temp\ServicePackOld\log.txt)");
    write_file(image.root() / "data.bin", std::string(4 << 20, 'd'));
    const fs::path tmp = image.scratch() / "tmp";
    const Mount small("tmpfs", tmp, "tmpfs", 0, "size=2M");
    const std::string before = image.snapshot();
    const Output o = rehearse({image.root().string()}, image.scratch(), {{"TMPDIR", tmp.string()}});
    EXPECT_EQ(o.exit.status, 2);
    EXPECT_TRUE(o.exit.error.starts_with("rehearse: the scratch folder " + tmp.string() + "/rehearse-"))
        << o.exit.error;
    EXPECT_NE(o.exit.error.find(" is on a full file system ("), std::string::npos) << o.exit.error;
    EXPECT_NE(o.exit.error.find(" free, the copy needs 4.2 MB); set TMPDIR to a folder with room for it\n"),
              std::string::npos)
        << o.exit.error;
    EXPECT_EQ(std::count(o.exit.error.begin(), o.exit.error.end(), '\n'), 1);
    EXPECT_FALSE(holds_one(tmp, "rehearse-"));
    EXPECT_EQ(image.snapshot(), before);
    // The same of a kept folder there, which is not left half made, alone
    // or as a fleet's device.
    const fs::path fleet = image.scratch() / "fleet";
    fs::create_directory(fleet);
    fs::copy(image.root(), fleet / "dev", fs::copy_options::recursive);
    const Output kept = rehearse({"--keep", (tmp / "kept").string(), image.root().string()}, image.scratch());
    EXPECT_EQ(kept.exit.status, 2);
    EXPECT_TRUE(
        kept.exit.error.starts_with("rehearse: --keep: " + tmp.string() + "/kept is on a full file system ("))
        << kept.exit.error;
    EXPECT_TRUE(kept.exit.error.ends_with("); name a folder with room for it\n")) << kept.exit.error;
    EXPECT_FALSE(fs::exists(tmp / "kept"));
    const Output kept_fleet =
        rehearse({"--fleet", fleet.string(), "--keep", (tmp / "kept").string()}, image.scratch());
    EXPECT_EQ(kept_fleet.exit.status, 1) << kept_fleet.exit.error;  // its one device refused
    EXPECT_NE(kept_fleet.out.find("dev (no dev.reg): refused: --keep: " + tmp.string() +
                                  "/kept/dev is on a full file system ("),
              std::string::npos)
        << kept_fleet.out;
    EXPECT_FALSE(fs::exists(tmp / "kept/dev"));
}

// Every entry of the device gets an old access and modification time, which
// a read would move: the rehearsal reads them all, and leaves the times as
// they were; the kept device holds them for every entry the run left alone,
// and the permission bits.
TEST(RehearseCopy, LeavesTheDevicesTimesAndKeepsThemWhereTheRunDidNot)
{
    Image image;
    image.lay(R"(\Temp\ServicePackOld\log.txt
                 \Windows\sp.cab [ro]
                 \My Documents\notes.txt
                 \My Documents\Old\)");
    write_file(image.scratch() / "device.reg", kRecord);
    const timespec old[2] = {{978307200, 111}, {978393600, 222}};  // 2001
    std::vector<fs::path> entries{image.root()};
    for (const auto& e : fs::recursive_directory_iterator(image.root())) entries.push_back(e.path());
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        ASSERT_EQ(::utimensat(AT_FDCWD, it->c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    const fs::path kept = image.scratch() / "kept";
    // Named with a trailing separator, the same folder.
    const Output o = rehearse(
        {"--keep", kept.string() + "/", image.root().string(), (image.scratch() / "device.reg").string()},
        image.scratch());
    ASSERT_EQ(o.exit.status, 0) << o.exit.error;
    for (const auto& path : entries) {
        const Times t = times_of(path);
        EXPECT_TRUE(t.atime == old[0] && t.mtime == old[1]) << path << " was read with its access time moved";
    }
    for (const char* untouched :
         {"My Documents", "My Documents/notes.txt", "My Documents/Old", "Windows/sp.cab"}) {
        const Times was = times_of(image.root() / untouched), now = times_of(kept / untouched);
        EXPECT_TRUE(now.mtime == was.mtime && now.atime == was.atime) << untouched;
        EXPECT_EQ(now.mode, was.mode) << untouched;
    }
    EXPECT_EQ(times_of(kept / "Windows/sp.cab").mode & 0222, 0u);
    // The old folder was emptied: its modification time is the run's.
    EXPECT_FALSE(times_of(kept / "Temp/ServicePackOld").mtime == old[1]);
}

// Whether a folder lies inside the device is told by what the kernel says
// of the folders, not by their names: through a second mount of the device,
// or of a folder in it, the scratch folder and the kept folder lie inside,
// and nothing is made there.
TEST(RehearseCopy, TellsInsideTheDeviceThroughASecondMountOfIt)
{
    Image image;
    image.lay(R"(\Temp\ServicePackOld\log.txt
                 \Windows\sp.cab)");
    const fs::path fleet = image.scratch() / "fleet";
    lay_tree(fleet / "a", image.outside(), R"(\Windows\sp.cab)");
    const Mount whole(image.root().c_str(), image.scratch() / "view", nullptr, MS_BIND);
    const Mount part((image.root() / "Temp").c_str(), image.scratch() / "temp_view", nullptr, MS_BIND);
    const Mount fleet_view(fleet.c_str(), image.scratch() / "fleet_view", nullptr, MS_BIND);
    const std::string root = image.root().string(), scratch = image.scratch().string();
    const struct {
        std::vector<std::string> arguments;
        std::string tmpdir, line;
    } cases[] = {
        {{"--keep", scratch + "/view/kept", root},
         "",
         "--keep: " + scratch + "/view/kept lies inside " + root + ", which the rehearsal never changes"},
        {{"--keep", scratch + "/temp_view/kept", root},
         "",
         "--keep: " + scratch + "/temp_view/kept lies inside " + root +
             ", which the rehearsal never changes"},
        {{"--fleet", fleet.string(), "--keep", scratch + "/fleet_view/kept"},
         "",
         "--keep: " + scratch + "/fleet_view/kept lies inside " + fleet.string() +
             ", which the rehearsal never changes"},
        {{root},
         scratch + "/view/Temp",
         "the temporary folder " + scratch + "/view/Temp lies inside " + root +
             "; set TMPDIR to a folder outside it"},
        {{root},
         scratch + "/temp_view",
         "the temporary folder " + scratch + "/temp_view lies inside " + root +
             "; set TMPDIR to a folder outside it"},
    };
    const std::string before = image.snapshot(), fleet_before = snapshot_tree(fleet, image.outside());
    for (const auto& c : cases) {
        Environment env;
        if (!c.tmpdir.empty()) env.emplace_back("TMPDIR", c.tmpdir);
        const Output o = rehearse(c.arguments, image.scratch(), env);
        EXPECT_EQ(o.exit.status, 2) << c.line;
        EXPECT_EQ(o.exit.error, "rehearse: " + c.line + "\n");
        EXPECT_EQ(image.snapshot(), before) << c.line;
        EXPECT_EQ(snapshot_tree(fleet, image.outside()), fleet_before) << c.line;
    }
    // The temporary folder mounted inside the device: outside by every walk
    // up from it, but the copy meets the scratch folder there and stops.
    const fs::path tmp = image.scratch() / "tmp";
    fs::create_directories(tmp);
    fs::create_directories(image.root() / "Temp/tmp");
    const Mount inside(tmp.c_str(), image.root() / "Temp/tmp", nullptr, MS_BIND);
    const std::string with_mount = image.snapshot();
    const Output o = rehearse({root}, image.scratch(), {{"TMPDIR", tmp.string()}});
    EXPECT_EQ(o.exit.status, 2);
    EXPECT_TRUE(o.exit.error.starts_with("rehearse: the scratch folder " + tmp.string() + "/rehearse-"))
        << o.exit.error;
    EXPECT_TRUE(o.exit.error.ends_with(" lies inside " + root + "; set TMPDIR to a folder outside it\n"))
        << o.exit.error;
    EXPECT_EQ(image.snapshot(), with_mount);
}

// --keep's folder is made at the start and filled through what was made:
// a link to the device put at its name during the run, the folder moved
// aside, takes nothing, and the device stays as it was.
TEST(RehearseCopy, KeepsIntoTheFolderItMadeWhenALinkTakesItsName)
{
    Image image;
    image.lay(R"(\Temp\ServicePackOld\PatchUnInstall.exe
                 \Windows\sp.cab)");
    for (int i = 0; i < 3000; ++i)
        write_file(image.root() / "Temp/ServicePackOld" / ("f" + std::to_string(i)), "x");
    write_file(image.scratch() / "device.reg", kRecord);
    fs::create_directory(image.scratch() / "tmp");
    const std::string before = image.snapshot();
    const fs::path kept = image.scratch() / "kept", aside = image.scratch() / "aside";
    Started started(
        {"--keep", kept.string(), image.root().string(), (image.scratch() / "device.reg").string()},
        image.scratch(), {{"TMPDIR", (image.scratch() / "tmp").string()}});
    ASSERT_TRUE(wait_for_entry(started, image.scratch() / "tmp", "rehearse-")) << started.error();
    std::error_code ec;
    fs::rename(kept, aside, ec);
    fs::create_directory_symlink(image.root(), kept);
    const auto status = started.wait(60);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << started.error();
    EXPECT_EQ(image.snapshot(), before);
    EXPECT_TRUE(fs::is_regular_file(aside / "Temp/ServicePackOld/PatchUnInstall.exe"));
}

// A file that the rehearsal's user cannot read is named by its device path
// and why, in one line, and nothing is left of the copy.
TEST(RehearseCopy, NamesAnUnreadableFileByItsDevicePath)
{
    Image image;
    image.lay(R"(\Temp\ServicePackOld\log.txt
                 \Windows\sp.cab)");
    ::chmod((image.root() / "Windows/sp.cab").c_str(), 0600);
    const fs::path tmp = image.scratch() / "tmp";
    fs::create_directory(tmp);
    ::chmod(image.scratch().c_str(), 0755);
    ::chmod(tmp.c_str(), 0777);
    // As a user who owns none of it: the test command runs as root, who reads everything.
    const Exit e =
        run("/usr/bin/setpriv", {{"PATH", "/usr/bin:/bin"}, {"TMPDIR", tmp.string()}},
            {"--reuid=65534", "--regid=65534", "--clear-groups", kRehearse.string(), image.root().string()});
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(
        e.error,
        "rehearse: \\Windows\\sp.cab cannot be read (Permission denied), so no copy of it can be made\n");
    EXPECT_FALSE(holds_one(tmp, ""));
    // A temporary folder the user may not write in is named, with why.
    ::chmod(tmp.c_str(), 0755);
    const Exit unwritable =
        run("/usr/bin/setpriv", {{"PATH", "/usr/bin:/bin"}, {"TMPDIR", tmp.string()}},
            {"--reuid=65534", "--regid=65534", "--clear-groups", kRehearse.string(), image.root().string()});
    EXPECT_EQ(unwritable.status, 2);
    EXPECT_EQ(unwritable.error, "rehearse: cannot make a scratch folder in the temporary folder " +
                                    tmp.string() +
                                    " (Permission denied); set TMPDIR to a folder you may write in\n");
}

// Folders nested levels deep below folder.
void nest(const fs::path& folder, int levels)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        ::mkdirat(fd, "d", 0755);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    ::close(fd);
}

// What the host's limits of a tree or a process stop the copy with: one
// line, exit 2, and nothing left in the temporary folder, however deep the
// tree (a copy deeper than its removal went left its scratch folder behind,
// and cost memory with the square of the depth), whatever the file size
// limit (SIGXFSZ ended the rehearsal) or the open files allowed.
TEST(RehearseCopy, StopsAtTheHostsLimitsInOneLineLeavingNothing)
{
    const struct {
        const char* name;
        int levels;                // folders nested below \Deep, itself one
        const char* exec;          // what the shell runs the rehearsal with
        std::string starts, ends;  // of the line; empty: exit 0
        // The sanitizers check an object's type through a pipe they open,
        // which a process with no descriptor left cannot: only the plain build.
        bool plain_only = false;
    } cases[] = {
        {"as deep as a copy goes", 255, "exec", "", ""},
        {"one deeper", 256, "exec",
         "rehearse: \\Deep\\ holds folders more than 256 levels deep, deeper than a device path of 259 "
         "characters reaches; a copy goes no deeper\n",
         "\n"},
        {"far deeper", 5000, "exec", "rehearse: \\Deep\\ holds folders more than 256 levels deep", "\n"},
        {"a file past the size limit", 0, "ulimit -f 100; exec",
         "rehearse: cannot write \\Windows\\big.bin in the scratch folder ", " (File too large)\n"},
        {"few open files", 200, "ulimit -n 100; exec",
         "rehearse: the copy has no open file left (100 allowed, ulimit -n); allow more or rehearse with "
         "fewer --jobs\n",
         "\n", true},
    };
    for (const auto& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
        if (c.plain_only) {
            std::printf("%s: skipped, as the sanitizers need descriptors to check a type\n", c.name);
            continue;
        }
#endif
        Image image;
        image.lay(R"(\Temp\ServicePackOld\log.txt
                     \Windows\sp.cab
                     \Deep\)");
        write_file(image.root() / "Windows/big.bin", std::string(1 << 20, 'b'));
        nest(image.root() / "Deep", c.levels);
        const fs::path tmp = image.scratch() / "tmp";
        fs::create_directory(tmp);
        const Exit e = run("/bin/sh", {{"PATH", "/usr/bin:/bin"}, {"TMPDIR", tmp.string()}},
                           {"-c", std::string(c.exec) + " \"$0\" \"$@\" >/dev/null", kRehearse.string(),
                            image.root().string()});
        if (c.starts.empty()) {
            EXPECT_EQ(e.status, 0) << c.name << ": " << e.error;
        } else {
            EXPECT_EQ(e.status, 2) << c.name;
            EXPECT_TRUE(e.error.starts_with(c.starts) && e.error.ends_with(c.ends))
                << c.name << ": " << e.error;
            EXPECT_EQ(std::count(e.error.begin(), e.error.end(), '\n'), 1) << c.name;
        }
        EXPECT_FALSE(holds_one(tmp, "")) << c.name;
    }
}

// A fleet's kept devices hold the tool's executable once: each device's, where
// the run parked it, is a link to one file of the tool's bytes.
TEST(RehearseCopy, KeepsAFleetWithOneCopyOfTheTool)
{
    Image image;
    const fs::path fleet = image.scratch() / "fleet", kept = image.scratch() / "kept";
    for (const char* name : {"a", "b", "c"}) {
        lay_tree(fleet / name, image.outside(), R"(\Temp\ServicePackOld\x.txt
                                                   \Windows\sp.cab)");
        write_file(fleet / (std::string(name) + ".reg"), kRecord);
    }
    const Output o = rehearse({"--fleet", fleet.string(), "--keep", kept.string()}, image.scratch());
    ASSERT_EQ(o.exit.status, 0) << o.exit.error;
    std::set<ino_t> tools;
    for (const char* name : {"a", "b", "c"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((kept / name / "Temp/ServicePackOld/PatchUnInstall.exe").c_str(), &st), 0) << name;
        tools.insert(st.st_ino);
        EXPECT_EQ(st.st_nlink, 3u);
        EXPECT_FALSE(fs::exists(kept / name / "Windows/sp.cab")) << name;
    }
    EXPECT_EQ(tools.size(), 1u);
}

// A signal that a terminal or a job runner sends ends the rehearsal as that
// signal does, with its scratch folders removed: here in the midst of the
// power cuts, which make and remove many.
TEST(RehearseCopy, LeavesNoScratchFolderWhenASignalEndsIt)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        Image image;
        image.lay(R"(\Temp\ServicePackOld\log.txt
                     \Temp\ServicePackOld\a.txt
                     \Temp\ServicePackOld\b.txt
                     \Windows\sp.cab)");
        write_file(image.scratch() / "device.reg", kRecord);
        const fs::path tmp = image.scratch() / "tmp";
        fs::create_directory(tmp);
        Started started({"--power-cuts", image.root().string(), (image.scratch() / "device.reg").string()},
                        image.scratch(), {{"TMPDIR", tmp.string()}});
        ASSERT_TRUE(wait_for_entry(started, tmp, "rehearse-")) << started.error();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ::kill(started.pid(), signal);
        const auto status = started.wait(60);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << signal << ": " << *status;
        EXPECT_FALSE(holds_one(tmp, "")) << signal << [&] {
            std::string names;
            for (const auto& e : fs::recursive_directory_iterator(tmp)) names += " " + e.path().string();
            return names;
        }();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(holds_one(tmp, "")) << signal << ", later";
    }
    // A signal while the device is being kept leaves --keep's folder empty,
    // not holding half a device.
    Image image;
    image.lay(R"(\Temp\ServicePackOld\log.txt
                 \Windows\sp.cab)");
    for (int i = 0; i < 20000; ++i) write_file(image.root() / "Windows" / ("f" + std::to_string(i)), "x");
    const fs::path kept = image.scratch() / "kept";
    Started started({"--keep", kept.string(), image.root().string()}, image.scratch());
    ASSERT_TRUE(wait_for_entry(started, kept, "")) << started.error();
    ::kill(started.pid(), SIGTERM);
    const auto status = started.wait(60);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
    EXPECT_TRUE(fs::is_directory(kept));
    EXPECT_FALSE(holds_one(kept, ""));
}

// Another process swaps the device's entries while it is copied, again and
// again: a file for a named pipe or a link out of the device, a folder for a
// link to a folder outside, a file gone for a moment. Every rehearsal ends
// in time, made (nothing from outside the device in the kept copy) or
// refused as changed during the copy, in one line; outside, nothing changes.
TEST(RehearseCopy, CopiesOnlyWhatTheDeviceHeldWhileItsEntriesAreSwapped)
{
    const double seconds = 12;
    std::mt19937_64 random(20270104);
    const auto started_at = std::chrono::steady_clock::now();
    size_t made = 0, refused = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count() < seconds) {
        Image image;
        lay_outside(image.outside());
        image.lay(R"(\Temp\ServicePackOld\a.txt
                     \Temp\ServicePackOld\b.txt
                     \Temp\ServicePackOld\Backup\c.txt
                     \Windows\sp.cab
                     \Windows\Fonts\f.ttf
                     \My Documents\notes.txt)");
        write_file(image.scratch() / "device.reg", kRecord);
        const std::string outside = image.outside_snapshot();
        const std::vector<std::pair<fs::path, bool>> swappable{{"Temp/ServicePackOld/a.txt", false},
                                                               {"Temp/ServicePackOld/Backup", true},
                                                               {"Windows/sp.cab", false},
                                                               {"Windows/Fonts", true},
                                                               {"My Documents/notes.txt", false},
                                                               {"My Documents", true}};
        std::atomic<bool> stop{false};
        std::atomic<int> let_go{0};
        std::thread swapper([&, seed = random()] {
            std::mt19937_64 r(seed);
            while (!stop) {
                const auto& [entry, folder] = swappable[r() % swappable.size()];
                const fs::path at = image.root() / entry, away = image.scratch() / "away";
                std::error_code ec;
                if (::rename(at.c_str(), away.c_str()) != 0) continue;
                switch (r() % 3) {
                    case 0:
                        fs::create_symlink(folder ? image.outside() / "dir" : image.outside() / "secret.txt",
                                           at, ec);
                        break;
                    case 1: ::mkfifo(at.c_str(), 0644); break;
                    default: break;  // gone for a moment
                }
                // A writer of the pipe goes on only once a reader opens it.
                for (const auto until =
                         std::chrono::steady_clock::now() + std::chrono::microseconds(r() % 300);
                     std::chrono::steady_clock::now() < until;) {
                    const int writer = ::open(at.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
                    if (writer >= 0) {
                        ++let_go;
                        ::close(writer);
                    }
                }
                ::unlink(at.c_str());
                ::rename(away.c_str(), at.c_str());
                std::this_thread::sleep_for(std::chrono::microseconds(r() % 300));
            }
        });
        const fs::path kept = image.scratch() / "kept";
        Started started(
            {"--keep", kept.string(), image.root().string(), (image.scratch() / "device.reg").string()},
            image.scratch());
        const auto status = started.wait(kHeldRunSeconds);
        stop = true;
        swapper.join();
        ASSERT_TRUE(status) << "the rehearsal was held";
        ASSERT_TRUE(WIFEXITED(*status)) << *status;
        const std::string error = started.error();
        if (WEXITSTATUS(*status) == 0) {
            ++made;
            for (const auto& e : fs::recursive_directory_iterator(kept))
                if (e.symlink_status().type() == fs::file_type::regular) {
                    const std::string bytes = read_file(e.path());
                    EXPECT_TRUE(bytes != "secret" && bytes != "keep") << e.path() << " came from outside";
                }
        } else {
            ++refused;
            EXPECT_EQ(WEXITSTATUS(*status), 2);
            EXPECT_NE(error.find(" changed during the copy, in each of 3 tries; "), std::string::npos)
                << error;
            EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
            EXPECT_FALSE(fs::exists(fs::symlink_status(kept)));
        }
        EXPECT_EQ(image.outside_snapshot(), outside);
        EXPECT_EQ(let_go, 0) << "a named pipe put in the device was opened for reading";
        if (testing::Test::HasFailure()) break;
    }
    std::printf("%zu rehearsals made and %zu refused while entries were swapped\n", made, refused);
}

#ifdef REHEARSE_UNDER_WINE
// The Windows build under Wine changes the sample device as the host build
// does; the device's \Windows lies in the prefix's own folder of that name,
// whose spelling Wine keeps.
TEST(Rehearse, UnderWineChangesTheSampleDeviceAsTheHostBuild)
{
    Image image;
    const auto changes = [&](const std::vector<std::string>& runner) {
        std::vector<std::string> arguments{"--json"};
        arguments.insert(arguments.end(), runner.begin(), runner.end());
        arguments.push_back((kExamples / "device").string());
        arguments.push_back((kExamples / "device.reg").string());
        const Output o = rehearse(arguments, image.scratch());
        EXPECT_EQ(o.exit.status, 0) << o.exit.error;
        std::vector<std::string> lines;
        for (auto line : change_lines(nlohmann::json::parse(o.out))) {
            for (auto& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            lines.push_back(line);
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    EXPECT_EQ(changes({"--runner", "wine"}), changes({}));
}

// The device's folders are merged with the prefix's of the same name but for
// case, while the device's own entries, twins included, are each copied as
// they are, as onto the host build's scratch copy.
TEST(Rehearse, UnderWineMergesWithThePrefixButKeepsTheDevicesOwnTwins)
{
    Image image;
    image.lay(R"(\WINDOWS\a.txt
                 \WINDOWS\A.TXT
                 \Temp\x.txt)");
    const fs::path kept = image.scratch() / "kept";
    const Output o =
        rehearse({"--runner", "wine", "--keep", kept.string(), image.root().string()}, image.scratch());
    ASSERT_EQ(o.exit.status, 0) << o.exit.error;
    EXPECT_EQ(read_file(kept / "windows" / "a.txt"), "\\WINDOWS\\a.txt");
    EXPECT_EQ(read_file(kept / "windows" / "A.TXT"), "\\WINDOWS\\A.TXT");
    EXPECT_FALSE(fs::exists(kept / "WINDOWS"));
    EXPECT_EQ(read_file(kept / "Temp" / "x.txt"), "\\Temp\\x.txt");
    // Only the device is kept, not the prefix's own folders and files.
    EXPECT_EQ(snapshot_tree(kept, image.outside()), canonical(R"(\windows\a.txt
                                                                 \windows\A.TXT
                                                                 \Temp\x.txt
                                                                 \Temp\ServicePackOld\PatchUnInstall.exe)"));
}

// Wine follows a link, out of its prefix too, and opens a named pipe, so a
// device holding either anywhere is refused before the Windows build runs:
// nothing outside the device nor in it changes.
TEST(Rehearse, UnderWineRefusesADeviceHoldingALinkOrAPipe)
{
    for (const char* other : {"link", "pipe"}) {
        Image image;
        lay_outside(image.outside());
        image.lay(R"(\Temp\ServicePackOld\x.txt
                     \Temp\ServicePackOld\secret.txt -> {outside}\secret.txt
                     \Temp\ServicePackOld\Backup -> {outside}\dir)");
        if (other == std::string("pipe")) {
            image.lay(R"(\Windows\sp.cab)");
            fs::remove(image.root() / "Temp/ServicePackOld/secret.txt");
            fs::remove(image.root() / "Temp/ServicePackOld/Backup");
            ASSERT_EQ(::mkfifo((image.root() / "Windows/pipe").c_str(), 0644), 0);
        }
        const std::string before = image.snapshot(), outside = image.outside_snapshot();
        const Output o = rehearse({"--runner", "wine", image.root().string()}, image.scratch());
        EXPECT_EQ(o.exit.status, 2) << other;
        EXPECT_TRUE(o.exit.error.starts_with("rehearse: " + image.root().string() + "/")) << o.exit.error;
        EXPECT_NE(o.exit.error.find(other == std::string("link") ? " is a link, " : " is a named pipe, "),
                  std::string::npos)
            << o.exit.error;
        EXPECT_EQ(std::count(o.exit.error.begin(), o.exit.error.end(), '\n'), 1) << o.exit.error;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(image.snapshot(), before) << other;
        EXPECT_EQ(image.outside_snapshot(), outside) << other;
    }
}

// What the Windows build under Wine answers otherwise than the host build,
// each named in docs/wine.md; a case that stops differing fails, so that the
// page is mended with it.
TEST(Rehearse, UnderWineDiffersOnlyAsDocsWineMdSays)
{
    Image image;
    image.lay(R"(\Temp\ServicePackOld\a.
                 \Temp\ServicePackOld\ok.txt
                 \Windows\sp.cab)");
    write_file(image.root() / "Temp/ServicePackOld/b ", "x");
    write_file(image.root() / "Temp/ServicePackOld/bad\xff", "x");
    write_file(image.scratch() / "device.reg", kRecord);
    const auto changes = [&](const std::vector<std::string>& runner) {
        std::vector<std::string> arguments{"--json"};
        arguments.insert(arguments.end(), runner.begin(), runner.end());
        arguments.push_back(image.root().string());
        arguments.push_back((image.scratch() / "device.reg").string());
        const Output o = rehearse(arguments, image.scratch());
        EXPECT_EQ(o.exit.status, 0) << o.exit.error;
        std::set<std::string> out;
        const auto report = nlohmann::json::parse(o.out);
        for (const auto& c : report.at("changes"))
            out.insert(c.at("change").get<std::string>() + " " + c.at("path").dump());
        return out;
    };
    const auto host = changes({}), wine = changes({"--runner", "wine"});
    const struct {
        const char* difference;
        std::string change;
        bool on_host, under_wine;
    } kDifferences[] = {
        {"a name ending in a dot is kept: the desktop drops it from the path",
         R"(deleted "\\Temp\\ServicePackOld\\a.")", true, false},
        {"a name ending in a space is kept: the desktop drops it from the path",
         R"(deleted "\\Temp\\ServicePackOld\\b ")", true, false},
        {"a name that is not UTF-8 is deleted: Wine lists it, the device holds no such name",
         R"(deleted {"bytes":"5C54656D705C536572766963655061636B4F6C645C626164FF"})", false, true},
        {"a path below \\Windows is the prefix's \\windows", R"(deleted "\\Windows\\sp.cab")", true, false},
        {"a path below \\Windows is the prefix's \\windows", R"(deleted "\\windows\\sp.cab")", false, true},
    };
    std::string listed;
    for (const auto& c : host) listed += "host: " + c + "\n";
    for (const auto& c : wine) listed += "wine: " + c + "\n";
    SCOPED_TRACE(listed);
    for (const auto& d : kDifferences) {
        EXPECT_EQ(host.contains(d.change), d.on_host) << "the host build: " << d.change;
        EXPECT_EQ(wine.contains(d.change), d.under_wine) << "no longer differs: " << d.difference;
    }
    EXPECT_TRUE(wine.contains(R"(deleted "\\Temp\\ServicePackOld\\ok.txt")"));
}
#endif

}  // namespace
}  // namespace devtest
