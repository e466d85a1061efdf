// Names in every JSON report as they are, by one rule (docs/rehearsal-json.md):
// a name whose bytes are well-formed UTF-8 is a JSON string of exactly those
// characters; any other is {"bytes": "HEX"}, every byte as two upper-case
// hexadecimal digits. A device text from a request carries the trace's
// machine form (platform/cehost/trace_json.h): a string, or {"utf16": ...}.
// Text reports show the same names escaped, as the trace does.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace rehearse {

nlohmann::json exact_name(std::string_view host_bytes);
nlohmann::json exact_text(const std::u16string& text);

}  // namespace rehearse
