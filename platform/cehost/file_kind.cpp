#include "file_kind.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include "host_calls.h"

namespace cehost {

std::string kind_of(const struct stat& st)
{
    switch (st.st_mode & S_IFMT) {
        case S_IFREG: return "a regular file";
        case S_IFDIR: return "a folder";
        case S_IFIFO: return "a named pipe";
        case S_IFSOCK: return "a socket";
        case S_IFLNK: return "a symbolic link";
        case S_IFBLK: return "a block device";
        default: return is_terminal(st) ? "a terminal" : "a character device";
    }
}

namespace {

int held(int dirfd, const char* name, int flags, struct stat& st)
{
    struct statx sx;
    if (host::statx(dirfd, name, flags | AT_STATX_DONT_SYNC, STATX_BASIC_STATS, &sx) != 0) return -1;
    st = {};
    st.st_mode = sx.stx_mode;
    st.st_ino = sx.stx_ino;
    st.st_dev = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_rdev = ::makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st.st_nlink = sx.stx_nlink;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_blksize = static_cast<blksize_t>(sx.stx_blksize);
    st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
    st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
    st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
    return 0;
}

}  // namespace

int fstat_held(int fd, struct stat& st)
{
    return held(fd, "", AT_EMPTY_PATH, st);
}

int stat_entry(int dirfd, const char* name, struct stat& st)
{
    return held(dirfd, name, AT_SYMLINK_NOFOLLOW, st);
}

bool is_terminal(const struct stat& st)
{
    if (!S_ISCHR(st.st_mode)) return false;
    // Linux's terminal majors: virtual consoles and serial lines (4), the
    // controlling terminal and the console (5, 0 and 1), pseudo-terminals
    // (136 to 143), USB serial lines (188) and low-density serial lines (204).
    const unsigned major = ::major(st.st_rdev), minor = ::minor(st.st_rdev);
    return major == 4 || (major == 5 && minor <= 1) || (major >= 136 && major <= 143) || major == 188 ||
           major == 204;
}

}  // namespace cehost
