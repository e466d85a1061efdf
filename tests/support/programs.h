// The programs that a suite runs the same cases on: the host build, and
// the device image under cerun where the suite's target names it
// (`runs_the_tool` in tests/CMakeLists.txt).
#pragma once

#include <filesystem>
#include <vector>

namespace devtest {

struct Program {
    const char* name;
    std::filesystem::path tool, runner;  // the program is run by runner, or on its own
};

inline std::vector<Program> programs()
{
    std::vector<Program> out = {{"host build", SPCLEANUP_PATH, {}}};
#if defined(CERUN_PATH)
    out.push_back({"cerun", SPCLEANUP_DEVICE_EXE, CERUN_PATH});
#endif
    return out;
}

}  // namespace devtest
