#include "file_systems.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <cstdio>

namespace cehost {

namespace {

// Magic numbers that linux/magic.h leaves out.
constexpr unsigned long kFuse = 0x65735546, kCifs = 0xFF534D42, kSmb2 = 0xFE534D42, kCeph = 0x00C36400,
                        kNineP = 0x01021997;
constexpr unsigned kLoopMajor = 7;

}  // namespace

FileSystem file_system_of(int fd)
{
    struct statfs fs;
    struct stat st;
    if (::fstatfs(fd, &fs) != 0 || ::fstat(fd, &st) != 0)
        return {false, false, false, "a file system that cannot be examined"};
    const bool on_a_file = major(st.st_dev) == kLoopMajor;
    const auto local = [&](const char* name) {
        return FileSystem{!on_a_file, false, true,
                          std::string(name) + (on_a_file ? " on a loop device" : "")};
    };
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC: return local("ext4");  // ext2 and ext3 alike
        case XFS_SUPER_MAGIC: return local("XFS");
        case BTRFS_SUPER_MAGIC: return local("Btrfs");
        case F2FS_SUPER_MAGIC: return local("F2FS");
        case TMPFS_MAGIC: return {true, false, true, "tmpfs"};
        case OVERLAYFS_SUPER_MAGIC: return {false, false, true, "an overlay"};
        case kFuse: return {false, true, false, "FUSE"};
        case NFS_SUPER_MAGIC: return {false, true, false, "NFS"};
        case kCifs:
        case kSmb2:
        case SMB_SUPER_MAGIC: return {false, true, false, "SMB"};
        case kCeph: return {false, true, false, "Ceph"};
        case kNineP: return {false, true, false, "9P"};
        default: break;
    }
    char name[48];
    std::snprintf(name, sizeof name, "a file system of type 0x%lX", static_cast<unsigned long>(fs.f_type));
    return {false, false, false, name};
}

}  // namespace cehost
