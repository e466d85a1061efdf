#include "device_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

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

void lay_outside(const fs::path& outside)
{
    fs::create_directories(outside / "dir");
    write_file(outside / "secret.txt", "secret");
    write_file(outside / "dir" / "keep.txt", "keep");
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

}  // namespace devtest
