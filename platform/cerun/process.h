// A Windows CE process on an emulated ARM processor: the image laid out as
// the device's loader lays it (loader.h), its memory (address_space.h), the
// run with its budgets, and the calls into the platform (call.h).
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "address_space.h"
#include "call.h"
#include "charge.h"
#include "fault.h"
#include "peimage.h"
#include "runner_settings.h"

namespace cerun {

// The processor emulator's model for a model of the list (cpu_models.h).
int unicorn_model(Cpu cpu);

class Process {
public:
    // Lays the image out and binds its imports; throws peimage::ImageError.
    Process(const peimage::PeImage& image, const std::string& name, const Options& options);
    // Refused (ImageError) before anything runs, and before the device and
    // the trace are opened: a command line that does not fit the stack.
    void check_command_line(const std::u16string& command_line) const;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Runs the entry with WinMain's four arguments until it returns; its
    // result is the exit status. Throws Fault.
    std::uint32_t run(const std::u16string& command_line);

    std::uint32_t image_base() const { return base_; }
    // Its memory, as the loader laid it out and the run left it.
    const AddressSpace& memory() const { return memory_; }

private:
    friend class Call;
    struct EngineClose {
        void operator()(uc_engine* uc) const { uc_close(uc); }
    };
    // The constructor's steps, in order, with the loader's (loader.h).
    void open_processor(Cpu cpu);
    void map_stack();
    void map_call_area();
    void add_hooks();

    std::uint8_t* map_block(std::uint32_t begin, std::uint32_t size);
    // The one check of a Unicorn call's result: before the run a refusal
    // (ImageError), while it runs the end of the run.
    void checked(uc_err error, const char* what);
    // After the platform wrote to memory that may hold code: no stale translation of it runs.
    void wrote(std::uint32_t address, std::uint64_t size);

    void on_platform_call(std::uint64_t address);
    // The instruction that made a call returning to lr (call_site.cpp).
    std::uint32_t calling_instruction(std::uint32_t lr) const;
    // Charges a call and makes its operation, or ends the run (charge.cpp).
    void charge_and_make(const Call& call, const std::function<void()>& operation);
    // The message that ends the run on its budget: what spent it.
    std::string budget_spent(const std::string& what) const;
    // A register's value, read through the one check of Unicorn calls.
    std::uint32_t reg(int id);
    void set_reg(int id, std::uint32_t value);
    std::uint32_t pc() { return reg(UC_ARM_REG_PC); }
    bool thumb() { return reg(UC_ARM_REG_CPSR) & kThumbBit; }
    void count(std::uint64_t instructions);
    // The code block that runs now, for a fault's message (fault.h).
    std::string faulting_instruction(std::uint64_t pc, std::uint64_t touched);
    void restore_rotated();
    // Ends the run with a fault (the first one it meets is the one told).
    void stop(const std::string& what);

    // The processor's hooks (hooks.cpp).
    static void code_hook(uc_engine*, std::uint64_t address, std::uint32_t, void* self);
    static void block_hook(uc_engine*, std::uint64_t, std::uint32_t size, void* self);
    static bool memory_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                            void* self);
    static bool invalid_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                             void* self);
    static void interrupt_hook(uc_engine*, std::uint32_t number, void* self);
    static bool invalid_instruction_hook(uc_engine*, void* self);
    static bool rotate_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                            void* self);

    static constexpr std::uint32_t kThumbBit = 1u << 5;

    // The host memory outlives the processor that maps it.
    AddressSpace memory_;
    std::unique_ptr<uc_engine, EngineClose> uc_;
    std::string name_;
    Options options_;
    std::uint32_t base_ = 0, entry_ = 0;
    std::uint32_t stack_begin_ = 0, stack_end_ = 0;
    std::vector<const Binding*> bindings_;  // by slot in the call area

    std::uint64_t budget_left_ = 0;
    std::uint64_t run_left_ = 0;
    bool running_ = false;
    // An unaligned word load with the check off, its bytes as they were
    // while the load sees the aligned word rotated.
    struct Rotated {
        std::uint8_t* at = nullptr;
        std::uint8_t bytes[4] = {};
    } rotated_;
    // The code block that runs now: where, its size, its state, and whether it holds an LDRD or STRD.
    std::uint32_t block_begin_ = 0, block_size_ = 0;
    bool block_thumb_ = false, block_doubleword_ = false;
    // A code block met before, by its address, size and state (address 1:
    // none, as code starts at even addresses), and what it counts for
    // against the budgets (fidelity.h: block_units).
    struct BlockState {
        std::uint32_t address = 1, size = 0;
        bool thumb = false, doubleword = false;
        std::uint32_t generation = 0;  // its pages' (generation())
        std::uint32_t units = 1;
    };
    std::array<BlockState, 16384> block_states_{};
    // A block met for the first time, or again after a write to its pages,
    // decoded for instructions the model does not have (fidelity.h) and
    // charged as translated; true when it ended the run.
    bool first_seen(BlockState& state);
    // Charges the translation of a block of these units (charge.h), and
    // stops the processor to drop its translations once those made since
    // the last drop pass the bound; true when it stopped.
    bool translated(std::uint32_t address, std::uint32_t units);
    std::uint64_t translated_units_ = 0;  // charge.h: kTranslatedBound
    // The process slot's pages: whether a translated block lies in each, and
    // how many times one was written over since (a block is known by its
    // first and last pages' counts), so that a block is translated, decoded
    // and charged again after a write to its code.
    static constexpr std::uint32_t kPage = 4096, kSlotPages = 0x02000000 / kPage;  // loader.h: kSlotEnd
    std::vector<bool> code_pages_ = std::vector<bool>(kSlotPages);
    std::vector<std::uint32_t> page_generations_ = std::vector<std::uint32_t>(kSlotPages);
    void written_page(std::uint64_t page);
    // A store by the program: the pages it touches written over.
    void written(std::uint64_t address, int size)
    {
        written_page(address / kPage);
        written_page((address + static_cast<unsigned>(size) - 1) / kPage);
    }
    std::uint32_t generation(std::uint32_t address, std::uint32_t size) const;
    // Every block translated, by its address, size and state, with its pages' generation.
    std::unordered_map<std::uint64_t, std::uint32_t> translations_;
    bool resume_due_ = false;  // stopped where it is to run on (run_for_emulator)
    // An LDRD or STRD of the block that runs now at an address that is not
    // a multiple of 8 (UNPREDICTABLE before ARMv6): ends the run naming it.
    void check_doubleword(uc_mem_type type, std::uint32_t address);
    // An instruction the model has that the emulator refused or stopped on,
    // run here as the architecture says; false when it is not one of them.
    bool run_for_emulator(std::uint32_t at);
    // The processor stopped at at, after an MSR with no fields that it took
    // for a hint that stops it: true when that is so (it runs on from at).
    bool stepped_over_hint(std::uint32_t at);
    std::optional<std::string> fault_;
};

}  // namespace cerun
