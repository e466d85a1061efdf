#include "registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "cehost.h"
#include "fd.h"
#include "text.h"

namespace cehost {

namespace {

constexpr size_t kMaxFileBytes = 64u << 20;
constexpr size_t kMaxKeyComponent = 255;

struct Root {
    std::uintptr_t handle;
    std::u16string_view name;
    std::u16string_view abbreviation;
};

constexpr Root kRoots[] = {
    {0x80000000u, u"HKEY_CLASSES_ROOT", u"HKCR"},
    {0x80000001u, u"HKEY_CURRENT_USER", u"HKCU"},
    {0x80000002u, u"HKEY_LOCAL_MACHINE", u"HKLM"},
    {0x80000003u, u"HKEY_USERS", u"HKU"},
};

bool is_space(char16_t c)
{
    return c == u' ' || c == u'\t';
}

std::u16string_view trim(std::u16string_view s)
{
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && (is_space(s.back()) || s.back() == u'\r')) s.remove_suffix(1);
    return s;
}

int hex_digit(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

}  // namespace

std::u16string fold(std::u16string_view text)
{
    std::u16string out(text);
    for (auto& c : out) c = fold_case(c);
    return out;
}

std::u16string root_path(std::uintptr_t handle)
{
    for (const auto& root : kRoots)
        if (root.handle == handle) return fold(root.name);
    return {};
}

std::string root_name(std::uintptr_t handle)
{
    for (const auto& root : kRoots)
        if (root.handle == handle) return *to_utf8(root.name);
    return {};
}

class RegParser {
public:
    RegParser(const std::string& file) : file_(file) {}

    Registry run(std::string_view bytes)
    {
        split_lines(bytes);
        for (size_t i = 0; i < lines_.size(); ++i) {
            line_no_ = i + 1;
            std::u16string logical(lines_[i]);
            // A line that ends with a backslash goes on in the next one.
            while (!trim(logical).empty() && trim(logical).back() == u'\\' && i + 1 < lines_.size()) {
                logical = std::u16string(trim(logical));
                logical.pop_back();
                logical += trim(lines_[++i]);
            }
            parse_line(trim(logical));
        }
        return std::move(registry_);
    }

private:
    [[noreturn]] void fail(const std::string& what) const
    {
        throw SetupError(file_ + ":" + std::to_string(line_no_) + ": " + what);
    }

    void split_lines(std::string_view bytes)
    {
        if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
            static_cast<unsigned char>(bytes[1]) == 0xFF) {
            line_no_ = 1;
            fail("UTF-16 big-endian is not supported; use UTF-16LE with a byte-order mark, or UTF-8");
        }
        if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
            static_cast<unsigned char>(bytes[1]) == 0xFE) {
            bytes.remove_prefix(2);
            if (bytes.size() % 2 != 0) {
                line_no_ = 1;
                for (size_t i = 0; i + 1 < bytes.size(); i += 2)
                    if (bytes[i] == '\n' && bytes[i + 1] == 0) ++line_no_;
                fail("UTF-16 text ends in the middle of a character");
            }
            std::u16string line;
            for (size_t i = 0; i < bytes.size(); i += 2) {
                const char16_t u = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                         static_cast<unsigned char>(bytes[i + 1]) << 8);
                if (u == u'\n') {
                    lines_.push_back(std::move(line));
                    line.clear();
                } else {
                    line += u;
                }
            }
            lines_.push_back(std::move(line));
            for (size_t i = 0; i < lines_.size(); ++i)
                if (!to_utf8(lines_[i])) {
                    line_no_ = i + 1;
                    fail("not well-formed UTF-16 text");
                }
            return;
        }
        if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
        size_t start = 0;
        while (true) {
            const size_t end = bytes.find('\n', start);
            const auto raw = bytes.substr(start, end == std::string_view::npos ? end : end - start);
            auto line = to_utf16(raw);
            if (!line) {
                line_no_ = lines_.size() + 1;
                fail("not well-formed UTF-8 text");
            }
            lines_.push_back(std::move(*line));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }

    void parse_line(std::u16string_view line)
    {
        if (line.empty() || line.front() == u';') return;
        const bool first = !seen_content_;
        seen_content_ = true;
        if (line == u"REGEDIT4" || line == u"Windows Registry Editor Version 5.00") {
            if (!first) fail("a header line belongs on the first line");
            ansi_ = line == u"REGEDIT4";
            return;
        }
        if (line.front() == u'[') return parse_key(line);
        if (line.front() == u'"' || line.front() == u'@') return parse_value(line);
        fail("expected a [key] line, a \"name\"=value line or a ; comment");
    }

    void parse_key(std::u16string_view line)
    {
        if (line.back() != u']') fail("a key line must end with ]");
        auto name = line.substr(1, line.size() - 2);
        const bool remove = !name.empty() && name.front() == u'-';
        if (remove) name.remove_prefix(1);
        if (name.empty()) fail("empty key name");

        std::vector<std::u16string_view> parts;
        for (size_t start = 0;;) {
            const size_t end = name.find(u'\\', start);
            parts.push_back(name.substr(start, end == std::u16string_view::npos ? end : end - start));
            if (end == std::u16string_view::npos) break;
            start = end + 1;
        }
        std::u16string root;
        for (const auto& r : kRoots)
            if (equal_folded(parts[0], r.name) || equal_folded(parts[0], r.abbreviation))
                root = std::u16string(r.name);
        if (root.empty()) fail("unknown root key: " + *to_utf8(parts[0]));
        std::u16string path = root;
        for (size_t i = 1; i < parts.size(); ++i) {
            if (parts[i].empty()) fail("empty key name component");
            if (parts[i].size() > kMaxKeyComponent) fail("key name component longer than 255 characters");
            path += u'\\';
            path += parts[i];
        }

        auto& keys = registry_.keys_;
        const auto folded = fold(path);
        if (remove) {
            const auto prefix = folded + u'\\';
            for (auto it = keys.begin(); it != keys.end();)
                it = (it->first == folded || it->first.starts_with(prefix)) ? keys.erase(it) : std::next(it);
            current_ = nullptr;
            skipping_ = true;
            return;
        }
        // Every ancestor exists too, so that it can be opened on its way.
        for (size_t end = path.find(u'\\'); end != std::u16string::npos; end = path.find(u'\\', end + 1))
            keys.try_emplace(fold(path.substr(0, end)), RegKey{path.substr(0, end), {}});
        current_ = &keys.try_emplace(folded, RegKey{path, {}}).first->second;
        skipping_ = false;
    }

    // A double-quoted text starting at line[pos]; pos ends after the closing quote.
    std::u16string parse_quoted(std::u16string_view line, size_t& pos)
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
                case u'\\': out += u'\\'; break;
                case u'"': out += u'"'; break;
                case u'n': out += u'\n'; break;
                case u'r': out += u'\r'; break;
                case u'0': out += u'\0'; break;
                default: fail("unknown escape \\" + *to_utf8(line.substr(pos, 1)) + " in a quoted text");
            }
        }
        fail("quoted text has no closing \"");
    }

    void parse_value(std::u16string_view line)
    {
        size_t pos = 0;
        std::u16string name;
        if (line[0] == u'@')
            pos = 1;
        else
            name = parse_quoted(line, pos);
        while (pos < line.size() && is_space(line[pos])) ++pos;
        if (pos >= line.size() || line[pos] != u'=') fail("expected = after the value name");
        const auto data = trim(line.substr(pos + 1));

        RegValue value;
        value.name = name;
        if (data == u"-") {
            if (current_)
                current_->values.erase(fold(name));
            else if (!skipping_)
                fail("value outside any [key] section");
            return;
        }
        if (!data.empty() && data.front() == u'"') {
            size_t end = 0;
            const auto text = parse_quoted(data, end);
            if (!trim(data.substr(end)).empty()) fail("unexpected text after the quoted value");
            value.type = 1;  // REG_SZ
            for (char16_t c : text) push_unit(value.data, c);
            push_unit(value.data, 0);
        } else if (data.starts_with(u"dword:")) {
            const auto digits = data.substr(6);
            if (digits.empty() || digits.size() > 8) fail("dword: takes 1 to 8 hex digits");
            std::uint32_t n = 0;
            for (char16_t c : digits) {
                if (hex_digit(c) < 0) fail("dword: takes 1 to 8 hex digits");
                n = n << 4 | static_cast<std::uint32_t>(hex_digit(c));
            }
            value.type = 4;  // REG_DWORD
            for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
        } else if (data.starts_with(u"hex:") || data.starts_with(u"hex(")) {
            size_t colon = 3;
            value.type = 3;  // REG_BINARY
            if (data[3] == u'(') {
                const size_t close = data.find(u')');
                if (close == std::u16string_view::npos || close == 4 || close > 12 ||
                    close + 1 >= data.size() || data[close + 1] != u':')
                    fail("hex(N): needs a type of 1 to 8 hex digits");
                value.type = 0;
                for (size_t i = 4; i < close; ++i) {
                    if (hex_digit(data[i]) < 0) fail("hex(N): needs a type of 1 to 8 hex digits");
                    value.type = value.type << 4 | static_cast<std::uint32_t>(hex_digit(data[i]));
                }
                colon = close + 1;
            }
            value.data = parse_hex_list(data.substr(colon + 1));
            if (ansi_ && (value.type == 1 || value.type == 2 || value.type == 7))
                value.data = widen(value.data);
        } else {
            fail("unknown value data: expected \"text\", dword:, hex:, hex(N): or -");
        }
        if (!current_) {
            if (skipping_) return;
            fail("value outside any [key] section");
        }
        current_->values[fold(name)] = std::move(value);
    }

    static void push_unit(std::vector<std::uint8_t>& out, char16_t c)
    {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }

    // ANSI text (code page 1252) as UTF-16LE, byte for character.
    static std::vector<std::uint8_t> widen(const std::vector<std::uint8_t>& ansi)
    {
        static constexpr char16_t kHigh[32] = {
            0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
            0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
            0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
        std::vector<std::uint8_t> out;
        for (std::uint8_t b : ansi) push_unit(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b);
        return out;
    }

    std::vector<std::uint8_t> parse_hex_list(std::u16string_view list)
    {
        std::vector<std::uint8_t> out;
        list = trim(list);
        if (list.empty()) return out;
        for (size_t start = 0;;) {
            const size_t end = list.find(u',', start);
            const auto item = trim(list.substr(start, end == std::u16string_view::npos ? end : end - start));
            if (item.empty() || item.size() > 2 || hex_digit(item[0]) < 0 ||
                (item.size() == 2 && hex_digit(item[1]) < 0))
                fail("hex data takes bytes of 1 or 2 hex digits separated by commas");
            out.push_back(static_cast<std::uint8_t>(
                item.size() == 1 ? hex_digit(item[0]) : hex_digit(item[0]) << 4 | hex_digit(item[1])));
            if (end == std::u16string_view::npos) break;
            start = end + 1;
        }
        return out;
    }

    std::string file_;
    std::vector<std::u16string> lines_;
    size_t line_no_ = 0;
    bool seen_content_ = false;
    bool ansi_ = false;  // a REGEDIT4 file, whose hex text values are ANSI
    Registry registry_;
    RegKey* current_ = nullptr;
    bool skipping_ = false;  // inside a [-key] section, whose values are ignored
};

Registry Registry::parse(std::string_view bytes, const std::string& file_name)
{
    Registry registry = RegParser(file_name).run(bytes);
    // The roots always exist.
    for (const auto& root : kRoots)
        registry.keys_.try_emplace(fold(root.name), RegKey{std::u16string(root.name), {}});
    return registry;
}

Registry Registry::load(const std::string& file_name)
{
    if (file_name.empty()) return parse({}, file_name);
    const auto refuse = [&](const std::string& what) -> Registry {
        throw SetupError(file_name + ":0: " + what);
    };
    UniqueFd fd(::open(file_name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return refuse(std::string("cannot open the registry file: ") + std::strerror(errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return refuse("the registry file is not a regular file");
    if (static_cast<unsigned long long>(st.st_size) > kMaxFileBytes)
        return refuse("registry file larger than 64 MiB");
    std::string bytes;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(std::string("cannot read the registry file: ") + std::strerror(errno));
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
        if (bytes.size() > kMaxFileBytes) return refuse("registry file larger than 64 MiB");
    }
    return parse(bytes, file_name);
}

const RegKey* Registry::find(const std::u16string& folded_path) const
{
    const auto it = keys_.find(folded_path);
    return it == keys_.end() ? nullptr : &it->second;
}

}  // namespace cehost
