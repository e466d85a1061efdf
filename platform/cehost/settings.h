// The settings of the host build and of cerun, from the environment, by one
// table a layer: the emulation's CEDEVICE_* rows here, which both programs
// read, and cerun's CERUN_* rows in cerun (platform/cerun/runner_settings.h).
// A row is a setting's name, its parser into the layer's typed settings and
// what it means, which the usage prints and the README's settings table
// holds. Both programs know every row, so that each refuses any other name
// that looks like one of them (kLikeness) and its usage names them all.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cehost.h"

namespace cehost {

template <class Target>
struct Setting {
    std::string_view name;
    // Reads a value that is set and not empty into target; throws
    // SetupError as one line naming the setting and echoing the value.
    void (*parse)(std::string_view value, Target& target);
    // What the setting means, in plain text: the usage prints it and the
    // README's settings table holds it word for word.
    std::string_view description;
};

// A setting as the checks of names and the usage know it.
struct SettingText {
    std::string_view name;
    std::string_view description;
};

template <class Target>
std::vector<SettingText> texts_of(std::span<const Setting<Target>> table)
{
    std::vector<SettingText> out;
    for (const Setting<Target>& setting : table) out.push_back({setting.name, setting.description});
    return out;
}

// Every setting that the programs know: the emulation's, which both read,
// then cerun's own.
struct KnownSettings {
    std::vector<SettingText> device;
    std::vector<SettingText> runner;

    std::vector<SettingText> all() const;
};

// The emulation's own rows, CEDEVICE_*.
std::span<const Setting<DeviceConfig>> device_settings();

// Refuses the first name of the environment that looks like a setting and is
// none of those known, naming the nearest that is, so that a misspelt fault
// plan never runs as a clean run.
void refuse_unknown_names(const KnownSettings& known);

// Reads the table's settings from the environment into target: a setting
// that is unset or empty keeps its default.
template <class Target>
void read_settings(std::span<const Setting<Target>> table, Target& target)
{
    for (const Setting<Target>& setting : table) {
        const char* value = std::getenv(std::string(setting.name).c_str());
        if (value && *value) setting.parse(value, target);
    }
}

// The device that the environment names, after refuse_unknown_names(); the
// program is this process.
DeviceConfig config_from_environment(const KnownSettings& known);

// How many edits (insertions, deletions, substitutions of one character)
// a name of the environment may lie from a setting's, both folded (ASCII
// letters in one case, every other ASCII character but digits left out),
// and still be refused as a misspelling of it. A name that folds to a
// setting's, or starts with CEDEVICE or CERUN folded, is refused too; an
// exact setting name never is.
constexpr size_t kLikeness = 2;

// Whether a name of the environment, if it is not a setting, is refused as
// one misspelt: folded, it starts with CEDEVICE or CERUN, or lies within
// kLikeness edits of a known setting's folded name. A length that differs by
// more than kLikeness tells at once, so a name costs at most its length
// times the longest setting's.
bool looks_like_a_setting(std::string_view name, std::span<const SettingText> known);

// The known name nearest to name by edit distance, both folded as above;
// among equals, the one that shares the longest start with it, then the
// first in the order given.
std::string_view nearest_setting(std::string_view name, std::span<const SettingText> known);

// The one number parser of every setting: decimal digits, from 1 to the
// largest 64-bit number. Throws SetupError naming the setting and what the
// number counts ("a request number").
std::uint64_t parse_number(std::string_view setting, std::string_view text, std::string_view counts);
// A comma-separated list of request numbers ("3,7"), each by parse_number().
std::set<std::uint64_t> request_numbers(std::string_view setting, std::string_view list);
// Words as a list in a sentence: "a", "a or b", "a, b or c".
std::string listed(std::span<const std::string_view> words);
// The word of words that value is; throws SetupError naming the setting and
// listing the words ("is not on or off").
std::string_view one_of(std::string_view setting, std::string_view value,
                        std::span<const std::string_view> words);

}  // namespace cehost
