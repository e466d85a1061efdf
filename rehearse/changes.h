// What a run changed on a device, entry by entry, from the listings before
// and after it: an entry is known by its identity wherever it lies.
#pragma once

#include <string>
#include <vector>

#include "listing.h"

namespace rehearse {

enum class ChangeKind { deleted, created, moved, replaced };

struct Change {
    ChangeKind kind;
    std::string path;  // device path: what was deleted, created, replaced, or where a move went
    std::string from;  // moved, replaced by a move: where the entry came from; else empty
    bool folder = false;
    std::string exact_path, exact_from;  // the same paths with each name's host bytes as they are
};

const char* kind_name(ChangeKind kind);

// deleted: an entry gone, with nothing in its place; created: a new entry
// where none was; moved: an entry at another path where none was; replaced:
// a path that holds another entry than before, moved there (from) or new.
// An entry below a moved folder that moved with it is not listed again.
// Sorted by path.
std::vector<Change> changes(const std::vector<Entry>& before, const std::vector<Entry>& after);

// One line: "deleted   \A\b", "moved     \A\b -> \C\d", "replaced  \C\d <- \A\b".
std::string change_line(const Change& change);

}  // namespace rehearse
