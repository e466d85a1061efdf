// The emulated device's state, shared by the operations behind the platform
// surface.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cehost.h"
#include "ceplatform.h"
#include "change_watch.h"
#include "fd.h"
#include "folder_index.h"
#include "registry.h"
#include "trace.h"

namespace cehost {

// A platform result code: ERROR_SUCCESS or the last-error code of a failure.
using Status = DWORD;

// The running program as the device sees it.
struct Program {
    bool known = false;  // its host file could be examined
    dev_t dev = 0;       // identity of that file, which is in use
    ino_t ino = 0;
    bool inside = false;         // the file lies inside the device folder
    std::u16string device_path;  // its device path when inside
};

// One open folder search.
struct Search {
    UniqueDir stream;
    std::u16string pattern;  // the name pattern, wildcards included
    dev_t dev = 0;           // the identity of the folder it reads
    ino_t ino = 0;
};

// The entry that a search request listed last, with what it found out about
// it, for the request right after it: a run hands each entry it lists
// straight to a deletion, which then needs not examine it again. It vouches
// only for an entry of the folder that the deletion's names lead to now, by
// identity (paths.cpp), so a search in a folder that has been moved away
// since vouches for nothing; and only while the change watch has stood over
// that folder since the search read the entry and told no change of any of
// its entries (ChangeWatch::entry_news), so that nothing it found (kind,
// identity, permissions) can have changed unseen. Where the folder is
// checked by names, not watched, the deletion examines the entry afresh.
struct Listed {
    dev_t dev = 0;  // the identity of the folder the search read
    ino_t ino = 0;
    std::string name;  // host name
    struct stat st {};
    std::uint64_t request = 0;  // the number of the request that listed it; 0: none
    std::uint64_t news = 0;     // the change watch's entry_news() when it was read
};

// The first of the emulation's two shortcuts, the folder cache (the other is
// the listed entry, above): the folder that the last
// request opened stays open, with the host names that its device names led
// to and the identity (device and inode) of the folder at each step, so
// that the next request naming that folder needs no case-insensitive search
// and no opening. Another process may move, remove or replace any of those
// folders meanwhile, so each use first checks that the names, spelt from
// the root and following no link, still lead to those very folders (and
// that no entry of the exact spelling has appeared where a case-insensitive
// match was taken); otherwise the cache is given up and the names resolved
// afresh (paths.cpp). Where the host's kernel can watch those folders, the
// check is its word that nothing on the way has changed since they were
// checked by names (change_watch.h). Every request that adds, removes or
// renames a folder empties it.
struct FolderCache {
    std::vector<std::u16string> names;
    std::vector<std::string> paths;       // from the root to each step, by host names
    std::vector<struct stat> identities;  // the folder at each step
    std::vector<std::string> spellings;   // the exact spellings that must stay absent
    std::shared_ptr<const UniqueFd> fd;
    bool watched = false;  // checked by the device's change watch, not by names
};

// What a request has found by reading folders through, for the rest of
// the same request: each folder is read through at most once a request for
// every name the request's paths hold, however they are spelt (a move names
// two entries, maybe of one folder).
struct FolderScan {
    std::uint64_t request = 0;  // the request it belongs to
    // The names of the request's paths, held here: a path the request
    // parsed may be gone before a later lookup of the same request.
    std::vector<std::u16string> wanted;
    struct Folder {
        dev_t dev = 0;
        ino_t ino = 0;
        std::vector<std::optional<std::string>> found;  // by wanted name: the smallest host name matching
    };
    std::vector<Folder> folders;  // the folders read through
};

struct Device {
    UniqueFd root;
    dev_t root_dev = 0;  // the device folder's file system
    Registry registry;
    Trace trace;
    TraceFormat trace_format = TraceFormat::text;
    Program program;
    // At most kMaxOpenHandles searches and as many keys open at once; a
    // further open answers ERROR_NOT_ENOUGH_MEMORY. An assumption: the
    // platform documents no handle limit, its kernel takes handles from its
    // own memory, so running out of memory is what the device answers; 512
    // searches (each an open folder) stay well below the host's open files.
    static constexpr std::size_t kMaxOpenHandles = 512;
    std::map<std::uintptr_t, Search> searches;
    std::uintptr_t next_search = 1;
    std::map<std::uintptr_t, const RegKey*> keys;  // open key handle -> its key
    std::uintptr_t next_key = 1;
    mutable FolderCache folder_cache;
    mutable ChangeWatch change_watch;  // the folder cache's, when it can watch
    mutable FolderScan folder_scan;
    mutable FolderIndex folder_index;  // each folder's names folded, where the kernel tells their changes
    Listed listed;
    Faults faults;
    std::uint64_t requests = 0;  // made so far
    bool shortcuts = true;       // off: every request resolves every name afresh
};

// What every request that adds, removes or renames an entry calls after
// doing so. A change of folders (creating or removing one, any move)
// empties the folder cache and forgets the listed entry:
void folders_changed(Device& device);
// a deletion of a file forgets the listed entry only, and where the file
// lay in the watched kept folder, parent, the watch takes the removal of
// host_name's notes as the run's own.
void file_removed(Device& device, int parent, const std::string& host_name);

// The device of the open session; null when there is none.
Device* current_device();

}  // namespace cehost
