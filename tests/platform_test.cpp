// The host emulation's semantics beyond single requests (which the
// conformance table holds, on every implementation): streaming searches,
// names, sessions, the trace and the shortcuts, on scratch devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "cehost.h"
#include "device_image.h"
#include "escaping.h"
#include "host_mounts.h"
#include "text.h"
#include "trace.h"

namespace devtest {
namespace {

// A device laid from a tree, in place for the requests of one test. The
// running program is "\Temp\tool.exe" when the tree holds it.
class Device {
public:
    explicit Device(std::string_view tree, std::string registry = "", bool shortcuts = true)
    {
        image_.lay(tree);
        cehost::DeviceConfig config;
        config.root = image_.root().string();
        if (!registry.empty()) {
            config.registry_file = (image_.scratch() / "device.reg").string();
            write_file(config.registry_file, registry);
        }
        config.program = host_path(image_.root(), R"(\Temp\tool.exe)").string();
        config.shortcuts = shortcuts;
        outside_ = image_.outside_snapshot();
        session_.emplace(config);
    }
    ~Device() { EXPECT_EQ(image_.outside_snapshot(), outside_) << "something outside the device changed"; }

    std::string tree() const { return image_.snapshot(); }
    const Image& image() const { return image_; }

private:
    Image image_;
    std::string outside_;
    std::optional<cehost::Session> session_;
};

std::u16string u(std::string_view ascii)
{
    return {ascii.begin(), ascii.end()};
}

// The result of a request that answers TRUE or FALSE, with the error of a failure.
std::string outcome(BOOL ok)
{
    return ok ? "TRUE" : "FALSE " + std::to_string(cehost::last_error());
}

// Every entry name of a search, in the order the device delivers them.
std::vector<std::string> search(const char* pattern, DWORD* error = nullptr)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    const HANDLE handle = FindFirstFileW(u(pattern).c_str(), &entry);
    if (handle == INVALID_HANDLE_VALUE) {
        if (error) *error = cehost::last_error();
        return names;
    }
    do
        names.emplace_back(entry.cFileName,
                           entry.cFileName + std::char_traits<char16_t>::length(entry.cFileName));
    while (FindNextFileW(handle, &entry));
    if (error) *error = cehost::last_error();
    EXPECT_TRUE(FindClose(handle));
    return names;
}

// A search pattern holds its wildcards in its last name only: one in a
// folder's name is an invalid name, whichever folder it is.
TEST(FindFile, TakesWildcardsInTheLastNameOnly)
{
    Device device(R"(\Temp\Sub\a.txt)");
    for (const char* pattern : {R"(\T*\Sub\*.*)", R"(\Temp\S?b\*.*)", R"(\Te*\a.txt)"}) {
        SCOPED_TRACE(pattern);
        WIN32_FIND_DATAW entry;
        EXPECT_EQ(FindFirstFileW(u(pattern).c_str(), &entry), INVALID_HANDLE_VALUE);
        EXPECT_EQ(cehost::last_error(), ERROR_INVALID_NAME);
    }
}

// Patterns at the glob's edges: a run of stars at the end matches what one
// star does; a pattern that names a folder with a trailing separator names no
// entry to list, as the folder itself is not one of its entries.
TEST(FindFile, MatchesAtThePatternsEdges)
{
    Device device(R"(\Temp\xa
                     \Temp\ab
                     \Temp\b)");
    const struct {
        const char* pattern;
        std::vector<std::string> names;
        DWORD error;
    } cases[] = {
        {R"(\Temp\*a**)", {"ab", "xa"}, ERROR_NO_MORE_FILES},
        {R"(\Temp\*a)", {"xa"}, ERROR_NO_MORE_FILES},
        {R"(\Temp\**)", {"ab", "b", "xa"}, ERROR_NO_MORE_FILES},
        {R"(\Temp\)", {}, ERROR_FILE_NOT_FOUND},
        {R"(\Temp)", {"Temp"}, ERROR_NO_MORE_FILES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        DWORD error = 0;
        std::vector<std::string> names = search(c.pattern, &error);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(error, c.error);
    }
}

// At most 512 searches are open at once: the 512th starts, the 513th
// answers ERROR_NOT_ENOUGH_MEMORY, and one closed makes room for one more.
TEST(FindFile, OpensSearchesToTheirLimit)
{
    Device device(R"(\Temp\a.txt)");
    std::vector<HANDLE> open;
    WIN32_FIND_DATAW entry;
    for (int i = 0; i < 512; ++i) {
        const HANDLE h = FindFirstFileW(u(R"(\Temp\*)").c_str(), &entry);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << "search " << i + 1;
        open.push_back(h);
    }
    EXPECT_EQ(FindFirstFileW(u(R"(\Temp\*)").c_str(), &entry), INVALID_HANDLE_VALUE);
    EXPECT_EQ(cehost::last_error(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(FindClose(open.back()));
    open.back() = FindFirstFileW(u(R"(\Temp\*)").c_str(), &entry);
    EXPECT_NE(open.back(), INVALID_HANDLE_VALUE);
    for (const HANDLE h : open) EXPECT_TRUE(FindClose(h));
}

TEST(FindFile, ReportsAttributesAndStreamsWhileEntriesAreDeleted)
{
    Device device(R"(\Old\a [ro]
                     \Old\b
                     \Old\c
                     \Old\d\)");
    WIN32_FIND_DATAW entry;
    const HANDLE handle = FindFirstFileW(u(R"(\Old\*.*)").c_str(), &entry);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    std::map<std::string, DWORD> seen;
    do {
        const std::u16string name = entry.cFileName;
        seen[std::string(name.begin(), name.end())] = entry.dwFileAttributes;
        DeleteFileW((u(R"(\Old\)") + name).c_str());
    } while (FindNextFileW(handle, &entry));
    EXPECT_EQ(cehost::last_error(), ERROR_NO_MORE_FILES);
    FindClose(handle);
    EXPECT_EQ(seen, (std::map<std::string, DWORD>{{"a", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
                                                  {"b", FILE_ATTRIBUTE_ARCHIVE},
                                                  {"c", FILE_ATTRIBUTE_ARCHIVE},
                                                  {"d", FILE_ATTRIBUTE_DIRECTORY}}));
    EXPECT_EQ(device.tree(), canonical(R"(\Old\a [ro]
                                          \Old\d\)"));
    EXPECT_FALSE(FindNextFileW(handle, &entry));
    EXPECT_EQ(cehost::last_error(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindClose(handle));
}

TEST(Names, TwoHostNamesThatDifferOnlyInCase)
{
    // Exact spelling first; otherwise the smallest host name in byte order.
    Device device(R"(\Dir\ab.txt
                     \Dir\Ab.txt
                     \Dir\aB.txt)");
    EXPECT_TRUE(DeleteFileW(u(R"(\Dir\aB.txt)").c_str()));
    EXPECT_EQ(device.tree(), canonical(R"(\Dir\ab.txt
                                          \Dir\Ab.txt)"));
    EXPECT_TRUE(DeleteFileW(u(R"(\Dir\AB.TXT)").c_str()));
    EXPECT_EQ(device.tree(), canonical(R"(\Dir\ab.txt)"));
}

// What one request found in another case is its own: the next, for other
// names in the same folders, finds its own.
TEST(Names, EachRequestFindsItsOwnNamesInAnotherCase)
{
    Device device(R"(\Dir\AA.txt
                     \Dir\BB.txt)");
    EXPECT_EQ(GetFileAttributesW(u(R"(\dir\aa.txt)").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_TRUE(DeleteFileW(u(R"(\DIR\bb.TXT)").c_str()));
    EXPECT_EQ(device.tree(), canonical(R"(\Dir\AA.txt)"));
}

// A link named in another case is an entry of its own, as in its own case:
// a file's attributes, never those of the folder it points to.
TEST(Names, ALinkNamedInAnotherCaseIsNotFollowed)
{
    Device device(R"(\Temp\dir.lnk -> {outside}\dir)");
    EXPECT_EQ(GetFileAttributesW(u(R"(\Temp\DIR.LNK)").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
}

// Names compare under Unicode's simple upper-case mapping, unit by unit.
TEST(Names, CaseFoldsAsTheUpperCaseMapping)
{
    const struct {
        const char* name;
        const char* stored;  // UTF-8
        std::u16string asked;
    } cases[] = {
        {"Latin-1", "\xC3\xBF.txt", u"\u0178.TXT"},                    // ÿ, Ÿ
        {"accented Greek", "\xCE\xAC.txt", u"\u0386.txt"},             // ά, Ά
        {"final sigma", "\xCF\x82", u"\u03A3"},                        // ς, Σ
        {"Cyrillic beyond the basic letters", "\xD1\xA1", u"\u0460"},  // ѡ, Ѡ
        {"a title-case digraph", "\xC7\x86", u"\u01C5"},               // ǆ, ǅ
        {"three UTF-8 bytes a unit", "\xE1\xB8\x81", u"\u1E00"},       // ḁ, Ḁ
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device device(std::string("\\Dir\\") + c.stored);
        EXPECT_EQ(GetFileAttributesW((u"\\Dir\\" + c.asked).c_str()),
                  static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    }
}

TEST(Names, HostNamesThatAreNotDeviceNamesAreNotListed)
{
    Device device(R"(\Dir\good.txt)");
    write_file(device.image().root() / "Dir" / "bad\xff.txt", "x");
    for (const char* name : {"Sub\\x.txt", "a:b", "c*d", "e?f", "g<h", "i|j", "k\x01l", "m\"n"})
        write_file(device.image().root() / "Dir" / name, "x");
    EXPECT_EQ(search(R"(\Dir\*.*)"), std::vector<std::string>{"good.txt"});
    EXPECT_FALSE(DeleteFileW(u"\\Dir\\bad\xDC00.txt"));  // a lone surrogate is no name
    EXPECT_EQ(cehost::last_error(), ERROR_INVALID_NAME);
}

// Read-only is a file with no write bit at all: any one of the three makes it writable.
TEST(ReadOnly, IsAFileWithoutAnyWriteBit)
{
    const struct {
        fs::perms perms;
        DWORD attributes;
        const char* deleted;
    } cases[] = {
        {fs::perms::owner_write | fs::perms::owner_read, FILE_ATTRIBUTE_ARCHIVE, "TRUE"},
        {fs::perms::group_write | fs::perms::owner_read, FILE_ATTRIBUTE_ARCHIVE, "TRUE"},
        {fs::perms::others_write | fs::perms::owner_read, FILE_ATTRIBUTE_ARCHIVE, "TRUE"},
        {fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read,
         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, "FALSE 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.perms));
        Device device(R"(\Temp\f)");
        fs::permissions(device.image().root() / "Temp" / "f", c.perms);
        EXPECT_EQ(GetFileAttributesW(u(R"(\Temp\f)").c_str()), c.attributes);
        EXPECT_EQ(outcome(DeleteFileW(u(R"(\Temp\f)").c_str())), c.deleted);
    }
}

TEST(GetModuleFileName, FailsForAProgramOutsideTheDevice)
{
    Image image;
    cehost::DeviceConfig config;
    config.root = image.root().string();
    config.program = (image.outside() / "secret.txt").string();
    cehost::Session session(config);
    char16_t buffer[MAX_PATH + 1] = {u'x'};
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, MAX_PATH), 0u);
    EXPECT_EQ(buffer[0], 0);
}

TEST(Session, OneAtATimeAndRequestsFailWithoutOne)
{
    EXPECT_FALSE(DeleteFileW(u"\\a"));
    EXPECT_EQ(cehost::last_error(), ERROR_NOT_READY);
    Image image;
    cehost::DeviceConfig config;
    config.root = image.root().string();
    cehost::Session session(config);
    EXPECT_THROW(cehost::Session second(config), cehost::SetupError);
}

constexpr const char* kRegistry = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Apps\Pack]
"CabFile"="\\Windows\\sp.cab"
"Raw"=hex(1):41,00,42,00
"Count"=dword:00000010
)";

TEST(Registry, OpensOnlyKeysThatExist)
{
    Device device("\\Temp\\", kRegistry);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u(R"(SOFTWARE\Apps)").c_str(), 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u(R"(SOFTWARE\Apps\Other)").c_str(), 0, KEY_ALL_ACCESS, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u(R"(SOFTWARE\Apps\Pack)").c_str(), 0, KEY_ALL_ACCESS, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(0x1234), u"SOFTWARE", 0, KEY_ALL_ACCESS, &key),
              ERROR_INVALID_HANDLE);
}

TEST(Trace, EachTextHasOneFormThatReadsBack)
{
    EXPECT_NE(cehost::quoted(u"a\"b"), cehost::quoted(u"a{U+0022}b"));
    EXPECT_EQ(cehost::quoted(u"a\"b{c\u0085d\n"), R"("a{U+0022}b{U+007B}c{U+0085}d{U+000A}")");
    // A surrogate pair is one character, written as it is, to the pairs' last
    // (U+103FF ends in the last low surrogate, U+10FFFF in both last ones).
    for (const char16_t* pair : {u"\xD800\xDC00", u"\xD800\xDFFF", u"\xDBFF\xDC00", u"\xDBFF\xDFFF"})
        EXPECT_EQ(cehost::quoted(pair), '"' + *cehost::to_utf8(pair) + '"') << cehost::quoted(pair);
    EXPECT_EQ(cehost::quoted(u"\xD800\xDFFF"), "\"\xF0\x90\x8F\xBF\"");
    std::vector<std::u16string> texts = {u"",       u"\\Temp\\a.txt", u"{U+0022}",
                                         u"\xD800", u"\xD83D\xDE00",  u"\x7F\x9F\xA0"};
    std::mt19937 random(20261218);
    for (int i = 0; i < 2000; ++i) {
        std::u16string t;
        const char16_t alphabet[] = {u'a',  u'"', u'{',   u'}',   u'U', u'+',  u'0',
                                     u'\n', 0x85, 0xD800, 0xDC00, 0xE9, 0x20AC};
        for (int n = random() % 8; n > 0; --n) t += alphabet[random() % std::size(alphabet)];
        texts.push_back(t);
    }
    for (const auto& t : texts) {
        const std::string line = cehost::quoted(t);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(cehost::unquoted(line), t) << line;
    }
    EXPECT_EQ(cehost::unquoted(R"("{U+0061}")"), std::nullopt);  // not the form that quoted() writes
}

}  // namespace
}  // namespace devtest

namespace devtest {
namespace {

// A script of requests, with each answer written down.
using Script = std::string (*)(const Device&);

std::string answer(BOOL ok)
{
    return outcome(ok) + "\n";
}

// A search whose folder is moved away and replaced while it is open: what it
// lists next lies in the moved folder, and a deletion of the same name in the
// new folder must examine the new folder's entry, a read-only file.
std::string search_across_a_moved_folder(const Device&)
{
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(u(R"(\A\*)").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return "no search\n";
    const std::u16string other = entry.cFileName == std::u16string(u"w") ? u"x" : u"w";
    std::string log = answer(MoveFileW(u(R"(\A)").c_str(), u(R"(\B)").c_str()));
    log += answer(CreateDirectoryW(u(R"(\A)").c_str(), nullptr));
    log += answer(MoveFileW(u(R"(\R\ro)").c_str(), (u(R"(\A\)") + other).c_str()));
    log += answer(FindNextFileW(search, &entry));
    log += answer(DeleteFileW((u(R"(\A\)") + other).c_str()));
    FindClose(search);
    return log;
}

// The run's own road: each listed entry handed straight to a deletion.
std::string empty_a_folder(const Device&)
{
    std::string log;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(u(R"(\A\*.*)").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return "no search\n";
    std::vector<std::string> lines;
    do
        lines.push_back(std::string(entry.cFileName,
                                    entry.cFileName + std::char_traits<char16_t>::length(entry.cFileName)) +
                        " " + outcome(DeleteFileW((u(R"(\A\)") + entry.cFileName).c_str())));
    while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(lines.begin(), lines.end());
    for (const auto& line : lines) log += line + "\n";
    return log;
}

// Kept folders after moves, removals and creations.
std::string folders_that_change(const Device&)
{
    std::string log = answer(GetFileAttributesW(u(R"(\A\w)").c_str()) == FILE_ATTRIBUTE_ARCHIVE);
    log += answer(MoveFileW(u(R"(\A)").c_str(), u(R"(\C)").c_str()));
    log += answer(DeleteFileW(u(R"(\A\w)").c_str()));
    log += answer(CreateDirectoryW(u(R"(\A)").c_str(), nullptr));
    log += answer(MoveFileW(u(R"(\C\x)").c_str(), u(R"(\A\x)").c_str()));
    log += answer(DeleteFileW(u(R"(\A\x)").c_str()));
    log += answer(RemoveDirectoryW(u(R"(\A)").c_str()));
    log += answer(DeleteFileW(u(R"(\A\x)").c_str()));
    return log;
}

// The shortcuts (a kept folder, a deletion that uses what the search found)
// change no answer: each script gives the same answers and leaves the same
// tree with them as without them.
TEST(Shortcuts, BothRoutesAgree)
{
    constexpr const char* tree = R"(\A\w
                                    \A\x
                                    \A\ro [ro]
                                    \A\sub\
                                    \R\ro [ro])";
    const struct {
        const char* name;
        Script script;
        const char* answers;  // what both routes answer; null: not fixed here
    } cases[] = {
        {"a search across a moved folder", search_across_a_moved_folder, "TRUE\nTRUE\nTRUE\nTRUE\nFALSE 5\n"},
        {"emptying a folder", empty_a_folder, "ro FALSE 5\nsub FALSE 5\nw TRUE\nx TRUE\n"},
        {"folders that change", folders_that_change,
         "TRUE\nTRUE\nFALSE 3\nTRUE\nTRUE\nTRUE\nTRUE\nFALSE 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answers[2], trees[2];
        for (const bool shortcuts : {true, false}) {
            Device device(tree, "", shortcuts);
            answers[shortcuts] = c.script(device);
            trees[shortcuts] = device.tree();
        }
        EXPECT_EQ(answers[true], answers[false]);
        EXPECT_EQ(trees[true], trees[false]);
        if (c.answers) EXPECT_EQ(answers[true], c.answers);
    }
}

// Folders are looked up once and kept open for the next request; a request
// that moves, removes or creates a folder must not leave a stale one behind.
// A move onto another host file system, which a device folder can hold as a
// second card does: the host cannot rename across it, and the request fails
// as the platform fails a move between volumes, changing nothing.
TEST(Moves, ToAnotherFileSystemFailAsBetweenVolumes)
{
    Image image;
    image.lay(R"(\Temp\a.txt
                 \Temp\sub\b.txt)");
    // Mounted before the session opens the device, as a card is there
    // before the tool starts.
    const Mount other("tmpfs", image.root() / "Temp/other", "tmpfs", 0, "size=1M");
    cehost::DeviceConfig config;
    config.root = image.root().string();
    config.program = host_path(image.root(), R"(\Temp\tool.exe)").string();
    cehost::Session session(config);
    const std::string before = image.snapshot();
    EXPECT_EQ(outcome(MoveFileW(u(R"(\Temp\a.txt)").c_str(), u(R"(\Temp\other\a.txt)").c_str())),
              "FALSE " + std::to_string(ERROR_NOT_SAME_DEVICE));
    EXPECT_EQ(outcome(MoveFileW(u(R"(\Temp\sub)").c_str(), u(R"(\Temp\other\sub)").c_str())),
              "FALSE " + std::to_string(ERROR_NOT_SAME_DEVICE));
    EXPECT_EQ(image.snapshot(), before);
}

TEST(Folders, RequestsSeeFoldersThatOthersMovedRemovedOrCreated)
{
    Device device(R"(\A\x.txt
                     \A\y.txt
                     \C\z.txt)");
    EXPECT_EQ(GetFileAttributesW(u(R"(\A\x.txt)").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(MoveFileW(u(R"(\A)").c_str(), u(R"(\B)").c_str()));
    EXPECT_EQ(outcome(DeleteFileW(u(R"(\A\x.txt)").c_str())), "FALSE 3");
    EXPECT_EQ(outcome(DeleteFileW(u(R"(\B\x.txt)").c_str())), "TRUE");

    ASSERT_TRUE(DeleteFileW(u(R"(\C\z.txt)").c_str()));
    ASSERT_TRUE(RemoveDirectoryW(u(R"(\C)").c_str()));
    EXPECT_EQ(outcome(DeleteFileW(u(R"(\C\z.txt)").c_str())), "FALSE 3");
    ASSERT_TRUE(CreateDirectoryW(u(R"(\C)").c_str(), nullptr));
    EXPECT_EQ(outcome(CreateDirectoryW(u(R"(\C\new)").c_str(), nullptr)), "TRUE");
    EXPECT_EQ(device.tree(), canonical(R"(\B\y.txt
                                          \C\new\)"));
}

}  // namespace
}  // namespace devtest
