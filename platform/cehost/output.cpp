#include "output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "file_kind.h"
#include "wait_budget.h"

namespace cehost {

namespace {

// What one write through a helper thread came to.
struct Pending {
    std::mutex lock;
    std::condition_variable done_signal;
    bool done = false;
    Written result = Written::failed;
    int error = 0;
};

}  // namespace

Written write_bounded(int fd, std::string_view bytes, bool is_socket)
{
    while (!bytes.empty()) {
        const ssize_t n = is_socket ? ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                                    : ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = budget_left();
            if (left.count() == 0) return Written::out_of_time;
            pollfd ready{fd, POLLOUT, 0};
            const auto start = std::chrono::steady_clock::now();
            const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
            count_wait(start);
            if (polled >= 0 || errno == EINTR) continue;
        }
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return Written::failed;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return Written::whole;
}

StandardError& StandardError::get()
{
    static StandardError error;
    return error;
}

StandardError::StandardError()
{
    struct stat st;
    const int access = ::fcntl(STDERR_FILENO, F_GETFL);
    if (fstat_held(STDERR_FILENO, st) != 0 || access < 0 || (access & O_ACCMODE) == O_RDONLY) {
        // Standard error handed for reading only (the read end of a pipe)
        // is not for writing, and is never opened anew for it.
        silent_ = true;
        return;
    }
    if (S_ISSOCK(st.st_mode)) {
        way_ = Way::socket;
        return;
    }
    if (S_ISREG(st.st_mode)) {
        // A file takes what it is given; but one asked to take the trace is
        // refused it (open_output.h), and then takes nothing at all, not even a
        // message before the refusal: a run either writes there or not.
        const char* trace = std::getenv("CEDEVICE_TRACE");
        silent_ = trace && std::string_view(trace) == "-";
        // A file on a file system that no block device holds may be served
        // by a daemon or a network (FUSE, NFS), which may never answer: it
        // is written from a helper, within the budget, as a device is.
        if (::major(st.st_dev) == 0) way_ = Way::helper;
        return;
    }
    if (S_ISFIFO(st.st_mode) || is_terminal(st)) {
        // A description of its own: O_NONBLOCK on the shared one would
        // reach every other process that writes it.
        const int own = ::open(("/proc/self/fd/" + std::to_string(STDERR_FILENO)).c_str(),
                               O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat now;
        if (own >= 0 && fstat_held(own, now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            way_ = Way::nonblocking;
            fd_ = own;
            return;
        }
        if (own >= 0) ::close(own);
        // A named pipe whose reader has gone refuses a new opening; the
        // shared description is then written from a helper, as a device is.
    }
    way_ = Way::helper;
}

Written StandardError::write_raw(std::string_view bytes)
{
    if (silent_) return Written::failed;
    switch (way_) {
        case Way::nonblocking: return write_bounded(fd_, bytes);
        case Way::socket: return write_bounded(fd_, bytes, true);
        case Way::file:
            for (; !bytes.empty();) {
                const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return Written::failed;
                bytes.remove_prefix(static_cast<size_t>(n));
            }
            return Written::whole;
        case Way::helper: break;
    }
    // The helper writes as the shared description does, blocking; the
    // process waits for it no longer than the budget allows, and a helper
    // still waiting then is left to its write, and standard error to it.
    const auto pending = std::make_shared<Pending>();
    std::thread([pending, text = std::string(bytes), fd = fd_] {
        std::string_view rest = text;
        Written result = Written::whole;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                result = Written::failed;
                break;
            }
            rest.remove_prefix(static_cast<size_t>(n));
        }
        const std::lock_guard hold(pending->lock);
        pending->done = true;
        pending->result = result;
        pending->done_signal.notify_one();
    }).detach();
    std::unique_lock hold(pending->lock);
    const auto start = std::chrono::steady_clock::now();
    const bool done = pending->done_signal.wait_for(hold, budget_left(), [&] { return pending->done; });
    count_wait(start);
    if (done) return pending->result;
    silent_ = true;
    return Written::out_of_time;
}

bool StandardError::write(std::string_view line)
{
    std::string text(line);
    if (text.empty() || text.back() != '\n') text += '\n';
    return write_raw(text) == Written::whole;
}

void message(std::string_view line)
{
    StandardError::get().write(line);
}

}  // namespace cehost
