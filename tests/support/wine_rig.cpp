#include "wine_rig.h"

namespace devtest {

void Wine::reset()
{
    const std::set<std::string>& own = prefix_.own_names();
    fs::create_directories(outside());
    make_writable(drive_c(), own);
    make_writable(outside());
    for (const auto& entry : fs::directory_iterator(drive_c()))
        if (!own.contains(entry.path().filename().string())) fs::remove_all(entry.path());
    for (const auto& entry : fs::directory_iterator(outside())) fs::remove_all(entry.path());
    lay_outside(outside());
}

std::string Wine::snapshot() const
{
    return snapshot_tree(drive_c(), outside(), tool_, prefix_.own_names());
}

}  // namespace devtest
