// Conversions between the device's UTF-16 text and the host's UTF-8 names,
// and the case folding that makes device names case-insensitive.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cehost {

// Whole strings only; nullopt when the input is not well-formed (a lone
// surrogate, an invalid or overlong UTF-8 sequence, an encoded surrogate).
std::optional<std::string> to_utf8(std::u16string_view text);
std::optional<std::u16string> to_utf16(std::string_view text);
// Host bytes of any kind (a setting, a host path) as text: each byte that is
// not part of well-formed UTF-8 stands for itself as the lone surrogate
// U+DC00 + byte, which no well-formed text holds, so that every byte string
// has one text of its own.
std::u16string from_host(std::string_view text);

// The simple upper-case mapping of one UTF-16 unit (Unicode's, from the C
// library), under which the device compares names; a unit without one, a
// surrogate included, stays as it is.
char16_t fold_case(char16_t unit);
bool equal_folded(std::u16string_view a, std::u16string_view b);

// The longest text that any request reads, in units with its terminator
// (a path, a key's path; cerun copies no more of a text from the device's
// memory): a request refuses a longer one, and the trace shows each text up
// to it whole, so that two texts never share a trace form.
constexpr size_t kLongestRequestText = 32768;

// Reads a zero-terminated device string of at most limit units. nullopt when
// text is null or holds no terminator within limit.
std::optional<std::u16string_view> bounded_text(const char16_t* text, size_t limit);

}  // namespace cehost
