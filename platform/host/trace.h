// The request trace: one line per platform request, in call order, as
// "Operation(arguments) -> result".
#pragma once

#include <string>
#include <string_view>

#include "fd.h"

namespace cehost {

class Trace {
public:
    Trace() = default;
    // Opens the trace: empty is none, "-" is standard error, anything else a
    // file, created or emptied. Throws SetupError when it cannot be opened.
    explicit Trace(const std::string& target);

    bool enabled() const { return fd_ >= 0; }
    // Writes one whole line; each is written at once, so that a process that
    // ends abruptly leaves every line of the requests it made.
    void write(std::string line) const;

private:
    UniqueFd owned_;
    int fd_ = -1;
};

// A device text as a trace argument: between double quotes, UTF-8, with
// backslashes as they are. A double quote, a control character or a unit that
// is not well-formed UTF-16 is written as {U+XXXX}, so that a line stays one
// line and says exactly what was passed.
std::string quoted(std::u16string_view text);
// A text argument that may be null: NULL, or quoted().
std::string quoted_or_null(const char16_t* text, size_t limit);
std::string hex(unsigned long long value);
// "TRUE", or "FALSE (error)".
std::string bool_result(bool ok, unsigned long error);

}  // namespace cehost
