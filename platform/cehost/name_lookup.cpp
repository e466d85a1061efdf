// Finding a device name among a host folder's entries (name_lookup.h), by
// reading the folder through at most once a request.
#include "name_lookup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "file_kind.h"
#include "host_calls.h"
#include "paths.h"
#include "text.h"
#include "work.h"

namespace cehost {

namespace {

// Whether a host name of these bytes can be a name of units UTF-16 units:
// UTF-8 takes 1 to 3 bytes a unit, and exactly one for ASCII.
bool may_be_as_long(std::string_view host, size_t units)
{
    if (host.size() < units || host.size() > 3 * units) return false;
    return host.size() == units || std::any_of(host.begin(), host.end(),
                                               [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

std::vector<std::optional<std::string>> case_matches(int folder, const std::vector<std::u16string>& wanted)
{
    std::vector<std::optional<std::string>> found(wanted.size());
    UniqueFd own(host::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own) return found;
    UniqueDir stream(host::fdopendir(own.get()));
    if (!stream) return found;
    own.release();
    while (const dirent* entry = host::readdir(stream.get())) {
        read_entry();
        const std::string_view host(entry->d_name);
        if (host == "." || host == "..") continue;
        std::optional<std::u16string> device_name;
        for (size_t i = 0; i < wanted.size(); ++i) {
            if (!may_be_as_long(host, wanted[i].size())) continue;
            if (!device_name) {
                device_name = to_utf16(host);
                if (!device_name || !is_device_name(*device_name)) break;
            }
            auto& best = found[i];
            if (equal_folded(*device_name, wanted[i]) && (!best || host < *best)) best = std::string(host);
        }
    }
    return found;
}

namespace {

// The memo of this request, emptied when a new request starts.
FolderScan& memo_of(const Device& device)
{
    FolderScan& memo = device.folder_scan;
    if (memo.request != device.requests) {
        memo.request = device.requests;
        memo.wanted.clear();
        memo.folders.clear();
    }
    return memo;
}

}  // namespace

void want_names(const Device& device, const DevicePath& path)
{
    FolderScan& memo = memo_of(device);
    for (const auto& name : path.components)
        if (std::none_of(memo.wanted.begin(), memo.wanted.end(),
                         [&](std::u16string_view w) { return equal_folded(w, name); }))
            memo.wanted.push_back(name);
}

std::optional<std::string> lookup(const Device& device, int folder, std::u16string_view name, struct stat& st)
{
    if (name == u"." || name == u"..") return std::nullopt;
    auto exact = to_utf8(name);
    if (!exact) return std::nullopt;
    if (stat_entry(folder, exact->c_str(), st) == 0) return exact;

    // No entry of that exact name, whatever the host answered for it (a
    // spelling longer than the host's 255 bytes fails as too long, yet one
    // in another case may be shorter in UTF-8): look for one that differs
    // only in case, in what this request has read of the folder already.
    struct stat folder_st;
    if (host::fstat(folder, &folder_st) != 0) return std::nullopt;
    // A folder the kernel tells each change of names of is indexed once
    // (folder_index.h), in both modes: the index is the folder's names as
    // they are, not something a request kept.
    if (const auto answer = device.folder_index.find(folder, folder_st, name); answer.indexed) {
        if (answer.found && stat_entry(folder, answer.found->c_str(), st) == 0) return answer.found;
        return std::nullopt;
    }
    // Elsewhere, each request reads the folder through once for all its names.
    FolderScan& memo = memo_of(device);
    auto wanted = std::find_if(memo.wanted.begin(), memo.wanted.end(),
                               [&](std::u16string_view w) { return equal_folded(w, name); });
    if (wanted == memo.wanted.end()) wanted = memo.wanted.insert(memo.wanted.end(), std::u16string(name));
    const size_t index = static_cast<size_t>(wanted - memo.wanted.begin());
    auto record = std::find_if(memo.folders.begin(), memo.folders.end(), [&](const FolderScan::Folder& f) {
        return f.dev == folder_st.st_dev && f.ino == folder_st.st_ino;
    });
    if (record == memo.folders.end())
        record = memo.folders.insert(memo.folders.end(), {folder_st.st_dev, folder_st.st_ino, {}});
    // A name wanted only after the folder was read is looked for in a
    // reading of its own; a request's paths are wanted before any is read.
    if (index >= record->found.size()) record->found = case_matches(folder, memo.wanted);
    const auto& best = record->found[index];
    if (best && stat_entry(folder, best->c_str(), st) == 0) return best;
    return std::nullopt;
}

}  // namespace cehost
