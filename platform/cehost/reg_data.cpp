// The data of a .reg file's values: quoted text, dword:, hex: and hex(N):.
#include <cstdint>
#include <string>
#include <vector>

#include "cehost.h"
#include "hex.h"
#include "reg_parser.h"

namespace cehost {

namespace {

int hex_digit(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// What follows a value's data: nothing, or a comment.
static bool only_comment(std::u16string_view rest)
{
    rest = trim(rest);
    return rest.empty() || rest.front() == u';';
}

void push_unit(std::vector<std::uint8_t>& out, char16_t c)
{
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
}

// ANSI text (code page 1252) as UTF-16LE, byte for character.
static std::vector<std::uint8_t> widen(const std::vector<std::uint8_t>& ansi)
{
    static constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::vector<std::uint8_t> out;
    out.reserve(ansi.size() * 2);
    for (std::uint8_t b : ansi) push_unit(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b);
    return out;
}

}  // namespace

std::u16string RegParser::parse_quoted(std::u16string_view line, size_t& pos)
{
    std::u16string out;
    for (++pos; pos < line.size(); ++pos) {
        const char16_t c = line[pos];
        if (c == u'"') {
            ++pos;
            return out;
        }
        if (c != u'\\') {
            out += c;
            continue;
        }
        if (++pos >= line.size()) break;
        switch (line[pos]) {
            case u'n': out += u'\n'; break;
            case u'r': out += u'\r'; break;
            case u'0': out += u'\0'; break;
            default: out += line[pos]; break;  // \\, \" and any other: the character itself
        }
    }
    fail("quoted text has no closing \"");
}

void RegParser::parse_data(std::u16string_view data, RegValue& value)
{
    // Each kind of value data, by how it starts, with its own parser.
    struct DataKind {
        std::u16string_view prefix;
        void (RegParser::*parse)(std::u16string_view data, RegValue& value);
    };
    static const DataKind kDataKinds[] = {
        {u"\"", &RegParser::parse_text},
        {u"dword:", &RegParser::parse_dword},
        {u"hex:", &RegParser::parse_hex},
        {u"hex(", &RegParser::parse_hex},
    };
    const DataKind* kind = nullptr;
    for (const DataKind& k : kDataKinds)
        if (data.starts_with(k.prefix)) kind = &k;
    if (kind == nullptr) fail("unknown value data: expected \"text\", dword:, hex:, hex(N): or -");
    (this->*kind->parse)(data, value);
}

// "text": REG_SZ, with its terminator.
void RegParser::parse_text(std::u16string_view data, RegValue& value)
{
    size_t end = 0;
    const auto text = parse_quoted(data, end);
    if (!only_comment(data.substr(end))) fail("unexpected text after the quoted value");
    value.type = REG_SZ;
    for (char16_t c : text) push_unit(value.data, c);
    push_unit(value.data, 0);
}

// dword:XXXXXXXX, with blanks around the digits as registry editors take them.
void RegParser::parse_dword(std::u16string_view data, RegValue& value)
{
    auto digits = trim(data.substr(6));
    const size_t comment = digits.find(u';');
    if (comment != std::u16string_view::npos) digits = trim(digits.substr(0, comment));
    if (digits.empty() || digits.size() > 8) fail("dword: takes 1 to 8 hex digits");
    std::uint32_t n = 0;
    for (char16_t c : digits) {
        if (hex_digit(c) < 0) fail("dword: takes 1 to 8 hex digits");
        n = n << 4 | static_cast<std::uint32_t>(hex_digit(c));
    }
    value.type = REG_DWORD;
    for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

// hex:bytes (REG_BINARY) and hex(N):bytes of type N; under REGEDIT4 the
// bytes of the text types are ANSI text.
void RegParser::parse_hex(std::u16string_view data, RegValue& value)
{
    size_t colon = 3;
    value.type = REG_BINARY;
    if (data[3] == u'(') {
        const size_t close = data.find(u')');
        if (close == std::u16string_view::npos || close == 4 || close > 12 || close + 1 >= data.size() ||
            data[close + 1] != u':')
            fail("hex(N): needs a type of 1 to 8 hex digits");
        value.type = 0;
        for (size_t i = 4; i < close; ++i) {
            if (hex_digit(data[i]) < 0) fail("hex(N): needs a type of 1 to 8 hex digits");
            value.type = value.type << 4 | static_cast<std::uint32_t>(hex_digit(data[i]));
        }
        colon = close + 1;
    }
    value.data = parse_hex_list(data.substr(colon + 1));
    if (ansi_ && (value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ))
        value.data = widen(value.data);
}

// Bytes of 1 or 2 hex digits separated by commas. A list that ends in a
// backslash goes on in the next line that is neither blank nor a comment.
std::vector<std::uint8_t> RegParser::parse_hex_list(std::u16string_view first)
{
    std::vector<std::uint8_t> out;
    std::u16string more;
    std::u16string_view list = trim(first);
    while (true) {
        const bool continued = !list.empty() && list.back() == u'\\';
        if (continued) list = trim(list.substr(0, list.size() - 1));
        if (!continued) {
            const size_t comment = list.find(u';');
            if (comment != std::u16string_view::npos) list = trim(list.substr(0, comment));
        }
        parse_hex_items(list, continued, out);
        if (!continued) return out;
        do {
            if (!read(more)) return out;
            list = trim(more);
        } while (list.empty() || is_comment(list));
    }
}

// One line's items; a continued line ends with the comma before its backslash.
void RegParser::parse_hex_items(std::u16string_view list, bool continued, std::vector<std::uint8_t>& out)
{
    if (list.empty()) return;
    // A continued line ends with a comma; registry editors take one at
    // the very end of the data too.
    if (continued && list.back() != u',')
        fail("hex data takes bytes of 1 or 2 hex digits separated by commas");
    if (list.back() == u',' && list.size() > 1) list.remove_suffix(1);
    for (size_t start = 0;;) {
        const size_t end = list.find(u',', start);
        const auto item = trim(list.substr(start, end == std::u16string_view::npos ? end : end - start));
        if (item.empty() || item.size() > 2 || hex_digit(item[0]) < 0 ||
            (item.size() == 2 && hex_digit(item[1]) < 0))
            fail("hex data takes bytes of 1 or 2 hex digits separated by commas");
        out.push_back(static_cast<std::uint8_t>(
            item.size() == 1 ? hex_digit(item[0]) : hex_digit(item[0]) << 4 | hex_digit(item[1])));
        if (out.size() > Registry::kMaxDataBytes) fail("value data larger than 4 KB (4096 bytes)");
        if (end == std::u16string_view::npos) break;
        start = end + 1;
    }
}

}  // namespace cehost
