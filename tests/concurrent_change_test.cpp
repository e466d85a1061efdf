// Another process changing the device during a run: a folder moved out of
// the device is never written through, whatever a request kept from an
// earlier one, and both routes (with the shortcut and without) answer alike.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>

#include "cehost.h"
#include "change_watch.h"
#include "device_image.h"
#include "host_mounts.h"
#include "work.h"

namespace devtest {
namespace {

std::u16string u(std::string_view ascii)
{
    return {ascii.begin(), ascii.end()};
}

std::string answer(BOOL ok)
{
    return ok ? "TRUE\n" : "FALSE " + std::to_string(cehost::last_error()) + "\n";
}

// A change that another process makes to the device after a run's first
// deletion, leaving the folder that the run was emptying (and the files
// put in it afterwards) at `outside`, where nothing may be removed.
struct ConcurrentChange {
    const char* name;
    void (*make)(const Image& image, const fs::path& outside);
    bool outside_kept;  // false: the device's names lead there now
};

const fs::path kOld = "Temp/ServicePackOld";

const ConcurrentChange kChanges[] = {
    {"the old folder moved out and made anew",
     [](const Image& image, const fs::path& outside) {
         fs::rename(image.root() / kOld, outside);
         fs::create_directory(image.root() / kOld);
     },
     true},
    {"the folder above it moved out and both made anew",
     [](const Image& image, const fs::path& outside) {
         fs::rename(image.root() / "Temp", outside.parent_path() / "Temp");
         fs::rename(outside.parent_path() / "Temp/ServicePackOld", outside);
         fs::create_directories(image.root() / kOld);
     },
     true},
    {"the old folder moved out and a link to it put in its place",
     [](const Image& image, const fs::path& outside) {
         fs::rename(image.root() / kOld, outside);
         fs::create_directory_symlink(outside, image.root() / kOld);
     },
     true},
    // A mount is no link: the device's names lead into it, in both modes.
    {"another folder mounted over the old folder",
     [](const Image& image, const fs::path& outside) {
         fs::create_directory(outside);
         static std::optional<Mount> mount;
         mount.reset();
         mount.emplace(outside.c_str(), image.root() / kOld, nullptr, MS_BIND);
     },
     false},
};

// What a run emptying \Temp\ServicePackOld answers when the change is made
// after its first deletion and files are put both outside and in the old
// folder as the device now names it: the search reads on in the folder it
// opened, and every request that names a path resolves it in the device as
// it now is.
std::string changed_during_a_run(const Image& image, const ConcurrentChange& change, const fs::path& outside)
{
    std::string log;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(u(R"(\Temp\ServicePackOld\*.*)").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return "no search\n";
    log += answer(DeleteFileW((u(R"(\Temp\ServicePackOld\)") + entry.cFileName).c_str()));
    change.make(image, outside);
    for (const char* name : {"canary", "f2", "f3"}) write_file(outside / name, "outside");
    if (change.outside_kept && !fs::is_symlink(image.root() / kOld))
        write_file(image.root() / kOld / "f3", "inside");
    while (FindNextFileW(search, &entry)) {
        const std::u16string path = u(R"(\Temp\ServicePackOld\)") + entry.cFileName;
        log += std::string(entry.cFileName,
                           entry.cFileName + std::char_traits<char16_t>::length(entry.cFileName)) +
               ": " + std::to_string(GetFileAttributesW(path.c_str())) + " ";
        log += answer(DeleteFileW(path.c_str()));
    }
    FindClose(search);
    log += "canary " + answer(DeleteFileW(u(R"(\Temp\ServicePackOld\canary)").c_str()));
    for (const char* name : {"canary", "f2", "f3"})
        log += std::string(name) + (fs::exists(outside / name) ? " kept outside\n" : " GONE outside\n");
    return log;
}

TEST(ConcurrentChange, AFolderThatLeavesTheDeviceDuringARunIsNeverWrittenThrough)
{
    enter_private_mount_namespace();
    for (const ConcurrentChange& change : kChanges) {
        SCOPED_TRACE(change.name);
        std::string answers[2], trees[2];
        for (const bool shortcuts : {true, false}) {
            SCOPED_TRACE(shortcuts ? "shortcuts on" : "shortcuts off");
            Image image;
            image.lay(R"(\Temp\ServicePackOld\f1
                         \Temp\ServicePackOld\f2
                         \Temp\ServicePackOld\f3)");
            const fs::path outside = image.scratch() / "moved";
            cehost::DeviceConfig config;
            config.root = image.root().string();
            config.program = "/bin/true";
            config.shortcuts = shortcuts;
            std::optional<cehost::Session> session(std::in_place, config);
            answers[shortcuts] = changed_during_a_run(image, change, outside);
            session.reset();
            trees[shortcuts] = image.snapshot();
            // A link's target names the scratch folder, which differs from run to run.
            trees[shortcuts] =
                std::regex_replace(trees[shortcuts], std::regex("spcleanup-test-\\w+"), "SCRATCH");
            if (change.outside_kept)
                for (const char* name : {"canary", "f2", "f3"})
                    EXPECT_TRUE(fs::exists(outside / name)) << name;
            ::umount2((image.root() / kOld).c_str(), MNT_DETACH);
        }
        EXPECT_EQ(answers[true], answers[false]);
        EXPECT_EQ(trees[true], trees[false]);
    }
}

// The watch that stands in for the folder cache's check by names: each
// kind of change on the way to the kept folder is told, and nothing beside
// the path; a change of the kept folder's entries counts as entry news, for
// what a search found there, except the run's own removal.
TEST(ChangeWatch, TellsEachChangeOnTheWayAndEachOfTheKeptFoldersEntries)
{
    enter_private_mount_namespace();
    struct Case {
        const char* name;
        void (*make)(cehost::ChangeWatch& watch, const fs::path& root);
        bool told;        // on the way
        bool entry_news;  // among the kept folder's entries
    };
    const Case cases[] = {
        {"nothing", [](cehost::ChangeWatch&, const fs::path&) {}, false, false},
        {"a file removed in the kept folder",
         [](cehost::ChangeWatch&, const fs::path& r) { fs::remove(r / "a/b/f"); }, false, true},
        {"a file made in the kept folder",
         [](cehost::ChangeWatch&, const fs::path& r) { write_file(r / "a/b/g", ""); }, false, true},
        {"a file of the kept folder made read-only",
         [](cehost::ChangeWatch&, const fs::path& r) { fs::permissions(r / "a/b/f", fs::perms::owner_read); },
         false, true},
        {"the run's own removal, announced",
         [](cehost::ChangeWatch& w, const fs::path& r) {
             fs::remove(r / "a/b/f");
             w.expect_removal("f");
         },
         false, false},
        {"the run's own removal, then the name made again",
         [](cehost::ChangeWatch& w, const fs::path& r) {
             fs::remove(r / "a/b/f");
             w.expect_removal("f");
             write_file(r / "a/b/f", "");
         },
         false, true},
        {"the kept folder moved",
         [](cehost::ChangeWatch&, const fs::path& r) { fs::rename(r / "a/b", r / "a/c"); }, true, false},
        {"the folder above it moved",
         [](cehost::ChangeWatch&, const fs::path& r) { fs::rename(r / "a", r / "z"); }, true, false},
        {"a case twin made beside a step",
         [](cehost::ChangeWatch&, const fs::path& r) { fs::create_directory(r / "a/B"); }, true, false},
        {"an entry of a step's name in another case made and removed",
         [](cehost::ChangeWatch&, const fs::path& r) {
             write_file(r / "A", "");
             fs::remove(r / "A");
         },
         true, false},
        {"an entry made in the device folder beside the path",
         [](cehost::ChangeWatch&, const fs::path& r) { write_file(r / "x", ""); }, false, false},
        {"a step's permissions changed",
         [](cehost::ChangeWatch&, const fs::path& r) { fs::permissions(r / "a", fs::perms::owner_all); },
         true, false},
        {"a mount anywhere",
         [](cehost::ChangeWatch&, const fs::path& r) {
             fs::create_directory(r / "m");
             Mount mount("none", r / "m", "tmpfs", 0);
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        image.lay(R"(\a\b\f)");
        const fs::path root = image.root();
        cehost::UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY));
        cehost::UniqueFd a(::open((root / "a").c_str(), O_RDONLY | O_DIRECTORY));
        cehost::UniqueFd b(::open((root / "a/b").c_str(), O_RDONLY | O_DIRECTORY));
        cehost::ChangeWatch watch;
        const int steps[] = {top.get(), a.get(), b.get()};
        const std::u16string names[] = {u"a", u"b"};
        ASSERT_TRUE(watch.arm(steps, names)) << "the test folder's file system is not watched";
        EXPECT_TRUE(watch.quiet());
        const std::uint64_t news = watch.entry_news();
        c.make(watch, root);
        EXPECT_EQ(watch.quiet(), !c.told);
        if (!c.told) EXPECT_EQ(watch.entry_news() != news, c.entry_news);
        // Armed again, the watch starts from what is now, and vouches for
        // nothing read under the one before.
        cehost::UniqueFd again(::open(root.c_str(), O_RDONLY | O_DIRECTORY));
        const int one[] = {again.get()};
        ASSERT_TRUE(watch.arm(one, {}));
        EXPECT_TRUE(watch.quiet());
        EXPECT_NE(watch.entry_news(), news);
    }
}

// A name spelt in another case than the host's is found by the folder's
// index, built once per folder and kept as the folder is by the kernel's
// notes: another process's names made, removed and renamed between two
// requests are answered as a fresh reading answers them, in both modes,
// and the folder is read through once however many requests spell it so.
TEST(FolderIndex, AnswersAsAFreshReadingAndReadsEachFolderOnce)
{
    for (const bool shortcuts : {true, false}) {
        SCOPED_TRACE(shortcuts ? "shortcuts on" : "shortcuts off");
        Image image;
        std::string tree = "\\temp\\a\n";
        for (int i = 0; i < 1000; ++i) tree += "\\e" + std::to_string(i) + "\n";
        image.lay(tree);
        const fs::path root = image.root();
        cehost::DeviceConfig config;
        config.root = root.string();
        config.program = "/bin/true";
        config.shortcuts = shortcuts;
        std::optional<cehost::Session> session(std::in_place, config);
        const auto attributes = [](const char* path) { return GetFileAttributesW(u(path).c_str()); };
        cehost::bound_entries(UINT64_MAX);
        EXPECT_EQ(attributes(R"(\TEMP\a)"), FILE_ATTRIBUTE_ARCHIVE);
        // Another process touching the root between requests changes nothing of that.
        for (int i = 0; i < 200; ++i) {
            write_file(root / "touched", "");
            EXPECT_EQ(attributes(R"(\TEMP\a)"), FILE_ATTRIBUTE_ARCHIVE);
            fs::remove(root / "touched");
        }
        EXPECT_LE(cehost::entries_read(), 1002u + 2) << "the root read through more than once";
        // A case twin that sorts first is taken from the next request on.
        fs::create_directory(root / "TEMP");
        write_file(root / "TEMP/b", "");
        EXPECT_EQ(attributes(R"(\Temp\b)"), FILE_ATTRIBUTE_ARCHIVE);
        EXPECT_EQ(attributes(R"(\Temp\a)"), INVALID_FILE_ATTRIBUTES);
        // Renamed away and back, removed: as the folder now is.
        fs::rename(root / "TEMP", root / "gone");
        EXPECT_EQ(attributes(R"(\Temp\a)"), FILE_ATTRIBUTE_ARCHIVE);
        fs::rename(root / "temp", root / "also-gone");
        EXPECT_EQ(attributes(R"(\Temp\a)"), INVALID_FILE_ATTRIBUTES);
        fs::rename(root / "also-gone", root / "tEMP");
        EXPECT_EQ(attributes(R"(\Temp\a)"), FILE_ATTRIBUTE_ARCHIVE);
        fs::remove_all(root / "tEMP");
        EXPECT_EQ(attributes(R"(\Temp\a)"), INVALID_FILE_ATTRIBUTES);
        cehost::bound_entries(std::nullopt);
    }
}

}  // namespace
}  // namespace devtest
