/*
 * Works out what a run did to the device from two sources: the listings before and after, compared
 * by identity, and the requests in the order they were made. summarize() gathers the counts, asks
 * package_fate() why the package was deleted or kept, and asks unseen_entries() what the run could
 * not have seen. text_summary() and json_summary() then write the result without looking at
 * listings or requests again.
 */
#include "summary.h"

#include <set>

#include "device_names.h"
#include "escaping.h"
#include "exact_json.h"
#include "text.h"

namespace rehearse {

namespace {

using cehost::Op;

// The longest path a request takes: MAX_PATH characters with the terminator.
constexpr size_t kLongestPath = MAX_PATH - 1;

bool folded_equal(const std::string& host_path, std::u16string_view device)
{
    return cehost::equal_folded(cehost::from_host(host_path), device);
}

bool in_old_folder(const std::string& path)
{
    // Looks at the direct parent alone: Temp/ServicePackOld/a.cab counts,
    // Temp/ServicePackOld/x/a.cab does not, nor does an entry at the device's root.
    const size_t slash = path.rfind('/');
    return slash != std::string::npos && folded_equal(path.substr(0, slash), u"Temp/ServicePackOld");
}

// The index of the last request of op, or of none.
std::optional<size_t> last_of(const std::vector<Request>& requests, Op op)
{
    // Later matches overwrite earlier ones, so the whole list is scanned.
    std::optional<size_t> found;
    for (size_t i = 0; i < requests.size(); ++i)
        if (requests[i].op() == op) found = i;
    return found;
}

// Follows the chain that leads to the deletion: key opened, value read, attributes asked, file
// deleted. The first link that is missing or failed decides the answer, so the order of the tests
// is part of the result.
PackageFate package_fate(const std::vector<Request>& requests)
{
    PackageFate p;
    // Works on p by reference, so a file name stored before the call stays in the answer. The
    // error is filled in where a failed request decided; a read-only file has none, since its
    // attribute request succeeded.
    const auto kept = [&](const char* reason, std::string words, const Request* deciding = nullptr) {
        p.reason = reason;
        p.words = std::move(words);
        if (deciding) p.error = deciding->error();
        return p;
    };
    const auto open = last_of(requests, Op::open_key);
    if (!open) return kept("not-looked-up", "the record was not looked up");
    if (requests[*open].error())
        return kept("no-record", "no service pack record (" + requests[*open].error_text() + ")",
                    &requests[*open]);
    const auto query = last_of(requests, Op::query_value);
    if (!query || requests[*query].error())
        return kept("no-value",
                    "CabFile not read (" + (query ? requests[*query].error_text() : "not asked") + ")",
                    query ? &requests[*query] : nullptr);
    const auto attributes = last_of(requests, Op::file_attributes);
    if (!attributes) return kept("not-examined", "its attributes were not asked");
    const Request& examined = requests[*attributes];
    if (const std::u16string* file = examined.text_argument()) p.file = *file;
    const std::string file = cehost::quoted(p.file.value_or(u""));
    if (examined.error())
        return kept("not-there", file + " is not there (" + examined.error_text() + ")", &examined);
    // The first result holds the attribute bits, and a record without results must not be indexed.
    // 0x21 (archive and read-only) & 0x01 is 1, so the package is kept; 0x20 & 0x01 is 0 and the
    // search goes on.
    if (!examined.record.results.empty() && (examined.record.results[0].number & FILE_ATTRIBUTE_READONLY))
        return kept("read-only", file + " is read-only");
    // Starts after the attribute request, so that deletions made before it are not taken for the
    // package's; of those after it, the last counts.
    std::optional<size_t> deletion;
    for (size_t i = *attributes + 1; i < requests.size(); ++i)
        if (requests[i].op() == Op::delete_file) deletion = i;
    if (!deletion) return kept("not-deleted", file + " was not asked to be deleted");
    if (requests[*deletion].error())
        return kept("deletion-failed",
                    "the deletion of " + file + " failed (" + requests[*deletion].error_text() + ")",
                    &requests[*deletion]);
    p.deleted = true;
    p.reason = "deleted";
    p.words = file;
    return p;
}

std::string plural(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Needs a listing in which a folder comes before its entries, since a folder must be in hidden by
// the time they are reached.
std::vector<Unseen> unseen_entries(const std::vector<Entry>& listing)
{
    std::vector<Unseen> out;
    std::set<std::string> hidden;  // folders already listed, whose entries are not listed again
    for (const auto& e : listing) {
        const size_t slash = e.path.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : e.path.substr(0, slash);
        if (!parent.empty() && hidden.contains(parent)) {
            // A folder below a hidden one is hidden in turn, without a report: for bad/x/y, bad is
            // reported, bad/x is added here, and bad/x/y is then skipped.
            if (e.folder) hidden.insert(e.path);
            continue;
        }
        const std::string name = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
        const auto units = cehost::to_utf16(name);
        std::string why;
        // The first reason that fits is the one given, and units must be known to exist before its
        // size is read. The path is measured in its device form: 259 characters pass, 260 are
        // reported.
        if (!units)
            why = "its name is not UTF-8, which no device name can be";
        else if (units->size() > cehost::kMaxNameLength)
            why = "its name is longer than 255 characters, which no device name can be";
        else if (!cehost::is_device_name(*units))
            why = "its name holds a character no device name can";
        else if (const auto path = cehost::from_host(device_path_bytes(e.path)); path.size() > kLongestPath)
            why = "its path is longer than 259 characters, which no request takes";
        if (why.empty()) continue;
        if (e.folder) hidden.insert(e.path);
        out.push_back({e.path, e.folder, why});
    }
    return out;
}

Summary summarize(const std::vector<Entry>& before, const std::vector<Entry>& after,
                  const std::vector<Request>& requests, const std::optional<std::string>& tool_at)
{
    Summary s;
    // Identities, not paths, are compared: a file moved or renamed within the device is in both
    // sets and counts as neither deleted nor new.
    std::set<Identity> was, is;
    for (const auto& e : before) was.insert(e.id);
    for (const auto& e : after) is.insert(e.id);
    for (const auto& e : before)
        if (!is.contains(e.id)) {
            if (e.folder) {
                ++s.folders_removed;
            } else {
                ++s.files_deleted;
                s.bytes_freed += e.size;
            }
        }
    for (const auto& e : after)
        if (e.folder && !was.contains(e.id)) ++s.folders_created;
    // Counted from requests, not listings, so a file both made and deleted during the run counts
    // too. In \Temp\ServicePackOld\a.cab the last backslash is at 20, and the 20 characters before
    // it are the folder. Failed deletions are left out.
    for (const auto& r : requests) {
        const std::u16string* path = r.text_argument();
        if (r.op() != Op::delete_file || r.error() || !path) continue;
        const size_t slash = path->rfind(u'\\');
        if (slash != 0 && slash != std::u16string::npos &&
            cehost::equal_folded(path->substr(0, slash), u"\\Temp\\ServicePackOld"))
            ++s.old_files_emptied;
    }
    s.tool_at = tool_at;
    // The tool's own executable may have been moved into this folder; it is not one of the old
    // files, so it is passed over.
    for (const auto& e : after)
        if (!e.folder && in_old_folder(e.path) && (!tool_at || e.path != *tool_at)) ++s.old_files_kept;
    s.parked = tool_at && folded_equal(*tool_at, u"Temp/ServicePackOld/PatchUnInstall.exe");
    // Holds until a folder of that name turns up in the listing after the run; a file of that name
    // does not count.
    s.staging_removed = true;
    for (const auto& e : after)
        if (e.folder && folded_equal(e.path, u"Temp/ServicePack")) s.staging_removed = false;
    // Takes the error of the first remove_directory request. The text stays empty if that request
    // succeeded.
    if (!s.staging_removed)
        for (const auto& r : requests)
            if (r.op() == Op::remove_directory) {
                s.staging_error = r.error_text();
                break;
            }
    s.package = package_fate(requests);
    // Judged on the listing before the run, which is what the tool had in front of it.
    s.unseen = unseen_entries(before);
    return s;
}

std::string text_summary(const Summary& s)
{
    std::string out = "Summary:\n";
    out += "  " + plural(s.files_deleted, "file", "files") + " deleted, " + std::to_string(s.bytes_freed) +
           " bytes freed\n";
    out += "  " + plural(s.folders_created, "folder", "folders") + " created, " +
           plural(s.folders_removed, "folder", "folders") + " removed\n";
    out +=
        std::string("  the package ") + (s.package.deleted ? "deleted: " : "kept: ") + s.package.words + "\n";
    for (const auto& u : s.unseen)
        out += "  warning: " + device_path(u.path, u.folder) + " was not seen by the run: " + u.why + "\n";
    return out;
}

// "file" is null when the run never got as far as naming the package in an attribute request.
// "reason" is the fixed word to test for; "text" is the wording for a reader.
nlohmann::json json_package(const PackageFate& p)
{
    return {{"decision", p.deleted ? "deleted" : "kept"},
            {"reason", p.reason},
            {"text", p.words},
            {"file", p.file ? exact_text(*p.file) : nlohmann::json(nullptr)}};
}

nlohmann::json json_summary(const Summary& s)
{
    // Made an array at once, so that no unseen entries gives [] and not null.
    nlohmann::json unseen = nlohmann::json::array();
    for (const auto& u : s.unseen)
        unseen.push_back({{"path", exact_name(device_path_bytes(u.path, u.folder))}, {"why", u.why}});
    return {{"files_deleted", s.files_deleted},     {"folders_created", s.folders_created},
            {"folders_removed", s.folders_removed}, {"bytes_freed", s.bytes_freed},
            {"package", json_package(s.package)},   {"unseen", unseen}};
}

}  // namespace rehearse
