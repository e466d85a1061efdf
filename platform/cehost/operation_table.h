// The operations of the platform, in one table: the name that the device's
// core library exports and the trace shows, the error that a request meets
// when the fault plan makes it fail, and the kinds of its arguments and of
// its result, from which its trace line is formed (trace_line.h) and its
// trace form written. Everything else that lists the operations is made
// from it or checked against it where it is compiled: cerun's bindings (keyed
// by Op, named from here), the device build's import list (written from
// here), the fuzz target's calls and the conformance test's calls and cases.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "ceplatform.h"

namespace cehost {

enum class Op {
    find_first,
    find_next,
    find_close,
    delete_file,
    create_directory,
    remove_directory,
    move_file,
    module_file_name,
    file_attributes,
    open_key,
    query_value,
    close_key,
};

// How an argument or a part of a result shows in a trace line. The first
// ones show a value that the request's binding hands on; the status ones
// show the request's status; the last ones are words of their own.
enum class Shown : std::uint8_t {
    text,            // TEXT: a device text between quotes, or NULL
    found_name,      // TEXT: a search record's name, read within its MAX_PATH units
    number,          // NUMBER: a decimal
    hex,             // HEX: a hexadecimal
    key,             // KEY: a predefined root's name, or a handle in hexadecimal
    hex_or_null,     // {HEX|NULL}: a pointer in hexadecimal, NULL when it is null
    number_or_null,  // {NUMBER|NULL}: a decimal, NULL when there is none
    bytes,           // (NUMBER bytes): a size that the request answered
    status,          // NUMBER: the status, a registry request's result
    status_bool,     // BOOL: TRUE, or FALSE and the status in parentheses
    status_error,    // ERROR: the status in parentheses
    invalid_handle,  // INVALID_HANDLE_VALUE
    true_word,       // TRUE
};

constexpr bool takes_value(Shown shown)
{
    return shown < Shown::status;
}

// One argument or part of a result. An optional part (maybe()) is left out when it
// has nothing to show: a value part that is handed no value, an error on a
// success.
struct Part {
    constexpr Part(Shown kind, bool can_be_left_out = false) : shown(kind), optional(can_be_left_out) {}
    Shown shown = Shown::text;
    bool optional = false;
};

constexpr Part maybe(Shown shown)
{
    return Part(shown, true);
}

// The kinds of a row's arguments, or of a form of its result, in order.
class Parts {
public:
    constexpr Parts() = default;
    constexpr Parts(std::initializer_list<Part> parts)
    {
        for (const Part& part : parts) {
            if (count_ == parts_.size()) throw "a row has more parts than Parts holds";
            parts_[count_++] = part;
        }
    }
    constexpr const Part* begin() const { return parts_.data(); }
    constexpr const Part* end() const { return parts_.data() + count_; }
    constexpr bool empty() const { return count_ == 0; }

private:
    std::array<Part, 4> parts_{Shown::text, Shown::text, Shown::text, Shown::text};
    std::size_t count_ = 0;
};

// A row of the table as it is written.
struct OperationRow {
    Op op;
    const char* name;
    DWORD injected;
    Parts args;
    Parts success;
    Parts failure = {};  // empty: a failure shows the parts of a success
};

// A row, with its trace line's form after the name, written from its kinds:
// TEXT a quoted text or NULL, NUMBER a decimal, HEX a hexadecimal, KEY a
// predefined root's name or a handle, BOOL TRUE or FALSE with its error,
// ERROR an error in parentheses; [...] may be missing, {A|B} is one or the
// other, and | between whole forms separates the forms of success and failure.
struct Operation : OperationRow {
    const char* trace_form;
};

namespace operation_table {

// The rows, in the order of Op.
constexpr auto rows()
{
    using enum Shown;
    return std::to_array<OperationRow>({
        {Op::find_first,
         "FindFirstFileW",
         ERROR_PATH_NOT_FOUND,
         {text},
         {hex, found_name},
         {invalid_handle, status_error}},
        {Op::find_next, "FindNextFileW", ERROR_READ_FAULT, {hex}, {true_word, found_name}, {status_bool}},
        {Op::find_close, "FindClose", ERROR_INVALID_HANDLE, {hex}, {status_bool}},
        {Op::delete_file, "DeleteFileW", ERROR_ACCESS_DENIED, {text}, {status_bool}},
        {Op::create_directory, "CreateDirectoryW", ERROR_ACCESS_DENIED, {text, hex_or_null}, {status_bool}},
        {Op::remove_directory, "RemoveDirectoryW", ERROR_SHARING_VIOLATION, {text}, {status_bool}},
        {Op::move_file, "MoveFileW", ERROR_SHARING_VIOLATION, {text, text}, {status_bool}},
        {Op::module_file_name,
         "GetModuleFileNameW",
         ERROR_ACCESS_DENIED,
         {hex_or_null, number},
         {number, maybe(text), maybe(status_error)}},
        {Op::file_attributes, "GetFileAttributesW", ERROR_ACCESS_DENIED, {text}, {hex, maybe(status_error)}},
        {Op::open_key, "RegOpenKeyExW", ERROR_ACCESS_DENIED, {key, text, number, hex}, {status}},
        {Op::query_value,
         "RegQueryValueExW",
         ERROR_ACCESS_DENIED,
         {key, text, number_or_null},
         {status, maybe(bytes)}},
        {Op::close_key, "RegCloseKey", ERROR_INVALID_HANDLE, {key}, {status}},
    });
}

// Whether a list keyed by Op holds one entry for each row, in the order of Op.
template <class Keyed>
constexpr bool one_per_row(const Keyed& keyed)
{
    std::size_t i = 0;
    for (const auto& entry : keyed)
        if (entry.op != static_cast<Op>(i++)) return false;
    return i == rows().size();
}

static_assert(one_per_row(rows()), "the rows are not in the order of Op");

constexpr std::string_view word(Shown shown)
{
    switch (shown) {
        case Shown::text:
        case Shown::found_name: return "TEXT";
        case Shown::number:
        case Shown::status: return "NUMBER";
        case Shown::hex: return "HEX";
        case Shown::key: return "KEY";
        case Shown::hex_or_null: return "{HEX|NULL}";
        case Shown::number_or_null: return "{NUMBER|NULL}";
        case Shown::bytes: return "(NUMBER bytes)";
        case Shown::status_bool: return "BOOL";
        case Shown::status_error: return "ERROR";
        case Shown::invalid_handle: return "INVALID_HANDLE_VALUE";
        case Shown::true_word: return "TRUE";
    }
    throw "a kind without its word";
}

// A trace form, written into a buffer of its own.
class Form {
public:
    explicit constexpr Form(const OperationRow& row)
    {
        write(row.args, row.success);
        if (row.failure.empty()) return;
        append("|");
        write(row.args, row.failure);
    }
    constexpr const char* c_str() const { return text_.data(); }

private:
    constexpr void append(std::string_view text)
    {
        for (const char c : text) {
            if (length_ + 1 >= text_.size()) throw "a trace form longer than Form holds";
            text_[length_++] = c;
        }
    }

    constexpr void write(const Parts& args, const Parts& result)
    {
        append("(");
        bool first = true;
        for (const Part& part : args) {
            if (!first) append(", ");
            append(word(part.shown));
            first = false;
        }
        append(") -> ");
        first = true;
        for (const Part& part : result) {
            if (part.optional) append("[");
            if (!first) append(" ");
            append(word(part.shown));
            if (part.optional) append("]");
            first = false;
        }
    }

    std::array<char, 96> text_{};
    std::size_t length_ = 0;
};

template <std::size_t I>
inline constexpr Form kForm(rows()[I]);

template <std::size_t... I>
constexpr std::array<Operation, sizeof...(I)> operations(std::index_sequence<I...>)
{
    return {{Operation{rows()[I], kForm<I>.c_str()}...}};
}

}  // namespace operation_table

inline constexpr auto kOperations =
    operation_table::operations(std::make_index_sequence<operation_table::rows().size()>());

constexpr const Operation& operation(Op op)
{
    return kOperations[static_cast<std::size_t>(op)];
}

}  // namespace cehost
