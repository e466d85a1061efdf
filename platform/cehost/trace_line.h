// A request as a record, formed from its row of the operation table: the
// operation, its number, its typed arguments and results, its status and
// whether the fault plan made it fail. Its trace line is one rendering of
// the record (text_line()); the machine form (trace_json.h) is the other.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "ceplatform.h"
#include "operation_table.h"

namespace cehost {

// One value for a trace line, as a binding hands it on; the kind of its
// place in the row says how it shows.
class Traced {
public:
    // None: NULL where the kind may show it, or an optional part left out.
    Traced() = default;
    Traced(const char16_t* text) : text_(text), present_(text != nullptr) {}
    template <std::integral Number>
    Traced(Number number) : number_(static_cast<unsigned long long>(number)), present_(true)
    {
    }
    // A handle or a pointer, shown as its value; a null one counts as none.
    template <class T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char16_t>) Traced(T* pointer)
        : number_(reinterpret_cast<std::uintptr_t>(pointer)), present_(pointer != nullptr)
    {
    }

    const char16_t* text() const { return text_; }
    unsigned long long number() const { return number_; }
    bool present() const { return present_; }

private:
    const char16_t* text_ = nullptr;
    unsigned long long number_ = 0;
    bool present_ = false;
};

// A value of a record: none (NULL, or an optional part with nothing to
// show), a number, or a device text as far as the request reads it.
struct TraceValue {
    enum class Kind : std::uint8_t { none, number, text };
    Kind kind = Kind::none;
    unsigned long long number = 0;
    std::u16string text;
    bool terminated = true;  // a text: whether its terminator lay within what the request reads
    bool operator==(const TraceValue&) const = default;
};

struct TraceRecord {
    std::uint64_t number = 0;  // 1-based, in call order
    Op op = Op::find_first;
    DWORD status = ERROR_SUCCESS;     // the last error of a failure, a registry request's result
    bool injected = false;            // failed by the fault plan
    std::vector<TraceValue> args;     // one a part of the row's arguments that takes a value
    std::vector<TraceValue> results;  // one a part of the row's result that takes a value
    bool operator==(const TraceRecord&) const = default;

    const Operation& operation() const { return cehost::operation(op); }
    // The parts of the result that this status shows: a failure's where
    // the row has them, else a success's.
    const Parts& result_parts() const;
};

// The record of a request of op that ended with status: args and results
// hold one value for each part that takes one, in the row's order; any
// other count is a fault of the binding, which ends the process.
TraceRecord record_of(Op op, std::uint64_t number, DWORD status, bool injected,
                      std::initializer_list<Traced> args, std::initializer_list<Traced> results);

// How a text line shows an error: its number, as the trace file keeps it,
// or the number and its name ("5 ERROR_ACCESS_DENIED"), as the rehearsal
// shows it.
enum class ErrorsShown { numbers, named };

// The trace line of a record, "Name(arguments) -> result", " [injected]"
// after a failure the fault plan made.
std::string text_line(const TraceRecord& record, ErrorsShown errors = ErrorsShown::numbers);

}  // namespace cehost
