// cerun's decoder of the model's instructions (platform/cerun/fidelity.h)
// against the architecture's encoding tables, written here as data from the
// ARM Architecture Reference Manual's tables for ARMv4T and ARMv5TE (the ARM
// instruction set encoding and its miscellaneous, multiply and extra
// load/store groups; the Thumb instruction set encoding): the whole Thumb
// space and the ARM decode grid, on all three models; and the processor
// emulator run on every encoding the decoder lets through, which it must not
// refuse but for those cerun runs itself.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fidelity.h"
#include "process.h"

namespace {

using cerun::Cpu;

// A group of encodings, by its fixed bits, and the architecture's verdict
// on ARMv4T and on ARMv5TE: whether a user-mode program runs it. The first
// group that holds an encoding is its own.
struct Group {
    const char* name;
    std::uint32_t mask, value;
    bool armv4t, armv5te;
};

constexpr Group kThumbGroups[] = {
    {"B<cond> of condition 1110, UNDEFINED", 0xFF00, 0xDE00, false, false},
    {"B<cond>, SWI", 0xF000, 0xD000, true, true},
    {"BLX of pc, UNPREDICTABLE", 0xFFFF, 0x47F8, false, false},
    {"BLX register (ARMv5T)", 0xFF87, 0x4780, false, true},
    {"BX", 0xFF87, 0x4700, true, true},
    {"BX, BLX with bits 2-0, which should be zero, set: UNPREDICTABLE", 0xFF00, 0x4700, false, false},
    {"PUSH of no registers, UNPREDICTABLE", 0xFFFF, 0xB400, false, false},
    {"POP of no registers, UNPREDICTABLE", 0xFFFF, 0xBC00, false, false},
    {"PUSH, POP", 0xF600, 0xB400, true, true},
    {"ADD, SUB of SP", 0xFF00, 0xB000, true, true},
    {"BKPT (ARMv5T)", 0xFF00, 0xBE00, false, true},
    {"the rest of the miscellaneous group: ARMv6 and later", 0xF000, 0xB000, false, false},
    {"LDMIA, STMIA of no registers, UNPREDICTABLE", 0xF0FF, 0xC000, false, false},
    {"LDMIA, STMIA", 0xF000, 0xC000, true, true},
    {"the BLX suffix to an odd offset, UNDEFINED", 0xF801, 0xE801, false, false},
    {"the BLX suffix (ARMv5T)", 0xF800, 0xE800, false, true},
    {"shifts, add, subtract, move, compare, data processing, loads and stores, B, the BL halves", 0, 0, true,
     true},
};

// Fields that should be zero or one and are not, and bases written back to
// pc, are UNPREDICTABLE: refused, each in the row after its group's own.
constexpr Group kArmGroups[] = {
    // The unconditional space: ARMv4T has none.
    {"BLX immediate (ARMv5T)", 0xFE000000, 0xFA000000, false, true},
    {"PLD of a register shifted by a register: UNDEFINED", 0xFF70F010, 0xF750F010, false, false},
    {"PLD (ARMv5TE)", 0xFD70F000, 0xF550F000, false, true},
    {"the rest of the unconditional space, the coprocessors' second forms", 0xF0000000, 0xF0000000, false,
     false},
    // Multiplies, swaps, extra loads and stores: bits 27-25 000, bits 7 and 4 set.
    {"MUL", 0x0FE0F0F0, 0x00000090, true, true},
    {"MLA", 0x0FE000F0, 0x00200090, true, true},
    {"UMULL, UMLAL, SMULL, SMLAL", 0x0F8000F0, 0x00800090, true, true},
    {"SWP, SWPB", 0x0FB00FF0, 0x01000090, true, true},
    {"the rest of the multiply space: ARMv6, or MUL with bits 15-12 set", 0x0E0000F0, 0x00000090, false,
     false},
    {"an extra load or store post-indexed from pc", 0x0F0F0090, 0x000F0090, false, false},
    {"an extra load or store that writes pc back", 0x0E2F0090, 0x002F0090, false, false},
    {"an extra load or store post-indexed with W set", 0x0F200090, 0x00200090, false, false},
    {"LDRD, STRD of an odd register, UNPREDICTABLE", 0x0E1010D0, 0x000010D0, false, false},
    {"LDRD, STRD of a register offset (ARMv5TE)", 0x0E500FD0, 0x000000D0, false, true},
    {"LDRD, STRD of an immediate offset (ARMv5TE)", 0x0E5000D0, 0x004000D0, false, true},
    {"LDRH, STRH, LDRSB, LDRSH of a register offset", 0x0E400F90, 0x00000090, true, true},
    {"LDRH, STRH, LDRSB, LDRSH of an immediate offset", 0x0E400090, 0x00400090, true, true},
    {"an extra load or store of a register offset with bits 11-8 set", 0x0E400090, 0x00000090, false, false},
    // The miscellaneous group: bits 27-23 00010, bit 20 0.
    {"MRS of the CPSR", 0x0FFF0FFF, 0x010F0000, true, true},
    {"MSR of the CPSR", 0x0FF0FFF0, 0x0120F000, true, true},
    {"BX", 0x0FFFFFF0, 0x012FFF10, true, true},
    {"CLZ (ARMv5T)", 0x0FFF0FF0, 0x016F0F10, false, true},
    {"BLX register (ARMv5T)", 0x0FFFFFF0, 0x012FFF30, false, true},
    {"QADD, QSUB, QDADD, QDSUB (ARMv5TE)", 0x0F900FF0, 0x01000050, false, true},
    {"BKPT (ARMv5T), unconditional", 0xFFF000F0, 0xE1200070, false, true},
    {"SMLAxy (ARMv5TE)", 0x0FF00090, 0x01000080, false, true},
    {"SMLAWy (ARMv5TE)", 0x0FF000B0, 0x01200080, false, true},
    {"SMULWy (ARMv5TE)", 0x0FF0F0B0, 0x012000A0, false, true},
    {"SMLALxy (ARMv5TE)", 0x0FF00090, 0x01400080, false, true},
    {"SMULxy (ARMv5TE)", 0x0FF0F090, 0x01600080, false, true},
    {"the rest of the miscellaneous group: the SPSR, BXJ, SMC, fields that should be 0 or 1", 0x0F900000,
     0x01000000, false, false},
    {"MSR immediate of the CPSR", 0x0FF0F000, 0x0320F000, true, true},
    {"the rest of the immediate group: MSR of the SPSR, ARMv6T2's MOVW and MOVT", 0x0F900000, 0x03000000,
     false, false},
    // Data processing.
    {"TST, TEQ, CMP, CMN", 0x0D90F000, 0x01100000, true, true},
    {"TST, TEQ, CMP, CMN with bits 15-12 set", 0x0D900000, 0x01100000, false, false},
    {"a write of pc with S: an exception return, with no SPSR in user mode", 0x0C10F000, 0x0010F000, false,
     false},
    {"MOV, MVN", 0x0DAF0000, 0x01A00000, true, true},
    {"MOV, MVN with bits 19-16 set", 0x0DA00000, 0x01A00000, false, false},
    {"data processing", 0x0C000000, 0x00000000, true, true},
    {"a load or store post-indexed from pc", 0x0D0F0000, 0x040F0000, false, false},
    {"a load or store that writes pc back", 0x0C2F0000, 0x042F0000, false, false},
    {"LDR, STR, LDRB, STRB immediate", 0x0E000000, 0x04000000, true, true},
    {"the media space, bit 4 set: UNDEFINED", 0x0E000010, 0x06000010, false, false},
    {"LDR, STR, LDRB, STRB register", 0x0E000000, 0x06000000, true, true},
    {"LDM, STM of no registers, UNPREDICTABLE", 0x0E00FFFF, 0x08000000, false, false},
    {"LDM, STM from pc, UNPREDICTABLE", 0x0E0F0000, 0x080F0000, false, false},
    {"LDM, STM of the user registers or an exception return: not in user mode", 0x0E400000, 0x08400000, false,
     false},
    {"LDM, STM", 0x0E000000, 0x08000000, true, true},
    {"B, BL", 0x0E000000, 0x0A000000, true, true},
    {"SWI", 0x0F000000, 0x0F000000, true, true},
    {"LDC, STC, MCRR, MRRC, CDP, MCR, MRC: no coprocessor is user mode's", 0x0C000000, 0x0C000000, false,
     false},
};

template <std::size_t N>
const Group& group_of(const Group (&groups)[N], std::uint32_t encoding)
{
    for (const Group& g : groups)
        if ((encoding & g.mask) == g.value) return g;
    throw std::logic_error("no group holds " + std::to_string(encoding));
}

std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

const std::vector<Cpu> kCpus = [] {
    std::vector<Cpu> out;
    for (const cerun::CpuModel& model : cerun::kCpuModels) out.push_back(model.cpu);
    return out;
}();

std::string name_of(Cpu cpu)
{
    return std::string(cerun::model_of(cpu).name);
}

bool verdict(const Group& g, Cpu cpu)
{
    return cerun::model_of(cpu).architecture == cerun::Architecture::armv4t ? g.armv4t : g.armv5te;
}

// The ARM decode grid: bits 27-20 and 7-4 in every combination, conditional
// (always) and unconditional, with the other bits all clear, all set and mixed.
std::vector<std::uint32_t> arm_grid()
{
    std::vector<std::uint32_t> words;
    for (const std::uint32_t cond : {0xEu, 0xFu})
        for (const std::uint32_t fill : {0x0000u, 0xFFFFu, 0xA5A5u})
            for (std::uint32_t op = 0; op < 256; ++op)
                for (std::uint32_t kind = 0; kind < 16; ++kind)
                    words.push_back(cond << 28 | op << 20 | (fill >> 4) << 8 | kind << 4 | (fill & 0xF));
    return words;
}

// A few coprocessors' transfers and random words besides, from a fixed seed.
std::vector<std::uint32_t> arm_words()
{
    std::vector<std::uint32_t> words = arm_grid();
    for (const std::uint32_t cp : {0u, 1u, 10u, 14u, 15u})
        for (std::uint32_t op = 0; op < 16; ++op)
            words.push_back(0xEE000010 | (op & 1) << 20 | (op >> 1) << 5 | cp << 8);  // MCR, MRC
    std::mt19937 random(29);
    for (int i = 0; i < 20000; ++i) words.push_back(static_cast<std::uint32_t>(random()));
    return words;
}

TEST(CerunDecoder, HoldsTheWholeThumbSpaceToTheArchitecture)
{
    for (const Cpu cpu : kCpus) {
        int disagreements = 0;
        for (std::uint32_t h = 0; h < 0x10000; ++h) {
            const Group& g = group_of(kThumbGroups, h);
            const bool has = cerun::thumb_instruction(cpu, static_cast<std::uint16_t>(h));
            if (has != verdict(g, cpu) && ++disagreements <= 5)
                ADD_FAILURE() << name_of(cpu) << ": Thumb " << std::hex << h << " (" << g.name << ") "
                              << (has ? "runs" : "is refused");
        }
        EXPECT_EQ(disagreements, 0) << name_of(cpu);
    }
}

TEST(CerunDecoder, HoldsTheArmDecodeGridToTheArchitecture)
{
    const std::vector<std::uint32_t> words = arm_words();
    for (const Cpu cpu : kCpus) {
        int disagreements = 0;
        for (const std::uint32_t w : words) {
            const Group& g = group_of(kArmGroups, w);
            const bool has = cerun::arm_instruction(cpu, w);
            if (has != verdict(g, cpu) && ++disagreements <= 5)
                ADD_FAILURE() << name_of(cpu) << ": ARM " << std::hex << w << " (" << g.name << ") "
                              << (has ? "runs" : "is refused");
        }
        EXPECT_EQ(disagreements, 0) << name_of(cpu);
    }
}

// One instruction at a time on the processor emulator, in user mode, with
// every register pointing into mapped data: whether the emulator refuses it
// (an undefined instruction).
class Emulator {
public:
    explicit Emulator(Cpu cpu)
    {
        EXPECT_EQ(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), UC_ERR_OK);
        EXPECT_EQ(uc_ctl_set_cpu_model(uc_, cerun::unicorn_model(cpu)), UC_ERR_OK);
        EXPECT_EQ(uc_mem_map(uc_, kCode, 0x1000, UC_PROT_ALL), UC_ERR_OK);
        EXPECT_EQ(uc_mem_map(uc_, kData, 0x10000, UC_PROT_READ | UC_PROT_WRITE), UC_ERR_OK);
        uc_hook hook;
        uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Emulator::interrupt), this, 1, 0);
        uc_hook_add(uc_, &hook, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&Emulator::invalid), this, 1,
                    0);
        uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Emulator::block), this, 1, 0);
    }
    ~Emulator() { uc_close(uc_); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    bool refuses(bool thumb, std::uint32_t encoding)
    {
        // A Thumb halfword is followed by a MOV r8, r8, so that nothing pairs with it.
        const std::uint32_t code = thumb ? (encoding & 0xFFFF) | 0x46C00000u : encoding;
        uc_mem_write(uc_, kCode, &code, 4);
        uc_ctl_remove_cache(uc_, kCode, kCode + 4);
        std::uint32_t user = 0x10 | (thumb ? 0x20 : 0), at = kData + 0x8000;
        uc_reg_write(uc_, UC_ARM_REG_CPSR, &user);
        for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) uc_reg_write(uc_, r, &at);
        uc_reg_write(uc_, UC_ARM_REG_SP, &at);
        uc_reg_write(uc_, UC_ARM_REG_LR, &at);
        refused_ = false;
        blocks_ = 0;
        // Up to the next instruction, or the block it branches to.
        uc_emu_start(uc_, kCode | (thumb ? 1 : 0), kCode + (thumb ? 2 : 4), 0, 0);
        return refused_;
    }

private:
    static void interrupt(uc_engine* uc, std::uint32_t number, void* self)
    {
        if (number == 1) static_cast<Emulator*>(self)->refused_ = true;
        uc_emu_stop(uc);
    }
    static void block(uc_engine* uc, std::uint64_t, std::uint32_t, void* self)
    {
        if (++static_cast<Emulator*>(self)->blocks_ > 1) uc_emu_stop(uc);
    }
    static bool invalid(uc_engine*, void* self)
    {
        static_cast<Emulator*>(self)->refused_ = true;
        return false;
    }
    static constexpr std::uint64_t kCode = 0x10000, kData = 0x100000;
    uc_engine* uc_ = nullptr;
    bool refused_ = false;
    int blocks_ = 0;
};

// What the decoder lets through, the emulator runs: it is never the judge.
// (cerun runs a BL prefix on its own, and steps over the no-field MSRs the
// emulator stops on.)
TEST(CerunDecoder, LetsThroughOnlyWhatTheEmulatorRuns)
{
    const std::vector<std::uint32_t> words = arm_words();
    for (const Cpu cpu : kCpus) {
        Emulator emulator(cpu);
        std::vector<std::string> refused;
        for (std::uint32_t h = 0; h < 0x10000; ++h)
            if (cerun::thumb_instruction(cpu, static_cast<std::uint16_t>(h)) &&
                !cerun::bl_prefix(static_cast<std::uint16_t>(h)) && emulator.refuses(true, h))
                refused.push_back("Thumb " + hex(h));
        for (const std::uint32_t w : words)
            if (cerun::arm_instruction(cpu, w) && !cerun::stopping_hint(w) && emulator.refuses(false, w))
                refused.push_back("ARM " + hex(w));
        std::string first;
        for (std::size_t i = 0; i < refused.size() && i < 12; ++i) first += " " + refused[i];
        EXPECT_TRUE(refused.empty()) << name_of(cpu) << ": " << refused.size() << ", the first" << first;
    }
}

}  // namespace
