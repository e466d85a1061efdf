// One table of single requests, as data, that every implementation of the
// platform must answer as the device does: the host emulation (with its
// shortcuts and without them) and Wine, a real implementation of the same
// API. Each request runs in the probe program on a fresh device; its answer
// and the tree it leaves are held against the table. Where Wine answers
// otherwise, the case stands in the table of named differences below, with
// what Wine does and why the emulation follows the device; a difference
// that disappears fails.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string_view>

#include "rig.h"
#include "wine_prefix.h"

namespace devtest {
namespace {

const fs::path kProbe = PROBE_PATH;
const fs::path kProbeExe = PROBE_EXE_PATH;

constexpr const char* kTree = R"(\Temp\a.txt
                                 \Temp\ro.txt [ro]
                                 \Temp\sub\inner.txt
                                 \Temp\empty\)";

struct Case {
    const char* name;
    const char* script;   // requests, one a line: operation and arguments, tab-separated
    const char* answers;  // one a line
    const char* after;    // the tree after; nullptr: as before
    const char* tree = kTree;
    const char* registry = nullptr;
};

constexpr const char* kRegistry =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps\\Pack]\n"
    "\"CabFile\"=\"\\\\Windows\\\\sp.cab\"\n"
    "\"Raw\"=hex(1):41,00,42,00\n";

#define WITHOUT(entry) "\\Temp\\ro.txt [ro]\n\\Temp\\sub\\inner.txt\n\\Temp\\empty\\\n" entry

const Case kCases[] = {
    // Deletion.
    {"delete a file", "Delete\t\\Temp\\a.txt", "TRUE", WITHOUT("")},
    {"delete in another case", "Delete\t\\TEMP\\A.TXT", "TRUE", WITHOUT("")},
    {"delete a folder", "Delete\t\\Temp\\empty", "FALSE 5", nullptr},
    {"delete a read-only file", "Delete\t\\Temp\\ro.txt", "FALSE 5", nullptr},
    {"delete a missing file", "Delete\t\\Temp\\b.txt", "FALSE 2", nullptr},
    {"delete in a missing folder", "Delete\t\\Nowhere\\a.txt", "FALSE 3", nullptr},
    {"delete through a file", "Delete\t\\Temp\\a.txt\\x", "FALSE 3", nullptr},
    {"delete a file named as a folder", "Delete\t\\Temp\\a.txt\\", "FALSE 123", nullptr},
    {"delete with a wildcard", "Delete\t\\Temp\\*.txt", "FALSE 123", nullptr},
    {"delete the root", "Delete\t\\", "FALSE 5", nullptr},
    {"delete the empty path", "Delete\t", "FALSE 3", nullptr},
    {"delete through ..", "Delete\t\\Temp\\sub\\..\\a.txt", "FALSE 3", nullptr},
    {"delete with a drive letter", "Delete\tC:\\Temp\\a.txt", "FALSE 123", nullptr},
    // Folders.
    {"create a folder", "CreateDirectory\t\\Temp\\new", "TRUE", "\\Temp\\new\\\n\\Temp\\a.txt\n" WITHOUT("")},
    {"create an existing folder in another case", "CreateDirectory\t\\TEMP", "FALSE 183", nullptr},
    {"create over a file", "CreateDirectory\t\\Temp\\a.txt", "FALSE 183", nullptr},
    {"create in a missing folder", "CreateDirectory\t\\Temp\\x\\y", "FALSE 3", nullptr},
    {"create the empty path", "CreateDirectory\t", "FALSE 3", nullptr},
    {"remove an empty folder", "RemoveDirectory\t\\temp\\EMPTY", "TRUE",
     "\\Temp\\a.txt\n\\Temp\\ro.txt [ro]\n\\Temp\\sub\\inner.txt"},
    {"remove a folder that holds a file", "RemoveDirectory\t\\Temp\\sub", "FALSE 145", nullptr},
    {"remove a file", "RemoveDirectory\t\\Temp\\a.txt", "FALSE 267", nullptr},
    {"remove a missing folder", "RemoveDirectory\t\\Temp\\gone", "FALSE 2", nullptr},
    {"remove the root", "RemoveDirectory\t\\", "FALSE 5", nullptr},
    {"remove the empty path", "RemoveDirectory\t", "FALSE 3", nullptr},
    // Moves.
    {"move to a new name", "Move\t\\Temp\\a.txt\t\\Temp\\sub\\b.txt", "TRUE", WITHOUT("\\Temp\\sub\\b.txt")},
    {"move a read-only file", "Move\t\\Temp\\ro.txt\t\\Temp\\r2.txt", "TRUE",
     "\\Temp\\a.txt\n\\Temp\\r2.txt [ro]\n\\Temp\\sub\\inner.txt\n\\Temp\\empty\\"},
    {"move onto an existing file", "Move\t\\Temp\\a.txt\t\\Temp\\ro.txt", "FALSE 183", nullptr},
    {"move onto an existing name in another case", "Move\t\\Temp\\a.txt\t\\Temp\\SUB", "FALSE 183", nullptr},
    {"move onto itself", "Move\t\\Temp\\a.txt\t\\Temp\\a.txt", "TRUE", nullptr},
    {"move onto itself in another case", "Move\t\\Temp\\a.txt\t\\Temp\\A.TXT", "TRUE",
     WITHOUT("\\Temp\\A.TXT")},
    {"move a missing file", "Move\t\\Temp\\gone\t\\Temp\\b.txt", "FALSE 2", nullptr},
    {"move into a missing folder", "Move\t\\Temp\\a.txt\t\\Gone\\b.txt", "FALSE 3", nullptr},
    {"move a folder into itself", "Move\t\\Temp\\sub\t\\Temp\\sub\\sub2", "FALSE 5", nullptr},
    {"move a file named as a folder", "Move\t\\Temp\\a.txt\\\t\\Temp\\b.txt", "FALSE 123", nullptr},
    {"move a file to a folder's name", "Move\t\\Temp\\a.txt\t\\Temp\\b.txt\\", "FALSE 267", nullptr},
    // Attributes.
    {"attributes of a file", "Attributes\t\\Temp\\a.txt", "0x20", nullptr},
    {"attributes of a read-only file", "Attributes\t\\Temp\\ro.txt", "0x21", nullptr},
    {"attributes of a folder", "Attributes\t\\Temp\\sub", "0x10", nullptr},
    {"attributes of a folder named as one", "Attributes\t\\Temp\\sub\\", "0x10", nullptr},
    {"attributes of a file named as a folder", "Attributes\t\\Temp\\a.txt\\", "0xFFFFFFFF 3", nullptr},
    {"attributes of a missing file", "Attributes\t\\Temp\\gone", "0xFFFFFFFF 2", nullptr},
    {"attributes of the root", "Attributes\t\\", "0x10", nullptr},
    {"attributes of the empty path", "Attributes\t", "0xFFFFFFFF 3", nullptr},
    {"attributes in another case", "Attributes\t\\TEMP\\RO.TXT", "0x21", nullptr},
    // Searches.
    {"search every name", "Find\t\\Temp\\*.*", "a.txt|empty|ro.txt|sub 18", nullptr},
    {"search by extension", "Find\t\\Temp\\*.TXT", "a.txt|ro.txt 18", nullptr},
    {"search one name", "Find\t\\Temp\\?.txt", "a.txt 18", nullptr},
    {"search an empty folder", "Find\t\\Temp\\empty\\*.*", "18", nullptr},
    {"search a missing folder", "Find\t\\Missing\\*.*", "3", nullptr},
    {"search through a file", "Find\t\\Temp\\a.txt\\*.*", "3", nullptr},
    // Case, beyond ASCII.
    {"delete in another case beyond ASCII", "Delete\t\\Temp\\\u0386.TXT", "TRUE", "\\Temp\\",
     "\\Temp\\\xCE\xAC.txt"},
    {"final sigma is sigma", "Attributes\t\\Temp\\\u03A3", "0x20", nullptr, "\\Temp\\\xCF\x82"},
    // Registry.
    {"open a key in another case", "RegOpen\tsoftware\\APPS\\pack", "0", nullptr, kTree, kRegistry},
    {"open a missing key", "RegOpen\tSOFTWARE\\Apps\\Other", "2", nullptr, kTree, kRegistry},
    {"query a text", "RegQuery\tSOFTWARE\\Apps\\Pack\tcabfile\t64", "0 32 1", nullptr, kTree, kRegistry},
    {"query without room", "RegQuery\tSOFTWARE\\Apps\\Pack\tCabFile\t31", "234 32 1", nullptr, kTree,
     kRegistry},
    {"query the exact bytes", "RegQuery\tSOFTWARE\\Apps\\Pack\tRaw\t64", "0 4 1", nullptr, kTree, kRegistry},
    {"query a missing value", "RegQuery\tSOFTWARE\\Apps\\Pack\tAbsent\t64", "2 64 0", nullptr, kTree,
     kRegistry},
};

// Where Wine answers otherwise: the case, what Wine answers, and why the
// emulation follows the device there.
struct Difference {
    const char* wine_answers;
    const char* reason;
    const char* wine_after = nullptr;  // the tree Wine leaves; nullptr: the table's
};

const std::map<std::string_view, Difference> kDifferences = {
    {"delete through ..",
     {"TRUE",
      "the desktop resolves .. by dropping the name before it; the device has no .. and the emulation "
      "takes it as a name that is not there, so that no path climbs",
      WITHOUT("")}},
    {"delete with a drive letter",
     {"TRUE", "the desktop has drive letters; the device has none, and ':' is no character of its names",
      WITHOUT("")}},
    {"remove the root",
     {"FALSE 32",
      "Wine's root is its drive, in use as the current folder; the device's root "
      "is refused as what may not be removed (ERROR_ACCESS_DENIED)"}},
    {"remove the empty path",
     {"FALSE 123",
      "the desktop takes the empty path for an invalid name; on the device "
      "it names nothing that can be found (ERROR_PATH_NOT_FOUND)"}},
    {"move onto itself in another case",
     {"TRUE",
      "Wine takes the move for one onto the same file and keeps the old case; the device's file system "
      "keeps the case a name is given, so the move renames it",
      kTree}},
    {"move a folder into itself",
     {"FALSE 87",
      "Wine answers ERROR_INVALID_PARAMETER; the emulation refuses the "
      "move as one the file system does not allow (ERROR_ACCESS_DENIED)"}},
    {"search every name",
     {".|..|a.txt|empty|ro.txt|sub 18", "desktop searches list . and ..; the device's do not"}},
    {"search an empty folder",
     {".|.. 18",
      "desktop searches list . and .., so an empty folder still has entries; "
      "on the device nothing matches (ERROR_NO_MORE_FILES)"}},
    {"search through a file",
     {"123",
      "Wine calls a file used as a folder an invalid name; on the device the path "
      "does not lead to a folder (ERROR_PATH_NOT_FOUND)"}},
    {"final sigma is sigma",
     {"0xFFFFFFFF 2",
      "Wine does not fold the final sigma; the device compares names under "
      "the simple upper-case mapping, which makes it sigma"}},
    {"query the exact bytes",
     {"0 6 1",
      "Wine's registry editor adds a terminator to text written as hex(1) without "
      "one; a device's registry keeps the bytes it was given, as the emulation "
      "does"}},
};

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

struct Answered {
    std::string answers, tree;
};

Answered on_emulation(const Case& c, bool shortcuts)
{
    Emulation on(Launcher{"probe", kProbe, {}, {{"CEDEVICE_SHORTCUTS", shortcuts ? "on" : "off"}}});
    const Scenario s{c.name, c.tree, c.registry, "", ""};
    Rig rig(s, on);
    write_file(on.scratch() / "script.txt", std::string(c.script) + "\n");
    const Exit exit = on.start(
        "", {}, {(on.scratch() / "script.txt").string(), (on.scratch() / "answers.txt").string()}, -1);
    EXPECT_EQ(exit.status, 0) << exit.error;
    return {trimmed(read_file(on.scratch() / "answers.txt")), rig.tree()};
}

constexpr char kProbeExePath[] = PROBE_EXE_PATH;

class Conformance : public WineSuite<Case, kProbeExePath> {
protected:
    Answered on_wine(const Case& c)
    {
        const Scenario s{c.name, c.tree, c.registry, "", ""};
        Rig rig(s, *wine_);
        const fs::path temp = wine_->drive_c() / "windows" / "temp";
        fs::copy_file(kProbeExe, temp / "probe.exe", fs::copy_options::overwrite_existing);
        write_file(temp / "script.txt", std::string(c.script) + "\n");
        fs::remove(temp / "answers.txt");
        const Exit exit =
            wine_->start("\\windows\\temp\\probe.exe", {},
                         {"C:\\windows\\temp\\script.txt", "C:\\windows\\temp\\answers.txt"}, -1);
        EXPECT_EQ(exit.status, 0) << exit.error;
        return {trimmed(read_file(temp / "answers.txt")), rig.tree()};
    }
};

TEST_P(Conformance, EveryImplementationAnswersAsTheDevice)
{
    const Case& c = GetParam();
    const std::string before = canonical(c.tree);
    const std::string after = c.after ? canonical(c.after) : before;
    for (const bool shortcuts : {true, false}) {
        SCOPED_TRACE(shortcuts ? "the emulation with its shortcuts" : "the emulation without its shortcuts");
        const Answered emulated = on_emulation(c, shortcuts);
        EXPECT_EQ(emulated.answers, c.answers);
        EXPECT_EQ(emulated.tree, after);
    }
    SCOPED_TRACE("Wine");
    const Answered wine = on_wine(c);
    const auto difference = kDifferences.find(c.name);
    if (difference == kDifferences.end()) {
        EXPECT_EQ(wine.answers, c.answers);
        EXPECT_EQ(wine.tree, after);
    } else {
        const Difference& d = difference->second;
        EXPECT_EQ(wine.answers, d.wine_answers) << d.reason;
        EXPECT_EQ(wine.tree, d.wine_after ? canonical(d.wine_after) : after) << d.reason;
        EXPECT_TRUE(wine.answers != c.answers || wine.tree != after) << "no longer differs: " << d.reason;
    }
}

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(Request, Conformance, testing::ValuesIn(kCases),
                         [](const auto& info) { return identifier(info.param.name); });

}  // namespace
}  // namespace devtest
