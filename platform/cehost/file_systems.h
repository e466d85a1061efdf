// What the emulation can know of the file system that holds a folder: whether
// only this host's kernel changes it, so that the kernel's word (inotify)
// covers every change, and no other view of the device can share its
// storage unseen. The change watch (change_watch.h) and the trace
// (open_output.h) rest on it.
#pragma once

#include <string>

namespace cehost {

struct FileSystem {
    // ext2 to ext4, XFS, Btrfs, F2FS on a block device that is not a loop
    // device (whose storage is a file any process may write), or tmpfs.
    bool changed_only_here = false;
    // Served by a daemon (FUSE) or over a network (NFS, SMB, Ceph, 9P): a
    // request there waits on someone else, maybe for good.
    bool served = false;
    // Its files lie where its own paths say, in storage of its own: the
    // kinds above, on a loop device too, tmpfs and an overlay (whose new
    // files go to its own upper folder, which no other mount takes as its
    // upper); not a FUSE or network file system, which may store a file
    // anywhere.
    bool own_paths = false;
    std::string name;  // "ext4", "tmpfs", "an overlay", "FUSE", "NFS", ...: for messages
};

// The file system of the open file fd; not changed_only_here when it cannot
// be examined.
FileSystem file_system_of(int fd);

}  // namespace cehost
