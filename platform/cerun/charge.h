// What a platform call counts for against the run's budget. The charge is
// taken before the operation is made, for all the host work the operation
// can cause: a base, the bytes of the texts it reads and the buffers it is
// handed (which bound the trace it writes: at most 4 bytes of trace a byte),
// the names in its texts (each a folder the host may open), and the folder
// entries the host reads (in entry units, work.h: 1 an entry and 1 more a
// unit of the pattern it is matched against), bounded up front by what is
// left and settled after.
// An operation whose charge passes what is left is not made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cerun {

constexpr std::uint64_t kCallInstructions = 1000;
constexpr std::uint64_t kCallByteInstructions = 16;
constexpr std::uint64_t kCallNameInstructions = 200;
constexpr std::uint64_t kEntryInstructions = 100;  // an entry unit

// A code block's translation by the processor emulator, charged each time
// the emulator translates it: when the block is first met (by its address,
// size and state), and again after any write to a page it lies in, which
// makes the emulator translate it anew. It counts a base and as much again
// a unit of the block (fidelity.h: block_units).
constexpr std::uint64_t kTranslationInstructions = 32;
constexpr std::uint64_t kTranslatedUnitInstructions = 16;
// The code the emulator holds grows with each translation (it never frees
// any; dropping it all costs the host as much as filling it), by about 100
// bytes a unit and 600 a block: the code a run translates is bounded at
// kTranslatedBound of these units, each block kTranslatedBlockUnits and its
// own, some 200 MiB, well below the 1 GiB past which the emulator fails.
constexpr std::uint64_t kTranslatedBlockUnits = 6;
constexpr std::uint64_t kTranslatedBound = 1u << 21;

// The charge of translating that many blocks of these units in all.
constexpr std::uint64_t translation_charge(std::uint64_t blocks, std::uint64_t units)
{
    return kTranslationInstructions * blocks + kTranslatedUnitInstructions * units;
}

// The charge known before a call is made: all but the folder entries.
constexpr std::uint64_t call_charge(std::uint64_t bytes, std::uint64_t names)
{
    return kCallInstructions + kCallByteInstructions * bytes + kCallNameInstructions * names;
}

// The names in a text: runs of characters between separators.
std::uint64_t names_in(std::u16string_view text);

// The rule above in one line, for the message that ends a run on its budget.
std::string charge_rule();

}  // namespace cerun
