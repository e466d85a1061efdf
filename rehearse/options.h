// The rehearsal's command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "rehearsal.h"

namespace rehearse {

// Which power cuts to make: by the rule (every request up to the bound, past
// it the sample, power_cuts.h), every request, or the requests listed.
struct CutChoice {
    enum class Kind { rule, all, listed } kind = Kind::rule;
    std::set<std::uint64_t> listed;
};

struct Options {
    Plan plan;
    fs::path keep;   // absolute; empty: the device is not kept
    fs::path fleet;  // absolute; empty: one device
    bool json = false;
    bool power_cuts = false;
    CutChoice cuts;
    std::optional<std::string> expect;  // --fleet: the class every device must end in
    bool help = false;
    bool version = false;
    size_t jobs = 0;  // 0: one a core
};

// Reads the arguments after the program's name, for a rehearsal that starts
// the programs built; every path is made absolute from the current folder.
// Throws Refusal as one line.
Options read_options(std::span<char* const> arguments, const Programs& built);

// The usage that --help prints, its options from the table of options.
std::string usage();
extern const char* const kVersion;

}  // namespace rehearse
