#include "change_watch.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "file_systems.h"
#include "text.h"

namespace cehost {

namespace {

// Each folder is watched for being moved or removed itself; one on the way
// for its entries too (a step moved away, replaced, or joined by a case
// twin), as is the kept folder, whose entries' changes are news for what a
// search found there.
constexpr std::uint32_t kSelf = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kEntries = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
constexpr std::uint32_t kWatched = kSelf | kEntries;

}  // namespace

bool ChangeWatch::open()
{
    if (poll_) return true;
    UniqueFd poll(::epoll_create1(EPOLL_CLOEXEC));
    UniqueFd mounts(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    UniqueFd notes(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!poll || !mounts || !notes) return false;
    epoll_event event{};
    event.events = EPOLLPRI | EPOLLERR;
    event.data.fd = mounts.get();
    if (::epoll_ctl(poll.get(), EPOLL_CTL_ADD, mounts.get(), &event) != 0) return false;
    event.events = EPOLLIN;
    event.data.fd = notes.get();
    if (::epoll_ctl(poll.get(), EPOLL_CTL_ADD, notes.get(), &event) != 0) return false;
    poll_ = std::move(poll);
    mounts_ = std::move(mounts);
    notes_ = std::move(notes);
    return true;
}

bool ChangeWatch::drain_news()
{
    // What was told, the removals' own notes included, is old news. The
    // kernel holds at most its queue's worth; news that keeps coming past
    // that is taken as a folder that is never still, and not watched.
    alignas(inotify_event) char buffer[4096];
    for (int reads = 0; reads < 256; ++reads)
        if (::read(notes_.get(), buffer, sizeof buffer) <= 0) return true;
    return false;
}

bool ChangeWatch::arm(std::span<const int> steps, std::span<const std::u16string> names)
{
    disarm();
    if (steps.empty() || names.size() + 1 != steps.size() || !open() || !drain_news()) return false;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (!file_system_of(steps[i]).changed_only_here) {
            disarm();
            return false;
        }
        const std::string path = "/proc/self/fd/" + std::to_string(steps[i]);
        const int watch = ::inotify_add_watch(notes_.get(), path.c_str(), kWatched);
        // A folder met twice on one path (a second mount of a step below
        // it) shares its watch, which no one name can stand for.
        if (watch < 0 || std::find(watches_.begin(), watches_.end(), watch) != watches_.end()) {
            if (watch >= 0) ::inotify_rm_watch(notes_.get(), watch);
            disarm();
            return false;
        }
        watches_.push_back(watch);
        names_.push_back(i < names.size() ? names[i] : std::u16string());
    }
    // A change of mounts told before now is old news too, since the caller
    // checks the path by names once the watches stand: taking it clears it
    // (the mount table tells each change once), while the folders' news
    // stays until read.
    epoll_event told[2];
    (void)::epoll_wait(poll_.get(), told, 2, 0);
    armed_ = true;
    return true;
}

bool ChangeWatch::read_news()
{
    alignas(inotify_event) char buffer[4096];
    // The queue holds at most the kernel's worth; more than that keeps
    // coming only from a folder that is never still. A reading takes every
    // whole note that fits, so one that left room for the longest note
    // emptied the queue: a note told later is news for the next look, and
    // reading on would cost a call each request for nothing.
    constexpr ssize_t kLongestNote = sizeof(inotify_event) + NAME_MAX + 1;
    for (int reads = 0; reads < 256; ++reads) {
        const ssize_t got = ::read(notes_.get(), buffer, sizeof buffer);
        if (got <= 0) return true;
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const std::string name = event.len ? std::string(buffer + at + sizeof event) : std::string();
            at += static_cast<ssize_t>(sizeof event + event.len);
            const auto watch = std::find(watches_.begin(), watches_.end(), event.wd);
            if (watch == watches_.end()) {
                // A watch dropped earlier tells its end (IN_IGNORED); the
                // queue's overflow tells nothing of what was lost.
                if (event.mask & IN_Q_OVERFLOW) return false;
                continue;
            }
            if (!(event.mask & kEntries) || name.empty()) return false;  // the folder itself
            const size_t step = static_cast<size_t>(watch - watches_.begin());
            if (step + 1 == watches_.size()) {
                const auto own = std::find(removals_.begin(), removals_.end(), name);
                if (own != removals_.end() && (event.mask & (IN_DELETE | IN_ATTRIB))) {
                    if (event.mask & IN_DELETE) removals_.erase(own);
                    continue;
                }
                ++entry_news_;
                continue;
            }
            // On the way, only a name that folds to the step's matters.
            const auto device_name = to_utf16(name);
            if (device_name && equal_folded(*device_name, names_[step])) return false;
        }
        if (got + kLongestNote <= static_cast<ssize_t>(sizeof buffer)) return true;
    }
    return false;
}

bool ChangeWatch::quiet()
{
    if (!armed_) return false;
    // Any change of mounts is news on the way; the folders' notes tell
    // which folder and name they are about.
    epoll_event told[2];
    const int n = ::epoll_wait(poll_.get(), told, 2, 0);
    bool still = n >= 0;
    for (int i = 0; i < n && still; ++i) still = told[i].data.fd == notes_.get() && read_news();
    if (!still) disarm();
    return still;
}

void ChangeWatch::expect_removal(std::string host_name)
{
    if (armed_) removals_.push_back(std::move(host_name));
}

void ChangeWatch::disarm()
{
    // Unwatched while the cache is empty, so that no news queues up meanwhile.
    for (const int watch : watches_) ::inotify_rm_watch(notes_.get(), watch);
    watches_.clear();
    names_.clear();
    removals_.clear();
    // What a search found under an earlier watch is not vouched for by a
    // later one: arming again counts as news.
    ++entry_news_;
    armed_ = false;
}

}  // namespace cehost
