#include "report.h"

#include <algorithm>

#include "error_names.h"
#include "escaping.h"
#include "exact_json.h"
#include "exit_status.h"
#include "text.h"
#include "trace_json.h"

namespace rehearse {

std::string status_meaning(int status, Runner runner)
{
    namespace exit_status = cehost::exit_status;
    if (status == 0) return "the tool ran to its end (it always ends so, whatever a step met)";
    if (status == exit_status::refused)
        return "a setting or the program was refused before the tool ran; nothing on the device changed";
    if (status == exit_status::power_cut)
        return "the process was killed, as the power cut asked for leaves it";
    if (status == exit_status::fault && runner == Runner::cerun)
        return "cerun ended the program at a fault; nothing more changed on the device";
    if (status == exit_status::fault) return "the host ran out of memory during the run";
    if (status < 0) return "the tool did not start";
    return "not a status the tool ends with";
}

namespace {

// A line of a program's standard error as it wrote it where it is
// well-formed UTF-8 without a control character (the programs write their
// own lines so, texts in them already escaped, which a second escape would
// garble); any other line escaped as a name is.
std::string shown_line(std::string_view line)
{
    const auto units = cehost::to_utf16(line);
    const bool plain = units && std::none_of(units->begin(), units->end(),
                                             [](char16_t u) { return u < 0x20 || (u >= 0x7F && u <= 0x9F); });
    return plain ? std::string(line) : cehost::printable(line);
}

}  // namespace

std::vector<std::string> message_lines(const std::string& error)
{
    std::vector<std::string> out;
    std::string_view rest = error;
    while (!rest.empty()) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        out.push_back(shown_line(rest.substr(0, end)));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return out;
}

std::string text_report(const Findings& f, Runner runner)
{
    std::string out = "What changed (device paths):\n";
    if (f.changes.empty()) out += "  nothing\n";
    for (const auto& c : f.changes) out += "  " + change_line(c) + "\n";
    if (f.summary) out += "\n" + text_summary(*f.summary);
    if (!f.requests) {
        out += "\nRequests: " + std::string(runner_name(runner)) + " keeps no trace\n";
    } else {
        out += "\nRequests (" + std::to_string(f.requests->size()) + "):\n";
        for (size_t i = 0; i < f.requests->size(); ++i) {
            std::string number = std::to_string(i + 1);
            out += std::string(number.size() < 4 ? 4 - number.size() : 0, ' ') + number + "  " +
                   (*f.requests)[i].shown() + "\n";
        }
    }
    for (const auto& line : message_lines(f.exit.error)) out += "\n  " + line;
    if (!f.exit.error.empty()) out += "\n";
    out += "\nExit status " + std::to_string(f.exit.status) + ": " + status_meaning(f.exit.status, runner) +
           "\n";
    return out;
}

nlohmann::json json_change(const Change& c)
{
    nlohmann::json j{{"change", kind_name(c.kind)}, {"path", exact_name(c.exact_path)}, {"folder", c.folder}};
    if (!c.exact_from.empty()) j["from"] = exact_name(c.exact_from);
    return j;
}

nlohmann::json json_request(const Request& r)
{
    nlohmann::json j = cehost::json_record(r.record);
    j["line"] = r.line();
    if (const auto error = r.error()) {
        j["error"] = *error;
        const auto name = cehost::error_name(*error);
        j["error_name"] = name ? nlohmann::json(std::string(*name)) : nlohmann::json(nullptr);
    }
    return j;
}

nlohmann::json json_report(const Findings& f, Runner runner)
{
    nlohmann::json j{{"runner", runner_name(runner)}};
    j["changes"] = nlohmann::json::array();
    for (const auto& c : f.changes) j["changes"].push_back(json_change(c));
    if (f.requests) {
        j["requests"] = nlohmann::json::array();
        for (size_t i = 0; i < f.requests->size(); ++i)
            j["requests"].push_back(json_request((*f.requests)[i]));
    } else {
        j["requests"] = nullptr;
    }
    j["summary"] = f.summary ? json_summary(*f.summary) : nlohmann::json(nullptr);
    j["status"] = f.exit.status;
    j["status_meaning"] = status_meaning(f.exit.status, runner);
    j["messages"] = message_lines(f.exit.error);
    return j;
}

}  // namespace rehearse
