// Device images for tests: a scratch folder holding a device folder and a
// folder outside it, laid out from a tree text and read back into one.
//
// A tree text has one device path a line: "\A\b.txt" a file, "\A\c\" a
// folder, "\A\r.cab [ro]" a read-only file, "\A\t.exe [tool]" a copy of the
// tool under test, "\A\l -> {outside}\x" a symbolic link. Folders above an
// entry are implied. {outside} stands for the folder beside the device,
// which always holds "\secret.txt" and "\dir\keep.txt". {bs} is a literal
// backslash inside a host name, which no device name can hold.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_files.h"
#include "program_run.h"

namespace devtest {

// Programs started and host files read as the rehearsal does (rehearse/).
using rehearse::Environment;
using rehearse::Exit;
using rehearse::make_writable;
using rehearse::read_file;
using rehearse::run;
using rehearse::write_file;

// A time bound states what the plain build takes; a sanitizer's build does
// the same work several times slower, and is given that much more.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr double kTimeScale = 4;
#else
inline constexpr double kTimeScale = 1;
#endif

// An output's readers may hold a run for 10 seconds in all. A run held to
// that bound is given 30 seconds more for its own work on a loaded host
// (the test command runs many runs at once, and two runs of the same work
// were seen 13 seconds apart), so that only a run held for good, which the
// tests' slow readers would hold for minutes, fails it.
inline constexpr double kReaderWaitSeconds = 10;
inline constexpr double kHeldRunSeconds = kReaderWaitSeconds + 30 * kTimeScale;

namespace fs = std::filesystem;

class Image {
public:
    Image();
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    const fs::path& scratch() const { return scratch_; }
    fs::path root() const { return scratch_ / "device"; }
    fs::path outside() const { return scratch_ / "outside"; }

    // Lays tree into the device folder; tool is the file that [tool] copies.
    void lay(std::string_view tree, const fs::path& tool = {}) const;
    // The device folder as a tree text in canonical form.
    std::string snapshot(const fs::path& tool = {}) const;
    std::string outside_snapshot() const;

private:
    fs::path scratch_;
};

// Lays tree into root; {outside} stands for outside, and [tool] copies tool.
void lay_tree(const fs::path& root, const fs::path& outside, std::string_view tree,
              const fs::path& tool = {});
// root as a tree text in canonical form, leaving out the top-level names in ignored.
std::string snapshot_tree(const fs::path& root, const fs::path& outside, const fs::path& tool = {},
                          const std::set<std::string>& ignored = {});

// The folder beside a device: "\secret.txt" and "\dir\keep.txt".
void lay_outside(const fs::path& outside);

// A tree text in canonical form: implied folders added, one line an entry, sorted.
std::string canonical(std::string_view tree);

// Host path of a device path inside root.
fs::path host_path(const fs::path& root, std::string_view device_path);

}  // namespace devtest
