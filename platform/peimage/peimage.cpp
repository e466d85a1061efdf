#include "peimage.h"

#include <algorithm>

namespace peimage {

const Section* PeImage::section_at(std::uint32_t rva) const
{
    for (const Section& s : sections)
        if (rva >= s.rva && rva - s.rva < s.extent()) return &s;
    return nullptr;
}

std::optional<std::uint64_t> file_offset(std::span<const Section> sections, std::uint32_t rva,
                                         std::uint32_t length)
{
    for (const Section& s : sections)
        if (rva >= s.rva && std::uint64_t(rva) + length <= std::uint64_t(s.rva) + s.raw_in_memory())
            return std::uint64_t(s.raw_offset) + (rva - s.rva);
    return std::nullopt;
}

}  // namespace peimage
