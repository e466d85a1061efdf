// A folder tree copied from one open folder into another. Every entry is
// opened once by its name in its open folder, without following a link or
// waiting on a pipe, and with O_NOATIME where the host allows it; fstat()
// of that descriptor says what it is, and only that descriptor is read. A
// file's data is cloned where the file system can, else only the data a
// sparse file holds is copied; permission bits and times are carried over.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fd.h"

namespace rehearse {

// What a copy may hold beside files and folders: links and named pipes as
// they are (the emulation never follows a link nor opens a pipe), or nothing
// else (for a program that follows links, even out of the copy, and opens
// what it finds, as Wine does).
enum class Others { kept, refused };

// How many folders deep a copy goes. A device path holds at most 259
// characters, so no folder the device can reach lies deeper than 129; the
// bound is twice that, and with it the descriptors a copy holds (two a
// level), its stack and the length of every path it names.
inline constexpr int kDeepest = 256;

// What the kernel tells an object by: its file system and inode.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    auto operator<=>(const FileId&) const = default;
};
inline FileId id_of(const struct stat& st)
{
    return {st.st_dev, st.st_ino};
}

struct CopyRules {
    Others others = Others::kept;
    // The destination holds entries already: an entry whose name equals one
    // of those but for case is merged with it, as the device would find one
    // through the other; the destination's own bits and times are left.
    bool merge_case_twins = false;
    // Folders the copy never enters (the folder it writes into, a kept
    // folder): met in the source, by identity, they end the copy.
    std::vector<FileId> never_enter;
    // Entries of the source left out, by identity (a folder and all below it).
    const std::set<FileId>* left_out = nullptr;
    // Filled with the identities of the destination's folders that the copy
    // merged into, when given.
    std::set<FileId>* merged_into = nullptr;
    // Called for every file before it is copied, with its open descriptor
    // and stat: true when it has placed the file at (folder, name) itself.
    std::function<bool(int in, const struct stat& st, int folder, const char* name)> place_file;
};

// Why a copy stopped. below: the entry's path below the source folder,
// '/'-separated, host bytes; empty for the folder itself.
struct CopyError : std::runtime_error {
    enum Kind {
        unreadable,   // the entry could not be opened or read: error tells why
        changed,      // it vanished or changed while it was copied
        full,         // the destination's file system is full
        unheld,       // neither a file, a folder, a link nor a named pipe
        refused,      // a link or a named pipe, and others is refused
        entered,      // a folder of never_enter, at index which
        unwritable,   // the destination refused a write: error tells why
        deep,         // a folder below more than kDeepest folders
        descriptors,  // the process has no descriptor left (RLIMIT_NOFILE)
    };
    CopyError(Kind kind, std::string below, int error = 0, mode_t type = 0, size_t which = 0);
    Kind kind;
    std::string below;
    int error;    // errno, where it tells why
    mode_t type;  // the entry's S_IFMT bits, where known
    size_t which;
};

// Copies the entries of the open folder from into the open folder to, then
// (unless merging) from's permission bits and times onto to. Throws
// CopyError; what was copied before stays.
void copy_tree(int from, int to, const CopyRules& rules = {});

// Copies the open file in (st: its fstat) to a new file name in the open
// folder to, as copy_tree() copies each file; below names it in a
// CopyError. Returns the copy, open for writing.
cehost::UniqueFd copy_file(int in, const struct stat& st, int to, const std::string& name,
                           const std::string& below);

// Removes everything below the open folder, giving the owner every
// permission on each folder first, so that a read-only one is emptied too;
// false when something is left.
bool remove_below(int folder);

// The identities of every entry below the open folder.
std::set<FileId> identities_below(int folder);

// Bytes that the files below the open folder from take on their file
// system: what a copy that clones nothing and keeps holes needs.
std::uintmax_t bytes_used(int from);

}  // namespace rehearse
