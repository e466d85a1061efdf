// The clean-up tool with a fault seeded in it, for the tests of what the
// rehearsal tells of a faulty tool. It runs the tool's own five steps, then
// the fault that the device's registry file names on a line
// "; seeded fault: NAME" (the registry reader takes it for a comment). A run
// that names no fault, or one this table does not hold, is refused with one
// line and exit status 2, so that no test passes on the plain tool by mistake.
// Faults "on restart" act only when the tool starts from where it parks
// itself, as after a power cut: one uninterrupted run never meets them.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "ceplatform.h"

// The tool's own entry, renamed by the build of this program.
extern "C" int WINAPI seeded_tool_steps(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line,
                                        int show);

namespace {

const WCHAR kParked[] = u"\\Temp\\ServicePackOld\\PatchUnInstall.exe";

bool started_from_parked_path()
{
    WCHAR own[261] = {};
    const DWORD length = GetModuleFileNameW(nullptr, own, 261);
    return length > 0 && std::u16string(own, length) == kParked;
}

// What each fault does after the tool's steps; its result is the exit status.
const std::map<std::string, std::function<int()>>& faults()
{
    static const std::map<std::string, std::function<int()>> table = {
        {"deletes a file on restart",
         [] {
             if (started_from_parked_path()) DeleteFileW(u"\\Windows\\keep.txt");
             return 0;
         }},
        {"makes the staging folder on restart",
         [] {
             if (started_from_parked_path()) CreateDirectoryW(u"\\Temp\\ServicePack", nullptr);
             return 0;
         }},
        {"parks wrongly on restart",
         [] {
             if (started_from_parked_path()) MoveFileW(kParked, u"\\Temp\\ServicePackOld\\Wrong.exe");
             return 0;
         }},
        {"fails on restart", [] { return started_from_parked_path() ? 1 : 0; }},
        {"fails", [] { return 1; }},
        // A folder moved with an entry renamed in it, and a file replaced by a new folder.
        {"moves a folder",
         [] {
             MoveFileW(u"\\Temp\\ServicePackOld\\Backup\\a.txt", u"\\Temp\\ServicePackOld\\Backup\\b.txt");
             MoveFileW(u"\\Temp\\ServicePackOld\\Backup", u"\\Temp\\Moved");
             return 0;
         }},
        {"replaces a file",
         [] {
             DeleteFileW(u"\\Windows\\keep.txt");
             CreateDirectoryW(u"\\Windows\\keep.txt", nullptr);
             return 0;
         }},
    };
    return table;
}

int refuse(const std::string& why)
{
    std::fprintf(stderr, "seeded tool: %s\n", why.c_str());
    return 2;
}

}  // namespace

extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line, int show)
{
    const char* registry = std::getenv("CEDEVICE_REGISTRY");
    if (registry == nullptr) return refuse("no registry file names a seeded fault");
    std::ifstream in(registry);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    const std::string mark = "; seeded fault: ";
    const size_t at = text.find(mark);
    if (at == std::string::npos) return refuse("the registry file names no seeded fault");
    const std::string name = text.substr(at + mark.size(), text.find('\n', at) - at - mark.size());
    const auto fault = faults().find(name);
    if (fault == faults().end()) return refuse("no seeded fault is named \"" + name + "\"");
    seeded_tool_steps(instance, previous, command_line, show);
    return fault->second();
}
