// The model's instruction set, decoded by cerun itself: whether an encoding
// is an instruction the model runs in user mode, by the architecture's
// encoding tables (ARMv4T for ti925t, ARMv5TE for the XScale models), over
// the whole ARM space and the whole Thumb space. The processor emulator is
// never the judge: every code block is decoded here when it is first met,
// and a block in memory the program can write each time it runs.
//
// Refused, as undefined instructions faulting at their own address:
//   - every encoding the architecture leaves UNDEFINED, or defines only in
//     a later version (ARMv5T/ARMv5TE on ARMv4T, ARMv6 and later on both);
//   - every coprocessor instruction: a user-mode program has no
//     coprocessor (cp15, the system control coprocessor, and XScale's cp14
//     answer only privileged modes; ARMv4T has no cp14; XScale's cp0/cp1
//     are reached only through the coprocessor access register, which the
//     kernel sets and which cerun takes as granting none);
//   - the UNPREDICTABLE encodings that a device cannot run meaningfully:
//     the SPSR in user mode (MRS, MSR, a data-processing write of PC with
//     S, LDM/STM of the user registers or with exception return), an empty
//     register list, LDRD/STRD of an odd first register, a conditional BKPT.
// Run, as the architecture says, though the emulator would not alone: a
// Thumb BL prefix on its own (it sets LR), the BLX suffix on its own, and
// MSR with no fields (a no-op; the emulator takes three of them for ARMv6K
// hints that stop it).
#pragma once

#include <cstdint>
#include <optional>

namespace cerun {

enum class Cpu;

// Whether the model has the ARM instruction `word` (user mode).
bool arm_instruction(Cpu cpu, std::uint32_t word);
// Whether the model has the Thumb instruction `halfword`, on its own (the
// BL and BLX halves are instructions of their own before ARMv6).
bool thumb_instruction(Cpu cpu, std::uint16_t halfword);

// An MSR with no fields that the emulator would take for a hint that stops
// it (YIELD, WFE, WFI); cerun steps over it.
bool stopping_hint(std::uint32_t word);
// A Thumb BL or BLX prefix, which the emulator runs only with its suffix.
bool bl_prefix(std::uint16_t halfword);
// Whether the ARM instruction is an LDRD or STRD, and the address of its
// first word from the base and offset registers' values (pc: its own address).
bool doubleword(std::uint32_t word);
std::uint32_t doubleword_address(std::uint32_t word, std::uint32_t base, std::uint32_t offset_register);

// The address of the first instruction of [code, code + size), a code block
// at address, that the model's architecture does not have; none if all are its own.
std::optional<std::uint32_t> foreign_instruction(Cpu cpu, bool thumb, const std::uint8_t* code,
                                                 std::uint32_t address, std::uint32_t size);

// What a code block counts for against the instruction budgets: each
// instruction 1 (a Thumb one takes 2 bytes, an ARM one 4), and a load or
// store of several registers 1 more for each register past the first, as
// each register moved takes about as long as a load or store of one; at least 1.
std::uint32_t block_units(bool thumb, const std::uint8_t* code, std::uint32_t size);

}  // namespace cerun
