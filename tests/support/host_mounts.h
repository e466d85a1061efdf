// Helpers of the suites that run the host build against host set-ups: a
// run bounded in time, and a mount of the test process's own.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device_image.h"

namespace devtest {

// A program that does not end within 20 seconds (it hangs on what it
// opened) is killed, and fails as status 137.
inline Exit run_bounded(const fs::path& program, const Environment& env,
                        std::vector<std::string> arguments = {}, int error_to = -1)
{
    // Killed well past the bound a held run is given, so that a run held
    // for good fails its own bound rather than being cut short before it.
    const std::string kill_after = std::to_string(static_cast<int>(3 * kHeldRunSeconds));
    arguments.insert(arguments.begin(), {"-s", "KILL", kill_after, program.string()});
    return run("/usr/bin/timeout", env, arguments, {}, error_to);
}

// Moves this test process into a mount namespace of its own, once (which
// needs root, as the test command has). A test whose emulation watches the
// mount table enters it before the emulation starts, so that both see the
// same table.
inline void enter_private_mount_namespace()
{
    static const bool unshared =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!unshared)
        throw std::runtime_error(std::string("no private mount namespace: ") + std::strerror(errno));
}

// A mount in the private mount namespace of this test process, undone when
// it goes.
class Mount {
public:
    Mount(const char* source, const fs::path& target, const char* type, unsigned long flags,
          const char* data = nullptr)
        : target_(target)
    {
        enter_private_mount_namespace();
        if (!fs::exists(target)) fs::create_directories(target);  // a file is mounted on a file
        if (::mount(source, target.c_str(), type, flags, data) != 0)
            throw std::runtime_error(std::string("mount failed: ") + std::strerror(errno));
    }
    ~Mount() { ::umount2(target_.c_str(), MNT_DETACH); }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

private:
    fs::path target_;
};

// A FUSE view of a folder in the private mount namespace of this test
// process: bindfs (scripts/packages.sh installs it) serving source at
// target, its daemon this process's child, so that a test can stop it.
// Undone when it goes.
class FuseView {
public:
    // nullopt, with the reason in skip, where this host cannot make one.
    static std::optional<FuseView> make(const fs::path& source, const fs::path& target, std::string& skip)
    {
        if (!fs::exists("/usr/bin/bindfs")) {
            skip = "bindfs is not installed (scripts/packages.sh installs it)";
            return std::nullopt;
        }
        if (!fs::exists("/dev/fuse")) {
            skip = "this host has no /dev/fuse";
            return std::nullopt;
        }
        enter_private_mount_namespace();
        fs::create_directories(target);
        const pid_t daemon = ::fork();
        if (daemon == 0) {
            ::execl("/usr/bin/bindfs", "bindfs", "-f", "-o", "nonempty", source.c_str(), target.c_str(),
                    nullptr);
            ::_exit(127);
        }
        FuseView view(daemon, target);
        for (int i = 0; i < 500; ++i) {
            struct statfs st;
            if (::statfs(target.c_str(), &st) == 0 && st.f_type == 0x65735546) return view;
            if (::waitpid(daemon, nullptr, WNOHANG) == daemon) {
                view.daemon_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        skip = "bindfs did not mount its view";
        return std::nullopt;
    }
    FuseView(FuseView&& other) noexcept : daemon_(std::exchange(other.daemon_, -1)), target_(other.target_) {}
    FuseView& operator=(FuseView&&) = delete;
    ~FuseView()
    {
        if (daemon_ < 0) return;
        ::kill(daemon_, SIGCONT);
        ::umount2(target_.c_str(), MNT_DETACH);
        ::kill(daemon_, SIGTERM);
        ::waitpid(daemon_, nullptr, 0);
    }
    // The daemon stops answering, as one that is stopped or hung. Waited
    // for until every thread of it has stopped: a thread still running
    // could take the next request before it stops, and a process whose
    // request the daemon holds cannot be killed until the daemon answers.
    void stop() const
    {
        ::kill(daemon_, SIGSTOP);
        int status = 0;
        while (::waitpid(daemon_, &status, WUNTRACED) == daemon_ && !WIFSTOPPED(status)) {
        }
    }

private:
    FuseView(pid_t daemon, fs::path target) : daemon_(daemon), target_(std::move(target)) {}
    pid_t daemon_ = -1;
    fs::path target_;
};

}  // namespace devtest
