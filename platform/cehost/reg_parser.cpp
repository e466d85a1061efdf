#include "reg_parser.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <span>

#include "cehost.h"
#include "escaping.h"
#include "input.h"
#include "text.h"
#include "wait_budget.h"

namespace cehost {

namespace {

constexpr size_t kMaxFileBytes = 64u << 20;

}  // namespace

Registry RegParser::run()
{
    if (reader_.big_endian_mark()) {
        line_no_ = 1;
        fail("UTF-16 big-endian is not supported; use UTF-16LE with a byte-order mark, or UTF-8");
    }
    if (const size_t last = reader_.cut_utf16_line()) {
        line_no_ = last;
        fail("UTF-16 text ends in the middle of a character");
    }
    std::u16string line;
    try {
        while (read(line)) parse_line(trim(line));
    } catch (const std::bad_alloc&) {
        // What was read so far goes first, so that the refusal has room.
        current_ = nullptr;
        {
            const Registry gone = std::move(registry_);
        }
        fail("not enough memory to read the registry file");
    }
    return std::move(registry_);
}

void RegParser::fail(const std::string& what) const
{
    throw SetupError(printable(file_) + ":" + std::to_string(line_no_) + ": " + what);
}

bool RegParser::read(std::u16string& line)
{
    const char* error = nullptr;
    if (!reader_.next(line, error)) return false;
    line_no_ = reader_.number();
    if (error) fail(error);
    return true;
}

void RegParser::parse_line(std::u16string_view line)
{
    if (line.empty() || is_comment(line)) return;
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

void RegParser::parse_key(std::u16string_view line)
{
    const size_t close = line.rfind(u']');
    if (close == std::u16string_view::npos) fail("a key line must end with ]");
    auto name = line.substr(1, close - 1);
    const bool remove = !name.empty() && name.front() == u'-';
    if (remove) name.remove_prefix(1);
    if (name.empty()) fail("empty key name");

    // The names of the path, split as registry editors split them: a
    // run of backslashes counts as one, a trailing one as none.
    RegKey* key = nullptr;
    RegKey* parent = nullptr;
    std::u16string folded;
    size_t depth = 0;
    const bool ok = for_each_key_name(name, KeyPathRules::file, [&](std::u16string_view part) {
        if (depth++ == 0) {
            const auto root = root_index(part, RootNames::or_abbreviated);
            if (!root) fail("unknown root key: " + quoted(part));
            key = registry_.roots_[*root].get();
            return true;
        }
        if (part.size() > Registry::kMaxNameLength) fail("key name longer than 255 characters");
        if (depth - 1 > Registry::kMaxDepth) fail("key nested deeper than 16 levels below its root");
        folded = fold(part);
        parent = key;
        if (key == nullptr) return true;  // a removal below a missing key
        const auto it = key->subkeys.find(folded);
        if (it != key->subkeys.end())
            key = it->second.get();
        else if (remove)
            key = nullptr;
        else {
            charge(RegBudget::key_cost(part.size()));
            key = key->subkeys.edit().emplace(folded, std::make_unique<RegKey>(part)).first->second.get();
        }
        return true;
    });
    if (!ok || depth == 0) fail("empty key name");
    if (remove) {
        // Registry editors never remove a root key: they stop the import there.
        if (depth == 1) fail("a root key cannot be removed");
        if (key != nullptr) {
            budget_.give_back(*key);
            parent->subkeys.edit().erase(folded);
        }
        current_ = nullptr;
        skipping_ = true;
        return;
    }
    current_ = key;
    skipping_ = false;
}

// What passes the budget is refused at its line.
void RegParser::charge(size_t bytes)
{
    if (!budget_.take(bytes))
        fail("the keys and values take more memory than the reader allows for a file of this size (" +
             std::to_string(budget_.limit() >> 20) + " MiB)");
}

void RegParser::parse_value(std::u16string_view line)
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
    if (name.size() > Registry::kMaxNameLength) fail("value name longer than 255 characters");
    if (data == u"-") {
        if (current_) {
            const auto it = current_->values.find(fold(name));
            if (it != current_->values.end()) {
                budget_.give_back(RegBudget::value_cost(it->first, it->second));
                current_->values.edit().erase(it);
            }
        } else if (!skipping_)
            fail("value outside any [key] section");
        return;
    }
    parse_data(data, value);
    if (!current_) {
        if (skipping_) return;
        fail("value outside any [key] section");
    }
    if (value.data.size() > Registry::kMaxDataBytes) fail("value data larger than 4 KB (4096 bytes)");
    value.data.shrink_to_fit();
    std::u16string folded = fold(name);
    if (const auto it = current_->values.find(folded); it != current_->values.end()) {
        budget_.give_back(RegBudget::value_cost(it->first, it->second));
        current_->values.edit().erase(it);
    }
    charge(RegBudget::value_cost(folded, value));
    current_->values.edit().emplace(std::move(folded), std::move(value));
}

Registry Registry::parse(std::string_view bytes, const std::string& file_name)
{
    return RegParser(bytes, file_name).run();
}

Registry Registry::load(const std::string& file_name, struct stat* identity)
{
    if (file_name.empty()) return parse({}, file_name);
    const auto refuse = [&](const std::string& what) -> Registry {
        throw SetupError(printable(file_name) + ": " + what);
    };
    // Opened and read within the process's one budget of waiting
    // (wait_budget.h): a file system that a daemon or a network serves may
    // never answer.
    struct Read {
        std::string why;  // empty: read
        struct stat st {};
        std::string bytes;
    };
    Read read = within_budget(printable(file_name), [file_name]() {
        Read out;
        const auto input = open_input(file_name, Links::follow, out.why);
        if (!input) {
            out.why = "the registry file " + out.why;
            return out;
        }
        out.st = input->st;
        if (static_cast<unsigned long long>(input->st.st_size) > kMaxFileBytes) {
            out.why = "registry file larger than 64 MiB";
            return out;
        }
        try {
            out.bytes.resize(static_cast<size_t>(input->st.st_size));
        } catch (const std::bad_alloc&) {
            out.why = "not enough memory to read the registry file";
            return out;
        }
        // A file that grows while it is read is read as far as its size said.
        const auto got = read_whole(input->fd.get(), std::as_writable_bytes(std::span(out.bytes)));
        if (!got) {
            out.why = std::string("cannot read the registry file: ") + std::strerror(errno);
            return out;
        }
        out.bytes.resize(*got);
        return out;
    });
    if (!read.why.empty()) return refuse(read.why);
    if (identity) *identity = read.st;
    const std::string& bytes = read.bytes;
    return parse(bytes, file_name);
}

}  // namespace cehost
