// The operations of COREDLL.dll that the emulated device provides, bound to
// the host emulation's. Each checks every pointer it was handed against the
// process's memory before the operation runs, so that a bad pointer ends the
// program with nothing done; records are written from the device's own
// layout, field by field.
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "ceplatform.h"
#include "layout.h"
#include "operation_table.h"
#include "process.h"

namespace cerun {

using peimage::load16;
using peimage::store16;
using peimage::store32;

namespace {

// WIN32_FIND_DATAW on the device, field by field under ceplatform.h's names:
// its offset in the record and its size in bytes, checked at compile time to
// follow one another without a gap to the record's 560 bytes and to lie where
// ceplatform.h puts them (whose types have the device's sizes).
namespace find_data {
using peimage::Field;
constexpr Field dwFileAttributes{0, 4};
constexpr Field ftCreationTime{4, 8};
constexpr Field ftLastAccessTime{12, 8};
constexpr Field ftLastWriteTime{20, 8};
constexpr Field nFileSizeHigh{28, 4};
constexpr Field nFileSizeLow{32, 4};
constexpr Field dwOID{36, 4};
constexpr Field cFileName{40, 2 * MAX_PATH};
constexpr std::uint32_t kSize = 560;
static_assert(peimage::contiguous({dwFileAttributes, ftCreationTime, ftLastAccessTime, ftLastWriteTime,
                                   nFileSizeHigh, nFileSizeLow, dwOID, cFileName},
                                  kSize));
#define CERUN_AT(field)                                                \
    static_assert(offsetof(WIN32_FIND_DATAW, field) == field.offset && \
                  sizeof(WIN32_FIND_DATAW::field) == field.size)
CERUN_AT(dwFileAttributes);
CERUN_AT(ftCreationTime);
CERUN_AT(ftLastAccessTime);
CERUN_AT(ftLastWriteTime);
CERUN_AT(nFileSizeHigh);
CERUN_AT(nFileSizeLow);
CERUN_AT(dwOID);
CERUN_AT(cFileName);
#undef CERUN_AT
static_assert(sizeof(WIN32_FIND_DATAW) == kSize);
// A file time: its low word, then its high word.
constexpr std::uint32_t kLow = 0, kHigh = 4;
static_assert(offsetof(FILETIME, dwLowDateTime) == kLow && offsetof(FILETIME, dwHighDateTime) == kHigh);
}  // namespace find_data

const char16_t* c_str(const std::optional<std::u16string>& text)
{
    return text ? text->c_str() : nullptr;
}

std::uint32_t from_handle(HANDLE h)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h));
}

HANDLE to_handle(std::uint32_t value)
{
    return value == 0xFFFFFFFFu ? INVALID_HANDLE_VALUE
                                : reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

HKEY to_key(std::uint32_t value)
{
    return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(value));
}

void write_find_data(const Call& call, std::uint32_t address, const WIN32_FIND_DATAW& found)
{
    using namespace find_data;
    std::uint8_t record[kSize] = {};
    const auto put = [&](std::uint32_t offset, std::uint32_t value) { store32(record + offset, value); };
    const auto put_time = [&](const Field& field, const FILETIME& time) {
        put(field.offset + kLow, time.dwLowDateTime);
        put(field.offset + kHigh, time.dwHighDateTime);
    };
    put(dwFileAttributes.offset, found.dwFileAttributes);
    put_time(ftCreationTime, found.ftCreationTime);
    put_time(ftLastAccessTime, found.ftLastAccessTime);
    put_time(ftLastWriteTime, found.ftLastWriteTime);
    put(nFileSizeHigh.offset, found.nFileSizeHigh);
    put(nFileSizeLow.offset, found.nFileSizeLow);
    put(dwOID.offset, found.dwOID);
    for (std::uint32_t i = 0; i < MAX_PATH; ++i)
        store16(record + cFileName.offset + 2 * i, found.cFileName[i]);
    call.write(address, record, sizeof record);
}

std::uint32_t find_first(Call& c)
{
    const auto pattern = c.text(0);
    const std::uint32_t record = c.argument(1);
    if (record) c.writable(1, find_data::kSize);
    WIN32_FIND_DATAW found{};
    const HANDLE search = c.make([&] { return FindFirstFileW(c_str(pattern), record ? &found : nullptr); });
    if (search != INVALID_HANDLE_VALUE) write_find_data(c, record, found);
    return from_handle(search);
}

std::uint32_t find_next(Call& c)
{
    const std::uint32_t record = c.argument(1);
    if (record) c.writable(1, find_data::kSize);
    WIN32_FIND_DATAW found{};
    const HANDLE search = to_handle(c.argument(0));
    const BOOL ok = c.make([&] { return FindNextFileW(search, record ? &found : nullptr); });
    if (ok) write_find_data(c, record, found);
    return static_cast<std::uint32_t>(ok);
}

std::uint32_t find_close(Call& c)
{
    const HANDLE search = to_handle(c.argument(0));
    return static_cast<std::uint32_t>(c.make([&] { return FindClose(search); }));
}

std::uint32_t delete_file(Call& c)
{
    const auto path = c.text(0);
    return static_cast<std::uint32_t>(c.make([&] { return DeleteFileW(c_str(path)); }));
}

std::uint32_t create_directory(Call& c)
{
    const auto path = c.text(0);
    const auto security = reinterpret_cast<LPSECURITY_ATTRIBUTES>(static_cast<std::uintptr_t>(c.argument(1)));
    return static_cast<std::uint32_t>(c.make([&] { return CreateDirectoryW(c_str(path), security); }));
}

std::uint32_t remove_directory(Call& c)
{
    const auto path = c.text(0);
    return static_cast<std::uint32_t>(c.make([&] { return RemoveDirectoryW(c_str(path)); }));
}

std::uint32_t move_file(Call& c)
{
    const auto existing = c.text(0);
    const auto target = c.text(1);
    return static_cast<std::uint32_t>(c.make([&] { return MoveFileW(c_str(existing), c_str(target)); }));
}

std::uint32_t module_file_name(Call& c)
{
    // The program's own instance handle names the program, as no module does.
    const std::uint32_t module = c.argument(0);
    const std::uint32_t buffer = c.argument(1);
    const std::uint32_t size = c.argument(2);
    if (buffer) c.writable(1, 2ull * size);
    // The operation works on the program's buffer as it stands, and the
    // buffer goes back whole: what the operation left alone stays as it was.
    // Its count goes back as the emulation gives it: the characters copied,
    // a path cut to fit counted without its terminator.
    std::vector<std::uint8_t> bytes(buffer ? 2ull * size : 0);
    c.read(buffer, bytes.data(), bytes.size());
    std::vector<char16_t> host(buffer ? size : 0);
    for (std::uint32_t i = 0; i < host.size(); ++i) host[i] = load16(bytes.data() + 2 * i);
    const HMODULE named = module == 0 || module == c.process().image_base()
                              ? nullptr
                              : reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(module));
    const DWORD length =
        c.make([&] { return GetModuleFileNameW(named, buffer ? host.data() : nullptr, size); });
    for (std::uint32_t i = 0; i < host.size(); ++i) store16(bytes.data() + 2 * i, host[i]);
    c.write(buffer, bytes.data(), bytes.size());
    return length;
}

std::uint32_t file_attributes(Call& c)
{
    const auto path = c.text(0);
    return c.make([&] { return GetFileAttributesW(c_str(path)); });
}

std::uint32_t open_key(Call& c)
{
    const HKEY root = to_key(c.argument(0));
    const auto sub_key = c.text(1);
    const DWORD options = c.argument(2);
    const REGSAM access = c.argument(3);
    const std::uint32_t out = c.argument(4);
    if (out) c.writable(4, 4);
    HKEY key = nullptr;
    const LONG result =
        c.make([&] { return RegOpenKeyExW(root, c_str(sub_key), options, access, out ? &key : nullptr); });
    if (out && result == ERROR_SUCCESS)
        c.write_u32(out, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key)));
    return static_cast<std::uint32_t>(result);
}

std::uint32_t query_value(Call& c)
{
    const HKEY key = to_key(c.argument(0));
    const auto name = c.text(1);
    const std::uint32_t reserved = c.argument(2);
    const std::uint32_t type = c.argument(3);
    const std::uint32_t data = c.argument(4);
    const std::uint32_t size = c.argument(5);
    if (type) c.writable(3, 4);
    DWORD host_size = 0;
    if (size) {
        c.readable(5, 4);
        c.writable(5, 4);
        host_size = c.read_u32(size);
    }
    if (data && size) c.writable(4, host_size);
    // A buffer the program handed stays a buffer, even of no bytes: the
    // operation tells "no buffer" from "no room".
    std::vector<BYTE> host_data((data && size ? host_size : 0) + 1);
    DWORD host_type = 0, host_reserved = 0;
    const LONG result = c.make([&] {
        return RegQueryValueExW(key, c_str(name), reserved ? &host_reserved : nullptr,
                                type ? &host_type : nullptr, data ? host_data.data() : nullptr,
                                size ? &host_size : nullptr);
    });
    if (type && (result == ERROR_SUCCESS || result == ERROR_MORE_DATA)) c.write_u32(type, host_type);
    if (size) c.write_u32(size, host_size);
    if (data && result == ERROR_SUCCESS)
        c.write(data, host_data.data(), std::min<std::size_t>(host_size, host_data.size() - 1));
    return static_cast<std::uint32_t>(result);
}

std::uint32_t close_key(Call& c)
{
    const HKEY key = to_key(c.argument(0));
    return static_cast<std::uint32_t>(c.make([&] { return RegCloseKey(key); }));
}

// Each operation's binding, keyed by its row of the operation table, in
// the table's order; the names are the table's.
struct Bound {
    cehost::Op op;
    std::uint32_t (*call)(Call&);
};

constexpr Bound kBound[] = {
    {cehost::Op::find_first, find_first},
    {cehost::Op::find_next, find_next},
    {cehost::Op::find_close, find_close},
    {cehost::Op::delete_file, delete_file},
    {cehost::Op::create_directory, create_directory},
    {cehost::Op::remove_directory, remove_directory},
    {cehost::Op::move_file, move_file},
    {cehost::Op::module_file_name, module_file_name},
    {cehost::Op::file_attributes, file_attributes},
    {cehost::Op::open_key, open_key},
    {cehost::Op::query_value, query_value},
    {cehost::Op::close_key, close_key},
};
static_assert(cehost::operation_table::one_per_row(kBound),
              "cerun binds each operation of the table once, in the table's order");

template <std::size_t... I>
constexpr std::array<Binding, sizeof...(I)> named(std::index_sequence<I...>)
{
    return {{Binding{cehost::operation(kBound[I].op).name, kBound[I].call}...}};
}

constexpr auto kCoredll = named(std::make_index_sequence<std::size(kBound)>());

}  // namespace

const Binding* coredll(const std::string& name)
{
    for (const Binding& b : kCoredll)
        if (name == b.name) return &b;
    return nullptr;
}

std::span<const Binding> coredll_bindings()
{
    return kCoredll;
}

}  // namespace cerun
