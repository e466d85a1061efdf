// Whole host files read and written, and a folder made writable again so
// that it can be emptied.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace rehearse {

namespace fs = std::filesystem;

// Throws std::runtime_error naming the file when it cannot be read or written.
std::string read_file(const fs::path& file);
void write_file(const fs::path& file, std::string_view bytes);

// Gives the owner every permission on root and all below it, not following
// links and leaving out the top-level names in skipped, so that it can be
// emptied.
void make_writable(const fs::path& root, const std::set<std::string>& skipped = {});

}  // namespace rehearse
