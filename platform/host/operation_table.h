// The twelve operations of the platform, in one table: the name that the
// device's core library exports and the trace shows, the error that a
// request meets when the fault plan makes it fail, and the form of its trace
// line. The emulation's requests, cerun's bindings and the device build's
// import list are all held against it.
#pragma once

#include <array>
#include <cstddef>

#include "ceplatform.h"

namespace cehost {

enum class Op {
    find_first,
    find_next,
    find_close,
    delete_file,
    create_directory,
    remove_directory,
    move_file,
    module_file_name,
    file_attributes,
    open_key,
    query_value,
    close_key,
};

struct Operation {
    Op op;
    const char* name;
    DWORD injected;
    // The trace line after the name: TEXT a quoted text or NULL, NUMBER a
    // decimal, HEX a hexadecimal, KEY a predefined root's name or a handle,
    // BOOL TRUE or FALSE with its error, ERROR an error in parentheses;
    // [...] may be missing, {A|B} is one or the other, and | between whole
    // forms separates the forms of success and failure.
    const char* trace_form;
};

inline constexpr std::array<Operation, 12> kOperations = {{
    {Op::find_first, "FindFirstFileW", ERROR_PATH_NOT_FOUND,
     "(TEXT) -> HEX TEXT|(TEXT) -> INVALID_HANDLE_VALUE ERROR"},
    {Op::find_next, "FindNextFileW", ERROR_READ_FAULT, "(HEX) -> TRUE TEXT|(HEX) -> BOOL"},
    {Op::find_close, "FindClose", ERROR_INVALID_HANDLE, "(HEX) -> BOOL"},
    {Op::delete_file, "DeleteFileW", ERROR_ACCESS_DENIED, "(TEXT) -> BOOL"},
    {Op::create_directory, "CreateDirectoryW", ERROR_ACCESS_DENIED, "(TEXT, {HEX|NULL}) -> BOOL"},
    {Op::remove_directory, "RemoveDirectoryW", ERROR_SHARING_VIOLATION, "(TEXT) -> BOOL"},
    {Op::move_file, "MoveFileW", ERROR_SHARING_VIOLATION, "(TEXT, TEXT) -> BOOL"},
    {Op::module_file_name, "GetModuleFileNameW", ERROR_ACCESS_DENIED,
     "({HEX|NULL}, NUMBER) -> NUMBER[ TEXT][ ERROR]"},
    {Op::file_attributes, "GetFileAttributesW", ERROR_ACCESS_DENIED, "(TEXT) -> HEX[ ERROR]"},
    {Op::open_key, "RegOpenKeyExW", ERROR_ACCESS_DENIED, "(KEY, TEXT, NUMBER, HEX) -> NUMBER"},
    {Op::query_value, "RegQueryValueExW", ERROR_ACCESS_DENIED,
     "(KEY, TEXT, {NUMBER|NULL}) -> NUMBER[ (NUMBER bytes)]"},
    {Op::close_key, "RegCloseKey", ERROR_INVALID_HANDLE, "(KEY) -> NUMBER"},
}};

constexpr const Operation& operation(Op op)
{
    return kOperations[static_cast<std::size_t>(op)];
}

}  // namespace cehost
