// Every setting of the host build and of cerun, in one table: its name in the
// environment, its parser into a typed value and what it means, which is what
// the usage prints and the README's settings table holds. The host build
// reads the CEDEVICE_* rows, cerun all of them; both refuse any other name
// that looks like one of them (kLikeness).
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "cehost.h"

namespace cehost {

// cerun's own settings, as the table reads them.
struct RunnerSettings {
    std::string cpu = "ti925t";
    std::uint64_t instructions = 1'000'000'000;       // without a platform call
    std::uint64_t run_instructions = 10'000'000'000;  // over the whole run, calls included
    bool check_alignment = true;
};

struct Settings {
    DeviceConfig device;
    RunnerSettings runner;
};

struct Setting {
    std::string_view name;
    // Reads a value that is set and not empty into settings; throws
    // SetupError as one line naming the setting and echoing the value.
    void (*parse)(std::string_view value, Settings& settings);
    // What the setting means, in plain text: the usage prints it and the
    // README's settings table holds it word for word.
    std::string_view description;
};

std::span<const Setting> setting_table();
// Whether only cerun reads the setting (a CERUN_* row).
bool runner_only(const Setting& setting);

// The settings that the environment gives: the CEDEVICE_* rows, and the
// CERUN_* rows too for cerun. A setting that is unset or empty keeps its
// default. A name that is not a setting but looks like one (kLikeness) is
// refused first, naming the nearest name the table holds.
Settings settings_from_environment(bool runner);

// How many edits (insertions, deletions, substitutions of one character)
// a name of the environment may lie from a setting's, both folded (ASCII
// letters in one case, every other ASCII character but digits left out),
// and still be refused as a misspelling of it. A name that folds to a
// setting's, or starts with CEDEVICE or CERUN folded, is refused too; an
// exact setting name never is.
constexpr size_t kLikeness = 2;

// Whether a name of the environment, if it is not a setting, is refused as
// one misspelt: folded, it starts with CEDEVICE or CERUN, or lies within
// kLikeness edits of a setting's folded name. A length that differs by more
// than kLikeness tells at once, so a name costs at most its length times
// the longest setting's.
bool looks_like_a_setting(std::string_view name);

// The table's name nearest to name by edit distance, both folded as above;
// among equals, the one that shares the longest start with it, then the
// first in the table's order.
std::string_view nearest_setting(std::string_view name);

// The one number parser of every setting: decimal digits, from 1 to the
// largest 64-bit number. Throws SetupError naming the setting and what the
// number counts ("a request number").
std::uint64_t parse_number(std::string_view setting, std::string_view text, std::string_view counts);
// A comma-separated list of request numbers ("3,7"), each by parse_number().
std::set<std::uint64_t> request_numbers(std::string_view setting, std::string_view list);

}  // namespace cehost
