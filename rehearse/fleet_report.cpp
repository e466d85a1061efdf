#include "fleet_report.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "escaping.h"
#include "exact_json.h"
#include "text.h"

namespace rehearse {

namespace {

// A device text as the device compares it, case aside: the key of a group.
std::string folded(const std::u16string& text)
{
    std::u16string f = text;
    for (char16_t& u : f) u = cehost::fold_case(u);
    return cehost::escaped(f);
}

std::string folded_host(const std::string& path)
{
    return folded(cehost::from_host(path));
}

std::string plural(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string executable_words(const Summary& s)
{
    return s.parked ? "executable parked"
                    : "executable not parked (at " + (s.tool_at ? device_path(*s.tool_at) : "no path") + ")";
}

std::string staging_words(const Summary& s)
{
    if (s.staging_removed) return "staging removed";
    return "staging kept" + (s.staging_error.empty() ? "" : " (" + s.staging_error + ")");
}

std::string package_words(const Summary& s)
{
    return s.package.deleted ? "package deleted (" + s.package.words + ")"
                             : "package kept: " + s.package.words;
}

std::string status_words(const DeviceEnd& end)
{
    return end.status != 0 ? ", exit status " + std::to_string(end.status) : "";
}

// How a device ends without its counts, and the key that groups it: the same
// facts with each path folded as the device compares paths.
std::pair<std::string, std::string> outcome(const DeviceEnd& end)
{
    if (end.refusal) return {"refused (" + end.refusal->code + "): " + end.refusal->text, end.refusal->code};
    if (!end.summary) return {"failed" + status_words(end), "status " + std::to_string(end.status)};
    const Summary& s = *end.summary;
    const std::string words =
        std::string(s.old_files_kept ? "files kept in the old folder" : "old folder emptied") + ", " +
        executable_words(s) + ", " + staging_words(s) + ", " + package_words(s) + status_words(end);
    const std::string key = std::to_string(s.old_files_kept > 0) + "|" + std::to_string(s.parked) + "|" +
                            (s.tool_at && !s.parked ? folded_host(*s.tool_at) : "") + "|" +
                            std::to_string(s.staging_removed) + "|" + s.staging_error + "|" +
                            s.package.reason + "|" + std::to_string(s.package.error.value_or(0)) + "|" +
                            folded(s.package.file.value_or(u"")) + "|" + std::to_string(end.status);
    return {words, key};
}

size_t class_place(std::string_view c)
{
    return static_cast<size_t>(std::find(kClasses.begin(), kClasses.end(), c) - kClasses.begin());
}

std::string shown_name(const DeviceEnd& end)
{
    const std::string name = cehost::printable(end.member.name);
    return name + (end.member.registry.empty() ? " (no " + name + ".reg)" : "");
}

}  // namespace

std::string text_line(const DeviceEnd& end)
{
    if (end.refusal) return shown_name(end) + ": refused: " + end.refusal->text;
    if (!end.summary) return shown_name(end) + ": failed" + status_words(end);
    const Summary& s = *end.summary;
    return shown_name(end) + ": " + plural(s.old_files_emptied, "file emptied", "files emptied") +
           (s.old_files_kept ? ", " + std::to_string(s.old_files_kept) + " kept" : "") + ", " +
           executable_words(s) + ", " + staging_words(s) + ", " + package_words(s) + status_words(end) +
           (s.unseen.empty()
                ? ""
                : "; warning: " + plural(s.unseen.size(), "entry", "entries") + " the run could not see");
}

nlohmann::json json_device(const DeviceEnd& end)
{
    using nlohmann::json;
    json j{{"type", "device"},
           {"name", exact_name(end.member.name)},
           {"registry", end.member.registry.empty() ? json(nullptr)
                                                    : exact_name(end.member.registry.filename().string())},
           {"status", end.refusal ? "refused" : "rehearsed"},
           {"class", end.outcome_class()},
           {"exit_status", end.refusal ? json(nullptr) : json(end.status)},
           {"refusal",
            end.refusal ? json{{"code", end.refusal->code}, {"text", end.refusal->text}} : json(nullptr)}};
    if (end.summary) {
        const Summary& s = *end.summary;
        j["old_folder"] = {{"emptied", s.old_files_emptied}, {"kept", s.old_files_kept}};
        j["executable"] = {{"parked", s.parked},
                           {"at", s.tool_at ? exact_name(device_path_bytes(*s.tool_at)) : json(nullptr)}};
        j["staging"] = {{"removed", s.staging_removed},
                        {"error", s.staging_error.empty() ? json(nullptr) : json(s.staging_error)}};
        j["package"] = json_package(s.package);
        j["summary"] = json_summary(s);
    } else {
        for (const char* key : {"old_folder", "executable", "staging", "package", "summary"})
            j[key] = nullptr;
    }
    return j;
}

FleetReport::FleetReport(bool json, size_t devices)
    : json_(json), progress_(::isatty(STDERR_FILENO) == 1), devices_(devices)
{
}

void FleetReport::write(const std::string& line)
{
    // The progress line is cleared first where it shares the terminal.
    if (progress_) std::cerr << "\r\033[K" << std::flush;
    std::cout << line << "\n" << std::flush;
    if (progress_ && done_ < devices_)
        std::cerr << "rehearsing: " << done_ << " of " << devices_ << " devices ended" << std::flush;
}

void FleetReport::warning(const Member& entry)
{
    ++warnings_;
    if (json_)
        write(nlohmann::json{{"type", "warning"},
                             {"name", exact_name(entry.name)},
                             {"code", entry.refusal->code},
                             {"text", entry.refusal->text}}
                  .dump());
    else
        write("warning: " + cehost::printable(entry.name) + ": " + entry.refusal->text);
}

void FleetReport::ended(const DeviceEnd& end)
{
    ++done_;
    const std::string_view c = end.outcome_class();
    ++classes_[c];
    auto [words, key] = outcome(end);
    Group& g = groups_[{class_place(c), key}];
    if (g.names.empty()) g = {c, words, {}};
    g.names.push_back(end.member.name);
    write(json_ ? json_device(end).dump() : text_line(end));
}

int FleetReport::finish(double seconds, const std::optional<std::string>& expect)
{
    const size_t refused = classes_["refused"];
    const size_t unexpected = expect ? devices_ - classes_[*expect] : 0;
    const int status = refused > 0 || unexpected > 0 ? 1 : 0;
    if (progress_) std::cerr << "\r\033[K" << std::flush;
    progress_ = false;
    for (auto& [_, g] : groups_) std::sort(g.names.begin(), g.names.end());
    if (json_) {
        nlohmann::json classes = nlohmann::json::object(), groups = nlohmann::json::array();
        for (const auto c : kClasses) classes[std::string(c)] = classes_[c];
        for (const auto& [_, g] : groups_) {
            nlohmann::json names = nlohmann::json::array();
            for (const auto& n : g.names) names.push_back(exact_name(n));
            groups.push_back({{"class", g.outcome_class},
                              {"outcome", g.words},
                              {"count", g.names.size()},
                              {"devices", names}});
        }
        write(nlohmann::json{{"type", "totals"},
                             {"devices", devices_},
                             {"warnings", warnings_},
                             {"classes", classes},
                             {"groups", groups},
                             {"expected", expect ? nlohmann::json(*expect) : nlohmann::json(nullptr)},
                             {"seconds", seconds},
                             {"exit_status", status}}
                  .dump());
        return status;
    }
    std::string s = std::to_string(seconds);
    std::string out = "\n" + plural(devices_, "device", "devices") + " in " +
                      plural(groups_.size(), "outcome", "outcomes") + " (" + s.substr(0, s.find('.') + 3) +
                      " s):";
    for (const auto c : kClasses) out += " " + std::to_string(classes_[c]) + " " + std::string(c) + ",";
    out.back() = '\n';
    for (const auto& [_, g] : groups_) {
        out += "  " + plural(g.names.size(), "device", "devices") + ": " + g.words + "\n";
        for (const auto& n : g.names) out += "    " + cehost::printable(n) + "\n";
    }
    if (warnings_)
        out += plural(warnings_, "entry", "entries") + " of the fleet folder not devices (warnings above)\n";
    if (expect && unexpected)
        out += plural(unexpected, "device", "devices") + " ended otherwise than " + *expect + "\n";
    std::cout << out << std::flush;
    return status;
}

}  // namespace rehearse
