#include "change_watch.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "file_systems.h"

namespace cehost {

namespace {

// A folder on the way is watched for its entries too (a step moved away,
// replaced, or joined by an entry of the exact spelling); the kept folder,
// whose entries the run itself removes, only for itself.
constexpr std::uint32_t kSelf = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kOnTheWay = kSelf | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;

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
    if (::epoll_ctl(poll.get(), EPOLL_CTL_ADD, mounts.get(), &event) != 0) return false;
    event.events = EPOLLIN;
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

bool ChangeWatch::arm(std::span<const int> steps)
{
    disarm();
    if (steps.empty() || !open() || !drain_news()) return false;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (!file_system_of(steps[i]).changed_only_here) return false;
        const std::string path = "/proc/self/fd/" + std::to_string(steps[i]);
        const int watch =
            ::inotify_add_watch(notes_.get(), path.c_str(), i + 1 == steps.size() ? kSelf : kOnTheWay);
        if (watch < 0) return false;
        watches_.push_back(watch);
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

bool ChangeWatch::quiet() const
{
    if (!armed_) return false;
    epoll_event told;
    return ::epoll_wait(poll_.get(), &told, 1, 0) == 0;
}

void ChangeWatch::disarm()
{
    // Unwatched while the cache is empty, so that no news queues up meanwhile.
    for (const int watch : watches_) ::inotify_rm_watch(notes_.get(), watch);
    watches_.clear();
    armed_ = false;
}

}  // namespace cehost
