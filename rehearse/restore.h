// A scratch device put back as it was after runs that changed it, at the
// cost of what they changed: every file, link and pipe is held by a hard link
// in a folder beside the device, so that an entry the runs deleted or moved
// is linked back (the same file, its identity kept), an entry they made is
// removed, and a folder they removed is made again. Nothing is copied.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "listing.h"

namespace rehearse {

class Restorer {
public:
    // Holds every entry of the device at root as it is now; throws
    // std::filesystem::filesystem_error where the host cannot link (another
    // file system), and the caller copies afresh instead.
    explicit Restorer(const fs::path& root);
    ~Restorer();
    Restorer(const Restorer&) = delete;
    Restorer& operator=(const Restorer&) = delete;

    // Puts the device back from now, its listing as the runs left it; false
    // when it cannot (a folder the runs replaced still holds entries), and
    // the device is then to be laid afresh.
    bool restore(const std::vector<Entry>& now);

private:
    struct Held {
        Entry entry;
        unsigned mode = 0;
        std::string link;  // its hard link in hold_; empty for a folder
    };
    fs::path root_, hold_;
    std::map<std::string, Held> held_;  // by path
};

}  // namespace rehearse
