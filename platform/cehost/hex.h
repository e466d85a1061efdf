// The hexadecimal form of numbers for showing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cehost {

// The one hexadecimal form of every number shown: "0x", then upper-case
// digits, at least `digits` of them (the trace shows 0x1 and 0xF003F, cerun
// an address as all its 8).
std::string hex(unsigned long long value, int digits = 1);

// One UTF-16 unit from its four upper-case hexadecimal digits, the form in
// which the trace's texts carry a unit they escape; nullopt for any other.
std::optional<char16_t> hex_unit(std::string_view four);

}  // namespace cehost
