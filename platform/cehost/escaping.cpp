#include "escaping.h"

#include <cstdio>

#include "hex.h"
#include "text.h"

namespace cehost {

std::string escaped(std::u16string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        size_t units = 1;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            units = 2;
        const bool escaped = u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == u'"' || u == u'{' ||
                             (units == 1 && u >= 0xD800 && u <= 0xDFFF);
        if (escaped) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "{U+%04X}", static_cast<unsigned>(u));
            out += buf;
        } else {
            out += *to_utf8(text.substr(i, units));
        }
        i += units - 1;
    }
    return out;
}

std::string quoted(std::u16string_view text)
{
    return '"' + escaped(text) + '"';
}

std::string printable(std::string_view host_text)
{
    return escaped(from_host(host_text));
}

std::optional<std::u16string> unquoted(std::string_view line)
{
    const std::string_view whole = line;
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::nullopt;
    line = line.substr(1, line.size() - 2);
    std::u16string out;
    while (!line.empty()) {
        if (line.front() == '{') {
            // {U+XXXX}: four upper-case hex digits, only for what is escaped.
            if (line.size() < 8 || line.substr(0, 3) != "{U+" || line[7] != '}') return std::nullopt;
            const auto unit = hex_unit(line.substr(3, 4));
            if (!unit) return std::nullopt;
            out += *unit;
            line.remove_prefix(8);
            continue;
        }
        size_t end = 1;
        while (end < line.size() && line[end] != '{') ++end;
        const auto part = to_utf16(line.substr(0, end));
        if (!part) return std::nullopt;
        out += *part;
        line.remove_prefix(end);
    }
    // Only the one form that quoted() writes reads back.
    if (quoted(out) != whole) return std::nullopt;
    return out;
}

}  // namespace cehost
