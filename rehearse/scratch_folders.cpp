#include "scratch_folders.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "device_copy.h"
#include "tree_copy.h"

namespace rehearse {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGXCPU, SIGUSR1, SIGUSR2};

std::mutex registry_lock;
std::set<fs::path>& registry()
{
    static std::set<fs::path> folders;
    return folders;
}

std::set<int>& kept_folders()
{
    static std::set<int> folders;
    return folders;
}

int signal_pipe[2] = {-1, -1};

// The handler only tells the thread below, which does the work outside it.
void on_signal(int signal)
{
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
}

[[noreturn]] void remove_and_end(int signal)
{
    {
        // Held to the end: no folder is made or forgotten meanwhile.
        std::lock_guard hold(registry_lock);
        // A program the rehearsal started may still be moving entries in
        // it, which keeps a folder from being removed: tried again until it
        // is gone, for 2 seconds at most. Once it is gone, nothing can be
        // made in it again.
        for (const auto& folder : registry()) {
            std::error_code ec;
            for (int tries = 0; tries < 200 && fs::exists(fs::symlink_status(folder, ec)); ++tries) {
                if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                remove_scratch(folder);
            }
        }
        for (const int folder : kept_folders()) remove_below(folder);
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        ::sigaction(signal, &plain, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        // To this thread, which takes it as the call returns.
        ::raise(signal);
        // Until the signal ends the process, another thread may still be
        // copying into a folder just removed; nothing is made again.
        for (;;) ::pause();
    }
}

}  // namespace

void remove_scratch_on_signals()
{
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
    // A handler never waits: a signal past a full pipe is one more of those
    // that already end the program.
    ::fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
    std::thread([] {
        unsigned char byte = 0;
        while (::read(signal_pipe[0], &byte, 1) != 1) {
        }
        remove_and_end(byte);
    }).detach();
    // A write past the file size limit (ulimit -f) is a failed write, told
    // in one line like any other, not an end without removing anything.
    ::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int s : kSignals) {
        // A signal ignored when the program started (nohup's SIGHUP) stays ignored.
        struct sigaction was {};
        if (::sigaction(s, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &action, nullptr);
    }
}

int ended(int status)
{
    const std::lock_guard hold(registry_lock);
    return status;
}

fs::path make_scratch(const fs::path& folder)
{
    std::string pattern = (folder / "rehearse-XXXXXX").string();
    std::lock_guard hold(registry_lock);
    if (::mkdtemp(pattern.data()) == nullptr) return {};  // errno tells why
    registry().insert(pattern);
    return pattern;
}

void register_scratch(const fs::path& folder)
{
    std::lock_guard hold(registry_lock);
    registry().insert(folder);
}

void register_kept(int folder)
{
    std::lock_guard hold(registry_lock);
    kept_folders().insert(folder);
}

void forget_kept(int folder)
{
    std::lock_guard hold(registry_lock);
    kept_folders().erase(folder);
}

void drop_scratch(const fs::path& folder)
{
    remove_scratch(folder);
    std::lock_guard hold(registry_lock);
    registry().erase(folder);
}

}  // namespace rehearse
