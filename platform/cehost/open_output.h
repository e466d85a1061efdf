// The one way to open the trace, by the rule of input.h: first a bare
// reference, then only a kind that the trace takes, through it.
#pragma once

#include <optional>
#include <string>

#include "input.h"
#include "mounts.h"

namespace cehost {

// A trace to write, by one rule: it is a new file that this opening makes
// (O_CREAT | O_EXCL, in a folder that lies outside keep_out_of by
// lies_within, where that folder and keep_out_of both lie on file systems
// that only this kernel changes, or on one file system whose files lie where
// its own paths say, file_systems.h), a named pipe that has a reader, or a
// terminal; each opened
// without blocking. Any existing file, a symbolic link at the end of the
// path and every other kind are refused, so that no byte of the trace ever
// lands in a file that exists, by whatever view it is reached. path "-"
// stands for standard error, which may be a pipe, a socket or a terminal:
// a file there is refused (and standard error silenced, output.h), since
// the program cannot tell what file it is.
std::optional<Opened> open_output(const std::string& path, const Folder& keep_out_of, std::string& why);

}  // namespace cehost
