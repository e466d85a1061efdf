// The emulated device's state, shared by the operations behind the platform
// surface.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ceplatform.h"
#include "fd.h"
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
    std::vector<std::u16string> folder;  // the names that lead to the folder searched
    std::u16string pattern;              // the name pattern, wildcards included
};

// The entry that a search request listed last, with what it found out about
// it, for the request right after it: a run hands each entry it lists
// straight to a deletion, which then needs not examine it again.
struct Listed {
    std::vector<std::u16string> folder;
    std::string name;  // host name
    struct stat st {};
    std::uint64_t request = 0;  // the number of the request that listed it; 0: none
};

// Requests made to fail, and the request after which the power goes.
struct Faults {
    std::set<std::uint64_t> fail;  // 1-based request numbers
    bool fail_all = false;
    std::uint64_t power_loss_after = 0;  // 0: never
};

// The folder that the last request opened, by the names that lead to it.
// Every request that adds, removes or renames a folder empties it; no other
// request can change what those names resolve to.
struct FolderCache {
    std::vector<std::u16string> names;
    std::shared_ptr<const UniqueFd> fd;
};

struct Device {
    UniqueFd root;
    Registry registry;
    Trace trace;
    Program program;
    std::map<std::uintptr_t, Search> searches;
    std::uintptr_t next_search = 1;
    std::map<std::uintptr_t, std::u16string> keys;  // open key handle -> key's folded path
    std::uintptr_t next_key = 1;
    mutable FolderCache folder_cache;
    Listed listed;
    Faults faults;
    std::uint64_t requests = 0;  // made so far
};

// The device of the open session; null when there is none.
Device* current_device();

}  // namespace cehost
