// The PE reader (peimage) on arbitrary bytes: it either reads an image whose
// every part lies inside the file and inside the image, or refuses the file
// with one line; it never crashes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "escaping.h"
#include "peimage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const peimage::PeImage image =
            peimage::read_pe(std::vector<std::uint8_t>(data, data + size), cehost::printable);
        for (const auto& s : image.sections) {
            if (std::uint64_t(s.rva) + s.extent() > image.size_of_image) __builtin_trap();
            if (s.raw_size > 0 && std::uint64_t(s.raw_offset) + s.raw_size > size) __builtin_trap();
        }
        for (const auto& i : image.imports)
            if (std::uint64_t(i.slot_rva) + 4 > image.size_of_image) __builtin_trap();
        for (const auto rva : image.relocatable ? peimage::read_fixups(image) : std::vector<std::uint32_t>{})
            if (std::uint64_t(rva) + 4 > image.size_of_image) __builtin_trap();
        if (image.section_at(image.entry_rva) == nullptr) __builtin_trap();
    } catch (const peimage::ImageError& e) {
        const std::string_view what(e.what());
        if (what.empty() || what.find('\n') != std::string_view::npos) __builtin_trap();
    }
    return 0;
}
