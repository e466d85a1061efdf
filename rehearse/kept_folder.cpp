/*
 * Makes the folder for a kept result, holds it by descriptor, and empties and removes it on
 * destruction unless filled() came first. The constructor makes it relative to the open parent and
 * registers it; make() opens subfolders through the same descriptor, and filled() or the
 * destructor withdraws the registration. Separately, place() copies one file the first time and
 * hard-links later names to that copy.
 */
#include "kept_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "escaping.h"
#include "mounts.h"
#include "refusal.h"
#include "scratch_folders.h"

namespace rehearse {

namespace {

// The folder named without its trailing separators (DIR/ is DIR).
fs::path without_trailing(fs::path folder)
{
    while (folder.filename().empty() && folder.has_relative_path()) folder = folder.parent_path();
    // "/k/" has an empty last name and becomes "/k"; "/" is its own parent, so the
    // has_relative_path test is what ends the loop there.
    return folder;
}

}  // namespace

KeptFolder::KeptFolder(const fs::path& named, const std::vector<fs::path>& given)
    : path_(without_trailing(named))
{
    const fs::path& folder = path_;
    const std::string shown = cehost::printable(folder.string());
    const fs::path parent = folder.parent_path();
    parent_.reset(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    // Links are not followed, so a dangling link at the name also counts as existing.
    if (::fstatat(AT_FDCWD, folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        throw Refusal("--keep: " + shown + " exists already; name a new folder");
    if (!parent_)
        throw Refusal("--keep: " + cehost::printable(parent.string()) + " is not a folder to make " +
                      cehost::printable(folder.filename().string()) + " in");
    // The device given is never changed, so nothing is kept inside it.
    for (const fs::path& g : given) {
        const cehost::UniqueFd fd(::open(g.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        cehost::Folder inside{fd.get(), {}};
        if (fd && ::fstat(fd.get(), &inside.st) == 0 && cehost::lies_within(parent_.get(), ".", inside))
            throw Refusal("--keep: " + shown + " lies inside " + cehost::printable(g.string()) +
                          ", which the rehearsal never changes");
    }
    const std::string name = folder.filename().string();
    // mkdirat fails on a name taken since the check above, so an existing folder is not adopted.
    if (::mkdirat(parent_.get(), name.c_str(), 0700) != 0)
        throw Refusal("--keep: cannot make " + shown + " (" + std::generic_category().message(errno) + ")");
    fd_.reset(::openat(parent_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_ || ::fstat(fd_.get(), &st) != 0)
        throw Refusal("--keep: " + shown + " was replaced as it was made; name a new folder");
    id_ = id_of(st);
    register_kept(fd_.get());
}

KeptFolder::~KeptFolder()
{
    if (!fd_) return;
    // Withdrawn while the descriptor is still open, since its number may go to another file once
    // it closes.
    forget_kept(fd_.get());
    if (filled_) return;
    remove_below(fd_.get());
    // Only the folder made here, should another have taken its name.
    struct stat st {};
    const std::string name = path_.filename().string();
    if (::fstatat(parent_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && id_of(st) == id_)
        ::unlinkat(parent_.get(), name.c_str(), AT_REMOVEDIR);
}

void KeptFolder::filled()
{
    forget_kept(fd_.get());
    filled_ = true;
}

cehost::UniqueFd KeptFolder::make(const std::string& name) const
{
    if (::mkdirat(fd_.get(), name.c_str(), 0700) != 0) return {};
    return cehost::UniqueFd(
        ::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace rehearse

namespace rehearse {

bool KeptTool::place(int in, const struct stat& st, int folder, const char* name)
{
    // Held through the copying too, so a second caller waits for the first copy instead of making
    // another.
    const std::lock_guard hold(lock_);
    if (!first_) {
        first_ = copy_file(in, st, folder, name, name);
        mode_ = st.st_mode & 0777;
        return true;
    }
    // The copy itself, through its descriptor, whatever its name is now.
    const std::string first = "/proc/self/fd/" + std::to_string(first_.get());
    // Hard links share one set of permission bits: after a first copy with 0755, a file with 0700
    // gets false and no link. AT_SYMLINK_FOLLOW makes linkat go through the /proc link to the open
    // file.
    return (st.st_mode & 0777) == mode_ &&
           ::linkat(AT_FDCWD, first.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace rehearse
