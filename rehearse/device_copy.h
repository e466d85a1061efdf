// A device folder copied as the emulation reads it: every name byte for byte
// (so case and names no device can hold carry over), permission bits and
// times, symbolic links as links, named pipes as named pipes; and what stops
// a copy, told in one line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tree_copy.h"

namespace rehearse {

namespace fs = std::filesystem;

// How a copy's ends are named in its refusals.
struct CopyNames {
    fs::path from;                     // the host folder copied
    std::string to;                    // where the copy goes, in words
    std::string room;                  // what to do when to is full
    std::vector<std::string> entered;  // for each of the rules' never_enter, the line when it is met
};

// Copies the open folder from into the open folder to (see copy_tree()).
// An attempt that sees an entry change is made again, up to three in all,
// when to was empty; what stops the copy is a Refusal, its line from names,
// entries named as device paths.
void copy_device(int from, int to, const CopyRules& rules, const CopyNames& names);

// Makes folder and everything below it writable and removes it; no error escapes.
void remove_scratch(const fs::path& folder);

}  // namespace rehearse
