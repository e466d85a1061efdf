#include "fault.h"

#include <cstring>
#include <vector>

#include "hex.h"

namespace cerun {

std::string hex(std::uint64_t value)
{
    return cehost::hex(value, 8);
}

std::string faulting_instruction(const CodeBlock& block, std::uint64_t pc, std::uint64_t touched)
{
    if (pc != block.begin || block.size == 0) return "by the code at " + hex(pc);
    const std::uint32_t unit = block.thumb ? 2 : 4;
    const std::string range =
        "by one of the instructions at " + hex(block.begin) + " to " + hex(block.begin + block.size - unit);
    if (unit == 2 || block.size % 4 != 0) return range;
    if (block.bytes == nullptr) return "by the code at " + hex(pc);
    std::vector<std::uint32_t> words(block.size / 4);
    std::memcpy(words.data(), block.bytes, block.size);
    std::vector<std::uint32_t> accesses;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::uint32_t w = words[i];
        const bool single = ((w >> 26) & 3) == 1;                                             // ldr, str
        const bool multiple = ((w >> 25) & 7) == 4;                                           // ldm, stm
        const bool half = ((w >> 25) & 7) == 0 && (w & 0x90) == 0x90 && ((w >> 5) & 3) != 0;  // ldrh, strh
        const bool swap = (w & 0x0FB00FF0) == 0x01000090;                                     // swp
        const std::uint32_t at = block.begin + 4 * static_cast<std::uint32_t>(i);
        if (single && !(w & (1u << 25)) && ((w >> 16) & 15) == 15) {
            const std::uint32_t offset = w & 0xFFF;
            const std::uint32_t literal = (w & (1u << 23)) ? at + 8 + offset : at + 8 - offset;
            if (literal != touched) continue;
        }
        if ((w >> 28) != 0xF && (single || multiple || half || swap)) accesses.push_back(at);
    }
    if (accesses.size() == 1) return "by the instruction at " + hex(accesses[0]);
    return range;
}

}  // namespace cerun
