// The trace's machine form: each request's record (trace_line.h) as one
// JSON object a line, which a program reads back whole, in place of reading
// the text line. docs/emulation.md ("The trace's machine form") gives its
// fields:
//   {"arguments":["\\Temp\\a.txt"],"injected":false,"operation":"DeleteFileW",
//    "request":3,"results":[],"status":5}
// A number is a JSON number, a value with nothing to show null, and a device
// text a JSON string when it is well-formed UTF-16 that ended within what
// the request reads; any other text is {"utf16":"HEX","terminated":BOOL},
// its units as four upper-case hexadecimal digits each.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "trace_line.h"

namespace cehost {

// A value as the machine form carries it, and the whole record as one JSON
// object, which a report can carry as it is.
nlohmann::json json_value(const TraceValue& value);
nlohmann::json json_record(const TraceRecord& record);

// The record as one line of JSON, without its line break.
std::string json_line(const TraceRecord& record);

// The record that json_line() wrote; nullopt for any line it cannot have
// written (an unknown operation, a value of a kind its part does not take,
// a count of values its row does not give).
std::optional<TraceRecord> read_json_line(std::string_view line);

}  // namespace cehost
