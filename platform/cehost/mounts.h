// Where a host folder lies against the device folder, by identity and by the
// host's mount table, so that no way of reaching it escapes: links, `..`, a
// second mount of the folder or of any folder inside it.
#pragma once

#include <sys/stat.h>

#include <string>

#include "fd.h"

namespace cehost {

// An open folder and what fstat() tells of it.
struct Folder {
    int fd = -1;
    struct stat st {};
};

// Where the folder at (dirfd, name) lies against the folder inside_of:
// compared by device and inode from the folder upward, and, on the same file
// system, by their paths within it (from the mount table), so that every way
// of reaching it is caught: links, `..`, a second mount of the folder or of
// any folder inside it. name may be "." for dirfd itself. When inside, below
// holds the host names from inside_of down to the folder, joined by '/'
// (empty for inside_of itself).
struct Place {
    enum Where { outside, inside, unknown } where = unknown;
    std::string below;
};
Place place_of(int dirfd, const char* name, const Folder& inside_of);

// Whether the folder at (dirfd, name) lies inside, or is, the folder
// inside_of, by place_of(); what cannot be told apart counts as inside.
bool lies_within(int dirfd, const char* name, const Folder& inside_of);

// Whether the entry name of folder dirfd is the root of a mount that a
// daemon or a network serves (FUSE, NFS, SMB, Ceph, 9P), told from the
// mount table without asking that file system: a request that entered it
// could wait for good. dev is the folder's own device: an entry on the same
// one is no mount's root, and costs nothing more.
bool served_mount(int dirfd, const char* name, dev_t dev, const struct stat& entry);

// The folder that holds the open file fd, as the host names it now, opened
// as a bare reference, and the file's name there (in name, when given); an
// empty descriptor when it cannot be told.
UniqueFd folder_of(int fd, std::string* name = nullptr);

}  // namespace cehost
