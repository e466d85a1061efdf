// Folder searches: FindFirstFileW, FindNextFileW and FindClose on the host
// folders that hold the device's entries.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "entry_attributes.h"
#include "file_kind.h"
#include "host_calls.h"
#include "operations.h"
#include "paths.h"
#include "text.h"
#include "work.h"

namespace cehost {

namespace {

FILETIME file_time(const struct timespec& t)
{
    // 100-nanosecond intervals since 1601-01-01.
    const long long ticks = (static_cast<long long>(t.tv_sec) + 11644473600LL) * 10000000LL + t.tv_nsec / 100;
    const auto u = static_cast<unsigned long long>(ticks < 0 ? 0 : ticks);
    return {static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

// '*' matches any run of characters and '?' any one, case-insensitively.
bool glob(std::u16string_view pattern, std::u16string_view name)
{
    size_t p = 0, n = 0, star = std::u16string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || fold_case(pattern[p]) == fold_case(name[n]))) {
            ++p, ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            star = p++, resume = n;
        } else if (star != std::u16string_view::npos) {
            p = star + 1, n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

// As on the platform, "*.*" matches every name, and a pattern ending in ".*"
// also matches the names that have no extension.
bool matches(std::u16string_view pattern, std::u16string_view name)
{
    if (pattern == u"*" || pattern == u"*.*") return true;
    if (pattern.ends_with(u".*") && glob(pattern.substr(0, pattern.size() - 2), name)) return true;
    return glob(pattern, name);
}

// Reads on until the next entry that matches: ERROR_SUCCESS with the entry,
// ERROR_NO_MORE_FILES at the end of the folder, or the error of a folder that
// cannot be read on (a read fault for an I/O error), which is never told as
// its end. passed is set when an entry did not match on the way.
Status next_match(Device& device, Search& search, WIN32_FIND_DATAW& entry, bool* passed = nullptr)
{
    DIR* stream = search.stream.get();
    for (;;) {
        errno = 0;
        const dirent* d = host::readdir(stream);
        if (d == nullptr) {
            if (errno == 0) return ERROR_NO_MORE_FILES;
            return errno == EIO ? ERROR_READ_FAULT : from_errno(errno);
        }
        read_entry(search.pattern.size());
        const std::string_view host(d->d_name);
        if (host == "." || host == "..") continue;
        const auto name = to_utf16(host);  // a host name that is no device name is not listed
        if (!name || !is_device_name(*name)) continue;
        if (!matches(search.pattern, *name)) {
            if (passed) *passed = true;
            continue;
        }
        struct stat st;
        if (stat_entry(::dirfd(stream), d->d_name, st) != 0) continue;
        if (device.shortcuts)
            device.listed = {search.dev, search.ino,      std::string(host),
                             st,         device.requests, device.change_watch.entry_news()};
        entry = WIN32_FIND_DATAW{};
        entry.dwFileAttributes = attributes_of(st);
        entry.ftCreationTime = file_time(st.st_ctim);
        entry.ftLastAccessTime = file_time(st.st_atim);
        entry.ftLastWriteTime = file_time(st.st_mtim);
        const auto size = static_cast<unsigned long long>(S_ISREG(st.st_mode) ? st.st_size : 0);
        entry.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        entry.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
        name->copy(entry.cFileName, name->size());
        return ERROR_SUCCESS;
    }
}

}  // namespace

Status find_first(Device& device, const char16_t* pattern, WIN32_FIND_DATAW* entry, std::uintptr_t& search)
{
    if (entry == nullptr) return ERROR_INVALID_PARAMETER;
    DevicePath path;
    if (const Status s = parse_path(pattern, path, true)) return s;
    if (path.components.empty() || path.trailing_separator) return ERROR_FILE_NOT_FOUND;
    if (device.searches.size() >= Device::kMaxOpenHandles) return ERROR_NOT_ENOUGH_MEMORY;

    const std::span<const std::u16string> names(path.components);
    FolderFd folder;
    if (const Status s = open_folder(device, names.first(names.size() - 1), folder)) return s;
    // The search streams its own open file, so that it reads on from where it
    // is whatever other requests do with the folder.
    UniqueFd own(host::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own) return from_errno(errno);
    Search found;
    found.stream = UniqueDir(host::fdopendir(own.get()));
    if (!found.stream) return from_errno(errno);
    own.release();
    found.pattern = names.back();
    struct stat folder_st;
    if (host::fstat(::dirfd(found.stream.get()), &folder_st) != 0) return from_errno(errno);
    found.dev = folder_st.st_dev;
    found.ino = folder_st.st_ino;
    // Nothing matches: in a folder with entries, as on the desktop; an empty
    // folder, which on the device has no . and .. entries either, ends the
    // search at once.
    bool passed = false;
    if (const Status s = next_match(device, found, *entry, &passed)) {
        if (s != ERROR_NO_MORE_FILES) return s;
        return passed ? ERROR_FILE_NOT_FOUND : ERROR_NO_MORE_FILES;
    }
    search = device.next_search++;
    device.searches.emplace(search, std::move(found));
    return ERROR_SUCCESS;
}

Status find_next(Device& device, std::uintptr_t search, WIN32_FIND_DATAW* entry)
{
    const auto it = device.searches.find(search);
    if (it == device.searches.end()) return ERROR_INVALID_HANDLE;
    if (entry == nullptr) return ERROR_INVALID_PARAMETER;
    return next_match(device, it->second, *entry);
}

Status find_close(Device& device, std::uintptr_t search)
{
    return device.searches.erase(search) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // namespace cehost
