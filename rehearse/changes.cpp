#include "changes.h"

#include <algorithm>
#include <map>

namespace rehearse {

const char* kind_name(ChangeKind kind)
{
    switch (kind) {
        case ChangeKind::deleted: return "deleted";
        case ChangeKind::created: return "created";
        case ChangeKind::moved: return "moved";
        case ChangeKind::replaced: return "replaced";
    }
    return "?";
}

namespace {

std::string parent_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string name_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<Change> changes(const std::vector<Entry>& before, const std::vector<Entry>& after)
{
    std::map<std::string, const Entry*> old_at, new_at;
    std::map<Identity, const Entry*> old_by_id, new_by_id;
    for (const auto& e : before) old_at[e.path] = &e, old_by_id[e.id] = &e;
    for (const auto& e : after) new_at[e.path] = &e, new_by_id[e.id] = &e;

    // Where each entry that moved went, by its old path.
    std::map<std::string, std::string> moved_to;
    for (const auto& e : after)
        if (const auto old = old_by_id.find(e.id); old != old_by_id.end() && old->second->path != e.path)
            moved_to[old->second->path] = e.path;
    // An entry that moved along with its folder, keeping its name.
    const auto moved_with_folder = [&](const std::string& from, const std::string& to) {
        const auto folder = moved_to.find(parent_of(from));
        return folder != moved_to.end() && folder->second == parent_of(to) && name_of(from) == name_of(to);
    };

    std::vector<std::pair<std::string, Change>> out;  // by the host path that sorts it
    for (const auto& e : after) {
        const auto old = old_at.find(e.path);
        if (old != old_at.end() && old->second->id == e.id) continue;
        const auto origin = old_by_id.find(e.id);
        const bool moved = origin != old_by_id.end();
        if (moved && moved_with_folder(origin->second->path, e.path)) continue;
        const std::string from = moved ? device_path(origin->second->path, origin->second->folder) : "";
        const std::string exact_from =
            moved ? device_path_bytes(origin->second->path, origin->second->folder) : "";
        const ChangeKind kind = old != old_at.end() ? ChangeKind::replaced
                                : moved             ? ChangeKind::moved
                                                    : ChangeKind::created;
        out.push_back({e.path,
                       {kind, device_path(e.path, e.folder), from, e.folder,
                        device_path_bytes(e.path, e.folder), exact_from}});
    }
    for (const auto& e : before)
        if (!new_by_id.contains(e.id) && !new_at.contains(e.path))
            out.push_back({e.path,
                           {ChangeKind::deleted, device_path(e.path, e.folder), "", e.folder,
                            device_path_bytes(e.path, e.folder), ""}});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Change> sorted;
    for (auto& [_, change] : out) sorted.push_back(std::move(change));
    return sorted;
}

std::string change_line(const Change& change)
{
    std::string line = kind_name(change.kind);
    line.resize(10, ' ');
    line += change.path;
    if (change.kind == ChangeKind::moved)
        line = std::string("moved     ") + change.from + " -> " + change.path;
    if (change.kind == ChangeKind::replaced)
        line += change.from.empty() ? " <- a new entry" : " <- " + change.from;
    return line;
}

}  // namespace rehearse
