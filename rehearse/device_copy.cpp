#include "device_copy.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <system_error>

#include "escaping.h"
#include "fd.h"
#include "listing.h"
#include "refusal.h"

namespace rehearse {

namespace {

constexpr int kTries = 3;

std::string megabytes(std::uintmax_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// The line for a copy stopped by e after tries attempts.
std::string told(const CopyError& e, int from, int to, const CopyNames& names, int tries)
{
    const std::string path = device_path(e.below, e.type == S_IFDIR);
    const std::string why = e.error ? " (" + std::generic_category().message(e.error) + ")" : "";
    const std::string host =
        cehost::printable((e.below.empty() ? names.from : names.from / e.below).string());
    switch (e.kind) {
        case CopyError::unreadable: return path + " cannot be read" + why + ", so no copy of it can be made";
        case CopyError::changed:
            return path + " changed during the copy" +
                   (tries > 1 ? ", in each of " + std::to_string(tries) + " tries" : std::string()) +
                   "; rehearse when nothing else changes " + cehost::printable(names.from.string());
        case CopyError::full: {
            struct statvfs fs {};
            const std::uintmax_t free =
                ::fstatvfs(to, &fs) == 0 ? static_cast<std::uintmax_t>(fs.f_bavail) * fs.f_frsize : 0;
            return names.to + " is on a full file system (" + megabytes(free) + " free, the copy needs " +
                   megabytes(bytes_used(from)) + "); " + names.room;
        }
        case CopyError::unheld:
            return host +
                   " is neither a file, a folder, a link nor a named pipe, which a device copy cannot hold";
        case CopyError::refused:
            return host + (e.type == S_IFLNK ? " is a link" : " is a named pipe") +
                   ", and Wine follows links and opens pipes, out of the device too: the Windows build "
                   "rehearses a device of files and folders only";
        case CopyError::entered: return e.which < names.entered.size() ? names.entered[e.which] : host;
        case CopyError::unwritable: return "cannot write " + path + " in " + names.to + why;
        case CopyError::deep:
            return device_path(e.below.substr(0, e.below.find('/')), true) + " holds folders more than " +
                   std::to_string(kDeepest) +
                   " levels deep, deeper than a device path of 259 characters reaches; a copy goes no "
                   "deeper";
        case CopyError::descriptors: {
            struct rlimit limit {};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            return "the copy has no open file left (" + std::to_string(limit.rlim_cur) +
                   " allowed, ulimit -n); allow more or rehearse with fewer --jobs";
        }
    }
    return e.what();
}

}  // namespace

void copy_device(int from, int to, const CopyRules& rules, const CopyNames& names)
{
    for (int attempt = 1;; ++attempt) {
        try {
            copy_tree(from, to, rules);
            return;
        } catch (const CopyError& e) {
            // A copy merged into a folder that held entries cannot be undone to try again.
            if (e.kind != CopyError::changed || attempt == kTries || rules.merge_case_twins ||
                !remove_below(to))
                throw Refusal(told(e, from, to, names, attempt));
        }
    }
}

void remove_scratch(const fs::path& folder)
{
    const cehost::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) remove_below(fd.get());
    std::error_code ec;
    fs::remove(folder, ec);
}

}  // namespace rehearse
