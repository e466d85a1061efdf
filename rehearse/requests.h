// The requests of a run, read from the trace's machine form
// (CEDEVICE_TRACE_FORMAT=json, platform/cehost/trace_json.h) as the
// emulation's own records: nothing reads the text of a trace line back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "program_run.h"
#include "trace_line.h"

namespace rehearse {

struct Request {
    cehost::TraceRecord record;

    cehost::Op op() const { return record.op; }
    bool injected() const { return record.injected; }
    // The error it answered, where it failed (a registry request's result
    // other than 0 included); nullopt: it succeeded.
    std::optional<unsigned long> error() const;
    // The line as the trace file's text form writes it.
    std::string line() const { return cehost::text_line(record); }
    // The line with each error's name beside its number: "FALSE (5 ERROR_ACCESS_DENIED)".
    std::string shown() const { return cehost::text_line(record, cehost::ErrorsShown::named); }
    // The error as "5 ERROR_ACCESS_DENIED" (the number alone for a code without a name); empty: none.
    std::string error_text() const;
    // The request's first text argument, where it has one.
    const std::u16string* text_argument() const;
};

// The settings that make a run write the trace that read_trace() reads:
// every run whose requests the rehearsal reads is started with them.
Environment machine_trace(Environment extra = {});

// The records of a trace written in the machine form; throws Refusal for a
// line that is no record, which only a fault of the emulation writes.
std::vector<Request> read_trace(std::string_view trace);

}  // namespace rehearse
