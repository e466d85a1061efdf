#include "requests.h"

#include "error_names.h"
#include "escaping.h"
#include "refusal.h"
#include "trace_json.h"

namespace rehearse {

std::optional<unsigned long> Request::error() const
{
    if (record.status == ERROR_SUCCESS) return std::nullopt;
    return record.status;
}

std::string Request::error_text() const
{
    const auto code = error();
    if (!code) return {};
    const auto name = cehost::error_name(*code);
    return std::to_string(*code) + (name ? " " + std::string(*name) : "");
}

const std::u16string* Request::text_argument() const
{
    for (const auto& value : record.args)
        if (value.kind == cehost::TraceValue::Kind::text) return &value.text;
    return nullptr;
}

Environment machine_trace(Environment extra)
{
    extra.emplace_back("CEDEVICE_TRACE_FORMAT", "json");
    return extra;
}

std::vector<Request> read_trace(std::string_view trace)
{
    std::vector<Request> out;
    while (!trace.empty()) {
        const size_t end = std::min(trace.find('\n'), trace.size());
        auto record = cehost::read_json_line(trace.substr(0, end));
        if (!record)
            throw Refusal("the trace's line " + std::to_string(out.size() + 1) + " is no request: " +
                          cehost::printable(trace.substr(0, std::min<size_t>(end, 200))));
        out.push_back({std::move(*record)});
        trace.remove_prefix(std::min(end + 1, trace.size()));
    }
    return out;
}

}  // namespace rehearse
