// Device paths: parsing them, and finding what they name inside the device
// folder. Every name is resolved relative to an open folder descriptor, one
// component at a time, and no symbolic link is ever followed.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device.h"
#include "device_names.h"

namespace cehost {

struct DevicePath {
    std::vector<std::u16string> components;  // empty: the root "\"
    bool trailing_separator = false;
};

// Parses a zero-terminated device path. Backslashes and slashes separate
// names and runs of them count as one; there is no current folder, so a path
// without a leading separator starts at the root too. With wildcards, '*' and
// '?' are allowed in the last name.
Status parse_path(const char16_t* text, DevicePath& out, bool wildcards = false);

// Opens the folder that names lead to, afresh from the root (by the folder
// cache's host names, when it holds these names).
// ERROR_PATH_NOT_FOUND when one of them is missing, is not a folder or is a link.
Status open_folder(const Device& device, std::span<const std::u16string> names, FolderFd& out);

// The host name of the entry called name in folder: the exact name first,
// then a case-insensitive match, the smallest in byte order where there are
// several, found by reading the folder through at most once a request for
// all the names that want_names() has given (name_lookup.cpp). "." and ".."
// name nothing. Fills st (not following links) when found.
std::optional<std::string> lookup(const Device& device, int folder, std::u16string_view name,
                                  struct stat& st);

// The names of a path of the current request, wanted by its lookups: given
// before any is looked up, each folder is read through once for all.
void want_names(const Device& device, const DevicePath& path);

// A path's last name, located in its open parent folder.
struct Located {
    FolderFd parent;
    std::string host_name;  // the entry's host name, or the name to create
    bool exists = false;
    struct stat st {};
};

// ERROR_PATH_NOT_FOUND when the parent folder is missing. path must not be the root.
Status locate(const Device& device, const DevicePath& path, Located& out);

// The platform's code for a failed host call.
Status from_errno(int error);

}  // namespace cehost
