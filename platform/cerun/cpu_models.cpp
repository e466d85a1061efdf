#include "cpu_models.h"

#include <array>
#include <cstddef>
#include <iterator>

namespace cerun {

namespace {

// Each model's row lies at its own value, so that model_of() is an index.
constexpr bool rows_in_order()
{
    for (std::size_t i = 0; i < std::size(kCpuModels); ++i)
        if (static_cast<std::size_t>(kCpuModels[i].cpu) != i) return false;
    return true;
}
static_assert(rows_in_order(), "kCpuModels holds each Cpu at its own value");

constexpr auto kModelNames = [] {
    std::array<std::string_view, std::size(kCpuModels)> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kCpuModels[i].name;
    return names;
}();

}  // namespace

std::span<const std::string_view> model_names()
{
    return kModelNames;
}

std::optional<Cpu> cpu_named(std::string_view name)
{
    for (const CpuModel& model : kCpuModels)
        if (model.name == name) return model.cpu;
    return std::nullopt;
}

const CpuModel& model_of(Cpu cpu)
{
    return kCpuModels[static_cast<std::size_t>(cpu)];
}

}  // namespace cerun
