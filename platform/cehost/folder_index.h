// The case-insensitive index of host folders: for each folder, by its
// identity (device and inode), its names folded as the device compares them,
// built by one reading of the folder and kept exact from then on by the
// kernel's notes of every name made, removed or renamed there, so that a
// name spelt in another case costs a look-up, not a reading of the folder,
// however many requests ask and whatever another process does there.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fd.h"

namespace cehost {

class FolderIndex {
public:
    struct Answer {
        bool indexed = false;              // false: the folder cannot be indexed; read it through
        std::optional<std::string> found;  // the smallest host name that folds to the name
    };
    // The host names of folder (open, whose fstat() is st) that match name
    // but for case. Indexes only folders on file systems that only this
    // kernel changes (file_systems.h), where inotify tells each change of
    // names before the call that made it returns; elsewhere, and where the
    // kernel gives no watch, answers not indexed.
    Answer find(int folder, const struct stat& st, std::u16string_view name);

    // At most this many folders are indexed at once, the least used dropped
    // first: a run names a few folders, and each index holds its folder's
    // names.
    static constexpr std::size_t kMaxFolders = 64;

private:
    struct Folder {
        dev_t dev = 0;
        ino_t ino = 0;
        int watch = -1;
        std::unordered_map<std::u16string, std::set<std::string>> names;  // by folded device name
        std::uint64_t used = 0;
    };
    bool open();
    // Applies every note told so far; a folder whose notes were lost (the
    // queue overflowed) or that has gone is dropped.
    void catch_up();
    Folder* build(int folder, const struct stat& st);
    void drop(std::size_t index);
    void drop_all();
    static void add(Folder& folder, std::string_view host);
    static void remove(Folder& folder, std::string_view host);

    UniqueFd notes_;  // inotify, for this index alone: a folder's watch is per inode
    bool unavailable_ = false;
    std::vector<Folder> folders_;
    std::uint64_t uses_ = 0;
    std::vector<char> buffer_;
};

}  // namespace cehost
