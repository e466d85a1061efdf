#include "tree_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <utility>

#include "fd.h"
#include "text.h"

namespace rehearse {

CopyError::CopyError(Kind kind, std::string below, int error, mode_t type, size_t which)
    : std::runtime_error("cannot copy " + (below.empty() ? std::string(".") : below)),
      kind(kind),
      below(std::move(below)),
      error(error),
      type(type),
      which(which)
{
}

namespace {

using cehost::UniqueFd;

// Every entry is opened so: no link followed, no wait on a pipe's writer,
// never the controlling terminal, closed on exec.
constexpr int kOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens (folder, name) for reading without changing its access time, which
// the host allows its owner (or a process that may act as the owner); for
// another's file the time moves as the file system's mount options say.
UniqueFd open_entry(int folder, const char* name, int more = 0)
{
    int fd = ::openat(folder, name, kOpen | O_NOATIME | more);
    if (fd < 0 && errno == EPERM) fd = ::openat(folder, name, kOpen | more);
    return UniqueFd(fd);
}

std::string joined(const std::string& below, const std::string& name)
{
    return below.empty() ? name : below + "/" + name;
}

// A write to the destination failed with errno.
[[noreturn]] void write_failed(const std::string& below)
{
    const int error = errno;
    throw CopyError(error == ENOSPC || error == EDQUOT   ? CopyError::full
                    : error == EMFILE || error == ENFILE ? CopyError::descriptors
                                                         : CopyError::unwritable,
                    below, error);
}

// The source could not be opened or read: gone or turned into a link or
// a socket since its folder was read is a change; anything else, unreadable.
[[noreturn]] void read_failed(const std::string& below)
{
    const int error = errno;
    throw CopyError(error == ENOENT || error == ELOOP || error == ENXIO || error == ENOTDIR
                        ? CopyError::changed
                    : error == EMFILE || error == ENFILE ? CopyError::descriptors
                                                         : CopyError::unreadable,
                    below, error);
}

bool same_state(const struct stat& a, const struct stat& b)
{
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

mode_t type_of(unsigned char d_type)
{
    switch (d_type) {
        case DT_REG: return S_IFREG;
        case DT_DIR: return S_IFDIR;
        case DT_LNK: return S_IFLNK;
        case DT_FIFO: return S_IFIFO;
        case DT_SOCK: return S_IFSOCK;
        case DT_CHR: return S_IFCHR;
        case DT_BLK: return S_IFBLK;
        default: return 0;
    }
}

// The entries of an open folder, by name, with the kind its listing gives
// (0 where the file system gives none).
std::vector<std::pair<std::string, mode_t>> entries_of(int folder, const std::string& below)
{
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!dir) {
        const int error = errno;
        if (copy >= 0) ::close(copy);
        errno = error;
        read_failed(below);
    }
    const cehost::UniqueDir owned(dir);
    ::rewinddir(dir);
    std::vector<std::pair<std::string, mode_t>> out;
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") out.emplace_back(name, type_of(e->d_type));
        errno = 0;
    }
    if (errno != 0) read_failed(below);
    return out;
}

// A name as the device compares it.
std::u16string folded(const std::string& name)
{
    std::u16string text = cehost::from_host(name);
    for (char16_t& unit : text) unit = cehost::fold_case(unit);
    return text;
}

void copy_range(int in, int out, off_t from, off_t length, const std::string& below)
{
    off_t in_at = from, out_at = from;
    while (length > 0) {
        const ssize_t n = ::copy_file_range(in, &in_at, out, &out_at, static_cast<size_t>(length), 0);
        if (n > 0) {
            length -= n;
            continue;
        }
        if (n == 0) throw CopyError(CopyError::changed, below);  // the file got shorter
        // A file past the process's size limit (SIGXFSZ ignored) fails as a write.
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) write_failed(below);
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
            read_failed(below);
        // Between file systems that copy_file_range() does not join.
        std::vector<char> buffer(1 << 16);
        while (length > 0) {
            const ssize_t got = ::pread(in, buffer.data(), std::min<off_t>(length, 1 << 16), in_at);
            if (got < 0) read_failed(below);
            if (got == 0) throw CopyError(CopyError::changed, below);
            for (ssize_t done = 0; done < got;) {
                const ssize_t put =
                    ::pwrite(out, buffer.data() + done, static_cast<size_t>(got - done), out_at);
                if (put <= 0) write_failed(below);
                done += put;
                out_at += put;
            }
            in_at += got;
            length -= got;
        }
    }
}

// A file's bytes: a clone where the file system makes one, else the ranges
// that hold data, the holes between them left holes.
void copy_data(int in, int out, off_t size, const std::string& below)
{
    if (size == 0 || ::ioctl(out, FICLONE, in) == 0) return;
    for (off_t at = 0; at < size;) {
        off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // only a hole from here
        if (data < 0) data = at;                // no holes told: all data
        if (data >= size) break;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0 || hole > size) hole = size;
        copy_range(in, out, data, hole - data, below);
        at = hole;
    }
    if (::ftruncate(out, size) != 0) write_failed(below);
}

}  // namespace

cehost::UniqueFd copy_file(int in, const struct stat& st, int to, const std::string& name,
                           const std::string& below)
{
    UniqueFd out(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) write_failed(below);
    copy_data(in, out.get(), st.st_size, below);
    struct stat after {};
    if (::fstat(in, &after) != 0) read_failed(below);
    if (!same_state(st, after)) throw CopyError(CopyError::changed, below, 0, S_IFREG);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(out.get(), st.st_mode & 0777) != 0 || ::futimens(out.get(), times) != 0) write_failed(below);
    return out;
}

namespace {

class Copier {
public:
    Copier(const CopyRules& rules, int to) : rules_(rules), to_root_(to) {}

    // Copies the entries of from into to; existed: to held entries before;
    // depth: how many folders below the copy's first from lies.
    void folder(int from, int to, const std::string& below, bool existed, int depth)
    {
        struct stat before {};
        if (::fstat(from, &before) != 0) read_failed(below);
        if (const auto at = std::find(rules_.never_enter.begin(), rules_.never_enter.end(), id_of(before));
            at != rules_.never_enter.end())
            throw CopyError(CopyError::entered, below, 0, S_IFDIR,
                            static_cast<size_t>(at - rules_.never_enter.begin()));
        // What to held before: a twin of one of from's entries is merged
        // with it; the entries copied in are from's own and each keeps its name.
        std::map<std::u16string, std::string> held;
        if (existed && rules_.merge_case_twins) {
            for (const auto& [name, type] : entries_of(to, below)) {
                auto [at, added] = held.emplace(folded(name), name);
                if (!added && name < at->second) at->second = name;
            }
        }
        for (const auto& [name, type] : entries_of(from, below)) {
            std::string target = name;
            bool twin = false;
            if (const auto found = held.find(folded(name)); found != held.end()) {
                target = found->second;
                twin = true;
            }
            entry(from, to, name, type, target, twin, joined(below, name), depth);
        }
        struct stat after {};
        if (::fstat(from, &after) != 0) read_failed(below);
        if (!same_state(before, after)) throw CopyError(CopyError::changed, below, 0, S_IFDIR);
        if (existed) return;
        // Last, so that a folder without write permission could be filled
        // and its times are not moved by its own entries.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        if (::fchmod(to, before.st_mode & 0777) != 0 || ::futimens(to, times) != 0) write_failed(below);
    }

private:
    void entry(int from, int to, const std::string& name, mode_t listed, const std::string& target, bool twin,
               const std::string& below, int depth)
    {
        // Neither a device node nor a socket is opened: opening one may
        // act, and no copy can hold it.
        if (listed != 0 && listed != S_IFREG && listed != S_IFDIR && listed != S_IFLNK && listed != S_IFIFO)
            throw CopyError(CopyError::unheld, below, 0, listed);
        // Opened as itself first, which opens nothing a name may lead to: a
        // pipe or a device node put at the name since the listing is not
        // opened for reading (which would let a pipe's writer go on, or a
        // device act), and only a file or a folder, as fstat() of this
        // descriptor tells, is opened again through it to be read.
        UniqueFd at(::openat(from, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!at) read_failed(below);
        if (::fstat(at.get(), &st) != 0) read_failed(below);
        if (rules_.left_out && rules_.left_out->contains(id_of(st))) return;
        const mode_t type = st.st_mode & S_IFMT;
        if (listed != 0 && type != listed) throw CopyError(CopyError::changed, below, 0, type);
        if (type == S_IFLNK) return link(at.get(), st, to, target, twin, below);
        if (type != S_IFREG && type != S_IFDIR && type != S_IFIFO)
            throw CopyError(CopyError::unheld, below, 0, type);
        if (type == S_IFIFO) {
            if (rules_.others == Others::refused) throw CopyError(CopyError::refused, below, 0, type);
            if (twin) remove_twin(to, target, below);
            if (::mkfifoat(to, target.c_str(), 0600) != 0) write_failed(below);
            return carry(to, target, st, below);
        }
        if (type == S_IFDIR && depth >= kDeepest) throw CopyError(CopyError::deep, below, 0, S_IFDIR);
        const UniqueFd in = reopened(at.get(), type);
        if (!in || ::fstat(in.get(), &st) != 0) read_failed(below);
        at.reset();  // two descriptors a level, not three
        if (type == S_IFDIR) {
            const bool merge = twin && is_folder(to, target);
            if (!merge) {
                if (twin) remove_twin(to, target, below);
                if (::mkdirat(to, target.c_str(), 0700) != 0) write_failed(below);
            }
            const UniqueFd out(::openat(to, target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!out) write_failed(below);
            if (merge && rules_.merged_into) {
                struct stat there {};
                if (::fstat(out.get(), &there) == 0) rules_.merged_into->insert(id_of(there));
            }
            const std::string was = to_below_;
            to_below_ = joined(to_below_, target);
            folder(in.get(), out.get(), below, merge, depth + 1);
            to_below_ = was;
            return;
        }
        if (twin) remove_twin(to, target, below);
        if (rules_.place_file && rules_.place_file(in.get(), st, to, target.c_str())) return;
        if (st.st_nlink > 1 && linked(st, to, target)) return;
        const UniqueFd copy = copy_file(in.get(), st, to, target, below);
        struct stat made {};
        if (st.st_nlink > 1 && ::fstat(copy.get(), &made) == 0)
            copies_.emplace(id_of(st), std::pair(joined(to_below_, target), id_of(made)));
    }

    // A file of several names, one of them copied already: the copy linked
    // at (to, target) too, as the device's names share one file. The first
    // copy is found by its path below the copy's folder, resolved beneath it
    // without a link, and must still be the file that was made.
    bool linked(const struct stat& st, int to, const std::string& target)
    {
        const auto found = copies_.find(id_of(st));
        if (found == copies_.end()) return false;
        open_how how{};
        how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const UniqueFd first(static_cast<int>(
            ::syscall(SYS_openat2, to_root_, found->second.first.c_str(), &how, sizeof how)));
        struct stat there {};
        if (!first || ::fstat(first.get(), &there) != 0 || id_of(there) != found->second.second) return false;
        const std::string self = "/proc/self/fd/" + std::to_string(first.get());
        return ::linkat(AT_FDCWD, self.c_str(), to, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }

    // The file or folder that the descriptor at (O_PATH) is, opened for
    // reading: a folder as "." in itself, a file through its entry in
    // /proc/self/fd, so that no name is looked up again.
    static UniqueFd reopened(int at, mode_t type)
    {
        if (type == S_IFDIR) return open_entry(at, ".", O_DIRECTORY);
        const std::string self = "/proc/self/fd/" + std::to_string(at);
        int fd = ::open(self.c_str(), (kOpen & ~O_NOFOLLOW) | O_NOATIME);
        if (fd < 0 && errno == EPERM) fd = ::open(self.c_str(), kOpen & ~O_NOFOLLOW);
        return UniqueFd(fd);
    }

    // A link, read through a descriptor of the link itself: the host reads
    // a link's target only through readlink(), which sets its access time.
    void link(int at, const struct stat& st, int to, const std::string& target, bool twin,
              const std::string& below)
    {
        if (rules_.others == Others::refused) throw CopyError(CopyError::refused, below, 0, S_IFLNK);
        std::string text(std::max<size_t>(static_cast<size_t>(st.st_size) + 1, PATH_MAX), '\0');
        const ssize_t n = ::readlinkat(at, "", text.data(), text.size());
        if (n < 0) read_failed(below);
        if (static_cast<size_t>(n) == text.size()) throw CopyError(CopyError::changed, below, 0, S_IFLNK);
        text.resize(static_cast<size_t>(n));
        if (twin) remove_twin(to, target, below);
        if (::symlinkat(text.c_str(), to, target.c_str()) != 0) write_failed(below);
        carry(to, target, st, below);
    }

    // Times, and a pipe's permission bits, onto an entry made in to.
    static void carry(int to, const std::string& target, const struct stat& st, const std::string& below)
    {
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if ((S_ISFIFO(st.st_mode) && ::fchmodat(to, target.c_str(), st.st_mode & 0777, 0) != 0) ||
            ::utimensat(to, target.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            write_failed(below);
    }

    static bool is_folder(int to, const std::string& name)
    {
        struct stat st {};
        return ::fstatat(to, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }

    // The destination's entry that an entry of another kind replaces.
    static void remove_twin(int to, const std::string& name, const std::string& below)
    {
        if (::unlinkat(to, name.c_str(), is_folder(to, name) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
            write_failed(below);
    }

    const CopyRules& rules_;
    const int to_root_;
    std::string to_below_;  // the folder being written, below to_root_
    // Files of several names copied: their identity, the copy's path below
    // to_root_ and the copy's identity.
    std::map<FileId, std::pair<std::string, FileId>> copies_;
};

// Calls each(st) for every entry below folder; for a folder, before its entries.
template <class Each>
void walk(int folder, int depth, const Each& each)
{
    std::vector<std::pair<std::string, mode_t>> entries;
    try {
        entries = entries_of(folder, "");
    } catch (const CopyError&) {
        return;
    }
    for (const auto& [name, type] : entries) {
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        each(st);
        if (S_ISDIR(st.st_mode) && depth < 4096) {
            const UniqueFd sub = open_entry(folder, name.c_str(), O_DIRECTORY);
            if (sub) walk(sub.get(), depth + 1, each);
        }
    }
}

bool remove_all_below(int folder, int depth)
{
    ::fchmod(folder, 0700);
    std::vector<std::pair<std::string, mode_t>> entries;
    try {
        entries = entries_of(folder, "");
    } catch (const CopyError&) {
        return false;
    }
    bool all = true;
    for (const auto& [name, type] : entries) {
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const UniqueFd sub(
                ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            all = sub && depth < 4096 && remove_all_below(sub.get(), depth + 1) && all;
        }
        all = (::unlinkat(folder, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0 ||
               errno == ENOENT) &&
              all;
    }
    return all;
}

}  // namespace

bool remove_below(int folder)
{
    return remove_all_below(folder, 0);
}

void copy_tree(int from, int to, const CopyRules& rules)
{
    Copier(rules, to).folder(from, to, "", rules.merge_case_twins, 0);
}

std::set<FileId> identities_below(int folder)
{
    std::set<FileId> out;
    walk(folder, 0, [&](const struct stat& st) { out.insert(id_of(st)); });
    return out;
}

std::uintmax_t bytes_used(int from)
{
    std::uintmax_t total = 0;
    std::set<FileId> linked;  // a file of several names, copied once
    walk(from, 0, [&](const struct stat& st) {
        if (st.st_nlink < 2 || S_ISDIR(st.st_mode) || linked.insert(id_of(st)).second)
            total += static_cast<std::uintmax_t>(st.st_blocks) * 512;
    });
    return total;
}

}  // namespace rehearse
