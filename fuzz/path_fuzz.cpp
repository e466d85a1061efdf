// Device-path resolution on arbitrary paths (the input's bytes as UTF-16LE)
// against a small device with links out of it and host names that no device
// name can be, and every operation of the table called with the path: whatever
// a path resolves to lies inside the device folder and is a device name,
// searches list device names only, and nothing outside the device folder
// ever changes. What a call changes inside is undone, so that every input
// meets the same device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "cehost.h"
#include "operation_table.h"
#include "paths.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

struct Fixture {
    fs::path scratch, root, outside;
    std::string real_root;
    std::unique_ptr<cehost::Session> session;
    struct stat outside_before {
    }, dir_before{};

    Fixture()
    {
        std::string pattern = (fs::temp_directory_path() / "spcleanup-fuzz-XXXXXX").string();
        scratch = ::mkdtemp(pattern.data());
        root = scratch / "device";
        outside = scratch / "outside";
        fs::create_directories(outside / "dir");
        std::ofstream(outside / "secret.txt") << "secret";
        lay();
        std::ofstream(scratch / "device.reg") << "Windows Registry Editor Version 5.00\n\n"
                                                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps]\n"
                                                 "\"CabFile\"=\"\\\\Windows\\\\sp.cab\"\n";
        real_root = fs::canonical(root).string();
        cehost::DeviceConfig config;
        config.root = root.string();
        config.registry_file = (scratch / "device.reg").string();
        session = std::make_unique<cehost::Session>(config);
        ::stat(outside.c_str(), &outside_before);
        ::stat((outside / "dir").c_str(), &dir_before);
    }

    // The device's entries, made again where a call removed or moved them.
    void lay() const
    {
        std::error_code ignored;
        fs::remove_all(root / "Temp" / "moved", ignored);
        fs::create_directories(root / "Temp" / "ServicePackOld" / "Sub");
        fs::create_directories(root / "Temp" / "ServicePackOld" / "Backup");
        if (!fs::exists(root / "Temp" / "ServicePackOld" / "a.txt"))
            std::ofstream(root / "Temp" / "ServicePackOld" / "a.txt") << "a";
        for (const char* foreign : {"Backup\\keep.txt", "c:d", "e*f", "g\x01h", "Backup\\"})
            if (!fs::exists(root / "Temp" / "ServicePackOld" / foreign))
                std::ofstream(root / "Temp" / "ServicePackOld" / foreign) << "x";
        fs::create_symlink(outside, root / "Temp" / "out", ignored);
        fs::create_symlink("..", root / "Temp" / "ServicePackOld" / "up", ignored);
        fs::create_symlink("/", root / "rootlink", ignored);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

bool inside(int fd, const std::string& root)
{
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n < 0) return false;
    const std::string path(target, static_cast<size_t>(n));
    return path == root || path.starts_with(root + "/");
}

// What the calls of one input share: the path, the search and the key open.
struct CallState {
    const char16_t* path;
    HANDLE search = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW entry{};
    HKEY key = nullptr;
};

// One call of each operation of the table, in its order.
struct PathCall {
    cehost::Op op;
    void (*make)(CallState&);
};

constexpr PathCall kPathCalls[] = {
    {cehost::Op::find_first,
     [](CallState& s) {
         s.search = FindFirstFileW(s.path, &s.entry);
         if (s.search != INVALID_HANDLE_VALUE && !cehost::is_device_name(s.entry.cFileName)) __builtin_trap();
     }},
    {cehost::Op::find_next,
     [](CallState& s) {
         if (s.search == INVALID_HANDLE_VALUE) return;
         while (FindNextFileW(s.search, &s.entry))
             if (!cehost::is_device_name(s.entry.cFileName)) __builtin_trap();
     }},
    {cehost::Op::find_close,
     [](CallState& s) {
         if (s.search != INVALID_HANDLE_VALUE) FindClose(s.search);
     }},
    {cehost::Op::delete_file,
     [](CallState& s) {
         if (DeleteFileW(s.path)) fixture().lay();
     }},
    {cehost::Op::create_directory, [](CallState& s) { CreateDirectoryW(s.path, nullptr); }},
    {cehost::Op::remove_directory,
     [](CallState& s) {
         if (RemoveDirectoryW(s.path)) fixture().lay();
     }},
    {cehost::Op::move_file,
     [](CallState& s) {
         if (MoveFileW(s.path, u"\\Temp\\moved") && !MoveFileW(u"\\Temp\\moved", s.path)) fixture().lay();
     }},
    {cehost::Op::module_file_name,
     [](CallState& s) {
         char16_t buffer[MAX_PATH];
         const DWORD size = static_cast<DWORD>(std::char_traits<char16_t>::length(s.path) % (MAX_PATH + 1));
         if (GetModuleFileNameW(nullptr, buffer, size) > size) __builtin_trap();
     }},
    {cehost::Op::file_attributes, [](CallState& s) { GetFileAttributesW(s.path); }},
    {cehost::Op::open_key,
     [](CallState& s) {
         if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, s.path, 0, KEY_ALL_ACCESS, &s.key) != ERROR_SUCCESS)
             s.key = nullptr;
     }},
    {cehost::Op::query_value,
     [](CallState& s) {
         BYTE data[64];
         DWORD type = 0, size = sizeof data;
         const LONG result =
             RegQueryValueExW(s.key ? s.key : HKEY_LOCAL_MACHINE, s.path, nullptr, &type, data, &size);
         if (result == ERROR_SUCCESS && size > sizeof data) __builtin_trap();
     }},
    {cehost::Op::close_key,
     [](CallState& s) {
         if (s.key) RegCloseKey(s.key);
     }},
};
static_assert(cehost::operation_table::one_per_row(kPathCalls),
              "the fuzz target calls each operation of the table once, in the table's order");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fixture& f = fixture();
    std::u16string path;
    for (std::size_t i = 0; i + 1 < size; i += 2) path += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    const char16_t* text = path.c_str();

    cehost::DevicePath parsed;
    if (cehost::parse_path(text, parsed, true) == ERROR_SUCCESS && !parsed.components.empty()) {
        cehost::Located located;
        if (cehost::locate(*cehost::current_device(), parsed, located) == ERROR_SUCCESS) {
            if (!inside(located.parent.get(), f.real_root)) __builtin_trap();
            if (located.exists && !cehost::is_device_name(cehost::to_utf16(located.host_name).value_or(u"")))
                __builtin_trap();
        }
    }

    CallState state{text};
    for (const PathCall& call : kPathCalls) call.make(state);

    const auto unchanged = [](const fs::path& folder, const struct stat& before) {
        struct stat now {};
        return ::stat(folder.c_str(), &now) == 0 && now.st_mtim.tv_sec == before.st_mtim.tv_sec &&
               now.st_mtim.tv_nsec == before.st_mtim.tv_nsec && now.st_nlink == before.st_nlink;
    };
    if (!unchanged(f.outside, f.outside_before) || !unchanged(f.outside / "dir", f.dir_before))
        __builtin_trap();
    return 0;
}
