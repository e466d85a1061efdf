// The device's rules for names and paths, apart from any device: what a
// name may hold and how long a name and a path may be.
#pragma once

#include <cstddef>
#include <string_view>

#include "ceplatform.h"

namespace cehost {

// The longest path that a request takes, in characters without the terminator.
constexpr size_t kMaxPathLength = MAX_PATH - 1;
constexpr size_t kMaxNameLength = 255;

// Backslash and slash, which separate the names of a path.
bool is_separator(char16_t c);
// A character that no name may hold besides the separators and wildcards.
bool is_invalid_name_char(char16_t c);

// A name that the device can hold: 1 to 255 characters, none of them a
// separator, a wildcard, a C0 control character (U+0001 to U+001F; DEL and
// C1 are name characters) or one of < > : " |, and not
// "." or "..". A host name that is no device name is not listed by a search
// and no path reaches it.
bool is_device_name(std::u16string_view name);

}  // namespace cehost
