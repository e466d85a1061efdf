#include "settings.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "escaping.h"
#include "text.h"

namespace cehost {

namespace {

std::string shown(std::string_view value)
{
    return '"' + printable(value) + '"';
}

constexpr std::string_view kOnOff[] = {"on", "off"};
constexpr std::string_view kTraceFormats[] = {"text", "json"};

constexpr Setting<DeviceConfig> kSettings[] = {
    {"CEDEVICE_ROOT", [](std::string_view v, DeviceConfig& s) { s.root = v; },
     "the host folder that is the device's root folder. Required; there is no default."},
    {"CEDEVICE_REGISTRY", [](std::string_view v, DeviceConfig& s) { s.registry_file = v; },
     "the device's registry as a .reg file. Optional: without it the registry is empty."},
    {"CEDEVICE_TRACE", [](std::string_view v, DeviceConfig& s) { s.trace_file = v; },
     "a new file (on a local file system, as the device must be), a named pipe with a reader or a terminal, "
     "or - for standard error, that receives one "
     "line "
     "per platform request. Optional."},
    {"CEDEVICE_TRACE_FORMAT",
     [](std::string_view v, DeviceConfig& s) {
         s.trace_format = one_of("CEDEVICE_TRACE_FORMAT", v, kTraceFormats) == "json" ? TraceFormat::json
                                                                                      : TraceFormat::text;
     },
     "text (the default) or json: the trace's form, its text lines or its machine form, one JSON object a "
     "line with the same request's operation, arguments, results, status and injection, texts exact "
     "(docs/emulation.md)."},
    {"CEDEVICE_FAIL",
     [](std::string_view v, DeviceConfig& s) {
         if (v == "all")
             s.faults.fail_all = true;
         else
             s.faults.fail = request_numbers("CEDEVICE_FAIL", v);
     },
     "requests that fail, by their 1-based number in the trace: 3,7, or all. Each fails without effect, "
     "with the error such a request most plausibly meets: ERROR_ACCESS_DENIED for deletions, folder "
     "creation, attributes and registry reads, ERROR_SHARING_VIOLATION for moves and folder removal, "
     "ERROR_PATH_NOT_FOUND for a search's start, ERROR_READ_FAULT for its next entry, ERROR_INVALID_HANDLE "
     "for closing. The trace marks them [injected]; a number that the run never reaches is told in one "
     "line at its end."},
    {"CEDEVICE_POWER_LOSS",
     [](std::string_view v, DeviceConfig& s) {
         s.faults.power_loss_after = parse_number("CEDEVICE_POWER_LOSS", v, "a request number");
     },
     "the process ends at once after this request (killed, no clean-up, exit status 137), as a power cut "
     "would leave it; a number that the run never reaches is told in one line at its end."},
    {"CEDEVICE_SHORTCUTS",
     [](std::string_view v, DeviceConfig& s) {
         s.shortcuts = one_of("CEDEVICE_SHORTCUTS", v, kOnOff) == "on";
     },
     "on (the default) or off: without the emulation's two shortcuts (the folder kept open, a deletion "
     "using what the search found), every request resolves and examines afresh; the tests run both ways "
     "and hold them equal."},
};

// A name as likeness compares it: its UTF-16 units (a byte that is not part
// of well-formed UTF-8 counts as one of its own), ASCII letters in upper
// case, and every ASCII character that is neither a letter nor a digit left
// out, so that CE_DEVICE-FAIL, cedevicefail and CEDEVICE.FAIL are one name.
std::u16string folded(std::string_view name)
{
    std::u16string out;
    for (const char16_t c : from_host(name)) {
        if (c < 0x80 && !std::isalnum(static_cast<unsigned char>(c))) continue;
        out += static_cast<char16_t>(c >= u'a' && c <= u'z' ? c - 32 : c);
    }
    return out;
}

// Insertions, deletions and substitutions that turn a into b, by the usual
// table of prefixes, one row at a time: time |a|·|b|, memory |b|.
size_t edit_distance(std::u16string_view a, std::u16string_view b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

size_t common_prefix(std::u16string_view a, std::u16string_view b)
{
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

}  // namespace

bool looks_like_a_setting(std::string_view name, std::span<const SettingText> known)
{
    const std::u16string mine = folded(name);
    if (mine.starts_with(u"CEDEVICE") || mine.starts_with(u"CERUN")) return true;
    for (const SettingText& setting : known) {
        const std::u16string theirs = folded(setting.name);
        const size_t longer = std::max(mine.size(), theirs.size()),
                     shorter = std::min(mine.size(), theirs.size());
        if (longer - shorter <= kLikeness && edit_distance(mine, theirs) <= kLikeness) return true;
    }
    return false;
}

std::vector<SettingText> KnownSettings::all() const
{
    std::vector<SettingText> out = device;
    out.insert(out.end(), runner.begin(), runner.end());
    return out;
}

void refuse_unknown_names(const KnownSettings& known)
{
    const std::vector<SettingText> all = known.all();
    const auto is_known = [&](std::string_view name) {
        return std::any_of(all.begin(), all.end(), [&](const SettingText& s) { return s.name == name; });
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view pair = *entry;
        const std::string_view name = pair.substr(0, pair.find('='));
        if (is_known(name) || !looks_like_a_setting(name, all)) continue;
        throw SetupError(printable(name) + " is not a setting; the nearest is " +
                         std::string(nearest_setting(name, all)));
    }
}

std::span<const Setting<DeviceConfig>> device_settings()
{
    return kSettings;
}

std::string_view nearest_setting(std::string_view name, std::span<const SettingText> known)
{
    const std::u16string mine = folded(name);
    const SettingText* nearest = nullptr;
    size_t best = SIZE_MAX, best_prefix = 0;
    for (const SettingText& setting : known) {
        const std::u16string theirs = folded(setting.name);
        const size_t distance = edit_distance(mine, theirs), prefix = common_prefix(mine, theirs);
        if (distance < best || (distance == best && prefix > best_prefix))
            best = distance, best_prefix = prefix, nearest = &setting;
    }
    return nearest->name;
}

std::uint64_t parse_number(std::string_view setting, std::string_view text, std::string_view counts)
{
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || text.front() == '-' || text.front() == '+' || error != std::errc() ||
        end != text.data() + text.size() || n == 0)
        throw SetupError(std::string(setting) + ": " + shown(text) + " is not " + std::string(counts) +
                         " (decimal digits, from 1 to 18446744073709551615)");
    return n;
}

std::set<std::uint64_t> request_numbers(std::string_view setting, std::string_view list)
{
    std::set<std::uint64_t> numbers;
    while (true) {
        const size_t comma = list.find(',');
        numbers.insert(parse_number(setting, list.substr(0, comma), "a request number"));
        if (comma == std::string_view::npos) return numbers;
        list.remove_prefix(comma + 1);
    }
}

std::string_view one_of(std::string_view setting, std::string_view value,
                        std::span<const std::string_view> words)
{
    for (const auto word : words)
        if (value == word) return word;
    throw SetupError(std::string(setting) + ": " + shown(value) + " is not " + listed(words));
}

std::string listed(std::span<const std::string_view> words)
{
    std::string out;
    for (size_t i = 0; i < words.size(); ++i)
        out += std::string(i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + std::string(words[i]);
    return out;
}

DeviceConfig config_from_environment(const KnownSettings& known)
{
    refuse_unknown_names(known);
    DeviceConfig config;
    read_settings(device_settings(), config);
    return config;
}

}  // namespace cehost
