#include "open_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "file_kind.h"
#include "file_systems.h"
#include "output.h"

namespace cehost {

namespace {

// Standard error as the output ("-"): a pipe, a socket or a terminal that
// it was handed for writing.
std::optional<Opened> standard_error_output(std::string& why)
{
    Opened out;
    if (::fstat(STDERR_FILENO, &out.st) != 0) {
        why = with_errno("cannot be examined");
        return std::nullopt;
    }
    // Opened anew for writing (output.h) only where it was handed for
    // writing: a descriptor never gains access it was not given.
    const int access = ::fcntl(STDERR_FILENO, F_GETFL);
    if (access < 0 || (access & O_ACCMODE) == O_RDONLY) {
        why = "is standard error open for reading only";
        return std::nullopt;
    }
    if (S_ISREG(out.st.st_mode)) {
        // A file that standard error names was opened by whoever started
        // the program, and may be any file by any view: the trace does
        // not go there, nor does anything else, the refusal included
        // (output.h).
        StandardError::get().silence();
        why = "is standard error as a file, which the trace never writes: name a new file instead";
        return std::nullopt;
    }
    pollfd pipe{STDERR_FILENO, POLLOUT, 0};
    if (S_ISFIFO(out.st.st_mode) && ::poll(&pipe, 1, 0) == 1 && (pipe.revents & POLLERR)) {
        why = "is a pipe that nobody reads";
        return std::nullopt;
    }
    if (S_ISFIFO(out.st.st_mode) || S_ISSOCK(out.st.st_mode) || is_terminal(out.st)) return out;
    why = "is standard error as " + kind_of(out.st) + ", not a pipe, a socket or a terminal";
    return std::nullopt;
}

// The output as a new file called name in folder.
std::optional<Opened> new_file_output(int folder, const std::string& name, const Folder& keep_out_of,
                                      std::string& why)
{
    Opened out;
    // A new file is made only where nothing can be a view of the device
    // unseen (file_systems.h): where the device and the trace's folder
    // both lie on file systems that only this kernel changes, whose
    // folders' identities tell every view apart; or on one and the same
    // file system whose files lie where its own paths say, where the
    // folder just placed outside the device by those paths holds it. An
    // overlay seen from its layers, a loop device's image file, FUSE or
    // a network file system may store a file anywhere, the device
    // included.
    const FileSystem device_fs = file_system_of(keep_out_of.fd), trace_fs = file_system_of(folder);
    struct stat folder_st;
    const bool one_file_system =
        ::fstat(folder, &folder_st) == 0 && folder_st.st_dev == keep_out_of.st.st_dev && trace_fs.own_paths;
    if (!one_file_system)
        for (const auto& [fs, what] :
             {std::pair{&device_fs, "the device folder"}, std::pair{&trace_fs, "the trace's folder"}})
            if (!fs->changed_only_here) {
                why = std::string("is a new file in a place the emulation cannot vouch for: ") + what +
                      " lies on " + fs->name + ", where only a named pipe or a terminal is taken";
                return std::nullopt;
            }
    // A new file in the folder just checked, made by this opening: its
    // one name is there, and no other view of anything shows its bytes.
    out.fd.reset(::openat(folder, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!out.fd || ::fstat(out.fd.get(), &out.st) != 0) {
        why = with_errno("cannot be opened");
        return std::nullopt;
    }
    out.created = true;
    return out;
}

}  // namespace

std::optional<Opened> open_output(const std::string& path, const Folder& keep_out_of, std::string& why)
{
    if (path == "-") return standard_error_output(why);
    const size_t slash = path.rfind('/');
    const std::string folder_name = slash == std::string::npos ? "."
                                    : slash == 0               ? "/"
                                                               : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) name = ".";
    const UniqueFd folder(::open(folder_name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        why = with_errno("cannot be opened");
        return std::nullopt;
    }
    // What cannot be placed (a call on the way failed) counts as inside, and
    // says so, since it does not lie inside for all that is known.
    errno = 0;
    switch (place_of(folder.get(), ".", keep_out_of).where) {
        case Place::outside: break;
        case Place::inside: why = "lies inside the device folder"; return std::nullopt;
        case Place::unknown:
            why = errno != 0 ? with_errno("cannot be told to lie outside the device folder")
                             : "cannot be told to lie outside the device folder";
            return std::nullopt;
    }
    const UniqueFd ref(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!ref && errno == ENOENT) return new_file_output(folder.get(), name, keep_out_of, why);
    Opened out;
    if (!ref || ::fstat(ref.get(), &out.st) != 0) {
        why = with_errno("cannot be opened");
        return std::nullopt;
    }
    if (S_ISREG(out.st.st_mode)) {
        why = "exists: the trace is only ever written to a new file; remove it, or name another";
        return std::nullopt;
    }
    if (is_terminal(out.st)) {
        out.fd = reopen(ref.get(), out.st, O_WRONLY | O_NOCTTY | O_NONBLOCK, why);
        if (!out.fd) return std::nullopt;
        return out;
    }
    if (S_ISFIFO(out.st.st_mode)) {
        // Without a reader, a named pipe opened without blocking answers ENXIO at once.
        out.fd = reopen(ref.get(), out.st, O_WRONLY | O_NONBLOCK, why);
        if (!out.fd && errno == ENXIO) why = "is a named pipe that nobody reads";
        if (!out.fd) return std::nullopt;
        return out;
    }
    why = "is " + kind_of(out.st) + ", not a new file, a named pipe or a terminal";
    return std::nullopt;
}

}  // namespace cehost
