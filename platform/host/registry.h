// The device's registry: read once from a .reg file, then read-only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace cehost {

struct RegValue {
    std::u16string name;  // as written; empty for the default value "@"
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;  // the exact bytes that a query stores
};

struct RegKey {
    std::u16string path;                        // as first written, root included
    std::map<std::u16string, RegValue> values;  // by folded name
};

class Registry {
public:
    // Parses a .reg file's bytes; throws SetupError as "FILE:LINE: what is wrong".
    static Registry parse(std::string_view bytes, const std::string& file_name);
    // Reads and parses a file; throws SetupError when it cannot be read.
    static Registry load(const std::string& file_name);

    // By folded path, root included ("hkey_local_machine\software").
    const RegKey* find(const std::u16string& folded_path) const;
    const std::map<std::u16string, RegKey>& keys() const { return keys_; }

private:
    std::map<std::u16string, RegKey> keys_;
    friend class RegParser;
};

// The folded form under which keys and value names are compared.
std::u16string fold(std::u16string_view text);
// The folded root name of a predefined root handle value, or empty.
std::u16string root_path(std::uintptr_t handle);
// The name of a predefined root handle value ("HKEY_LOCAL_MACHINE"), or empty.
std::string root_name(std::uintptr_t handle);

}  // namespace cehost
