// The processor models cerun offers (CERUN_CPU): the one list that cerun's
// setting and its meaning, the rehearsal, the tests and the README's table
// (through the setting's meaning) are all taken from. The first is the
// default.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace cerun {

enum class Cpu { ti925t, pxa255, pxa270 };

// The instruction set a model runs: ARMv4T, or ARMv5TE (fidelity.h).
enum class Architecture { armv4t, armv5te };

struct CpuModel {
    Cpu cpu;
    std::string_view name;  // as CERUN_CPU names it
    Architecture architecture;
    // What it is, in the setting's meaning; models in a row that share it
    // are told together: "pxa255 or pxa270 (XScale, ARMv5TE)".
    std::string_view kind;
};

inline constexpr CpuModel kCpuModels[] = {
    {Cpu::ti925t, "ti925t", Architecture::armv4t, "an ARMv4T core"},
    {Cpu::pxa255, "pxa255", Architecture::armv5te, "XScale, ARMv5TE"},
    {Cpu::pxa270, "pxa270", Architecture::armv5te, "XScale, ARMv5TE"},
};

// The models' names, in the list's order.
std::span<const std::string_view> model_names();
// The model of that name; nullopt for a name that is none.
std::optional<Cpu> cpu_named(std::string_view name);
const CpuModel& model_of(Cpu cpu);

}  // namespace cerun
