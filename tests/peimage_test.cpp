// Where an address of an image lies in its file: in the raw data of the
// first section that holds the whole range, and nowhere past it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "peimage.h"

namespace {

TEST(PeImage, FindsAnAddressInTheRawDataOfTheFirstSectionThatHoldsIt)
{
    std::vector<peimage::Section> sections(3);
    // .text: 0x200 bytes of raw data at 0x400, 0x1000 in memory.
    sections[0].rva = 0x1000, sections[0].virtual_size = 0x1000;
    sections[0].raw_offset = 0x400, sections[0].raw_size = 0x200;
    // .data: raw data at 0x600, longer than its virtual size.
    sections[1].rva = 0x2000, sections[1].virtual_size = 0x10;
    sections[1].raw_offset = 0x600, sections[1].raw_size = 0x200;
    // A section over .data's start, which .data comes before.
    sections[2].rva = 0x2000, sections[2].raw_offset = 0x900, sections[2].raw_size = 0x100;
    struct Row {
        const char* name;
        std::uint32_t rva, length;
        std::optional<std::uint64_t> offset;
    } rows[] = {
        {"a section's first byte", 0x1000, 1, 0x400},
        {"a word inside it", 0x1010, 4, 0x410},
        {"its raw data's last word", 0x11FC, 4, 0x5FC},
        {"a word across its raw data's end", 0x11FE, 4, std::nullopt},
        {"the byte past its raw data", 0x1200, 1, std::nullopt},
        {"its memory past its raw data", 0x1800, 1, std::nullopt},
        {"raw data past the virtual size, which is not laid in memory", 0x2100, 4, std::nullopt},
        {"of two sections, the first", 0x2000, 4, 0x600},
        {"below every section", 0x0FFF, 1, std::nullopt},
        {"at the top of the address space", 0xFFFFFFFF, 4, std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(peimage::file_offset(sections, row.rva, row.length), row.offset) << row.name;
}

}  // namespace
