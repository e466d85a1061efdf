// Registry requests on the device's read-only registry.
#include <algorithm>
#include <cstring>

#include "operations.h"
#include "text.h"

namespace cehost {

namespace {

constexpr size_t kMaxValueName = 16384;

// The key of an open handle or a predefined root; null when key is neither.
const RegKey* key_of(const Device& device, HKEY key)
{
    const auto handle = reinterpret_cast<std::uintptr_t>(key);
    if (const RegKey* root = device.registry.root(handle)) return root;
    const auto it = device.keys.find(handle);
    return it == device.keys.end() ? nullptr : it->second;
}

}  // namespace

Status open_key(Device& device, HKEY root, const char16_t* sub_key, HKEY* key)
{
    if (key == nullptr) return ERROR_INVALID_PARAMETER;
    const RegKey* found = key_of(device, root);
    if (found == nullptr) return ERROR_INVALID_HANDLE;
    if (sub_key != nullptr) {
        const auto sub = bounded_text(sub_key, kLongestRequestText);
        if (!sub) return ERROR_BAD_PATHNAME;
        const bool ok = for_each_key_name(*sub, KeyPathRules::request, [&](std::u16string_view name) {
            found = Registry::subkey(*found, name);
            return found != nullptr;
        });
        if (!ok) return ERROR_BAD_PATHNAME;
    }
    if (found == nullptr) return ERROR_FILE_NOT_FOUND;
    if (device.keys.size() >= Device::kMaxOpenHandles) return ERROR_NOT_ENOUGH_MEMORY;
    // Handles are small numbers, far from the predefined roots.
    const std::uintptr_t handle = device.next_key++;
    device.keys.emplace(handle, found);
    *key = reinterpret_cast<HKEY>(handle);
    return ERROR_SUCCESS;
}

Status query_value(Device& device, HKEY key, const char16_t* name, const DWORD* reserved, DWORD* type,
                   BYTE* data, DWORD* size)
{
    const RegKey* found = key_of(device, key);
    if (found == nullptr) return ERROR_INVALID_HANDLE;
    if (reserved != nullptr || (data != nullptr && size == nullptr)) return ERROR_INVALID_PARAMETER;
    std::u16string_view value_name;
    if (name != nullptr) {
        const auto text = bounded_text(name, kMaxValueName);
        if (!text) return ERROR_FILE_NOT_FOUND;
        value_name = *text;
    }
    const auto it = found->values.find(fold(value_name));
    if (it == found->values.end()) return ERROR_FILE_NOT_FOUND;
    const RegValue& value = it->second;
    const auto needed = static_cast<DWORD>(value.data.size());
    if (type != nullptr) *type = value.type;
    if (data == nullptr) {
        if (size != nullptr) *size = needed;
        return ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (needed > 0) std::memcpy(data, value.data.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

Status close_key(Device& device, HKEY key)
{
    const auto handle = reinterpret_cast<std::uintptr_t>(key);
    if (device.registry.root(handle) != nullptr) return ERROR_SUCCESS;
    return device.keys.erase(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // namespace cehost
