// The device's registry: read once from a .reg file, then read-only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cehost {

struct RegValue {
    std::u16string name;  // as written; empty for the default value "@"
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;  // the exact bytes that a query stores
};

// One key of the tree. Keys are nodes, so that a path costs one step per
// name, however deep it is.
struct RegKey {
    RegKey() = default;
    explicit RegKey(std::u16string_view written) : name(written) {}
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    // Frees the keys below one level at a time, so that no depth of nesting
    // can exhaust the stack.
    ~RegKey();

    std::u16string name;                                        // as first written
    std::map<std::u16string, RegValue> values;                  // by folded name
    std::map<std::u16string, std::unique_ptr<RegKey>> subkeys;  // by folded name
};

class Registry {
public:
    // The deepest nesting of keys below a root, as on the platform.
    static constexpr size_t kMaxDepth = 512;

    Registry();
    // Parses a .reg file's bytes; throws SetupError as "FILE:LINE: what is wrong".
    static Registry parse(std::string_view bytes, const std::string& file_name);
    // Reads and parses a file; throws SetupError when it cannot be read.
    static Registry load(const std::string& file_name);

    // The predefined root of a handle value (HKEY_LOCAL_MACHINE ...), or null.
    const RegKey* root(std::uintptr_t handle) const;
    // By path, root included and in any case ("HKEY_LOCAL_MACHINE\SOFTWARE"); null when missing.
    const RegKey* find(std::u16string_view path) const;
    // The subkey of key called name, in any case; null when missing.
    static const RegKey* subkey(const RegKey& key, std::u16string_view name);
    // Visits every key with its path from the root, parents first.
    template <class Visit>
    void visit(Visit&& visit) const;

private:
    std::vector<std::unique_ptr<RegKey>> roots_;  // by handle value - 0x80000000
    friend class RegParser;
};

// The folded form under which keys and value names are compared.
std::u16string fold(std::u16string_view text);
// The name of a predefined root handle value ("HKEY_LOCAL_MACHINE"), or empty.
std::string root_name(std::uintptr_t handle);

template <class Visit>
void Registry::visit(Visit&& visit) const
{
    std::vector<std::pair<const RegKey*, std::u16string>> pending;
    for (const auto& root : roots_) pending.emplace_back(root.get(), root->name);
    while (!pending.empty()) {
        auto [key, path] = std::move(pending.back());
        pending.pop_back();
        visit(*key, path);
        for (const auto& [folded, child] : key->subkeys)
            pending.emplace_back(child.get(), path + u'\\' + child->name);
    }
}

}  // namespace cehost
