// Word from the host's kernel that a kept folder may no longer be where its
// names lead, and that no entry of it has changed since a request read it:
// the folder cache asks it at each use in place of spelling each step again
// (paths.cpp), and the listed entry before it uses what a search found.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fd.h"

namespace cehost {

// Watches the folders on one path, from the device folder to the folder
// kept open at its end: each folder on the way for any entry created,
// removed, renamed or changed in its attributes under a name that folds to
// the next step's device name (so a step that is moved, replaced or joined
// by a case twin is told, and a change beside the path is not), every
// folder for being moved or removed itself, and the mount table for any
// change. The kept folder is watched for its entries too: any entry made,
// removed, renamed or changed in its attributes (a file made read-only)
// counts one more in entry_news(), except the run's own removal that
// expect_removal() announced. The kernel records such an event before the
// system call that causes it returns, so once another process has changed
// a step or an entry, the next question tells it; as with a check by
// names, what happens between the answer and the request's own system call
// is not seen.
//
// It watches only folders whose file system is changed by nothing but this
// host's kernel (file_systems.h: ext2 to ext4, XFS, Btrfs, F2FS, not on a
// loop device, and tmpfs): on any other kind, such as a network, FUSE or
// overlay file system, whose storage may change without the kernel's
// knowing, arm() answers false and the cache checks by names at each use
// instead. So it does where the kernel gives no watch (inotify's limits
// reached, no /proc).
class ChangeWatch {
public:
    // Watches the folders of steps, the device folder first and the kept
    // folder last, dropping any earlier watch; names[i] is the device name
    // that leads from steps[i] to steps[i + 1] (one fewer than steps). False
    // when it cannot watch every one of them, and then nothing is watched.
    bool arm(std::span<const int> steps, std::span<const std::u16string> names);
    // True while armed and nothing has been told on the way since arm().
    bool quiet();
    // How many changes of the kept folder's entries have been told, as of
    // the last quiet(), each arming and disarming counted as one too: equal
    // counts at two questions mean the same watch, standing all along, and
    // no entry changed in between but by the run's own removals.
    std::uint64_t entry_news() const { return entry_news_; }
    // The run has just removed the entry of this host name from the kept
    // folder: the notes of that removal are its own, not news.
    void expect_removal(std::string host_name);
    void disarm();

private:
    bool open();
    bool drain_news();
    // Reads what was told; false when something on the way was.
    bool read_news();

    // One of each for the process's whole session: closing an inotify
    // instance waits for the kernel's readers to go, which costs more than a
    // whole request, so arming again replaces watches, not the instance.
    UniqueFd poll_;    // epoll over the two below
    UniqueFd mounts_;  // /proc/self/mountinfo: readable at a change of mounts
    UniqueFd notes_;   // inotify
    std::vector<int> watches_;
    std::vector<std::u16string> names_;  // by watch, the step's name that matters there
    std::vector<std::string> removals_;  // the run's own, not yet told
    std::uint64_t entry_news_ = 0;
    bool armed_ = false;
};

}  // namespace cehost
