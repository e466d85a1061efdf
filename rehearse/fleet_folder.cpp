#include "fleet_folder.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "escaping.h"
#include "refusal.h"
#include "text.h"

namespace rehearse {

namespace {

// Names compared as the device compares them, case aside (the emulation's rule, text.h).
std::u16string folded(const std::string& name)
{
    std::u16string out = cehost::from_host(name);
    for (char16_t& u : out) u = cehost::fold_case(u);
    return out;
}

bool ends_in_reg(const std::string& name)
{
    const std::u16string f = folded(name);
    return f.size() > 4 && f.ends_with(u".REG");
}

std::string stem(const std::string& name)
{
    return name.substr(0, name.size() - 4);
}

struct Found {
    std::string name;
    fs::file_status status;  // not following links
    bool folder_behind_link = false;
};

// A folder, or a link to one, whose name does not end in .reg.
bool names_a_device(const Found& e)
{
    return (fs::is_directory(e.status) || e.folder_behind_link) && !ends_in_reg(e.name);
}

// The fleet folder's entries, sorted by name; throws Refusal when it cannot be read.
std::vector<Found> read_entries(const fs::path& folder)
{
    std::vector<Found> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        Found f{it->path().filename().string(), it->symlink_status(ec), false};
        if (ec) break;
        f.folder_behind_link = fs::is_symlink(f.status) && fs::is_directory(it->status(ec));
        ec.clear();
        entries.push_back(std::move(f));
    }
    if (ec)
        throw Refusal("--fleet: " + cehost::printable(folder.string()) + " cannot be read: " + ec.message());
    std::sort(entries.begin(), entries.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
    return entries;
}

// The entries by name, and by name folded.
struct Names {
    explicit Names(const std::vector<Found>& entries)
    {
        for (const auto& e : entries) {
            by_name[e.name] = &e;
            by_folded[folded(e.name)].push_back(&e.name);
        }
    }
    bool is_device(const std::string& name) const
    {
        const auto it = by_name.find(name);
        return it != by_name.end() && names_a_device(*it->second);
    }

    std::map<std::string, const Found*> by_name;
    std::map<std::u16string, std::vector<const std::string*>> by_folded;  // names equal but for case
};

// The device of folder entry e, with its registry or the reason it is
// refused; a registry spelt in another case is added to told.
Member device_of(const Found& e, const fs::path& folder, Names& names, std::set<std::string>& told)
{
    const std::string shown = cehost::printable(e.name);
    Member m{e.name, folder / e.name, {}, std::nullopt};
    const std::string reg = e.name + ".reg";
    const auto exact = names.by_name.find(reg);
    if (e.folder_behind_link) {
        m.refusal =
            Reason{"link", "a link, which the fleet lists but does not follow; name the folder itself"};
    } else if (exact != names.by_name.end()) {
        m.registry = folder / reg;
        if (!fs::is_regular_file(exact->second->status))
            m.refusal = Reason{"registry-not-a-file", shown + ".reg is not a regular file"};
    } else {
        for (const std::string* other : names.by_folded[folded(reg)])
            if (*other != reg && !(other->ends_with(".reg") && names.is_device(stem(*other))) &&
                told.insert(*other).second)
                m.refusal = Reason{"registry-case", "its registry is spelt " + cehost::printable(*other) +
                                                        ", which the fleet does not take for " + shown +
                                                        ".reg; rename it"};
    }
    return m;
}

// Why entry e, which names no device, is no device; nullopt for a registry
// that a device's line tells of.
std::optional<Reason> why_no_device(const Found& e, const Names& names, const std::set<std::string>& told)
{
    if (ends_in_reg(e.name)) {
        const std::string device = stem(e.name);
        // A device's own NAME.reg, or one of another case, is told in the device's line.
        if (names.is_device(device) || told.contains(e.name)) return std::nullopt;
        return fs::is_directory(e.status)
                   ? Reason{"registry-folder", "a folder named as a registry, with no device " +
                                                   cehost::printable(device) + " beside it; not a device"}
                   : Reason{"orphan-registry", "a registry with no device folder " +
                                                   cehost::printable(device) + "; not rehearsed"};
    }
    return Reason{"stray", std::string(fs::is_symlink(e.status)        ? "a link to no folder"
                                       : fs::is_regular_file(e.status) ? "a file"
                                                                       : "neither a folder nor a file") +
                               "; not a device"};
}

}  // namespace

FleetFolder read_fleet(const fs::path& folder)
{
    const std::vector<Found> entries = read_entries(folder);
    Names names(entries);
    FleetFolder out;
    std::set<std::string> told;  // registries of another case, told in their device's line
    for (const auto& e : entries)
        if (names_a_device(e)) out.devices.push_back(device_of(e, folder, names, told));
    // Then every other entry, once the devices have told the registries they take.
    for (const auto& e : entries) {
        if (names_a_device(e)) continue;
        if (auto why = why_no_device(e, names, told))
            out.warnings.push_back(Member{e.name, folder / e.name, {}, std::move(why)});
    }
    if (out.devices.empty())
        throw Refusal("--fleet: " + cehost::printable(folder.string()) +
                      " holds no device (a device is a folder NAME, with NAME.reg beside it)");
    return out;
}

}  // namespace rehearse
