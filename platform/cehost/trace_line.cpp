/*
 * Builds the record of a platform request and renders it as a line of text. The operation's row
 * lists the parts that its arguments and results show: record_of() pairs the given values with
 * those parts, and text_line() walks the same parts to print them. Parts that take no value have
 * none in the record. Both walks end the process when the count of values differs from what the
 * row takes, so a row and the calls that record its operation must change together.
 */
#include "trace_line.h"

#include <exception>

#include "error_names.h"
#include "escaping.h"
#include "hex.h"
#include "registry.h"
#include "text.h"

namespace cehost {

namespace {

TraceValue value_of(Shown kind, const Traced& traced)
{
    TraceValue value;
    // A value that is not present keeps Kind::none, which later prints as NULL or leaves an
    // optional part out.
    if (!traced.present()) return value;
    if (kind != Shown::text && kind != Shown::found_name) {
        value.kind = TraceValue::Kind::number;
        value.number = traced.number();
        return value;
    }
    const size_t limit = kind == Shown::found_name ? MAX_PATH : kLongestRequestText;
    const char16_t* text = traced.text();
    // n is tested against limit before text[n] is read, so a text without a terminator is never
    // read past its limit.
    size_t n = 0;
    while (n < limit && text[n] != 0) ++n;
    value.kind = TraceValue::Kind::text;
    // Copies the units, so the record stays valid after the request's own memory changes.
    value.text.assign(text, n);
    // False when limit units held no zero: a text of 32767 units and its zero counts as ended,
    // 32768 units without a zero as cut.
    value.terminated = n < limit;
    return value;
}

void values_of(const Parts& parts, std::initializer_list<Traced> given, std::vector<TraceValue>& out)
{
    const Traced* next = given.begin();
    for (const Part& part : parts) {
        if (!takes_value(part.shown)) continue;
        // Too few or too many values is a mistake in the calling code, not in the input, so it
        // ends the process rather than shift values to the wrong parts.
        if (next == given.end()) std::terminate();
        out.push_back(value_of(part.shown, *next++));
    }
    if (next != given.end()) std::terminate();
}

// Status 5 gives "5", or "5 ERROR_ACCESS_DENIED" when names are asked for; a status that
// error_name() does not know stays a bare number.
std::string error(DWORD status, ErrorsShown errors)
{
    std::string out = std::to_string(status);
    if (errors == ErrorsShown::named)
        if (const auto name = error_name(status)) out += " " + std::string(*name);
    return out;
}

std::string shown(Shown kind, const TraceValue& value, DWORD status, ErrorsShown errors)
{
    const auto text = [&] {
        if (value.kind != TraceValue::Kind::text) return std::string("NULL");
        // The dots outside the quotes mark a text that was cut at its limit, apart from dots that
        // belong to the text.
        return quoted(value.text) + (value.terminated ? "" : "...");
    };
    const bool present = value.kind != TraceValue::Kind::none;
    switch (kind) {
        case Shown::text:
        case Shown::found_name: return text();
        case Shown::number: return std::to_string(value.number);
        case Shown::hex: return hex(value.number);
        case Shown::key: {
            // Only a key that root_name() knows prints by name; for others it returns an empty
            // string and the number is shown.
            const std::string root = root_name(value.number);
            return root.empty() ? hex(value.number) : root;
        }
        case Shown::hex_or_null: return present ? hex(value.number) : "NULL";
        case Shown::number_or_null: return present ? std::to_string(value.number) : "NULL";
        case Shown::bytes: return "(" + std::to_string(value.number) + " bytes)";
        case Shown::status: return status == ERROR_SUCCESS ? "0" : error(status, errors);
        // One part serves both outcomes: "TRUE" on success, "FALSE (5)" for status 5 without
        // names.
        case Shown::status_bool:
            return status == ERROR_SUCCESS ? "TRUE" : "FALSE (" + error(status, errors) + ")";
        case Shown::status_error: return "(" + error(status, errors) + ")";
        case Shown::invalid_handle: return "INVALID_HANDLE_VALUE";
        case Shown::true_word: return "TRUE";
    }
    // Reached only by a kind that has no case above; a new enumerator needs its own case.
    std::terminate();
}

// Shows each part of parts, with its value from values where it takes one,
// separated by separator; the optional parts that have nothing to show are
// left out.
void show_all(const Parts& parts, const std::vector<TraceValue>& values, DWORD status, ErrorsShown errors,
              const char* separator, std::string& line)
{
    auto next = values.begin();
    bool first = true;
    for (const Part& part : parts) {
        TraceValue value;
        if (takes_value(part.shown)) {
            if (next == values.end()) std::terminate();
            // The value is taken before the part may be left out, so that the following parts
            // still meet their own values.
            value = *next++;
        }
        // An optional part without a value of its own depends on the status instead: status_error,
        // for instance, disappears on success.
        if (part.optional &&
            (takes_value(part.shown) ? value.kind == TraceValue::Kind::none : status == ERROR_SUCCESS))
            continue;
        // Written before a part rather than after it, so parts left out leave no stray separator.
        if (!first) line += separator;
        line += shown(part.shown, value, status, errors);
        first = false;
    }
    if (next != values.end()) std::terminate();
}

}  // namespace

const Parts& TraceRecord::result_parts() const
{
    const Operation& row = operation();
    // A row without failure parts shows its success parts for a failed request too, which suits
    // parts such as status_bool that print either outcome.
    return status != ERROR_SUCCESS && !row.failure.empty() ? row.failure : row.success;
}

TraceRecord record_of(Op op, std::uint64_t number, DWORD status, bool injected,
                      std::initializer_list<Traced> args, std::initializer_list<Traced> results)
{
    TraceRecord record;
    record.number = number;
    record.op = op;
    record.status = status;
    record.injected = injected;
    // op and status must be set by now: operation() finds the row by the one, and result_parts()
    // also chooses by the other.
    values_of(record.operation().args, args, record.args);
    values_of(record.result_parts(), results, record.results);
    return record;
}

std::string text_line(const TraceRecord& record, ErrorsShown errors)
{
    // Appended in turn: GCC 12 at -O3 misreads an insertion at the front of
    // a string as an overlapping copy.
    std::string line(record.operation().name);
    line += '(';
    // Arguments are joined by a comma and a space, results by a space alone.
    show_all(record.operation().args, record.args, record.status, errors, ", ", line);
    line += ") -> ";
    show_all(record.result_parts(), record.results, record.status, errors, " ", line);
    if (record.injected) line += " [injected]";
    return line;
}

}  // namespace cehost
