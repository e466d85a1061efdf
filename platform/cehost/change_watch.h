// Word from the host's kernel that a kept folder may no longer be where its
// names lead: the folder cache asks it at each use in place of spelling
// each step again (paths.cpp).
#pragma once

#include <span>
#include <vector>

#include "fd.h"

namespace cehost {

// Watches the folders on one path, from the device folder to the folder
// kept open at its end: each folder on the way for any entry created,
// removed, renamed or changed in its attributes (so a step that is moved,
// replaced or joined by a case twin is told), every folder for being moved
// or removed itself, and the mount table for any change. The kernel
// records such an event before the system call that causes it returns, so
// once another process has changed a step, the next question is answered
// "changed"; as with a check by names, what happens between the answer and
// the request's own system call is not seen.
//
// It watches only folders whose file system is changed by nothing but this
// host's kernel (file_systems.h: ext2 to ext4, XFS, Btrfs, F2FS, not on a
// loop device, and tmpfs): on any other kind,
// such as a network, FUSE or overlay file system, whose storage may change
// without the kernel's knowing, arm() answers false and the cache checks by
// names at each use instead. So it does where the kernel gives no watch
// (inotify's limits reached, no /proc).
class ChangeWatch {
public:
    // Watches the folders of steps, the device folder first and the kept
    // folder last, dropping any earlier watch; false when it cannot watch
    // every one of them, and then nothing is watched.
    bool arm(std::span<const int> steps);
    // True while armed and nothing has been told since arm().
    bool quiet() const;
    void disarm();

private:
    bool open();
    bool drain_news();

    // One of each for the process's whole session: closing an inotify
    // instance waits for the kernel's readers to go, which costs more than a
    // whole request, so arming again replaces watches, not the instance.
    UniqueFd poll_;    // epoll over the two below
    UniqueFd mounts_;  // /proc/self/mountinfo: readable at a change of mounts
    UniqueFd notes_;   // inotify
    std::vector<int> watches_;
    bool armed_ = false;
};

}  // namespace cehost
