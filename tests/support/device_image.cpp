#include "device_image.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace devtest {

namespace {

std::string trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);)
        if (auto t = trim(line); !t.empty()) out.push_back(t);
    return out;
}

struct Line {
    std::string path;  // device path; a folder's ends with a backslash
    bool read_only = false;
    bool tool = false;
    std::string link;  // link target, as written
};

Line parse_line(const std::string& text)
{
    Line line;
    std::string rest = text;
    if (const auto arrow = rest.find(" -> "); arrow != std::string::npos) {
        line.link = trim(rest.substr(arrow + 4));
        rest = trim(rest.substr(0, arrow));
    }
    for (const auto& [flag, field] :
         {std::pair{std::string(" [ro]"), &line.read_only}, std::pair{std::string(" [tool]"), &line.tool}})
        if (rest.ends_with(flag)) {
            *field = true;
            rest = trim(rest.substr(0, rest.size() - flag.size()));
        }
    if (rest.empty() || rest[0] != '\\')
        throw std::invalid_argument("tree line without a device path: " + text);
    line.path = rest;
    return line;
}

// Whether two files hold the same bytes, read a block at a time, so that a
// large tool costs no memory in the process that compares.
bool same_bytes(const fs::path& a, const fs::path& b)
{
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    char x[65536], y[65536];
    while (first && second) {
        first.read(x, sizeof x);
        second.read(y, sizeof y);
        if (first.gcount() != second.gcount() || !std::equal(x, x + first.gcount(), y)) return false;
    }
    return first.eof() && second.eof();
}

// A host name's literal backslashes as {bs}, so that a tree line keeps them apart from separators.
std::string bs_escaped(std::string name)
{
    for (size_t at = 0; (at = name.find('\\', at)) != std::string::npos; at += 4) name.replace(at, 1, "{bs}");
    return name;
}

std::string format(const Line& line)
{
    std::string out = line.path;
    if (line.read_only) out += " [ro]";
    if (line.tool) out += " [tool]";
    if (!line.link.empty()) out += " -> " + line.link;
    return out;
}

}  // namespace

std::string snapshot_tree(const fs::path& root, const fs::path& outside, const fs::path& tool,
                          const std::set<std::string>& ignored)
{
    const std::uintmax_t tool_size = tool.empty() ? 0 : fs::file_size(tool);
    std::set<std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it.depth() == 0 && ignored.contains(it->path().filename().string())) {
            it.disable_recursion_pending();
            continue;
        }
        Line line;
        line.path = "\\" + bs_escaped(it->path().lexically_relative(root).string());
        std::replace(line.path.begin(), line.path.end(), '/', '\\');
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            line.link = fs::read_symlink(it->path()).string();
            if (line.link.starts_with(outside.string()))
                line.link = "{outside}" + line.link.substr(outside.string().size());
            std::replace(line.link.begin(), line.link.end(), '/', '\\');
        } else if (fs::is_directory(status)) {
            line.path += '\\';
        } else {
            line.read_only = (status.permissions() & (fs::perms::owner_write | fs::perms::group_write |
                                                      fs::perms::others_write)) == fs::perms::none;
            line.tool =
                tool_size > 0 && fs::file_size(it->path()) == tool_size && same_bytes(it->path(), tool);
        }
        entries.insert(format(line));
    }
    std::string out;
    for (const auto& e : entries) out += e + "\n";
    return out;
}

void make_writable(const fs::path& root, const std::set<std::string>& skipped)
{
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(root, ec))) return;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it.depth() == 0 && skipped.contains(it->path().filename().string())) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

void lay_outside(const fs::path& outside)
{
    fs::create_directories(outside / "dir");
    write_file(outside / "secret.txt", "secret");
    write_file(outside / "dir" / "keep.txt", "keep");
}

std::string read_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

void write_file(const fs::path& file, std::string_view bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + file.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Image::Image()
{
    std::string pattern = (fs::temp_directory_path() / "spcleanup-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    scratch_ = fs::canonical(pattern);
    fs::create_directory(root());
    lay_outside(outside());
}

Image::~Image()
{
    make_writable(scratch_);
    std::error_code ec;
    fs::remove_all(scratch_, ec);
}

fs::path host_path(const fs::path& root, std::string_view device_path)
{
    std::string relative(device_path);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    for (size_t at; (at = relative.find("{bs}")) != std::string::npos;) relative.replace(at, 4, "\\");
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    while (!relative.empty() && relative.back() == '/') relative.pop_back();
    return relative.empty() ? root : root / relative;
}

void Image::lay(std::string_view tree, const fs::path& tool) const
{
    lay_tree(root(), outside(), tree, tool);
}

void lay_tree(const fs::path& root, const fs::path& outside, std::string_view tree, const fs::path& tool)
{
    std::vector<std::pair<fs::path, bool>> read_only;
    for (const auto& text : lines_of(tree)) {
        const Line line = parse_line(text);
        const fs::path host = host_path(root, line.path);
        fs::create_directories(host.parent_path());
        if (!line.link.empty()) {
            std::string target = line.link;
            if (target.starts_with("{outside}")) target = outside.string() + target.substr(9);
            std::replace(target.begin(), target.end(), '\\', '/');
            fs::create_symlink(target, host);
        } else if (line.path.back() == '\\') {
            fs::create_directories(host);
        } else if (line.tool) {
            fs::copy_file(tool, host, fs::copy_options::overwrite_existing);
        } else {
            write_file(host, line.path);
        }
        if (line.read_only) read_only.emplace_back(host, true);
    }
    for (const auto& [host, _] : read_only)
        fs::permissions(host, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
}

std::string Image::snapshot(const fs::path& tool) const
{
    return snapshot_tree(root(), outside(), tool);
}

std::string Image::outside_snapshot() const
{
    return snapshot_tree(outside(), outside());
}

std::string canonical(std::string_view tree)
{
    std::set<std::string> entries;
    for (const auto& text : lines_of(tree)) {
        const Line line = parse_line(text);
        for (size_t end = line.path.find('\\', 1); end != std::string::npos && end + 1 < line.path.size();
             end = line.path.find('\\', end + 1))
            entries.insert(line.path.substr(0, end + 1));
        entries.insert(format(line));
    }
    std::string out;
    for (const auto& e : entries) out += e + "\n";
    return out;
}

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

}  // namespace devtest
