// The table of the host calls that the requests make, and the failures a
// test sets in it.
#include "host_calls.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace cehost {

namespace {

struct Row {
    HostCall call;
    std::string_view name;
};

constexpr Row kRows[] = {
    {HostCall::openat, "openat"},     {HostCall::fdopendir, "fdopendir"}, {HostCall::readdir, "readdir"},
    {HostCall::fstat, "fstat"},       {HostCall::fstatat, "fstatat"},     {HostCall::statx, "statx"},
    {HostCall::unlinkat, "unlinkat"}, {HostCall::mkdirat, "mkdirat"},     {HostCall::renameat2, "renameat2"},
};

constexpr bool in_order()
{
    for (std::size_t i = 0; i < std::size(kRows); ++i)
        if (static_cast<std::size_t>(kRows[i].call) != i) return false;
    return static_cast<std::size_t>(HostCall::renameat2) + 1 == std::size(kRows);
}
static_assert(in_order(), "one row for each host call, in the order of HostCall");

// The error each call fails with; 0: it is made. The requests run on one
// thread, and so do the tests that set these.
std::array<int, std::size(kRows)> g_failing{};

int failing(HostCall call)
{
    return g_failing[static_cast<std::size_t>(call)];
}

template <class Result>
Result failed(int error, Result result)
{
    errno = error;
    return result;
}

}  // namespace

namespace host {

int openat(int dir, const char* name, int flags)
{
    if (const int e = failing(HostCall::openat)) return failed(e, -1);
    return ::openat(dir, name, flags);
}

DIR* fdopendir(int fd)
{
    if (const int e = failing(HostCall::fdopendir)) return failed<DIR*>(e, nullptr);
    return ::fdopendir(fd);
}

dirent* readdir(DIR* stream)
{
    if (const int e = failing(HostCall::readdir)) return failed<dirent*>(e, nullptr);
    return ::readdir(stream);
}

int fstat(int fd, struct stat* st)
{
    if (const int e = failing(HostCall::fstat)) return failed(e, -1);
    return ::fstat(fd, st);
}

int fstatat(int dir, const char* name, struct stat* st, int flags)
{
    if (const int e = failing(HostCall::fstatat)) return failed(e, -1);
    return ::fstatat(dir, name, st, flags);
}

int statx(int dir, const char* name, int flags, unsigned mask, struct statx* sx)
{
    if (const int e = failing(HostCall::statx)) return failed(e, -1);
    return ::statx(dir, name, flags, mask, sx);
}

int unlinkat(int dir, const char* name, int flags)
{
    if (const int e = failing(HostCall::unlinkat)) return failed(e, -1);
    return ::unlinkat(dir, name, flags);
}

int mkdirat(int dir, const char* name, mode_t mode)
{
    if (const int e = failing(HostCall::mkdirat)) return failed(e, -1);
    return ::mkdirat(dir, name, mode);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)
{
    if (const int e = failing(HostCall::renameat2)) return failed(e, -1);
    return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

}  // namespace host

std::string_view host_call_name(HostCall call)
{
    return kRows[static_cast<std::size_t>(call)].name;
}

HostCallFailure::HostCallFailure(HostCall call, int error) : call_(call)
{
    g_failing[static_cast<std::size_t>(call)] = error;
}

HostCallFailure::~HostCallFailure()
{
    g_failing[static_cast<std::size_t>(call_)] = 0;
}

}  // namespace cehost
