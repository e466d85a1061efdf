#include "mounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string_view>

#include "file_kind.h"
#include "host_calls.h"

namespace cehost {

namespace {

// The path the host gives the open file fd now; empty when it has none.
std::string host_path(int fd)
{
    char target[PATH_MAX + 1];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, PATH_MAX);
    if (n <= 0 || target[0] != '/') return {};
    return std::string(target, static_cast<size_t>(n));
}

// A path as /proc/self/mountinfo writes it: space, tab, newline and
// backslash as \ooo.
std::string unescaped(std::string_view field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// /proc/self/mountinfo, whole; empty when it cannot be read. Read straight
// into the text, which grows on the heap: start-up runs within a small stack.
std::string mount_table()
{
    const UniqueFd info(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!info) return text;
    for (size_t size = 0;;) {
        text.resize(size + 16384);
        const ssize_t got = ::read(info.get(), text.data() + size, text.size() - size);
        if (got <= 0) {
            text.resize(size);
            return text;
        }
        size += static_cast<size_t>(got);
    }
}

// The path of the open folder fd within its file system, whichever mount
// it is reached through: the root of its mount within the file system,
// joined with its path below the mount point. Empty when it cannot be told.
std::string path_in_file_system(int fd)
{
    struct statx sx;
    if (host::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID))
        return {};
    const std::string path = host_path(fd);
    if (path.empty()) return {};
    const std::string text = mount_table();
    // "ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ...", one mount a line.
    const std::string id = std::to_string(sx.stx_mnt_id) + " ";
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = std::string_view(text).substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(id)) continue;
        std::string_view fields[5];
        size_t start = 0;
        for (auto& field : fields) {
            const size_t space = std::min(line.find(' ', start), line.size());
            field = line.substr(start, space - start);
            start = space + 1;
        }
        const std::string root = unescaped(fields[3]), point = unescaped(fields[4]);
        std::string below;
        if (point == "/")
            below = path;
        else if (path == point || path.starts_with(point + "/"))
            below = path.substr(point.size());
        else
            return {};
        return root == "/" ? (below.empty() ? "/" : below) : root + below;
    }
    return {};
}

}  // namespace

Place place_of(int dirfd, const char* name, const Folder& inside_of)
{
    UniqueFd at(host::openat(dirfd, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!at || host::fstat(at.get(), &st) != 0) return {};
    // A second mount of a folder inside, or of the folder itself, ends the
    // walk upward at its own mount point; their paths within the one file
    // system they share tell them apart.
    if (st.st_dev == inside_of.st.st_dev) {
        const std::string folder = path_in_file_system(at.get()), inside = path_in_file_system(inside_of.fd);
        if (folder.empty() || inside.empty()) return {};
        if (folder == inside) return {Place::inside, ""};
        const std::string prefix = inside == "/" ? inside : inside + "/";
        if (folder.starts_with(prefix)) return {Place::inside, folder.substr(prefix.size())};
    }
    // The names walked up are the last ones of the path the host gives the
    // folder now.
    const std::string path = host_path(at.get());
    // A folder has one parent, so the walk ends at the host's root; the
    // bound only guards against a file system that answers otherwise.
    for (size_t steps = 0; steps < PATH_MAX; ++steps) {
        if (same_file(st, inside_of.st)) {
            size_t from = path.size();
            for (size_t i = 0; i < steps; ++i) {
                if (from == 0 || from == std::string::npos) return {};
                from = path.rfind('/', from - 1);
            }
            if (from == std::string::npos) return {};
            return {Place::inside, steps == 0 ? "" : path.substr(from + 1)};
        }
        UniqueFd up(host::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat up_st;
        if (!up || host::fstat(up.get(), &up_st) != 0) return {};
        if (same_file(up_st, st)) return {Place::outside, ""};  // the root
        at = std::move(up);
        st = up_st;
    }
    return {};
}

bool served_mount(int dirfd, const char* name, dev_t dev, const struct stat& entry)
{
    if (entry.st_dev == dev || !S_ISDIR(entry.st_mode)) return false;
    struct statx sx;
    if (host::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_MNT_ID,
                    &sx) != 0 ||
        !(sx.stx_mask & STATX_MNT_ID))
        return true;  // a mount that cannot be told is not entered
    // "ID PARENT ... - TYPE SOURCE OPTIONS", one mount a line.
    const std::string text = mount_table(), id = std::to_string(sx.stx_mnt_id) + " ";
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = std::string_view(text).substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(id)) continue;
        const size_t dash = line.find(" - ");
        if (dash == std::string_view::npos) return true;
        std::string_view type = line.substr(dash + 3);
        type = type.substr(0, type.find(' '));
        for (const std::string_view served : {"fuse", "nfs", "nfs4", "cifs", "smb3", "smbfs", "ceph", "9p"})
            if (type == served || (type.starts_with(served) && served == "fuse")) return true;
        return false;
    }
    return true;
}

bool lies_within(int dirfd, const char* name, const Folder& inside_of)
{
    return place_of(dirfd, name, inside_of).where != Place::outside;
}

UniqueFd folder_of(int fd, std::string* file_name)
{
    const std::string path = host_path(fd);
    if (path.empty()) return {};
    const size_t slash = path.rfind('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash), name = path.substr(slash + 1);
    UniqueFd out(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // The file must be found there under that name: a removed or renamed one is not told apart.
    struct stat st, there;
    if (!out || host::fstat(fd, &st) != 0 ||
        host::fstatat(out.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(st, there))
        return {};
    if (file_name) *file_name = name;
    return out;
}

}  // namespace cehost
