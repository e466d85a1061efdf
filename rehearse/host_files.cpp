/*
 * Reads and writes whole files as raw bytes, and adds the owner's permissions down a folder tree
 * so that its entries can then be removed.
 */
#include "host_files.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace rehearse {

void make_writable(const fs::path& root, const std::set<std::string>& skipped)
{
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(root, ec))) return;
    // Comes before the iterator is made, which could not open a root that its owner may not read.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it.depth() == 0 && skipped.contains(it->path().filename().string())) {
            it.disable_recursion_pending();
            continue;
        }
        // A folder is yielded before the iterator enters it, so the permission added here already
        // holds when increment opens that folder.
        if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

std::string read_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

void write_file(const fs::path& file, std::string_view bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + file.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace rehearse
