#include "exact_json.h"

#include <cstdio>

#include "text.h"
#include "trace_json.h"

namespace rehearse {

nlohmann::json exact_name(std::string_view host_bytes)
{
    if (cehost::to_utf16(host_bytes)) return std::string(host_bytes);
    std::string hex;
    for (const char c : host_bytes) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(c));
        hex += buf;
    }
    return {{"bytes", hex}};
}

nlohmann::json exact_text(const std::u16string& text)
{
    cehost::TraceValue value;
    value.kind = cehost::TraceValue::Kind::text;
    value.text = text;
    return cehost::json_value(value);
}

}  // namespace rehearse
