// The .reg reader on arbitrary bytes: it either builds a registry or refuses
// the file with a located one-line message; it never crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cehost.h"
#include "operations.h"
#include "registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        cehost::Device device;
        device.registry =
            cehost::Registry::parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.reg");
        // Every key is filed under its folded name, and found again by its
        // path, through the walker that RegOpenKeyExW runs.
        device.registry.visit([&](const cehost::RegKey& key, const std::u16string& path) {
            for (const auto& [folded, child] : key.subkeys)
                if (folded != cehost::fold(child->name)) __builtin_trap();
            if (device.registry.find(path) != &key) __builtin_trap();
            const size_t slash = path.find(u'\\');
            // A name holding U+0000 (which no request can spell) is not opened.
            if (slash == std::u16string::npos || path.find(u'\0') != std::u16string::npos) return;
            const std::u16string root_name = path.substr(0, slash);
            for (std::uintptr_t handle = 0x80000000u; handle <= 0x80000003u; ++handle) {
                const cehost::RegKey* root = device.registry.root(handle);
                if (root->name != root_name) continue;
                HKEY opened = nullptr;
                const std::u16string sub = path.substr(slash + 1);
                if (cehost::open_key(device, reinterpret_cast<HKEY>(handle), sub.c_str(), &opened) !=
                        ERROR_SUCCESS ||
                    device.keys.at(reinterpret_cast<std::uintptr_t>(opened)) != &key)
                    __builtin_trap();
                cehost::close_key(device, opened);
            }
        });
    } catch (const cehost::SetupError& e) {
        const std::string_view what = e.what();
        if (!what.starts_with("fuzz.reg:")) __builtin_trap();
        for (const char c : what)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();  // one line, no controls
    }
    return 0;
}
