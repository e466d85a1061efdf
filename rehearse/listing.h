// A device folder's entries, each with what tells it apart from any other
// entry that ever lay there, so that a change is seen as a move, a
// replacement, a deletion or a creation.
#pragma once

#include <sys/types.h>

#include <compare>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace rehearse {

namespace fs = std::filesystem;

// An entry's identity: a rename keeps it; a new entry has another, even on
// an inode number that a deleted entry freed, since its kind or its times
// differ.
struct Identity {
    ino_t inode = 0;
    unsigned kind = 0;      // the file type bits of the mode
    long long changed = 0;  // a file's modification time, in nanoseconds
    long long born = 0;     // birth time where the file system keeps one, else 0
    auto operator<=>(const Identity&) const = default;
};

struct Entry {
    std::string path;  // host path below the device folder, '/'-separated, host bytes
    bool folder = false;
    bool read_only = false;       // no write permission bit, as the emulation reads it
    unsigned long long size = 0;  // a file's bytes
    Identity id;
};

// Every entry below root, links not followed, sorted by path.
std::vector<Entry> list_device(const fs::path& root);
// The entry at path below root (a '/'-separated host path), as the listing
// gives it; false when there is none.
bool examine(const fs::path& root, const std::string& path, Entry& out);

// A path below the device folder as a device path: "\" and each name as the
// trace shows texts, a folder's with a trailing backslash.
std::string device_path(std::string_view path, bool folder = false);
// The same path with each name's host bytes as they are, for a report that
// carries names exactly (exact_json.h).
std::string device_path_bytes(std::string_view path, bool folder = false);

}  // namespace rehearse
