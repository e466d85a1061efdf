// A program that makes single platform requests, one a line of a script, and
// writes each answer on a line of its own. The same file builds for the host
// emulation and for Windows, so that one table of requests runs on both.
//
//   probe SCRIPT ANSWERS
//
// A script line is an operation and its arguments, separated by tabs, in
// UTF-8:
//   Delete PATH | CreateDirectory PATH | RemoveDirectory PATH | Move FROM TO
//   Attributes PATH | Find PATTERN | RegOpen KEY | RegQuery KEY NAME BYTES
// (KEY below HKEY_LOCAL_MACHINE). Answers: TRUE or FALSE ERROR; the
// attributes in hex, with the error when they are 0xFFFFFFFF; the names a
// search lists in byte order, separated by |, then the error that ends it;
// a registry call's result, and for a query the byte count and type.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ceplatform.h"

#ifndef _WIN32
#include "cehost.h"
#endif

namespace {

typedef std::basic_string<WCHAR> Text;

DWORD last_error()
{
#ifdef _WIN32
    return GetLastError();
#else
    return cehost::last_error();
#endif
}

// UTF-8 to UTF-16 units (the scripts are well-formed UTF-8).
Text wide(const std::string& utf8)
{
    Text out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        size_t extra = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        if (i + extra >= utf8.size()) extra = 0;
        unsigned long c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<WCHAR>(0xD800 + (c >> 10));
            out += static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<WCHAR>(c);
        }
        i += extra + 1;
    }
    return out;
}

std::string narrow(const WCHAR* text)
{
    std::string out;
    for (; *text; ++text) {
        const unsigned long c = *text;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string boolean(BOOL ok)
{
    return ok ? "TRUE" : "FALSE " + std::to_string(last_error());
}

std::string hex(DWORD value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%lX", static_cast<unsigned long>(value));
    return buf;
}

std::string find(const Text& pattern)
{
    WIN32_FIND_DATAW entry;
    std::vector<std::string> names;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return std::to_string(last_error());
    do names.push_back(narrow(entry.cFileName));
    while (FindNextFileW(search, &entry));
    const DWORD end = last_error();
    FindClose(search);
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : "|") + n;
    return out + " " + std::to_string(end);
}

std::string query(const Text& key_path, const Text& name, DWORD bytes)
{
    HKEY key = NULL;
    const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (opened != ERROR_SUCCESS) return "open " + std::to_string(opened);
    std::vector<BYTE> data(bytes + 1);
    DWORD type = 0, size = bytes;
    const LONG result = RegQueryValueExW(key, name.c_str(), NULL, &type, data.data(), &size);
    RegCloseKey(key);
    return std::to_string(result) + " " + std::to_string(size) + " " + std::to_string(type);
}

std::string answer(const std::vector<std::string>& f)
{
    const auto arg = [&](size_t i) { return wide(i < f.size() ? f[i] : std::string()); };
    const std::string& op = f[0];
    if (op == "Delete") return boolean(DeleteFileW(arg(1).c_str()));
    if (op == "CreateDirectory") return boolean(CreateDirectoryW(arg(1).c_str(), NULL));
    if (op == "RemoveDirectory") return boolean(RemoveDirectoryW(arg(1).c_str()));
    if (op == "Move") return boolean(MoveFileW(arg(1).c_str(), arg(2).c_str()));
    if (op == "Attributes") {
        const DWORD a = GetFileAttributesW(arg(1).c_str());
        return a == INVALID_FILE_ATTRIBUTES ? hex(a) + " " + std::to_string(last_error()) : hex(a);
    }
    if (op == "Find") return find(arg(1));
    if (op == "RegOpen") {
        HKEY key = NULL;
        const LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, arg(1).c_str(), 0, KEY_ALL_ACCESS, &key);
        if (result == ERROR_SUCCESS) RegCloseKey(key);
        return std::to_string(result);
    }
    if (op == "RegQuery")
        return query(arg(1), arg(2), static_cast<DWORD>(std::stoul(f.size() > 3 ? f[3] : "0")));
    return "unknown request " + op;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int)
{
    const std::string line = narrow(commandLine);
    const size_t space = line.find(' ');
    if (space == std::string::npos) return 2;
    std::FILE* in = std::fopen(line.substr(0, space).c_str(), "rb");
    std::FILE* out = std::fopen(line.substr(space + 1).c_str(), "wb");
    if (!in || !out) return 2;
    std::string text;
    for (int c; (c = std::fgetc(in)) != EOF;) text += static_cast<char>(c);
    std::fclose(in);
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::vector<std::string> fields;
        for (size_t a = start;;) {
            const size_t tab = std::min(text.find('\t', a), end);
            fields.push_back(text.substr(a, tab - a));
            if (tab == end) break;
            a = tab + 1;
        }
        if (!fields[0].empty()) std::fprintf(out, "%s\n", answer(fields).c_str());
        start = end + 1;
    }
    std::fclose(out);
    return 0;
}
