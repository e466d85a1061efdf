// The .reg reader on arbitrary bytes: it either builds a registry or refuses
// the file with a located message; it never crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cehost.h"
#include "registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto registry =
            cehost::Registry::parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.reg");
        // Every key is filed under its folded name, and found again by its path.
        registry.visit([&](const cehost::RegKey& key, const std::u16string& path) {
            for (const auto& [folded, child] : key.subkeys)
                if (folded != cehost::fold(child->name)) __builtin_trap();
            if (registry.find(path) != &key) __builtin_trap();
        });
    } catch (const cehost::SetupError& e) {
        if (!std::string_view(e.what()).starts_with("fuzz.reg:")) __builtin_trap();
    }
    return 0;
}
