/*
 * Writes a TraceRecord as one line of JSON and reads such a line back. Writing sends each argument
 * and result through json_value(). Reading checks the object's shape, finds the operation's row in
 * kOperations and lets the row's parts decide what kind each value must be. Operation and status
 * have to be in the record before the results are read, because result_parts() chooses by them. A
 * line that does not fit gives nullopt.
 */
#include "trace_json.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "hex.h"
#include "text.h"

namespace cehost {

namespace {

using nlohmann::json;

// Decides how read_value() reads a part: these two as text, any other part that takes a value as a
// number.
bool takes_text(Shown shown)
{
    return shown == Shown::text || shown == Shown::found_name;
}

}  // namespace

json json_value(const TraceValue& value)
{
    switch (value.kind) {
        case TraceValue::Kind::none: return nullptr;
        case TraceValue::Kind::number: return value.number;
        case TraceValue::Kind::text: break;
    }
    // A plain string is used only if the text ended within its limit and is well-formed. Otherwise
    // the units go out in hexadecimal, which loses neither a lone surrogate nor the fact that the
    // text was cut.
    if (value.terminated)
        if (auto utf8 = to_utf8(value.text)) return std::move(*utf8);
    std::string units;
    for (const char16_t u : value.text) {
        // A UTF-16 unit needs at most four digits, so with its terminator it fits.
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(u));
        units += buf;
    }
    // For example, an ended text of A and the lone surrogate D800 gives "0041D800" with terminated
    // true.
    return json{{"utf16", units}, {"terminated", value.terminated}};
}

namespace {

std::optional<std::u16string> units_of(const std::string& hex)
{
    // Four digits make one unit, so other lengths are refused; an empty string is a valid text of
    // no units.
    if (hex.size() % 4 != 0) return std::nullopt;
    std::u16string out;
    for (size_t i = 0; i < hex.size(); i += 4) {
        const auto unit = hex_unit(std::string_view(hex).substr(i, 4));
        if (!unit) return std::nullopt;
        out += *unit;
    }
    return out;
}

std::optional<TraceValue> read_value(Shown shown, const json& j)
{
    TraceValue value;
    // null is accepted for a part of either kind, as json_value() writes it for Kind::none.
    if (j.is_null()) return value;
    if (!takes_text(shown)) {
        // Refuses negative numbers and fractions: neither -1 nor 3.0 is an unsigned integer to the
        // parser.
        if (!j.is_number_unsigned()) return std::nullopt;
        value.kind = TraceValue::Kind::number;
        value.number = j.get<unsigned long long>();
        return value;
    }
    value.kind = TraceValue::Kind::text;
    if (j.is_string()) {
        auto text = to_utf16(j.get_ref<const std::string&>());
        if (!text) return std::nullopt;
        value.text = std::move(*text);
        return value;
    }
    // Both keys are looked up with contains() first, because operator[] on a const object requires
    // the key to exist.
    if (!j.is_object() || j.size() != 2 || !j.contains("utf16") || !j.contains("terminated") ||
        !j["utf16"].is_string() || !j["terminated"].is_boolean())
        return std::nullopt;
    auto units = units_of(j["utf16"].get<std::string>());
    if (!units) return std::nullopt;
    value.text = std::move(*units);
    value.terminated = j["terminated"].get<bool>();
    // A text that a string carries has that one form.
    if (value.terminated && to_utf8(value.text)) return std::nullopt;
    return value;
}

// On false, out may already hold some values, so the caller must drop the record.
bool read_values(const Parts& parts, const json& j, std::vector<TraceValue>& out)
{
    if (!j.is_array()) return false;
    size_t i = 0;
    for (const Part& part : parts) {
        // A part that takes no value has no element in the array, so i moves only for those that
        // do.
        if (!takes_value(part.shown)) continue;
        if (i == j.size()) return false;
        auto value = read_value(part.shown, j[i++]);
        if (!value) return false;
        out.push_back(std::move(*value));
    }
    // Elements left over are refused just as missing ones are.
    return i == j.size();
}

}  // namespace

json json_record(const TraceRecord& record)
{
    json args = json::array(), results = json::array();
    for (const auto& v : record.args) args.push_back(json_value(v));
    for (const auto& v : record.results) results.push_back(json_value(v));
    // nlohmann::json sorts its keys, so a line begins with "arguments" whatever the order here.
    return json{{"request", record.number},     {"operation", record.operation().name},
                {"arguments", std::move(args)}, {"results", std::move(results)},
                {"status", record.status},      {"injected", record.injected}};
}

std::string json_line(const TraceRecord& record)
{
    // dump() without an indent adds no line breaks, and those inside strings are escaped, so a
    // record stays on one line.
    return json_record(record).dump();
}

std::optional<TraceRecord> read_json_line(std::string_view line)
{
    // With exceptions off, bad JSON gives a discarded value, which the is_object() test below
    // turns away.
    const json j = json::parse(line, nullptr, false);
    // Exactly six members, together with the six keys looked up next, leaves no room for an
    // unknown key.
    if (!j.is_object() || j.size() != 6) return std::nullopt;
    for (const char* key : {"request", "operation", "arguments", "results", "status", "injected"})
        if (!j.contains(key)) return std::nullopt;
    // The status is bounded before it is cast to the 32-bit DWORD: 4294967296 would otherwise
    // become 0 and read as success.
    if (!j["request"].is_number_unsigned() || !j["operation"].is_string() ||
        !j["status"].is_number_unsigned() || !j["injected"].is_boolean() ||
        j["status"].get<unsigned long long>() > 0xFFFFFFFFull)
        return std::nullopt;
    TraceRecord record;
    const std::string name = j["operation"].get<std::string>();
    const Operation* row = nullptr;
    for (const Operation& op : kOperations)
        if (name == op.name) row = &op;
    if (row == nullptr) return std::nullopt;
    record.op = row->op;
    record.number = j["request"].get<std::uint64_t>();
    record.status = static_cast<DWORD>(j["status"].get<unsigned long long>());
    record.injected = j["injected"].get<bool>();
    if (!read_values(row->args, j["arguments"], record.args) ||
        !read_values(record.result_parts(), j["results"], record.results))
        return std::nullopt;
    return record;
}

}  // namespace cehost
