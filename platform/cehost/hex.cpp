#include "hex.h"

#include <cstdio>

namespace cehost {

std::string hex(unsigned long long value, int digits)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*llX", digits, value);
    return buf;
}

std::optional<char16_t> hex_unit(std::string_view four)
{
    if (four.size() != 4) return std::nullopt;
    unsigned u = 0;
    for (const char c : four) {
        if (c >= '0' && c <= '9')
            u = u << 4 | static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            u = u << 4 | static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return static_cast<char16_t>(u);
}

}  // namespace cehost
