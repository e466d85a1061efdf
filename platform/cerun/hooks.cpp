// The processor's hooks: a call into the platform, each code block counted
// against the budgets, and the faults the processor raises, each ending the
// run with one line naming what and where.
#include <cstring>
#include <string>

#include "fidelity.h"
#include "loader.h"
#include "process.h"

namespace cerun {

using peimage::load32;
using peimage::store32;

void Process::code_hook(uc_engine*, std::uint64_t address, std::uint32_t, void* self)
{
    static_cast<Process*>(self)->on_platform_call(address);
}

void Process::block_hook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self)
{
    auto& p = *static_cast<Process*>(self);
    const bool thumb = p.thumb();
    if (!thumb && address % 4 != 0) {
        // ARM code at an address with bit 1 set: an interworking branch (BX,
        // BLX, a load or pop of pc) to an ARM address with bit 1 set, which
        // is UNPREDICTABLE; named at that branch, the last instruction of
        // the block before.
        const std::string by =
            p.block_size_ == 0 ? "by its entry point"
            : p.block_begin_ >= kCallArea
                ? "by the return of a platform call"
                : "by the instruction at " + hex(p.block_begin_ + p.block_size_ - (p.block_thumb_ ? 2 : 4));
        return p.stop("branch to ARM code at " + hex(address) + ", an address with bit 1 set, " + by);
    }
    p.block_begin_ = static_cast<std::uint32_t>(address);
    p.block_size_ = size;
    p.block_thumb_ = thumb;
    // A platform call is charged as a call (charge.h), not as code.
    if (address >= kCallArea) return;
    const std::uint32_t slot = static_cast<std::uint32_t>((address >> 1) ^ (address >> 15));
    BlockState& state = p.block_states_[slot % p.block_states_.size()];
    const std::uint32_t generation = p.generation(static_cast<std::uint32_t>(address), size);
    if (state.address != address || state.size != size || state.thumb != thumb ||
        state.generation != generation) {
        state = {static_cast<std::uint32_t>(address), size, thumb, false, generation};
        if (p.first_seen(state)) return;
    }
    p.block_doubleword_ = state.doubleword;
    const std::uint64_t instructions = state.units;
    p.count(instructions);
    if (p.options_.instruction_budget == 0) return;
    if (p.budget_left_ >= instructions) {
        p.budget_left_ -= instructions;
        return;
    }
    p.stop("ran " + std::to_string(p.options_.instruction_budget) +
           " instructions without a platform call (an endless loop?), at " + hex(p.pc()));
}

bool Process::memory_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                          void* self)
{
    auto& p = *static_cast<Process*>(self);
    if (type == UC_MEM_WRITE) p.written(address, size);
    if (p.block_doubleword_ && size == 4 && address % 8 == 4)
        p.check_doubleword(type, static_cast<std::uint32_t>(address));
    if (size <= 1 || address % static_cast<unsigned>(size) == 0) return true;
    p.stop(std::string("unaligned ") + (type == UC_MEM_WRITE ? "write" : "read") + " of " +
           std::to_string(size) + " bytes at " + hex(address) + ", " +
           p.faulting_instruction(p.pc(), address));
    return true;
}

bool Process::invalid_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                           void* self)
{
    auto& p = *static_cast<Process*>(self);
    const char* what = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT   ? "write"
                       : type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT ? "instruction fetch"
                                                                                    : "read";
    const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
    p.stop(std::string(fetch ? "prefetch abort" : "data abort") + ": " + what + " of " +
           std::to_string(size) + " bytes at " + hex(address) +
           (type == UC_MEM_WRITE_PROT || type == UC_MEM_READ_PROT || type == UC_MEM_FETCH_PROT
                ? ", which the program may not access"
                : ", where nothing is mapped") +
           (fetch ? "" : ", " + p.faulting_instruction(p.pc(), address)));
    return false;
}

// An exception the processor raised. Its PC is the instruction that raised
// it, but for a software interrupt, whose PC is the next instruction.
void Process::interrupt_hook(uc_engine*, std::uint32_t number, void* self)
{
    auto& p = *static_cast<Process*>(self);
    std::uint32_t at = p.pc();
    std::string what;
    switch (number) {
        case 1:
            if (p.run_for_emulator(at)) return;
            what = "undefined instruction";
            break;
        case 2:
            what = "software interrupt (a kernel call, which the emulated device does not provide)";
            at -= p.thumb() ? 2 : 4;
            break;
        case 3: what = "prefetch abort"; break;
        case 4: what = "data abort"; break;
        case 7: what = "breakpoint"; break;
        default: what = "processor exception " + std::to_string(number); break;
    }
    p.stop(what + " at " + hex(at));
}

bool Process::invalid_instruction_hook(uc_engine*, void* self)
{
    auto& p = *static_cast<Process*>(self);
    if (p.run_for_emulator(p.pc()) || p.stepped_over_hint(p.pc())) return true;
    p.stop("undefined instruction at " + hex(p.pc()));
    return false;
}

// With the alignment check off, an unaligned word load gives what ARMv4T
// and XScale give: the aligned word, rotated right by 8 bits per byte of
// misalignment. The bytes at the address hold that word while the load
// reads them, and are put back right after.
bool Process::rotate_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                          void* self)
{
    auto& p = *static_cast<Process*>(self);
    if (type == UC_MEM_WRITE) return p.written(address, size), true;
    if (type == UC_MEM_READ_AFTER) {
        p.restore_rotated();
        return true;
    }
    if (size != 4 || address % 4 == 0 ||
        !p.memory_.accessible(static_cast<std::uint32_t>(address), 4, UC_PROT_READ))
        return true;
    std::uint8_t* const at = p.memory_.host(static_cast<std::uint32_t>(address), 4);
    const std::uint8_t* const aligned = p.memory_.host(static_cast<std::uint32_t>(address & ~3ull), 4);
    if (at == nullptr || aligned == nullptr) return true;
    const unsigned shift = 8 * static_cast<unsigned>(address % 4);
    const std::uint32_t word = load32(aligned);
    p.restore_rotated();
    p.rotated_.at = at;
    std::memcpy(p.rotated_.bytes, at, 4);
    store32(at, word >> shift | word << (32 - shift));
    return true;
}

void Process::check_doubleword(uc_mem_type type, std::uint32_t address)
{
    const std::uint8_t* code = memory_.host(block_begin_, block_size_);
    if (code == nullptr || block_thumb_) return;
    const auto value = [&](std::uint32_t r, std::uint32_t at) {
        if (r == 15) return at + 8;
        return reg(r == 13 ? UC_ARM_REG_SP : r == 14 ? UC_ARM_REG_LR : UC_ARM_REG_R0 + static_cast<int>(r));
    };
    for (std::uint32_t i = 0; i + 4 <= block_size_; i += 4) {
        const std::uint32_t w = load32(code + i), at = block_begin_ + i;
        if (!doubleword(w) || doubleword_address(w, value((w >> 16) & 15, at), value(w & 15, at)) != address)
            continue;
        return stop(std::string("unaligned doubleword ") + (type == UC_MEM_WRITE ? "write" : "read") +
                    " of 8 bytes at " + hex(address) + ", by the instruction at " + hex(at));
    }
}

void Process::restore_rotated()
{
    if (rotated_.at) std::memcpy(rotated_.at, rotated_.bytes, 4);
    rotated_.at = nullptr;
}

}  // namespace cerun
