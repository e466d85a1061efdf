// The process state that whoever starts a program hands it: a terminal that
// stops background jobs' output, a limit on file sizes or on the stack,
// descriptors 0 to 2 closed, standard error open for reading only. None of
// them stops, ends or misdirects a run: each run ends with its work done,
// within its bound, and writes nowhere it was not given for writing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "device_image.h"
#include "host_mounts.h"
#include "programs.h"

namespace devtest {
namespace {

constexpr char kRegistry[] =
    "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps\\MERIX QX7418 ServicePack 1.12]\n"
    "\"CabFile\"=\"\\\\Windows\\\\ServicePack112.cab\"\n";

// A device whose trace passes 1,024 bytes well before the run's last step.
std::string device_tree()
{
    std::string tree = "\\Temp\\ServicePack\\SPCleanup.exe [tool]\n\\Windows\\ServicePack112.cab\n";
    for (int i = 0; i < 40; ++i) tree += "\\Temp\\ServicePackOld\\old-file-" + std::to_string(i) + ".txt\n";
    return tree;
}

// What the child does to its own process state before it starts the
// program, and what the test reads afterwards.
struct Case {
    const char* name;
    // Runs in the child between fork and exec; scratch is the image's.
    std::function<void(const fs::path& scratch)> in_child;
    std::string trace;  // CEDEVICE_TRACE, {scratch} for the scratch folder
    // Checks what the run left beside the device.
    std::function<void(const fs::path& scratch, int status)> check;
};

// A file's bytes; empty when the run left none.
std::string contents(const fs::path& file)
{
    return fs::exists(file) ? read_file(file) : "";
}

std::string with_scratch(std::string text, const fs::path& scratch)
{
    const size_t at = text.find("{scratch}");
    if (at != std::string::npos) text.replace(at, 9, scratch.string());
    return text;
}

// argv and env as execve takes them, pointing into argv and into the
// environment's NAME=VALUE texts held here.
struct ExecArguments {
    std::vector<std::string> pairs;
    std::vector<char*> args, envp;
    ExecArguments(const std::vector<std::string>& argv, const Environment& env)
    {
        for (const auto& [name, value] : env) pairs.push_back(name + "=" + value);
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        for (const auto& p : pairs) envp.push_back(const_cast<char*>(p.c_str()));
        args.push_back(nullptr);
        envp.push_back(nullptr);
    }
};

// Starts argv in a child that first runs in_child, and waits for it for
// kHeldRunSeconds at most; a child still running or stopped then is killed
// and answered as -1.
int run_in_child(const std::vector<std::string>& argv, const Environment& env,
                 const std::function<void()>& in_child)
{
    const ExecArguments exec(argv, env);
    const pid_t child = ::fork();
    if (child == 0) {
        in_child();
        ::execve(exec.args[0], exec.args.data(), exec.envp.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kHeldRunSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

// A pseudo-terminal whose master this test holds.
struct Terminal {
    int master = -1;
    std::string slave;
};

Terminal terminal()
{
    Terminal t;
    t.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (t.master < 0 || ::grantpt(t.master) != 0 || ::unlockpt(t.master) != 0) return {};
    t.slave = ::ptsname(t.master);
    return t;
}

// The child becomes a session on the terminal, with stop on background
// output set, and starts the program in a process group of its own: a
// background job. It waits for the job and passes on how it ended (stopped
// counts as a status of its own, 200).
void as_background_job(const std::string& slave, const std::vector<std::string>& argv, const Environment& env)
{
    ::setsid();
    const int tty = ::open(slave.c_str(), O_RDWR);
    if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(126);
    termios mode;
    ::tcgetattr(tty, &mode);
    mode.c_lflag |= TOSTOP;
    ::tcsetattr(tty, TCSANOW, &mode);
    ::dup2(tty, STDERR_FILENO);
    const ExecArguments exec(argv, env);
    const pid_t job = ::fork();
    if (job == 0) {
        ::setpgid(0, 0);
        ::execve(exec.args[0], exec.args.data(), exec.envp.data());
        ::_exit(127);
    }
    ::setpgid(job, job);
    int status = 0;
    ::waitpid(job, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        ::kill(job, SIGKILL);
        ::_exit(200);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

void limit(int resource, rlim_t bytes)
{
    const rlimit r{bytes, bytes};
    if (::setrlimit(resource, &r) != 0) ::_exit(125);
}

// A stack within which start-up and the whole run must fit; a sanitizer's
// build keeps larger frames.
#if defined(__SANITIZE_ADDRESS__)
constexpr rlim_t kSmallStack = 512 << 10;
#else
constexpr rlim_t kSmallStack = 48 << 10;
#endif

TEST(ProcessState, NoHandedStateStopsEndsOrMisdirectsARun)
{
    const Case cases[] = {
        {"a file size limit of 1,024 bytes, which the trace passes",
         [](const fs::path&) { limit(RLIMIT_FSIZE, 1024); }, "{scratch}/trace.txt",
         [](const fs::path& scratch, int) {
             EXPECT_EQ(contents(scratch / "trace.txt").size(), 1024u) << "the trace stops at the limit";
             EXPECT_NE(contents(scratch / "errors.txt")
                           .find("CEDEVICE_TRACE: cannot write the trace: File too large; tracing stops"),
                       std::string::npos)
                 << contents(scratch / "errors.txt");
         }},
        {"a small stack", [](const fs::path&) { limit(RLIMIT_STACK, kSmallStack); }, "{scratch}/trace.txt",
         [](const fs::path& scratch, int) {
             EXPECT_NE(contents(scratch / "trace.txt").find("RegCloseKey"), std::string::npos);
         }},
        {"descriptors 0 to 2 closed",
         [](const fs::path&) {
             for (int fd = 0; fd <= 2; ++fd) ::close(fd);
         },
         "{scratch}/trace.txt",
         [](const fs::path& scratch, int) {
             const std::string trace = contents(scratch / "trace.txt");
             EXPECT_NE(trace.find("RegCloseKey"), std::string::npos) << trace;
             EXPECT_EQ(trace.find("never reached"), std::string::npos) << "a message in the trace:\n"
                                                                       << trace;
         }},
        {"standard error the read end of a named pipe",
         [](const fs::path& scratch) {
             const int reader = ::open((scratch / "errors.fifo").c_str(), O_RDONLY | O_NONBLOCK);
             ::dup2(reader, STDERR_FILENO);
         },
         "{scratch}/trace.txt",
         [](const fs::path& scratch, int) {
             EXPECT_NE(contents(scratch / "trace.txt").find("RegCloseKey"), std::string::npos);
         }},
    };
    for (const Program& program : programs())
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program.name) + ": " + c.name);
            Image image;
            image.lay(device_tree(), program.tool);
            const fs::path scratch = image.scratch();
            write_file(scratch / "device.reg", kRegistry);
            ASSERT_EQ(::mkfifo((scratch / "errors.fifo").c_str(), 0600), 0);
            // The test's own reader of the named pipe, which must get nothing.
            const int fifo = ::open((scratch / "errors.fifo").c_str(), O_RDONLY | O_NONBLOCK);
            const fs::path start = host_path(image.root(), R"(\Temp\ServicePack\SPCleanup.exe)");
            std::vector<std::string> argv = {start.string()};
            if (!program.runner.empty()) argv.insert(argv.begin(), program.runner.string());
            // A fault past the run's end, so that the run ends with a message.
            const Environment env = {{"CEDEVICE_ROOT", image.root().string()},
                                     {"CEDEVICE_REGISTRY", (scratch / "device.reg").string()},
                                     {"CEDEVICE_TRACE", with_scratch(c.trace, scratch)},
                                     {"CEDEVICE_FAIL", "99999"}};
            const int status = run_in_child(argv, env, [&] {
                const int errors =
                    ::open((scratch / "errors.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(errors, STDERR_FILENO);
                c.in_child(scratch);
            });
            EXPECT_EQ(status, 0);
            EXPECT_FALSE(fs::exists(image.root() / "Windows/ServicePack112.cab")) << "the package is kept";
            EXPECT_TRUE(fs::exists(image.root() / "Temp/ServicePackOld/PatchUnInstall.exe"));
            char got[64];
            EXPECT_LE(::read(fifo, got, sizeof got), 0) << "written to a descriptor handed for reading";
            ::close(fifo);
            c.check(scratch, status);
        }
}

// A background job on a terminal that stops background jobs' output: the
// trace and the messages on the terminal neither stop the run nor hold it.
TEST(ProcessState, ABackgroundJobOnATerminalThatStopsOutputRunsToItsEnd)
{
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        Image image;
        image.lay(device_tree(), program.tool);
        write_file(image.scratch() / "device.reg", kRegistry);
        const Terminal tty = terminal();
        ASSERT_GE(tty.master, 0);
        const fs::path start = host_path(image.root(), R"(\Temp\ServicePack\SPCleanup.exe)");
        std::vector<std::string> argv = {start.string()};
        if (!program.runner.empty()) argv.insert(argv.begin(), program.runner.string());
        const Environment env = {{"CEDEVICE_ROOT", image.root().string()},
                                 {"CEDEVICE_REGISTRY", (image.scratch() / "device.reg").string()},
                                 {"CEDEVICE_TRACE", "-"}};
        std::string seen;
        std::atomic<bool> done = false;
        std::thread drain([&] {
            char buf[4096];
            while (!done) {
                const ssize_t n = ::read(tty.master, buf, sizeof buf);
                if (n > 0)
                    seen.append(buf, static_cast<size_t>(n));
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const int status = run_in_child({"/bin/true"}, {}, [&] { as_background_job(tty.slave, argv, env); });
        done = true;
        drain.join();
        ::close(tty.master);
        EXPECT_EQ(status, 0) << "200: the job was stopped";
        EXPECT_FALSE(fs::exists(image.root() / "Windows/ServicePack112.cab"));
    }
}

// Another process makes the old folder's files read-only while a reader of
// the trace holds the run after its search listed the first of them (within
// the 10 seconds that a reader may): no deletion uses what the search found
// before, and every file is kept, in both modes.
TEST(ConcurrentChange, FilesMadeReadOnlyWhileTheTraceReaderPausesAreKept)
{
    for (const Program& program : programs())
        for (const char* shortcuts : {"on", "off"}) {
            SCOPED_TRACE(std::string(program.name) + ", shortcuts " + shortcuts);
            Image image;
            image.lay(device_tree(), program.tool);
            const fs::path fifo = image.scratch() / "trace.fifo", old = image.root() / "Temp/ServicePackOld";
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            // The trace's pipe, one page that a filler fills: the run's first
            // line, its search's, waits for the reader.
            const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
            {
                const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                ::fcntl(filler, F_SETPIPE_SZ, 4096);
                const std::string page(4096, 'x');
                while (::write(filler, page.data(), page.size()) > 0) continue;
                ::close(filler);
            }
            const fs::path start = host_path(image.root(), R"(\Temp\ServicePack\SPCleanup.exe)");
            std::vector<std::string> argv = {start.string()};
            if (!program.runner.empty()) argv.insert(argv.begin(), program.runner.string());
            const Environment env = {{"CEDEVICE_ROOT", image.root().string()},
                                     {"CEDEVICE_TRACE", fifo.string()},
                                     {"CEDEVICE_SHORTCUTS", shortcuts}};
            std::atomic<bool> done = false;
            std::string seen;
            std::thread pausing([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(1500 * kTimeScale)));
                for (const auto& entry : fs::directory_iterator(old))
                    fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::group_read);
                char buf[4096];
                while (!done) {
                    const ssize_t n = ::read(reader, buf, sizeof buf);
                    if (n > 0) seen.append(buf, static_cast<size_t>(n));
                    if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
            const int status = run_in_child(argv, env, [] {});
            done = true;
            pausing.join();
            ::close(reader);
            EXPECT_EQ(status, 0);
            size_t kept = 0;
            for (const auto& entry : fs::directory_iterator(old))
                kept += entry.path().filename() != "PatchUnInstall.exe";
            EXPECT_EQ(kept, 40u) << "a file made read-only was deleted";
            EXPECT_NE(seen.find("DeleteFileW(\"\\Temp\\ServicePackOld\\old-file-"), std::string::npos)
                << "the run's deletions are traced";
        }
}

// A file system that a daemon serves, its daemon stopped: a trace, a
// registry file or a device folder named there holds no run past the one
// budget of waiting, and a device folder there is refused at once even
// while the daemon answers. Each refusal is one line and changes nothing.
TEST(ServedFileSystem, AStoppedDaemonHoldsNoRunPastTheBudget)
{
#if defined(__SANITIZE_ADDRESS__)
    // A refused run leaves its helper waiting on the daemon, and the leak
    // check at its end stops every thread first, which that one never does.
    GTEST_SKIP()
        << "the leak check at a sanitized program's end waits for the helper that the stopped daemon "
           "holds";
#endif
    struct Case {
        const char* name;
        bool stopped;          // the daemon stopped before the run
        bool device_there;     // the device is named through the view
        const char* registry;  // CEDEVICE_REGISTRY, {view} for the view
        const char* trace;     // CEDEVICE_TRACE, likewise
        const char* refusal;   // what the line says after the setting
    };
    const Case cases[] = {
        {"a trace in the stopped view", true, false, "", "{view}/trace.txt",
         " did not answer within 10 seconds"},
        {"a registry file in the stopped view", true, false, "{view}/device.reg", "",
         " did not answer within 10 seconds"},
        {"the device folder through the stopped view", true, true, "", "",
         " did not answer within 10 seconds"},
        {"the device folder through a view that answers", false, true, "", "",
         " lies on FUSE, which a daemon or a network serves"},
    };
    for (const Program& program : programs())
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program.name) + ": " + c.name);
            Image image;
            image.lay(device_tree(), program.tool);
            fs::create_directories(image.scratch() / "served");
            write_file(image.scratch() / "served/device.reg", kRegistry);
            std::string skip;
            const fs::path view = image.scratch() / "view";
            auto fuse =
                FuseView::make(c.device_there ? image.root() : image.scratch() / "served", view, skip);
            if (!fuse) {
                std::cout << "skipped: " << c.name << ": " << skip << "\n";
                continue;
            }
            const std::string before = image.snapshot(program.tool);
            const fs::path root = c.device_there ? view : image.root();
            const fs::path start = host_path(image.root(), R"(\Temp\ServicePack\SPCleanup.exe)");
            std::vector<std::string> argv = {start.string()};
            if (!program.runner.empty()) argv.insert(argv.begin(), program.runner.string());
            const auto in_view = [&](std::string text) {
                const size_t at = text.find("{view}");
                if (at != std::string::npos) text.replace(at, 6, view.string());
                return text;
            };
            const Environment env = {{"CEDEVICE_ROOT", root.string()},
                                     {"CEDEVICE_REGISTRY", in_view(c.registry)},
                                     {"CEDEVICE_TRACE", in_view(c.trace)}};
            if (c.stopped) fuse->stop();
            const auto begun = std::chrono::steady_clock::now();
            const int status = run_in_child(argv, env, [&] {
                const int errors =
                    ::open((image.scratch() / "errors.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(errors, STDERR_FILENO);
            });
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
            fuse.reset();
            EXPECT_EQ(status, 2);
            EXPECT_LT(seconds, kHeldRunSeconds);
            const std::string error = read_file(image.scratch() / "errors.txt");
            // A trace's folder that the stopped daemon fails to place, rather
            // than holds, is refused as one that cannot be placed.
            EXPECT_TRUE(error.find(c.refusal) != std::string::npos ||
                        (c.stopped && *c.trace &&
                         error.find(" cannot be told to lie outside the device folder") != std::string::npos))
                << error;
            EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
            EXPECT_EQ(image.snapshot(program.tool), before);
        }
}

// A mount that a daemon serves inside the device, its daemon stopped: the
// run lists it as a folder from what the kernel holds and never enters it,
// so it ends at once with its work done.
TEST(ServedFileSystem, AStoppedMountInsideTheDeviceIsNotEntered)
{
    for (const Program& program : programs())
        for (const char* at : {"Temp/ServicePackOld/Backup", "Temp/ServicePackOld"}) {
            SCOPED_TRACE(std::string(program.name) + ": a stopped view mounted at " + at);
            Image image;
            image.lay(device_tree() + "\\Temp\\ServicePackOld\\Backup\\\n", program.tool);
            fs::create_directories(image.scratch() / "served");
            write_file(image.scratch() / "served/kept.txt", "");
            std::string skip;
            auto fuse = FuseView::make(image.scratch() / "served", image.root() / at, skip);
            if (!fuse) {
                std::cout << "skipped: " << skip << "\n";
                continue;
            }
            const fs::path start = host_path(image.root(), R"(\Temp\ServicePack\SPCleanup.exe)");
            std::vector<std::string> argv = {start.string()};
            if (!program.runner.empty()) argv.insert(argv.begin(), program.runner.string());
            write_file(image.scratch() / "device.reg", kRegistry);
            const Environment env = {{"CEDEVICE_ROOT", image.root().string()},
                                     {"CEDEVICE_REGISTRY", (image.scratch() / "device.reg").string()}};
            fuse->stop();
            // Past the kernel's hold on what the daemon told (a second).
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            const auto begun = std::chrono::steady_clock::now();
            const int status = run_in_child(argv, env, [] {});
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
            fuse.reset();
            EXPECT_EQ(status, 0);
            EXPECT_LT(seconds, 5 * kTimeScale);
            EXPECT_FALSE(fs::exists(image.root() / "Windows/ServicePack112.cab")) << "the package is kept";
            EXPECT_TRUE(fs::exists(image.scratch() / "served/kept.txt"));
            if (std::string_view(at).ends_with("Backup"))
                EXPECT_FALSE(fs::exists(image.root() / "Temp/ServicePackOld/old-file-0.txt"));
        }
}

}  // namespace
}  // namespace devtest
