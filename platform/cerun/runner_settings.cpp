#include "runner_settings.h"

#include <string>
#include <string_view>

namespace cerun {

namespace {

using cehost::one_of;
using cehost::parse_number;

constexpr std::string_view kCheckOff[] = {"check", "off"};

// CERUN_CPU's meaning, from the list: each run of models of one kind told
// together, the first model being the default.
const std::string& cpu_description()
{
    static const std::string text = [] {
        std::string out = "the processor model: ";
        for (std::size_t i = 0; i < std::size(kCpuModels);) {
            std::size_t end = i + 1;
            while (end < std::size(kCpuModels) && kCpuModels[end].kind == kCpuModels[i].kind) ++end;
            if (i > 0) out += ", ";
            out += cehost::listed(model_names().subspan(i, end - i));
            out += " (" + std::string(kCpuModels[i].kind) + (i == 0 ? ", the default" : "") + ")";
            i = end;
        }
        return out + ".";
    }();
    return text;
}

// The table, made on first use: CERUN_CPU's meaning is made from the list.
std::span<const cehost::Setting<Options>> table()
{
    static const cehost::Setting<Options> settings[] = {
        {"CERUN_CPU",
         [](std::string_view v, Options& o) { o.cpu = *cpu_named(one_of("CERUN_CPU", v, model_names())); },
         cpu_description()},
        {"CERUN_INSTRUCTIONS",
         [](std::string_view v, Options& o) {
             o.instruction_budget = parse_number("CERUN_INSTRUCTIONS", v, "a number of instructions");
         },
         "how many instructions a program may run without a platform call before it is ended as an endless "
         "loop; 1,000,000,000 unless set."},
        {"CERUN_RUN_INSTRUCTIONS",
         [](std::string_view v, Options& o) {
             o.run_instructions = parse_number("CERUN_RUN_INSTRUCTIONS", v, "a number of instructions");
         },
         "how many units of work the whole run may take, so that an endless loop of calls ends too: an "
         "instruction counts 1 (a load or store of several registers 1 more for each past the first), and "
         "a platform call, before it is made, 1,000, 16 for each byte of the texts it reads and the "
         "buffers it is handed, 200 for each name in its paths and 100 for each folder entry the host "
         "reads, and as much again for each unit of the pattern it is matched against; a call whose "
         "charge passes what is left is not made; 10,000,000,000 unless set, about 15 minutes at most."},
        {"CERUN_ALIGNMENT",
         [](std::string_view v, Options& o) {
             o.check_alignment = one_of("CERUN_ALIGNMENT", v, kCheckOff) == "check";
         },
         "check (the default): an unaligned load or store faults, as on the device; off skips the check, and "
         "an unaligned word load gives what ARMv4T and XScale give, the aligned word rotated right by 8 bits "
         "a "
         "byte of misalignment."},
    };
    return settings;
}

}  // namespace

std::span<const cehost::Setting<Options>> runner_settings()
{
    return table();
}

const cehost::KnownSettings& known_settings()
{
    static const cehost::KnownSettings known{cehost::texts_of(cehost::device_settings()),
                                             cehost::texts_of(runner_settings())};
    return known;
}

Options options_from_environment()
{
    Options options;
    cehost::read_settings(runner_settings(), options);
    return options;
}

}  // namespace cerun
