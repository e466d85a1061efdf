// cerun's own settings, CERUN_*: its table of rows (cehost's settings.h),
// read into the options of a process. The host build knows them too, so
// that it refuses one misspelt and its usage names them.
#pragma once

#include <cstdint>
#include <span>

#include "cpu_models.h"
#include "settings.h"

namespace cerun {

// How a process runs, as the settings give it.
struct Options {
    Cpu cpu = kCpuModels[0].cpu;
    std::uint64_t instruction_budget = 1'000'000'000;  // between two platform calls
    std::uint64_t run_instructions = 10'000'000'000;   // over the whole run, calls included
    bool check_alignment = true;
};

std::span<const cehost::Setting<Options>> runner_settings();

// Every setting that the host build and cerun know: the emulation's, then
// cerun's.
const cehost::KnownSettings& known_settings();

// cerun's options that the environment gives (the emulation's settings are
// read by cehost::config_from_environment).
Options options_from_environment();

}  // namespace cerun
