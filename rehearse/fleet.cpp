#include "fleet.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "parallel.h"
#include "refusal.h"
#include "report.h"
#include "text.h"
#include "trace.h"

namespace rehearse {

namespace {

bool folded_equal(const std::string& host_path, std::u16string_view device)
{
    return cehost::equal_folded(cehost::from_host(host_path), device);
}

// Whether a host path lies directly in \Temp\ServicePackOld.
bool in_old_folder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash != std::string::npos && folded_equal(path.substr(0, slash), u"Temp/ServicePackOld");
}

// The last request of an operation, or null.
const Request* last_of(const std::vector<Request>& requests, std::string_view operation)
{
    const Request* found = nullptr;
    for (const auto& r : requests)
        if (r.operation == operation) found = &r;
    return found;
}

std::string package_end(const std::vector<Request>& requests)
{
    const Request* open = last_of(requests, "RegOpenKeyExW");
    if (!open) return "package kept: the record was not looked up";
    if (open->error) return "package kept: no service pack record (" + open->error_text() + ")";
    const Request* query = last_of(requests, "RegQueryValueExW");
    if (!query || query->error)
        return "package kept: CabFile not read (" + (query ? query->error_text() : "not asked") + ")";
    const Request* attributes = last_of(requests, "GetFileAttributesW");
    if (!attributes) return "package kept: its attributes were not asked";
    const std::string file =
        "\"" + (texts_of(attributes->arguments).empty() ? "" : texts_of(attributes->arguments)[0]) + "\"";
    if (attributes->error)
        return "package kept: " + file + " is not there (" + attributes->error_text() + ")";
    if (std::stoul(attributes->result, nullptr, 16) & 1) return "package kept: " + file + " is read-only";
    const Request* deletion = nullptr;
    for (const auto& r : requests)
        if (&r > attributes && r.operation == "DeleteFileW") deletion = &r;
    if (!deletion) return "package kept: " + file + " was not asked to be deleted";
    if (deletion->error)
        return "package kept: the deletion of " + file + " failed (" + deletion->error_text() + ")";
    return "package deleted (" + file + ")";
}

}  // namespace

DeviceEnd summarize(const Rehearsal& r, const std::vector<Request>& requests, int status)
{
    DeviceEnd end;
    end.status = status;
    const auto after = r.listing();
    const auto tool = r.tool_path();
    size_t emptied = 0, kept = 0;
    for (const auto& req : requests)
        if (req.operation == "DeleteFileW" && !req.error && !texts_of(req.arguments).empty()) {
            const auto path = cehost::unquoted("\"" + texts_of(req.arguments)[0] + "\"");
            if (path && path->find(u'\\', 1) != std::u16string::npos &&
                cehost::equal_folded(path->substr(0, path->rfind(u'\\')), u"\\Temp\\ServicePackOld"))
                ++emptied;
        }
    for (const auto& e : after)
        if (!e.folder && in_old_folder(e.path) && (!tool || e.path != *tool)) ++kept;
    end.emptied = std::to_string(emptied) + (emptied == 1 ? " file emptied" : " files emptied") +
                  (kept ? ", " + std::to_string(kept) + " kept" : "");
    if (tool && folded_equal(*tool, u"Temp/ServicePackOld/PatchUnInstall.exe"))
        end.parked = "executable parked";
    else
        end.parked =
            "executable not parked (at " + (tool ? device_path(*tool) : std::string("no path")) + ")";
    bool staging = false;
    for (const auto& e : after) staging = staging || (e.folder && folded_equal(e.path, u"Temp/ServicePack"));
    end.staging = "staging removed";
    if (staging) {
        const Request* removal = nullptr;
        for (const auto& req : requests)
            if (req.operation == "RemoveDirectoryW" && !removal) removal = &req;
        end.staging =
            "staging kept" + (removal && removal->error ? " (" + removal->error_text() + ")" : std::string());
    }
    end.package = package_end(requests);
    return end;
}

std::string DeviceEnd::outcome() const
{
    if (!refused.empty()) return "refused: " + refused;
    std::string counts = emptied.find(" kept") != std::string::npos ? "files kept" : "old folder emptied";
    return counts + ", " + parked + ", " + staging + ", " + package;
}

std::string DeviceEnd::line() const
{
    if (!refused.empty()) return name + ": refused: " + refused;
    return name + ": " + emptied + ", " + parked + ", " + staging + ", " + package +
           (status != 0 ? ", exit status " + std::to_string(status) : "");
}

std::vector<DeviceEnd> rehearse_fleet(const Plan& plan, const fs::path& folder, const KeptFolder* keep)
{
    // A link to a folder is listed, not followed: what it points to is not
    // the fleet's, and a kept device could land inside it.
    std::vector<fs::path> devices;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_directory()) devices.push_back(entry.path());
    std::sort(devices.begin(), devices.end());
    std::vector<DeviceEnd> out(devices.size());
    KeptTool tool;
    parallel_for(devices.size(), [&](size_t i) {
        DeviceEnd& end = out[i];
        const std::string name = devices[i].filename().string();
        Plan one = plan;
        one.device = devices[i];
        const fs::path registry = folder / (name + ".reg");
        const bool has_registry = fs::exists(fs::symlink_status(registry));
        one.registry = has_registry ? registry : fs::path();
        try {
            if (fs::is_symlink(devices[i]))
                throw Refusal("a link, which the fleet lists but does not follow; name the folder itself");
            // A NAME.reg that is there but is no file is no registry, and
            // the device is not rehearsed as if it had none.
            if (has_registry && !fs::is_regular_file(registry))
                throw Refusal(cehost::printable(name) + ".reg is not a regular file");
            Rehearsal r(one, keep ? std::optional(keep->id()) : std::nullopt);
            const auto exit = r.run();
            const auto requests = r.requests().value_or(std::vector<Request>{});
            end = summarize(r, requests, exit.status);
            if (exit.status == 2)
                end.refused =
                    message_lines(exit.error).empty() ? "exit status 2" : message_lines(exit.error)[0];
            if (keep) {
                const cehost::UniqueFd to = keep->make(name);
                if (!to)
                    throw Refusal("--keep: cannot make " + cehost::printable((keep->path() / name).string()) +
                                  " (" + std::generic_category().message(errno) + ")");
                try {
                    r.keep(to.get(), keep->path() / name, &tool);
                } catch (...) {
                    // A device not kept whole is not kept.
                    remove_below(to.get());
                    ::unlinkat(keep->fd(), name.c_str(), AT_REMOVEDIR);
                    throw;
                }
            }
        } catch (const Refusal& e) {
            end.refused = e.what();
        } catch (const fs::filesystem_error& e) {
            end.refused = cehost::printable(e.what());
        }
        end.name =
            cehost::printable(name) + (has_registry ? "" : " (no " + cehost::printable(name) + ".reg)");
    });
    return out;
}

std::string text_report(const std::vector<DeviceEnd>& fleet, double seconds)
{
    std::string out;
    std::map<std::string, std::vector<const DeviceEnd*>> groups;
    for (const auto& d : fleet) {
        out += d.line() + "\n";
        groups[d.outcome()].push_back(&d);
    }
    out += "\n" + std::to_string(fleet.size()) + " devices in " + std::to_string(groups.size()) +
           " outcomes (" + std::to_string(seconds).substr(0, std::to_string(seconds).find('.') + 3) +
           " s):\n";
    for (const auto& [outcome, devices] : groups) {
        out += "  " + std::to_string(devices.size()) + " " + outcome + ":";
        for (const auto* d : devices) out += " " + d->name;
        out += "\n";
    }
    return out;
}

nlohmann::json json_report(const std::vector<DeviceEnd>& fleet, double seconds)
{
    nlohmann::json devices = nlohmann::json::array();
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& d : fleet) {
        nlohmann::json j{{"name", d.name}, {"status", d.status}, {"outcome", d.outcome()}};
        if (d.refused.empty())
            j.update({{"files", d.emptied},
                      {"executable", d.parked},
                      {"staging", d.staging},
                      {"package", d.package}});
        else
            j["refused"] = d.refused;
        devices.push_back(j);
        groups[d.outcome()].push_back(d.name);
    }
    nlohmann::json grouped = nlohmann::json::array();
    for (const auto& [outcome, names] : groups) grouped.push_back({{"outcome", outcome}, {"devices", names}});
    return {{"devices", devices}, {"groups", grouped}, {"seconds", seconds}};
}

}  // namespace rehearse
