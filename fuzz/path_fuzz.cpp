// Device-path resolution on arbitrary paths (the input's bytes as UTF-16LE)
// against a small device with links out of it and host names that no device
// name can be: whatever a path resolves to lies inside the device folder and
// is a device name, searches list device names only, and nothing outside the
// device folder ever changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "cehost.h"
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
        fs::create_directories(root / "Temp" / "ServicePackOld" / "Sub");
        fs::create_directories(outside / "dir");
        std::ofstream(root / "Temp" / "ServicePackOld" / "a.txt") << "a";
        fs::create_directories(root / "Temp" / "ServicePackOld" / "Backup");
        for (const char* foreign : {"Backup\\keep.txt", "c:d", "e*f", "g\x01h", "Backup\\"})
            std::ofstream(root / "Temp" / "ServicePackOld" / foreign) << "x";
        std::ofstream(outside / "secret.txt") << "secret";
        fs::create_symlink(outside, root / "Temp" / "out");
        fs::create_symlink("..", root / "Temp" / "ServicePackOld" / "up");
        fs::create_symlink("/", root / "rootlink");
        real_root = fs::canonical(root).string();
        cehost::DeviceConfig config;
        config.root = root.string();
        session = std::make_unique<cehost::Session>(config);
        ::stat(outside.c_str(), &outside_before);
        ::stat((outside / "dir").c_str(), &dir_before);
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

    GetFileAttributesW(text);
    WIN32_FIND_DATAW entry;
    if (const HANDLE search = FindFirstFileW(text, &entry); search != INVALID_HANDLE_VALUE) {
        do
            if (!cehost::is_device_name(entry.cFileName)) __builtin_trap();
        while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    if (CreateDirectoryW(text, nullptr)) RemoveDirectoryW(text);

    const auto unchanged = [](const fs::path& folder, const struct stat& before) {
        struct stat now {};
        return ::stat(folder.c_str(), &now) == 0 && now.st_mtim.tv_sec == before.st_mtim.tv_sec &&
               now.st_mtim.tv_nsec == before.st_mtim.tv_nsec && now.st_nlink == before.st_nlink;
    };
    if (!unchanged(f.outside, f.outside_before) || !unchanged(f.outside / "dir", f.dir_before))
        __builtin_trap();
    return 0;
}
