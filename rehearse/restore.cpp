#include "restore.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace rehearse {

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path)
{
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

}  // namespace

Restorer::Restorer(const fs::path& root) : root_(root)
{
    // Beside the device in its scratch folder: on the same file system, and
    // gone with the scratch folder however that goes.
    std::string pattern = (root_.parent_path() / "held-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a folder to hold the device", pattern);
    hold_ = pattern;
    try {
        size_t n = 0;
        for (const auto& e : list_device(root_)) {
            struct stat st {};
            if (::lstat((root_ / e.path).c_str(), &st) != 0) fail("cannot examine", root_ / e.path);
            Held h{e, static_cast<unsigned>(st.st_mode & 07777), {}};
            if (!e.folder) {
                h.link = std::to_string(n++);
                if (::linkat(AT_FDCWD, (root_ / e.path).c_str(), AT_FDCWD, (hold_ / h.link).c_str(), 0) != 0)
                    fail("cannot hold", root_ / e.path);
            }
            held_.emplace(e.path, std::move(h));
        }
    } catch (...) {
        std::error_code ec;
        fs::remove_all(hold_, ec);
        throw;
    }
}

Restorer::~Restorer()
{
    std::error_code ec;
    fs::remove_all(hold_, ec);
}

bool Restorer::restore(const std::vector<Entry>& now)
{
    std::map<std::string, const Entry*> present;
    for (const auto& e : now) present[e.path] = &e;
    // What the runs made, or put in place of what was there, goes: the
    // deepest first, so that a folder is empty when it is removed.
    for (auto it = now.rbegin(); it != now.rend(); ++it) {
        const auto held = held_.find(it->path);
        if (held != held_.end() && held->second.entry.id == it->id) continue;
        const fs::path path = root_ / it->path;
        if (::unlinkat(AT_FDCWD, path.c_str(), it->folder ? AT_REMOVEDIR : 0) != 0) return false;
        present.erase(it->path);
    }
    // What the runs removed or moved comes back: a folder before its entries.
    for (auto& [path, held] : held_) {
        if (present.contains(path)) continue;
        const fs::path at = root_ / path;
        if (held.entry.folder) {
            if (::mkdir(at.c_str(), held.mode) != 0 || ::chmod(at.c_str(), held.mode) != 0) return false;
            if (!examine(root_, path, held.entry)) return false;
        } else if (::linkat(AT_FDCWD, (hold_ / held.link).c_str(), AT_FDCWD, at.c_str(), 0) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace rehearse
