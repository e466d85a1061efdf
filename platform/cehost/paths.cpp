#include "paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host_calls.h"
#include "mounts.h"
#include "text.h"
#include "work.h"

namespace cehost {

Status parse_path(const char16_t* text, DevicePath& out, bool wildcards)
{
    out = {};
    if (text == nullptr) return ERROR_INVALID_PARAMETER;
    const auto view = bounded_text(text, kLongestRequestText);
    if (!view) return ERROR_FILENAME_EXCED_RANGE;
    const std::u16string_view path = *view;
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    if (path.size() > kMaxPathLength) return ERROR_FILENAME_EXCED_RANGE;
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return ERROR_BAD_PATHNAME;
    if (!to_utf8(path)) return ERROR_INVALID_NAME;

    size_t start = 0;
    while (start < path.size()) {
        if (is_separator(path[start])) {
            ++start;
            continue;
        }
        size_t end = start;
        while (end < path.size() && !is_separator(path[end])) ++end;
        out.components.emplace_back(path.substr(start, end - start));
        start = end;
    }
    out.trailing_separator = is_separator(path.back()) && !out.components.empty();

    for (size_t i = 0; i < out.components.size(); ++i) {
        const auto& name = out.components[i];
        if (name.size() > kMaxNameLength) return ERROR_FILENAME_EXCED_RANGE;
        const bool last = i + 1 == out.components.size();
        for (char16_t c : name) {
            if (is_invalid_name_char(c)) return ERROR_INVALID_NAME;
            if ((c == u'*' || c == u'?') && !(wildcards && last)) return ERROR_INVALID_NAME;
        }
    }
    return ERROR_SUCCESS;
}

namespace {

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the folder that the cache holds open is still the one that its
// names lead to from the root: each step's host name, spelt from the root
// and not followed when it is a link, is the folder held for that step (so
// no link and no folder moved in or out lies on the way); and, where a host
// name is a case-insensitive match for the device name, no entry of the
// device name's exact spelling is there, which a fresh resolution would
// take instead.
bool still_leads(const Device& device, const FolderCache& cache)
{
    struct stat st;
    for (size_t i = 0; i < cache.paths.size(); ++i)
        if (host::fstatat(device.root.get(), cache.paths[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_file(st, cache.identities[i]))
            return false;
    for (const auto& spelt : cache.spellings)
        if (host::fstatat(device.root.get(), spelt.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            return false;
    return true;
}

// Opens the folder that each of names leads to in turn, from the root: the
// descriptor, host name and identity of each step.
Status open_steps(const Device& device, std::span<const std::u16string> names,
                  std::vector<UniqueFd>& opened_steps, std::vector<std::string>& host_names,
                  std::vector<struct stat>& identities)
{
    int at = device.root.get();
    for (const auto& name : names) {
        struct stat st;
        auto host = lookup(device, at, name, st);
        if (!host || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
        // A mount that a daemon or a network serves is not entered, as a
        // link is not: a request there could wait for good.
        if (served_mount(at, host->c_str(), identities.empty() ? device.root_dev : identities.back().st_dev,
                         st))
            return ERROR_PATH_NOT_FOUND;
        UniqueFd next(host::openat(at, host->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? ERROR_PATH_NOT_FOUND
                                                                         : from_errno(errno);
        // The folder opened is the one examined, or it is not taken.
        struct stat opened;
        if (host::fstat(next.get(), &opened) != 0 || !same_file(opened, st)) return ERROR_PATH_NOT_FOUND;
        at = next.get();
        opened_steps.push_back(std::move(next));
        host_names.push_back(std::move(*host));
        identities.push_back(opened);
    }
    return ERROR_SUCCESS;
}

// Keeps the steps that names led to as the folder cache, shared the last,
// and watches them where the host can.
void keep_in_cache(const Device& device, std::span<const std::u16string> names,
                   const std::vector<std::string>& host_names, std::vector<struct stat> identities,
                   const std::vector<UniqueFd>& opened_steps, const std::shared_ptr<const UniqueFd>& shared)
{
    FolderCache& cache = device.folder_cache;
    cache.names.assign(names.begin(), names.end());
    cache.paths.clear();
    cache.spellings.clear();
    std::string path;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string above = path + (i == 0 ? "" : "/");
        path = above + host_names[i];
        cache.paths.push_back(path);
        if (const auto exact = to_utf8(names[i]); *exact != host_names[i])
            cache.spellings.push_back(above + *exact);
    }
    cache.identities = std::move(identities);
    cache.fd = shared;
    // Watched from now on, the path is checked by names once more: a
    // change made before the watches stood is seen by that check, and
    // one made after it is told by the watch.
    std::vector<int> steps = {device.root.get()};
    for (const auto& step : opened_steps) steps.push_back(step.get());
    steps.push_back(shared->get());
    cache.watched = device.change_watch.arm(steps, names);
    if (cache.watched && !still_leads(device, cache)) {
        cache = {};
        device.change_watch.disarm();
    }
}

}  // namespace

Status open_folder(const Device& device, std::span<const std::u16string> names, FolderFd& out)
{
    if (names.empty()) {
        out = FolderFd(device.root.get());
        return ERROR_SUCCESS;
    }
    FolderCache& cache = device.folder_cache;
    if (device.shortcuts && cache.fd &&
        std::equal(names.begin(), names.end(), cache.names.begin(), cache.names.end())) {
        if (cache.watched ? device.change_watch.quiet() : still_leads(device, cache)) {
            out = FolderFd(cache.fd);
            return ERROR_SUCCESS;
        }
        cache = {};
    }
    std::vector<UniqueFd> opened_steps;
    std::vector<std::string> host_names;
    std::vector<struct stat> identities;
    if (const Status s = open_steps(device, names, opened_steps, host_names, identities)) return s;
    auto shared = std::make_shared<const UniqueFd>(std::move(opened_steps.back()));
    opened_steps.pop_back();
    if (device.shortcuts)
        keep_in_cache(device, names, host_names, std::move(identities), opened_steps, shared);
    out = FolderFd(std::move(shared));
    return ERROR_SUCCESS;
}

Status locate(const Device& device, const DevicePath& path, Located& out)
{
    const std::span<const std::u16string> names(path.components);
    want_names(device, path);
    if (const Status s = open_folder(device, names.first(names.size() - 1), out.parent)) return s;
    const auto& name = names.back();
    const Listed& listed = device.listed;
    const FolderCache& cache = device.folder_cache;
    if (device.shortcuts && listed.request != 0 && listed.request + 1 == device.requests &&
        names.size() > 1 && cache.fd && cache.fd->get() == out.parent.get() && cache.watched &&
        device.change_watch.entry_news() == listed.news && cache.identities.back().st_dev == listed.dev &&
        cache.identities.back().st_ino == listed.ino) {
        if (const auto exact = to_utf8(name); exact && *exact == listed.name) {
            out.host_name = *exact;
            out.st = listed.st;
            out.exists = true;
            return ERROR_SUCCESS;
        }
    }
    if (auto host = lookup(device, out.parent.get(), name, out.st)) {
        out.host_name = std::move(*host);
        out.exists = true;
    } else {
        out.host_name = *to_utf8(name);
        out.exists = false;
    }
    return ERROR_SUCCESS;
}

void folders_changed(Device& device)
{
    device.listed.request = 0;
    device.folder_cache = {};
    device.change_watch.disarm();
}

void file_removed(Device& device, int parent, const std::string& host_name)
{
    device.listed.request = 0;
    const FolderCache& cache = device.folder_cache;
    if (cache.watched && cache.fd && cache.fd->get() == parent) device.change_watch.expect_removal(host_name);
}

Status from_errno(int error)
{
    switch (error) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
        case ELOOP: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return ERROR_ACCESS_DENIED;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case EBUSY:
        case ETXTBSY: return ERROR_SHARING_VIOLATION;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case EIO: return ERROR_WRITE_FAULT;
        default: return ERROR_GEN_FAILURE;
    }
}

}  // namespace cehost
