#include "listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "escaping.h"
#include "fd.h"

namespace rehearse {

namespace {

long long nanoseconds(const statx_timestamp& t)
{
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

Entry entry_of(std::string path, const struct statx& st)
{
    Entry e;
    e.path = std::move(path);
    e.folder = S_ISDIR(st.stx_mode);
    e.read_only = S_ISREG(st.stx_mode) && (st.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    e.size = S_ISREG(st.stx_mode) ? st.stx_size : 0;
    // A folder's modification time moves with its entries, so only a
    // file's is part of what it is.
    e.id = {st.stx_ino, static_cast<unsigned>(st.stx_mode & S_IFMT), e.folder ? 0 : nanoseconds(st.stx_mtime),
            (st.stx_mask & STATX_BTIME) ? nanoseconds(st.stx_btime) : 0};
    return e;
}

// Adds the entries below the open folder, read without moving an access
// time where the host allows, so that a kept device has the run's times.
void list_below(int folder, const std::string& below, std::vector<Entry>& out)
{
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!dir) {
        if (copy >= 0) ::close(copy);
        return;
    }
    const cehost::UniqueDir owned(dir);
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
        if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
            names.push_back(e->d_name);
    for (const auto& name : names) {
        struct statx st {};
        if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
            continue;  // gone since the folder was read
        const Entry e = entry_of(below.empty() ? name : below + "/" + name, st);
        out.push_back(e);
        if (e.folder) {
            const cehost::UniqueFd sub(
                ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOATIME | O_CLOEXEC));
            if (sub) list_below(sub.get(), e.path, out);
        }
    }
}

}  // namespace

std::vector<Entry> list_device(const fs::path& root)
{
    std::vector<Entry> out;
    const cehost::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOATIME | O_CLOEXEC));
    if (fd) list_below(fd.get(), "", out);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return out;
}

bool examine(const fs::path& root, const std::string& path, Entry& out)
{
    struct statx st {};
    if (::statx(AT_FDCWD, (root / path).c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) !=
        0)
        return false;
    out = entry_of(path, st);
    return true;
}

namespace {

template <class Name>
std::string joined(std::string_view path, bool folder, Name name)
{
    std::string out = "\\";
    while (!path.empty()) {
        const size_t end = std::min(path.find('/'), path.size());
        out += name(path.substr(0, end));
        path.remove_prefix(std::min(end + 1, path.size()));
        if (!path.empty()) out += '\\';
    }
    if (folder && out.size() > 1) out += '\\';
    return out;
}

}  // namespace

std::string device_path(std::string_view path, bool folder)
{
    return joined(path, folder, [](std::string_view name) { return cehost::printable(name); });
}

std::string device_path_bytes(std::string_view path, bool folder)
{
    return joined(path, folder, [](std::string_view name) { return std::string(name); });
}

}  // namespace rehearse
