#include "fidelity.h"

#include <algorithm>
#include <bit>

#include "process.h"

namespace cerun {

using peimage::load16;
using peimage::load32;

namespace {

// ARMv4T (ti925t) or ARMv5TE (the XScale models).
bool has_v5te(Cpu cpu)
{
    return model_of(cpu).architecture == Architecture::armv5te;
}

constexpr std::uint32_t bit(std::uint32_t w, unsigned n)
{
    return (w >> n) & 1;
}

// The miscellaneous group: bits 27-23 00010, bit 20 0, bit 25 0, and not a
// multiply or extra load/store (bits 7 and 4 not both set).
bool arm_miscellaneous(bool v5te, std::uint32_t w)
{
    const std::uint32_t op = (w >> 21) & 3, kind = (w >> 4) & 0xF;
    const bool sbz_15_12 = ((w >> 12) & 0xF) == 0, sbz_11_8 = ((w >> 8) & 0xF) == 0;
    switch (kind) {
        case 0x0:  // MRS, MSR of the CPSR; the SPSR: none in user mode
            if (bit(w, 22)) return false;
            return bit(w, 21) ? (w & 0xFF00) == 0xF000 : (w & 0x000F0FFF) == 0x000F0000;
        case 0x1:  // BX; CLZ (ARMv5T)
            return (op == 1 && (w & 0x000FFF00) == 0x000FFF00) ||
                   (op == 3 && v5te && (w & 0x000F0F00) == 0x000F0F00);
        case 0x3: return op == 1 && v5te && (w & 0x000FFF00) == 0x000FFF00;  // BLX register (ARMv5T)
        case 0x5: return v5te && sbz_11_8;                                   // QADD, QSUB, QDADD, QDSUB
        case 0x7: return op == 1 && v5te && w >> 28 == 0xE;                  // BKPT (ARMv5T), unconditional
        case 0x8:
        case 0xA:
        case 0xC:
        case 0xE:  // SMLAxy, SMLAWy, SMULWy, SMLALxy, SMULxy (ARMv5TE)
            return v5te && (sbz_15_12 || op == 0 || op == 2 || (op == 1 && !bit(w, 5)));
        default: return false;  // BXJ, SMC and the rest
    }
}

// Multiplies, SWP and the extra loads and stores: bits 27-25 000, bits 7 and 4 set.
bool arm_multiply_or_extra(bool v5te, std::uint32_t w)
{
    const bool pc_written_back = ((w >> 16) & 0xF) == 0xF && (!bit(w, 24) || bit(w, 21));
    if (((w >> 5) & 3) == 0) {
        if ((w & 0x0FC000F0) == 0x00000090) return bit(w, 21) || ((w >> 12) & 0xF) == 0;  // MUL, MLA
        if ((w & 0x0F8000F0) == 0x00800090) return true;  // UMULL, UMLAL, SMULL, SMLAL
        return (w & 0x0FB00FF0) == 0x01000090;            // SWP, SWPB; UMAAL, LDREX, STREX are ARMv6
    }
    // UNPREDICTABLE: pc written back, post-indexed with W set, bits 11-8 of a register offset set.
    if (pc_written_back || (!bit(w, 24) && bit(w, 21)) || (!bit(w, 22) && ((w >> 8) & 0xF) != 0))
        return false;
    if (((w >> 5) & 3) == 1 || bit(w, 20)) return true;  // LDRH, STRH, LDRSB, LDRSH
    return v5te && !bit(w, 12);                          // LDRD, STRD (ARMv5TE), of an even register
}

bool arm_has(bool v5te, std::uint32_t w)
{
    if (w >> 28 == 0xF) {
        if (!v5te) return false;                          // ARMv4T has no unconditional instructions
        if ((w & 0x0E000000) == 0x0A000000) return true;  // BLX immediate
        return (w & 0x0D70F000) == 0x0550F000 && !(bit(w, 25) && bit(w, 4));  // PLD; the rest, coprocessors'
    }
    // Data processing: an exception return (a write of pc with S) has no
    // SPSR in user mode; MOV and MVN have no first operand, the comparisons no result.
    const std::uint32_t opcode = (w >> 21) & 0xF, rn = (w >> 16) & 0xF, rd = (w >> 12) & 0xF;
    const bool data_processing = !(bit(w, 20) && rd == 0xF && (opcode >> 2) != 2) &&
                                 !((opcode == 0xD || opcode == 0xF) && rn != 0) &&
                                 !((opcode >> 2) == 2 && rd != 0);
    // A load or store that writes its base back to pc: UNPREDICTABLE.
    const bool pc_written_back = rn == 0xF && (!bit(w, 24) || bit(w, 21));
    switch ((w >> 25) & 7) {
        case 0:
            if ((w & 0x90) == 0x90) return arm_multiply_or_extra(v5te, w);
            if ((w & 0x01900000) == 0x01000000) return arm_miscellaneous(v5te, w);
            return data_processing;
        case 1:
            if ((w & 0x01900000) == 0x01000000)  // MSR immediate of the CPSR; MOVW, MOVT are ARMv6T2
                return bit(w, 21) && !bit(w, 22) && rd == 0xF;
            return data_processing;
        case 2: return !pc_written_back;                // LDR, STR, LDRB, STRB immediate
        case 3: return !bit(w, 4) && !pc_written_back;  // register offset; bit 4: ARMv6 media, undefined
        case 4:                                         // LDM, STM; of user registers: not in user mode
            return (w & 0xFFFF) != 0 && !bit(w, 22) && rn != 0xF;
        case 5: return true;         // B, BL
        case 6: return false;        // LDC, STC, MCRR, MRRC: no coprocessor
        default: return bit(w, 24);  // SWI; CDP, MCR, MRC: no coprocessor
    }
}

bool thumb_has(bool v5te, std::uint16_t h)
{
    switch (h >> 11) {
        case 0x08:
            if ((h & 0xFF00) == 0x4700)  // BX; BLX (ARMv5T); bits 2-0 should be zero
                return (h & 7) == 0 && (!(h & 0x80) || (v5te && (h & 0x78) != 0x78));
            return true;  // data processing, ADD, CMP, MOV of high registers
        case 0x16:
        case 0x17: {
            const std::uint32_t group = (h >> 8) & 0xF;
            if (group == 0x0) return true;  // ADD, SUB SP
            if (group == 0x4 || group == 0x5 || group == 0xC || group == 0xD)
                return (h & 0x1FF) != 0;  // PUSH, POP, of at least one register
            return v5te && group == 0xE;  // BKPT (ARMv5T); the rest ARMv6 and later
        }
        case 0x18:
        case 0x19: return (h & 0xFF) != 0;  // STMIA, LDMIA of at least one register
        case 0x1A:
        case 0x1B: return ((h >> 8) & 0xF) != 0xE;  // B<cond>, SWI; condition 1110 undefined
        case 0x1D: return v5te && !(h & 1);         // the BLX suffix (ARMv5T), to an even offset
        default: return true;                       // the rest of ARMv4T's Thumb, the BL halves
    }
}

}  // namespace

bool arm_instruction(Cpu cpu, std::uint32_t word)
{
    return arm_has(has_v5te(cpu), word);
}

bool thumb_instruction(Cpu cpu, std::uint16_t halfword)
{
    return thumb_has(has_v5te(cpu), halfword);
}

bool stopping_hint(std::uint32_t w)
{
    const std::uint32_t hint = w & 0x0FFFF0FF;
    return w >> 28 != 0xF && hint >= 0x0320F001 && hint <= 0x0320F003;
}

bool bl_prefix(std::uint16_t h)
{
    return (h & 0xF800) == 0xF000;
}

bool doubleword(std::uint32_t w)
{
    return w >> 28 != 0xF && (w & 0x0E1000D0) == 0x000000D0;
}

std::uint32_t doubleword_address(std::uint32_t w, std::uint32_t base, std::uint32_t offset_register)
{
    const std::uint32_t offset = bit(w, 22) ? ((w >> 4) & 0xF0) | (w & 0xF) : offset_register;
    if (!bit(w, 24)) return base;  // post-indexed
    return bit(w, 23) ? base + offset : base - offset;
}

std::uint32_t block_units(bool thumb, const std::uint8_t* code, std::uint32_t size)
{
    std::uint32_t units = 0;
    const auto more = [](std::uint32_t registers) { return registers > 1 ? registers - 1 : 0; };
    if (thumb) {
        for (std::uint32_t at = 0; at + 2 <= size; at += 2) {
            const std::uint16_t h = load16(code + at);
            units += 1;
            if ((h & 0xF600) == 0xB400) units += more(std::popcount(h & 0x1FFu));  // push, pop
            if ((h & 0xF000) == 0xC000) units += more(std::popcount(h & 0xFFu));   // ldmia, stmia
        }
    } else {
        for (std::uint32_t at = 0; at + 4 <= size; at += 4) {
            const std::uint32_t w = load32(code + at);
            units += 1;
            if (((w >> 25) & 7) == 4 && (w >> 28) != 0xF)
                units += more(std::popcount(w & 0xFFFFu));  // ldm, stm
        }
    }
    return units ? units : 1;
}

std::optional<std::uint32_t> foreign_instruction(Cpu cpu, bool thumb, const std::uint8_t* code,
                                                 std::uint32_t address, std::uint32_t size)
{
    const bool v5te = has_v5te(cpu);
    if (thumb) {
        for (std::uint32_t at = 0; at + 2 <= size; at += 2)
            if (!thumb_has(v5te, load16(code + at))) return address + at;
        return std::nullopt;
    }
    for (std::uint32_t at = 0; at + 4 <= size; at += 4)
        if (!arm_has(v5te, load32(code + at))) return address + at;
    return std::nullopt;
}

}  // namespace cerun

namespace cerun {

bool Process::first_seen(BlockState& state)
{
    const std::uint8_t* code = memory_.host(state.address, state.size);
    if (code == nullptr) {
        state.units = std::max<std::uint32_t>(1, state.size / (state.thumb ? 2 : 4));
        return false;  // not the process's memory: the fetch faults
    }
    state.units = block_units(state.thumb, code, state.size);
    state.doubleword = false;
    if (!state.thumb)
        for (std::uint32_t at = 0; at + 4 <= state.size; at += 4)
            state.doubleword |= doubleword(load32(code + at));
    const auto foreign = foreign_instruction(options_.cpu, state.thumb, code, state.address, state.size);
    if (foreign) {
        stop("undefined instruction at " + hex(*foreign));
        return true;
    }
    // Charged unless it is a block met before with the same code, which
    // only left the cache of block states.
    const std::uint64_t key =
        std::uint64_t{state.address} << 32 | std::uint64_t{state.size} << 1 | state.thumb;
    const auto [known, added] = translations_.try_emplace(key, state.generation);
    if (!added && known->second == state.generation) return false;
    known->second = state.generation;
    for (std::uint32_t page = state.address / kPage; page <= (state.address + state.size - 1) / kPage; ++page)
        if (page < code_pages_.size()) code_pages_[page] = true;
    return translated(state.address, state.units);
}

bool Process::run_for_emulator(std::uint32_t at)
{
    const std::uint8_t* code = memory_.host(at, 2);
    if (code == nullptr || !thumb() || !bl_prefix(load16(code))) return false;
    // A BL prefix before an instruction that is not its suffix, which the
    // emulator takes with it for a 32-bit instruction it refuses: LR gets
    // the prefix's address + 4 + its offset << 12, and the next instruction runs.
    const std::uint32_t offset =
        static_cast<std::uint32_t>(static_cast<std::int32_t>(std::uint32_t{load16(code)} << 21) >> 9);
    set_reg(UC_ARM_REG_LR, at + 4 + offset);
    set_reg(UC_ARM_REG_PC, (at + 2) | 1);
    resume_due_ = true;  // the processor stops on a write of PC in a hook
    return true;
}

bool Process::stepped_over_hint(std::uint32_t at)
{
    const std::uint8_t* code = memory_.host(at - 4, 4);
    return code != nullptr && !thumb() && stopping_hint(load32(code)) &&
           arm_instruction(options_.cpu, load32(code));
}

}  // namespace cerun
