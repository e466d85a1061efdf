// Registry requests on the device's read-only registry.
#include <cstring>

#include "operations.h"
#include "text.h"

namespace cehost {

namespace {

constexpr size_t kMaxKeyPath = 32768;
constexpr size_t kMaxValueName = 16384;

// The folded path of an open key or a predefined root; empty when key is neither.
std::u16string key_path(const Device& device, HKEY key)
{
    const auto handle = reinterpret_cast<std::uintptr_t>(key);
    if (auto root = root_path(handle); !root.empty()) return root;
    const auto it = device.keys.find(handle);
    return it == device.keys.end() ? std::u16string() : it->second;
}

}  // namespace

Status open_key(Device& device, HKEY root, const char16_t* sub_key, HKEY* key)
{
    if (key == nullptr) return ERROR_INVALID_PARAMETER;
    std::u16string path = key_path(device, root);
    if (path.empty()) return ERROR_INVALID_HANDLE;
    if (sub_key != nullptr) {
        const auto sub = bounded_text(sub_key, kMaxKeyPath);
        if (!sub) return ERROR_BAD_PATHNAME;
        std::u16string_view rest = *sub;
        if (!rest.empty() && rest.back() == u'\\') rest.remove_suffix(1);
        if (!rest.empty() && rest.front() == u'\\') return ERROR_BAD_PATHNAME;
        if (!rest.empty()) {
            if (rest.find(u"\\\\") != std::u16string_view::npos) return ERROR_BAD_PATHNAME;
            path += u'\\';
            path += fold(rest);
        }
    }
    if (device.registry.find(path) == nullptr) return ERROR_FILE_NOT_FOUND;
    // Handles are small numbers, far from the predefined roots.
    const std::uintptr_t handle = device.next_key++;
    device.keys.emplace(handle, std::move(path));
    *key = reinterpret_cast<HKEY>(handle);
    return ERROR_SUCCESS;
}

Status query_value(Device& device, HKEY key, const char16_t* name, const DWORD* reserved, DWORD* type,
                   BYTE* data, DWORD* size)
{
    const std::u16string path = key_path(device, key);
    if (path.empty()) return ERROR_INVALID_HANDLE;
    if (reserved != nullptr || (data != nullptr && size == nullptr)) return ERROR_INVALID_PARAMETER;
    std::u16string_view value_name;
    if (name != nullptr) {
        const auto text = bounded_text(name, kMaxValueName);
        if (!text) return ERROR_FILE_NOT_FOUND;
        value_name = *text;
    }
    const RegKey* found = device.registry.find(path);
    if (found == nullptr) return ERROR_FILE_NOT_FOUND;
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
    if (!root_path(handle).empty()) return ERROR_SUCCESS;
    return device.keys.erase(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // namespace cehost
