#include "program_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace rehearse {

Exit run(const fs::path& program, const Environment& environment, const std::vector<std::string>& arguments,
         const fs::path& cwd, int error_to)
{
    // A file without a name, so that nothing is left of it however this
    // process ends; close-on-exec, so that a program that another thread
    // starts meanwhile does not hold it.
    int error_fd = ::open(fs::temp_directory_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (error_fd < 0) {  // a file system without unnamed files: a name, removed at once
        std::string pattern = (fs::temp_directory_path() / "spcleanup-stderr-XXXXXX").string();
        error_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (error_fd >= 0) ::unlink(pattern.c_str());
    }
    if (error_fd < 0)
        throw std::runtime_error("cannot make a file for standard error in the temporary folder");

    std::vector<std::string> env_text;
    for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> arg_text{program.string()};
    arg_text.insert(arg_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, error_to >= 0 ? error_to : error_fd, STDERR_FILENO);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const auto started = std::chrono::steady_clock::now();
    // A program that another thread has just written may for a moment
    // still be open for writing in a child that thread starts, until that
    // child runs its own program; its start is tried again meanwhile.
    int spawned = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
        if (spawned != ETXTBSY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    posix_spawn_file_actions_destroy(&actions);
    Exit exit;
    if (spawned == 0) {
        int status = 0;
        struct rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        exit.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        exit.max_rss_kib = usage.ru_maxrss;
        exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        exit.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    char buffer[4096];
    for (ssize_t got;
         (got = ::pread(error_fd, buffer, sizeof buffer, static_cast<off_t>(exit.error.size()))) > 0;)
        exit.error.append(buffer, static_cast<size_t>(got));
    ::close(error_fd);
    return exit;
}

}  // namespace rehearse
