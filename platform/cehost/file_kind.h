// What a host file is, as a refusal names it and as the outputs tell a
// terminal from other devices.
#pragma once

#include <sys/stat.h>

#include <string>

namespace cehost {

// What a file descriptor is, in a few words: "a named pipe", "a folder" ...
std::string kind_of(const struct stat& st);

// Whether st names a terminal (a character device of the terminal kinds).
bool is_terminal(const struct stat& st);

// fstat() from what the kernel holds of the file already, never asking the
// file system that serves it (a FUSE daemon or a network server, which may
// never answer): kind, identity and device numbers, which no serving
// changes. -1 with errno set when fd is no open file.
int fstat_held(int fd, struct stat& st);

// fstatat() of the entry name in folder dirfd, not following a link, from
// what the kernel holds of it as fstat_held() does: on a file system that
// only this kernel changes, what fstatat() gives; on one that a daemon or a
// network serves, what it last told, without asking it again.
int stat_entry(int dirfd, const char* name, struct stat& st);

// Whether a and b are one file, by device and inode.
inline bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace cehost
