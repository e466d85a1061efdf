// The host's system calls that the requests make, through one table, so that
// a test can make any of them fail with any error (HostCallFailure) and show
// what the emulation answers for each error a host can give (from_errno,
// paths.h) on every runner, without a host that fails so. Each call is the
// system call of its name, with the same arguments and results.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace cehost {

enum class HostCall { openat, fdopendir, readdir, fstat, fstatat, statx, unlinkat, mkdirat, renameat2 };

namespace host {
int openat(int dir, const char* name, int flags);
DIR* fdopendir(int fd);
dirent* readdir(DIR* stream);
int fstat(int fd, struct stat* st);
int fstatat(int dir, const char* name, struct stat* st, int flags);
int statx(int dir, const char* name, int flags, unsigned mask, struct statx* sx);
int unlinkat(int dir, const char* name, int flags);
int mkdirat(int dir, const char* name, mode_t mode);
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
}  // namespace host

// A call's name, as the table gives it.
std::string_view host_call_name(HostCall call);

// While it lives, every call of `call` fails with `error` (errno) without
// being made, as a host that fails so answers.
class HostCallFailure {
public:
    HostCallFailure(HostCall call, int error);
    ~HostCallFailure();
    HostCallFailure(const HostCallFailure&) = delete;
    HostCallFailure& operator=(const HostCallFailure&) = delete;

private:
    HostCall call_;
};

}  // namespace cehost
