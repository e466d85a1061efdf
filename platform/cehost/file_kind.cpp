#include "file_kind.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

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

int fstat_held(int fd, struct stat& st)
{
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_MODE | STATX_INO, &sx) != 0)
        return -1;
    st = {};
    st.st_mode = sx.stx_mode;
    st.st_ino = sx.stx_ino;
    st.st_dev = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_rdev = ::makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    return 0;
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
