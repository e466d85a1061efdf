// The hexadecimal form of numbers for showing.
#pragma once

#include <string>

namespace cehost {

// The one hexadecimal form of every number shown: "0x", then upper-case
// digits, at least `digits` of them (the trace shows 0x1 and 0xF003F, cerun
// an address as all its 8).
std::string hex(unsigned long long value, int digits = 1);

}  // namespace cehost
