#include "folder_index.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "file_systems.h"
#include "host_calls.h"
#include "paths.h"
#include "text.h"
#include "work.h"

namespace cehost {

namespace {

constexpr std::uint32_t kNames =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

// The key of a host name: its device name folded, or none for a host name
// that is no device name.
std::optional<std::u16string> key_of(std::string_view host)
{
    auto name = to_utf16(host);
    if (!name || !is_device_name(*name)) return std::nullopt;
    for (auto& c : *name) c = fold_case(c);
    return name;
}

}  // namespace

bool FolderIndex::open()
{
    if (notes_) return true;
    if (unavailable_) return false;
    notes_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    unavailable_ = !notes_;
    buffer_.resize(65536);
    return !unavailable_;
}

void FolderIndex::add(Folder& folder, std::string_view host)
{
    if (auto key = key_of(host)) folder.names[std::move(*key)].emplace(host);
}

void FolderIndex::remove(Folder& folder, std::string_view host)
{
    const auto key = key_of(host);
    if (!key) return;
    const auto it = folder.names.find(*key);
    if (it == folder.names.end()) return;
    it->second.erase(std::string(host));
    if (it->second.empty()) folder.names.erase(it);
}

void FolderIndex::drop(std::size_t index)
{
    ::inotify_rm_watch(notes_.get(), folders_[index].watch);
    folders_.erase(folders_.begin() + static_cast<std::ptrdiff_t>(index));
}

void FolderIndex::drop_all()
{
    while (!folders_.empty()) drop(folders_.size() - 1);
}

void FolderIndex::catch_up()
{
    // Each note is applied in the order told: a name's last note decides
    // whether it is there, whatever a reading in between saw of it. A queue
    // that never empties (more notes than a million at one look) is taken as
    // lost, as an overflow is.
    for (std::size_t notes = 0; notes < 1'000'000;) {
        const ssize_t got = ::read(notes_.get(), buffer_.data(), buffer_.size());
        if (got <= 0) return;
        for (ssize_t at = 0; at < got; ++notes) {
            inotify_event event;
            std::memcpy(&event, buffer_.data() + at, sizeof event);
            const std::string_view name =
                event.len ? std::string_view(buffer_.data() + at + sizeof event) : std::string_view();
            at += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                drop_all();
                continue;
            }
            const int watch = event.wd;
            const auto it = std::find_if(folders_.begin(), folders_.end(),
                                         [&](const Folder& f) { return f.watch == watch; });
            if (it == folders_.end()) continue;
            if (event.mask & (IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                drop(static_cast<std::size_t>(it - folders_.begin()));
            } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
                add(*it, name);
            } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
                remove(*it, name);
            }
        }
    }
    drop_all();
}

FolderIndex::Folder* FolderIndex::build(int folder, const struct stat& st)
{
    if (!file_system_of(folder).changed_only_here) return nullptr;
    if (folders_.size() >= kMaxFolders)
        drop(static_cast<std::size_t>(
            std::min_element(folders_.begin(), folders_.end(),
                             [](const Folder& a, const Folder& b) { return a.used < b.used; }) -
            folders_.begin()));
    // Watched before it is read, so that each change from then on is told,
    // and applied after the reading by catch_up().
    const int watch =
        ::inotify_add_watch(notes_.get(), ("/proc/self/fd/" + std::to_string(folder)).c_str(), kNames);
    if (watch < 0) return nullptr;
    Folder made{st.st_dev, st.st_ino, watch, {}, 0};
    UniqueFd own(host::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueDir stream(own ? host::fdopendir(own.get()) : nullptr);
    if (!stream) {
        ::inotify_rm_watch(notes_.get(), watch);
        return nullptr;
    }
    own.release();
    try {
        while (const dirent* entry = host::readdir(stream.get())) {
            read_entry();
            const std::string_view host(entry->d_name);
            if (host != "." && host != "..") add(made, host);
        }
    } catch (...) {
        ::inotify_rm_watch(notes_.get(), watch);
        throw;
    }
    folders_.push_back(std::move(made));
    return &folders_.back();
}

FolderIndex::Answer FolderIndex::find(int folder, const struct stat& st, std::u16string_view name)
{
    if (!open()) return {};
    catch_up();
    auto it = std::find_if(folders_.begin(), folders_.end(),
                           [&](const Folder& f) { return f.dev == st.st_dev && f.ino == st.st_ino; });
    Folder* index = it == folders_.end() ? nullptr : &*it;
    if (!index) {
        index = build(folder, st);
        if (!index) return {};
        catch_up();
        // Dropped at once (removed, or its notes lost): not indexed now.
        it = std::find_if(folders_.begin(), folders_.end(),
                          [&](const Folder& f) { return f.dev == st.st_dev && f.ino == st.st_ino; });
        if (it == folders_.end()) return {};
        index = &*it;
    }
    index->used = ++uses_;
    std::u16string key(name);
    for (auto& c : key) c = fold_case(c);
    Answer answer{true, std::nullopt};
    if (const auto found = index->names.find(key); found != index->names.end() && !found->second.empty())
        answer.found = *found->second.begin();
    return answer;
}

}  // namespace cehost
