#include "hex.h"

#include <cstdio>

namespace cehost {

std::string hex(unsigned long long value, int digits)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*llX", digits, value);
    return buf;
}

}  // namespace cehost
