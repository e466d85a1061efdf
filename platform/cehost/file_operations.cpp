// Files and folders of the device, on the host folder that holds them:
// deleting, creating, removing and moving entries, and their attributes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "entry_attributes.h"
#include "host_calls.h"
#include "operations.h"
#include "paths.h"

namespace cehost {

namespace {

// Parses path and locates its last name; ERROR_SUCCESS with root set when
// the path is the root itself. A path that ends in a separator names a
// folder, never a file: folder_only is set for it.
Status parse_and_locate(const Device& device, const char16_t* text, Located& out, bool& root,
                        bool* folder_only = nullptr)
{
    DevicePath path;
    if (const Status s = parse_path(text, path)) return s;
    root = path.components.empty();
    if (folder_only) *folder_only = path.trailing_separator;
    return root ? ERROR_SUCCESS : locate(device, path, out);
}

bool names_a_file(const Located& entry)
{
    return entry.exists && !S_ISDIR(entry.st.st_mode);
}

bool is_program(const Device& device, const struct stat& st)
{
    return device.program.known && st.st_dev == device.program.dev && st.st_ino == device.program.ino;
}

int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to)
{
    return host::renameat2(from_dir, from, to_dir, to, 1 /* RENAME_NOREPLACE */);
}

}  // namespace

Status delete_file(Device& device, const char16_t* path)
{
    Located file;
    bool root = false, folder_only = false;
    if (const Status s = parse_and_locate(device, path, file, root, &folder_only)) return s;
    if (root) return ERROR_ACCESS_DENIED;
    if (!file.exists) return ERROR_FILE_NOT_FOUND;
    if (folder_only && names_a_file(file)) return ERROR_INVALID_NAME;
    if (S_ISDIR(file.st.st_mode) || read_only(file.st)) return ERROR_ACCESS_DENIED;
    // The file of a running program is in use, and the device refuses to
    // delete a file in use with ERROR_ACCESS_DENIED.
    if (is_program(device, file.st)) return ERROR_ACCESS_DENIED;
    // unlinkat without AT_REMOVEDIR never removes a folder, even one that
    // took the file's place since it was examined.
    if (host::unlinkat(file.parent.get(), file.host_name.c_str(), 0) != 0) return from_errno(errno);
    file_removed(device, file.parent.get(), file.host_name);
    return ERROR_SUCCESS;
}

Status create_directory(Device& device, const char16_t* path)
{
    Located folder;
    bool root = false;
    if (const Status s = parse_and_locate(device, path, folder, root)) return s;
    if (root || folder.exists) return ERROR_ALREADY_EXISTS;
    if (host::mkdirat(folder.parent.get(), folder.host_name.c_str(), 0777) != 0) return from_errno(errno);
    folders_changed(device);
    return ERROR_SUCCESS;
}

Status remove_directory(Device& device, const char16_t* path)
{
    Located folder;
    bool root = false;
    if (const Status s = parse_and_locate(device, path, folder, root)) return s;
    if (root) return ERROR_ACCESS_DENIED;
    if (!folder.exists) return ERROR_FILE_NOT_FOUND;
    if (!S_ISDIR(folder.st.st_mode)) return ERROR_DIRECTORY;
    if (read_only(folder.st)) return ERROR_ACCESS_DENIED;
    if (host::unlinkat(folder.parent.get(), folder.host_name.c_str(), AT_REMOVEDIR) != 0)
        return errno == EEXIST ? ERROR_DIR_NOT_EMPTY : from_errno(errno);
    folders_changed(device);
    return ERROR_SUCCESS;
}

Status move_file(Device& device, const char16_t* existing, const char16_t* target)
{
    Located from, to;
    bool from_root = false, to_root = false, from_folder_only = false, to_folder_only = false;
    // Both paths' names are wanted before either is looked up, so that a
    // folder that both pass through is read through once.
    DevicePath wanted[2];
    for (size_t i = 0; i < 2; ++i)
        if (parse_path(i == 0 ? existing : target, wanted[i]) == ERROR_SUCCESS) want_names(device, wanted[i]);
    if (const Status s = parse_and_locate(device, existing, from, from_root, &from_folder_only)) return s;
    if (!from_root && !from.exists) return ERROR_FILE_NOT_FOUND;
    if (from_folder_only && names_a_file(from)) return ERROR_INVALID_NAME;
    if (const Status s = parse_and_locate(device, target, to, to_root, &to_folder_only)) return s;
    if (from_root || to_root) return ERROR_ACCESS_DENIED;
    if (to_folder_only && names_a_file(from)) return ERROR_DIRECTORY;
    // The platform's attribute pages: a read-only directory cannot be
    // deleted or moved.
    if (S_ISDIR(from.st.st_mode) && read_only(from.st)) return ERROR_ACCESS_DENIED;

    // The platform's MoveFile page: "The new name must not already exist."
    // A move onto the entry's own name, in its case or another (names are
    // case-insensitive), names an entry that exists, so it is refused too.
    if (to.exists) return ERROR_ALREADY_EXISTS;
    if (rename_no_replace(from.parent.get(), from.host_name.c_str(), to.parent.get(), to.host_name.c_str()) ==
        0) {
        folders_changed(device);
        return ERROR_SUCCESS;
    }
    if (errno == EINVAL) return ERROR_ACCESS_DENIED;  // a folder into itself
    return from_errno(errno);
}

Status file_attributes(Device& device, const char16_t* path, DWORD& attributes)
{
    attributes = INVALID_FILE_ATTRIBUTES;
    Located entry;
    bool root = false, folder_only = false;
    if (const Status s = parse_and_locate(device, path, entry, root, &folder_only)) return s;
    if (root) {
        attributes = FILE_ATTRIBUTE_DIRECTORY;
        return ERROR_SUCCESS;
    }
    if (!entry.exists) return ERROR_FILE_NOT_FOUND;
    if (folder_only && names_a_file(entry)) return ERROR_PATH_NOT_FOUND;
    attributes = attributes_of(entry.st);
    return ERROR_SUCCESS;
}

}  // namespace cehost
