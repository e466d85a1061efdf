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

template <size_t N>
std::string_view one_of(std::string_view setting, std::string_view value, const std::string_view (&words)[N])
{
    for (const auto word : words)
        if (value == word) return word;
    std::string list;
    for (size_t i = 0; i < N; ++i)
        list += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::string(words[i]);
    throw SetupError(std::string(setting) + ": " + shown(value) + " is not " + list);
}

constexpr std::string_view kOnOff[] = {"on", "off"};
constexpr std::string_view kCheckOff[] = {"check", "off"};
constexpr std::string_view kTraceFormats[] = {"text", "json"};
constexpr std::string_view kCpus[] = {"ti925t", "pxa255", "pxa270"};

constexpr Setting kSettings[] = {
    {"CEDEVICE_ROOT", [](std::string_view v, Settings& s) { s.device.root = v; },
     "the host folder that is the device's root folder. Required; there is no default."},
    {"CEDEVICE_REGISTRY", [](std::string_view v, Settings& s) { s.device.registry_file = v; },
     "the device's registry as a .reg file. Optional: without it the registry is empty."},
    {"CEDEVICE_TRACE", [](std::string_view v, Settings& s) { s.device.trace_file = v; },
     "a new file (on a local file system, as the device must be), a named pipe with a reader or a terminal, "
     "or - for standard error, that receives one "
     "line "
     "per platform request. Optional."},
    {"CEDEVICE_TRACE_FORMAT",
     [](std::string_view v, Settings& s) {
         s.device.trace_format = one_of("CEDEVICE_TRACE_FORMAT", v, kTraceFormats) == "json"
                                     ? TraceFormat::json
                                     : TraceFormat::text;
     },
     "text (the default) or json: the trace's form, its text lines or its machine form, one JSON object a "
     "line with the same request's operation, arguments, results, status and injection, texts exact "
     "(docs/emulation.md)."},
    {"CEDEVICE_FAIL",
     [](std::string_view v, Settings& s) {
         if (v == "all")
             s.device.faults.fail_all = true;
         else
             s.device.faults.fail = request_numbers("CEDEVICE_FAIL", v);
     },
     "requests that fail, by their 1-based number in the trace: 3,7, or all. Each fails without effect, "
     "with the error such a request most plausibly meets: ERROR_ACCESS_DENIED for deletions, folder "
     "creation, attributes and registry reads, ERROR_SHARING_VIOLATION for moves and folder removal, "
     "ERROR_PATH_NOT_FOUND for a search's start, ERROR_READ_FAULT for its next entry, ERROR_INVALID_HANDLE "
     "for closing. The trace marks them [injected]; a number that the run never reaches is told in one "
     "line at its end."},
    {"CEDEVICE_POWER_LOSS",
     [](std::string_view v, Settings& s) {
         s.device.faults.power_loss_after = parse_number("CEDEVICE_POWER_LOSS", v, "a request number");
     },
     "the process ends at once after this request (killed, no clean-up, exit status 137), as a power cut "
     "would leave it; a number that the run never reaches is told in one line at its end."},
    {"CEDEVICE_SHORTCUTS",
     [](std::string_view v, Settings& s) {
         s.device.shortcuts = one_of("CEDEVICE_SHORTCUTS", v, kOnOff) == "on";
     },
     "on (the default) or off: without the emulation's two shortcuts (the folder kept open, a deletion "
     "using what the search found), every request resolves and examines afresh; the tests run both ways "
     "and hold them equal."},
    {"CERUN_CPU", [](std::string_view v, Settings& s) { s.runner.cpu = one_of("CERUN_CPU", v, kCpus); },
     "the processor model: ti925t (an ARMv4T core, the default), pxa255 or pxa270 (XScale, ARMv5TE)."},
    {"CERUN_INSTRUCTIONS",
     [](std::string_view v, Settings& s) {
         s.runner.instructions = parse_number("CERUN_INSTRUCTIONS", v, "a number of instructions");
     },
     "how many instructions a program may run without a platform call before it is ended as an endless "
     "loop; 1,000,000,000 unless set."},
    {"CERUN_RUN_INSTRUCTIONS",
     [](std::string_view v, Settings& s) {
         s.runner.run_instructions = parse_number("CERUN_RUN_INSTRUCTIONS", v, "a number of instructions");
     },
     "how many units of work the whole run may take, so that an endless loop of calls ends too: an "
     "instruction counts 1 (a load or store of several registers 1 more for each past the first), and "
     "a platform call, before it is made, 1,000, 16 for each byte of the texts it reads and the "
     "buffers it is handed, 200 for each name in its paths and 100 for each folder entry the host "
     "reads, and as much again for each unit of the pattern it is matched against; a call whose "
     "charge passes what is left is not made; 10,000,000,000 unless set, about 15 minutes at most."},
    {"CERUN_ALIGNMENT",
     [](std::string_view v, Settings& s) {
         s.runner.check_alignment = one_of("CERUN_ALIGNMENT", v, kCheckOff) == "check";
     },
     "check (the default): an unaligned load or store faults, as on the device; off skips the check, and "
     "an unaligned word load gives what ARMv4T and XScale give, the aligned word rotated right by 8 bits a "
     "byte of misalignment."},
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

const Setting* setting_named(std::string_view name)
{
    for (const Setting& setting : kSettings)
        if (setting.name == name) return &setting;
    return nullptr;
}

}  // namespace

bool looks_like_a_setting(std::string_view name)
{
    const std::u16string mine = folded(name);
    if (mine.starts_with(u"CEDEVICE") || mine.starts_with(u"CERUN")) return true;
    for (const Setting& setting : kSettings) {
        const std::u16string theirs = folded(setting.name);
        const size_t longer = std::max(mine.size(), theirs.size()),
                     shorter = std::min(mine.size(), theirs.size());
        if (longer - shorter <= kLikeness && edit_distance(mine, theirs) <= kLikeness) return true;
    }
    return false;
}

namespace {

// Refuses the first name of the environment that looks like a setting and
// is none, so that a misspelt fault plan never runs as a clean run.
void refuse_unknown_names()
{
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view pair = *entry;
        const std::string_view name = pair.substr(0, pair.find('='));
        if (setting_named(name) != nullptr || !looks_like_a_setting(name)) continue;
        throw SetupError(printable(name) + " is not a setting; the nearest is " +
                         std::string(nearest_setting(name)));
    }
}

}  // namespace

std::span<const Setting> setting_table()
{
    return kSettings;
}

bool runner_only(const Setting& setting)
{
    return setting.name.starts_with("CERUN_");
}

std::string_view nearest_setting(std::string_view name)
{
    const std::u16string mine = folded(name);
    const Setting* nearest = nullptr;
    size_t best = SIZE_MAX, best_prefix = 0;
    for (const Setting& setting : kSettings) {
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

Settings settings_from_environment(bool runner)
{
    refuse_unknown_names();
    Settings settings;
    for (const Setting& setting : kSettings) {
        if (!runner && !setting.name.starts_with("CEDEVICE_")) continue;
        const char* value = std::getenv(std::string(setting.name).c_str());
        if (value && *value) setting.parse(value, settings);
    }
    return settings;
}

DeviceConfig config_from_environment()
{
    return settings_from_environment(false).device;
}

}  // namespace cehost
