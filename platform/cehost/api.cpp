// The platform surface on the host, the emulation's binding of each
// operation: it numbers and performs the request on the open session's
// device, sets the last error of a failure and hands the request's values to
// its record, which the trace shows (trace_line.h).
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <new>
#include <string>

#include "cehost.h"
#include "exit_status.h"
#include "operation_table.h"
#include "operations.h"
#include "trace_json.h"
#include "trace_line.h"
#include "work.h"

using namespace cehost;

namespace {

thread_local DWORD g_last_error = ERROR_SUCCESS;

// One platform request: numbered in call order, failed on purpose where the
// fault plan says so, traced, and followed by a power cut where the plan
// puts one.
class RequestInProgress {
public:
    explicit RequestInProgress(Op op) : operation_(operation(op)), device_(current_device())
    {
        if (device_ == nullptr) return;
        const std::uint64_t number = ++device_->requests;
        const Faults& faults = device_->faults;
        injected_ = faults.fail_all || faults.fail.contains(number) ? operation_.injected : ERROR_SUCCESS;
    }

    // Runs the request's body unless it is made to fail, turning a missing
    // session into ERROR_NOT_READY and a host without the memory the request
    // needs into ERROR_NOT_ENOUGH_MEMORY, as a device without it answers.
    // A request that would pass the work its caller may still spend (WorkBound,
    // cerun's budget) is not made and passes on to the caller. No other
    // exception is a platform answer: one is a fault of this code, and ends
    // the process loudly where it happens.
    template <class Body>
    Status perform(Body&& body)
    {
        Status status = ERROR_NOT_READY;
        if (injected_ != ERROR_SUCCESS) {
            status = injected_;
        } else if (device_ != nullptr) {
            try {
                status = body(*device_);
            } catch (const WorkBound&) {
                throw;  // not made: no status, no trace line
            } catch (const std::bad_alloc&) {
                status = ERROR_NOT_ENOUGH_MEMORY;
            } catch (...) {
                std::terminate();
            }
        }
        if (status != ERROR_SUCCESS) g_last_error = status;
        return status;
    }

    bool injected() const { return injected_ != ERROR_SUCCESS; }

    // Writes the request's record (trace_line.h), formed by its row of
    // status and the values handed on (args and results), as its text line
    // or its machine form, made only when there is a trace; then, after
    // the request where the power goes, the process ends at once, as it
    // would on the device.
    void finish(Status status, std::initializer_list<Traced> args,
                std::initializer_list<Traced> results = {}) const
    {
        if (device_ == nullptr) return;
        if (device_->trace.enabled()) {
            // A host without the memory for a line ends the trace, as a
            // line that cannot be written does, and the run goes on.
            try {
                const TraceRecord record =
                    record_of(operation_.op, device_->requests, status, injected(), args, results);
                device_->trace.write(device_->trace_format == TraceFormat::json ? json_line(record)
                                                                                : text_line(record));
            } catch (const std::bad_alloc&) {
                device_->trace.stop_for_memory();
            }
        }
        if (device_->faults.power_loss_after == device_->requests)
            ::kill(::getpid(), exit_status::power_cut_signal);
    }

private:
    const Operation& operation_;
    Device* device_;
    Status injected_ = ERROR_SUCCESS;
};

}  // namespace

DWORD cehost::last_error()
{
    return g_last_error;
}

extern "C" {

HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* entry)
{
    RequestInProgress request(Op::find_first);
    std::uintptr_t search = 0;
    const Status s = request.perform([&](Device& d) { return find_first(d, pattern, entry, search); });
    const HANDLE result = s == ERROR_SUCCESS ? reinterpret_cast<HANDLE>(search) : INVALID_HANDLE_VALUE;
    if (s == ERROR_SUCCESS)
        request.finish(s, {pattern}, {result, entry->cFileName});
    else
        request.finish(s, {pattern});
    return result;
}

BOOL WINAPI FindNextFileW(HANDLE search, WIN32_FIND_DATAW* entry)
{
    RequestInProgress request(Op::find_next);
    const Status s = request.perform(
        [&](Device& d) { return find_next(d, reinterpret_cast<std::uintptr_t>(search), entry); });
    if (s == ERROR_SUCCESS)
        request.finish(s, {search}, {entry->cFileName});
    else
        request.finish(s, {search});
    return s == ERROR_SUCCESS;
}

BOOL WINAPI FindClose(HANDLE search)
{
    RequestInProgress request(Op::find_close);
    const Status s =
        request.perform([&](Device& d) { return find_close(d, reinterpret_cast<std::uintptr_t>(search)); });
    request.finish(s, {search});
    return s == ERROR_SUCCESS;
}

BOOL WINAPI DeleteFileW(LPCWSTR path)
{
    RequestInProgress request(Op::delete_file);
    const Status s = request.perform([&](Device& d) { return delete_file(d, path); });
    request.finish(s, {path});
    return s == ERROR_SUCCESS;
}

BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security)
{
    RequestInProgress request(Op::create_directory);
    const Status s = request.perform([&](Device& d) { return create_directory(d, path); });
    request.finish(s, {path, security});
    return s == ERROR_SUCCESS;
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR path)
{
    RequestInProgress request(Op::remove_directory);
    const Status s = request.perform([&](Device& d) { return remove_directory(d, path); });
    request.finish(s, {path});
    return s == ERROR_SUCCESS;
}

BOOL WINAPI MoveFileW(LPCWSTR existing, LPCWSTR target)
{
    RequestInProgress request(Op::move_file);
    const Status s = request.perform([&](Device& d) { return move_file(d, existing, target); });
    request.finish(s, {existing, target});
    return s == ERROR_SUCCESS;
}

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size)
{
    RequestInProgress request(Op::module_file_name);
    DWORD length = 0;
    const Status s =
        request.perform([&](Device& d) { return module_file_name(d, module, buffer, size, length); });
    if (request.injected() && buffer != nullptr && size > 0) buffer[0] = 0;
    request.finish(s, {module, size}, {length, length > 0 ? Traced(buffer) : Traced()});
    return length;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR path)
{
    RequestInProgress request(Op::file_attributes);
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    const Status s = request.perform([&](Device& d) { return file_attributes(d, path, attributes); });
    if (s != ERROR_SUCCESS) attributes = INVALID_FILE_ATTRIBUTES;
    request.finish(s, {path}, {attributes});
    return attributes;
}

LONG WINAPI RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY key)
{
    RequestInProgress request(Op::open_key);
    const Status s = request.perform([&](Device& d) { return open_key(d, root, subKey, key); });
    request.finish(s, {root, subKey, options, access});
    return static_cast<LONG>(s);
}

LONG WINAPI RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD size)
{
    RequestInProgress request(Op::query_value);
    const Traced given = size ? Traced(*size) : Traced();
    const Status s =
        request.perform([&](Device& d) { return query_value(d, key, name, reserved, type, data, size); });
    const bool answered = (s == ERROR_SUCCESS || s == ERROR_MORE_DATA) && size;
    request.finish(s, {key, name, given}, {answered ? Traced(*size) : Traced()});
    return static_cast<LONG>(s);
}

LONG WINAPI RegCloseKey(HKEY key)
{
    RequestInProgress request(Op::close_key);
    const Status s = request.perform([&](Device& d) { return close_key(d, key); });
    request.finish(s, {key});
    return static_cast<LONG>(s);
}

}  // extern "C"
