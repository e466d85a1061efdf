// What a fleet folder holds, by one rule (docs/rehearsal-json.md, "Which
// entries are devices"): every folder NAME whose name does not end in .reg
// is a device, with NAME.reg beside it as its registry; every other entry
// is a notice of its own, never a device.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace rehearse {

namespace fs = std::filesystem;

// Why a device is not rehearsed, or why an entry is no device: a code that
// a pipeline tells apart, and a line for a reader.
struct Reason {
    std::string code;
    std::string text;
};

struct Member {
    std::string name;  // the folder's name, host bytes as they are
    fs::path folder;
    fs::path registry;              // empty: none
    std::optional<Reason> refusal;  // set: listed, and refused before any copy
};

struct FleetFolder {
    std::vector<Member> devices;   // sorted by name
    std::vector<Member> warnings;  // entries that are no device, each with its reason as refusal
};

// Reads folder; throws Refusal when it cannot be read or holds no device.
FleetFolder read_fleet(const fs::path& folder);

}  // namespace rehearse
