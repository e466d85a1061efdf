#include "process.h"

#include <algorithm>
#include <cstring>

#include "loader.h"

namespace cerun {

using peimage::ImageError;
using peimage::PeImage;
using peimage::store32;

namespace {

// Memory that nothing uses, outside the slot, mapped only to keep the stack
// apart from code in the processor model's RAM.
constexpr std::uint32_t kSpacer = 0xE0000000;
constexpr std::uint32_t kSpacerSize = 1u << 20;
constexpr std::uint32_t kArmReturn = 0xE12FFF1E;  // bx lr
constexpr std::uint32_t kUserMode = 0x10;

}  // namespace

int unicorn_model(Cpu cpu)
{
    switch (cpu) {
        case Cpu::ti925t: return UC_CPU_ARM_TI925T;
        case Cpu::pxa255: return UC_CPU_ARM_PXA255;
        case Cpu::pxa270: return UC_CPU_ARM_PXA270;
    }
    return UC_CPU_ARM_TI925T;  // every Cpu has its case above
}

// The loader's steps (loader.h), each mapped for the processor as it goes:
// the stack, the image laid out and bound, its pages' access, the call area.
Process::Process(const PeImage& image, const std::string& name, const Options& options)
    : name_(name), options_(options)
{
    open_processor(options.cpu);
    const Placement placement = place(image, name_);
    base_ = placement.base;
    entry_ = placement.entry;
    stack_begin_ = placement.stack_begin;
    stack_end_ = placement.stack_end;
    map_stack();
    std::uint8_t* const loaded = map_block(base_, round_up(image.size_of_image));
    try {
        lay_out(image, base_, loaded);
    } catch (const ImageError& e) {
        throw ImageError(name_ + ": " + e.what());
    }
    bindings_ = bind_imports(image, name_, loaded);
    protect(image, base_, memory_);
    for (const AddressSpace::Region& r : memory_.regions())
        checked(uc_mem_protect(uc_.get(), r.begin, r.end - r.begin, r.permissions), "protect the image");
    map_call_area();
    add_hooks();
}

void Process::checked(uc_err error, const char* what)
{
    if (error == UC_ERR_OK) return;
    const std::string message = std::string("the processor cannot ") + what + ": " + uc_strerror(error);
    if (!running_) throw ImageError(name_ + ": " + message);
    stop(message);
}

void Process::open_processor(Cpu cpu)
{
    uc_engine* engine = nullptr;
    checked(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &engine), "start");
    uc_.reset(engine);
    checked(uc_ctl_set_cpu_model(uc_.get(), unicorn_model(cpu)), "take the processor model");
}

// The stack first, then a spacer, then the image and the call area: the
// processor model takes every store to memory within 1 MiB of its RAM from
// translated code through its slow path, and the program's stores go to its
// stack. (A store costs about 90 ns near code, 50 ns away from it.)
void Process::map_stack()
{
    const std::uint32_t stack = stack_end_ - stack_begin_;
    map_block(stack_begin_, stack);
    memory_.add_region(stack_begin_, stack, UC_PROT_ALL);
    checked(uc_mem_map(uc_.get(), kSpacer, kSpacerSize, UC_PROT_NONE), "keep its stack apart from its code");
}

void Process::map_call_area()
{
    const std::uint32_t area = round_up(4 * (bindings_.size() + 1));
    std::uint8_t* const calls = map_block(kCallArea, area);
    for (std::uint32_t i = 0; i < area; i += 4) store32(calls + i, kArmReturn);
    memory_.add_region(kCallArea, area, UC_PROT_EXEC);
    checked(uc_mem_protect(uc_.get(), kCallArea, area, UC_PROT_READ | UC_PROT_EXEC), "protect the call area");
}

void Process::add_hooks()
{
    const std::uint32_t area_end = kCallArea + round_up(4 * (bindings_.size() + 1)) - 1;
    const auto add = [&](int type, auto* callback, std::uint64_t begin, std::uint64_t end) {
        uc_hook hook;
        checked(uc_hook_add(uc_.get(), &hook, type, reinterpret_cast<void*>(callback), this, begin, end),
                "watch the program");
    };
    add(UC_HOOK_CODE, &Process::code_hook, kCallArea, area_end);
    add(UC_HOOK_BLOCK, &Process::block_hook, 1, 0);
    // Every write is seen, so that code written over is decoded and charged again.
    if (options_.check_alignment)
        add(UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, &Process::memory_hook, 1, 0);
    else
        add(UC_HOOK_MEM_READ | UC_HOOK_MEM_READ_AFTER | UC_HOOK_MEM_WRITE, &Process::rotate_hook, 1, 0);
    add(UC_HOOK_MEM_INVALID, &Process::invalid_hook, 1, 0);
    add(UC_HOOK_INTR, &Process::interrupt_hook, 1, 0);
    add(UC_HOOK_INSN_INVALID, &Process::invalid_instruction_hook, 1, 0);
}

std::uint8_t* Process::map_block(std::uint32_t begin, std::uint32_t size)
{
    std::uint8_t* const bytes = memory_.add_block(begin, size);
    checked(uc_mem_map_ptr(uc_.get(), begin, size, UC_PROT_ALL, bytes), "map the process's memory");
    return bytes;
}

void Process::wrote(std::uint32_t address, std::uint64_t size)
{
    if (!memory_.touches(address, size, UC_PROT_EXEC)) return;
    checked(uc_ctl_remove_cache(uc_.get(), address, address + size), "drop its translated code");
    for (std::uint64_t page = address / kPage; page <= (address + size - 1) / kPage; ++page)
        written_page(page);
}

void Process::written_page(std::uint64_t page)
{
    if (page < code_pages_.size() && code_pages_[page]) {
        code_pages_[page] = false;
        ++page_generations_[page];
    }
}

std::uint32_t Process::generation(std::uint32_t address, std::uint32_t size) const
{
    const std::uint32_t first = address / kPage, last = (address + size - 1) / kPage;
    if (last >= page_generations_.size()) return 0;
    return page_generations_[first] + page_generations_[last];
}

std::uint32_t Process::reg(int id)
{
    std::uint32_t value = 0;
    checked(uc_reg_read(uc_.get(), id, &value), "read a register");
    return value;
}

void Process::set_reg(int id, std::uint32_t value)
{
    checked(uc_reg_write(uc_.get(), id, &value), "write a register");
}

void Process::stop(const std::string& what)
{
    if (!fault_) fault_ = name_ + ": " + what;
    // Not through checked(), which ends the run through here: a stop that
    // failed leaves the fault recorded, and run() reports it all the same.
    uc_emu_stop(uc_.get());
}

namespace {

// The command line's bytes at the top of the stack, terminator included, 4-byte aligned.
std::uint32_t command_line_bytes(const std::u16string& command_line)
{
    return static_cast<std::uint32_t>(std::min<std::size_t>((command_line.size() + 1) * 2 + 3, 0xFFFFFFFFu)) &
           ~3u;
}

}  // namespace

void Process::check_command_line(const std::u16string& command_line) const
{
    if (command_line_bytes(command_line) + 64 > stack_end_ - stack_begin_)
        throw ImageError(name_ + ": its command line of " + std::to_string(command_line.size()) +
                         " characters does not fit its stack of " +
                         std::to_string((stack_end_ - stack_begin_) / 1024) + " KiB");
}

std::uint32_t Process::run(const std::u16string& command_line)
{
    check_command_line(command_line);
    // The command line at the top of the stack; the stack pointer below it,
    // 4-byte aligned as on the device and no more (4 modulo 8), so that code
    // that assumes more faults here too.
    std::vector<std::uint16_t> units(command_line.begin(), command_line.end());
    units.push_back(0);
    const std::uint32_t text = stack_end_ - command_line_bytes(command_line);
    std::memcpy(memory_.host(text, units.size() * 2), units.data(), units.size() * 2);
    std::uint32_t sp = (text - 8) & ~7u;
    sp -= 4;
    const std::uint32_t exit_address = kCallArea + 4 * static_cast<std::uint32_t>(bindings_.size());
    const std::uint32_t registers[][2] = {{UC_ARM_REG_R0, base_}, {UC_ARM_REG_R1, 0},
                                          {UC_ARM_REG_R2, text},  {UC_ARM_REG_R3, 1},
                                          {UC_ARM_REG_SP, sp},    {UC_ARM_REG_LR, exit_address}};
    // A device application runs in user mode: the system coprocessor and
    // the processor's modes are not its to change. (First: the mode selects
    // which stack pointer and link register the program sees.)
    set_reg(UC_ARM_REG_CPSR, (reg(UC_ARM_REG_CPSR) & ~0x1Fu) | kUserMode);
    for (const auto& [id, value] : registers) set_reg(static_cast<int>(id), value);

    budget_left_ = options_.instruction_budget;
    run_left_ = options_.run_instructions;
    running_ = true;
    for (std::uint32_t start = entry_;;) {
        const uc_err error = uc_emu_start(uc_.get(), start, exit_address, 0, 0);
        restore_rotated();
        if (fault_) throw Fault(*fault_);
        if (error != UC_ERR_OK) throw Fault(name_ + ": " + uc_strerror(error) + " at " + hex(pc()));
        const std::uint32_t at = pc();
        if ((at & ~1u) == exit_address) break;
        if (resume_due_) {
            resume_due_ = false;
        } else if (!stepped_over_hint(at)) {
            throw Fault(name_ + ": stopped at " + hex(at) + " before its entry returned");
        }
        start = at | (thumb() ? 1 : 0);
    }
    return reg(UC_ARM_REG_R0);
}

void Process::on_platform_call(std::uint64_t address)
{
    const std::uint64_t slot = (address - kCallArea) / 4;
    if (address % 4 != 0 || slot >= bindings_.size())
        return stop("jumped into the platform's call area at " + hex(address) + ", where no operation lies");
    // Only an ARM-state branch to an entry makes the call, as only ARM code
    // lies there.
    if (thumb())
        return stop("entered the platform's call area at " + hex(address) +
                    " in Thumb state; the operation was not made");
    const std::uint32_t lr = reg(UC_ARM_REG_LR);
    const Binding& binding = *bindings_[slot];
    Call call(*this, binding.name);
    try {
        const std::uint32_t result = binding.call(call);
        set_reg(UC_ARM_REG_R0, result);
    } catch (const Fault& f) {
        stop(std::string(f.what()) + ", called from " + hex(calling_instruction(lr)));
    }
    if (!fault_ && !call.made()) stop(std::string(binding.name) + " returned without making its operation");
    budget_left_ = options_.instruction_budget;
}

// Spends the run's budget; ends the run once it is spent.
void Process::count(std::uint64_t instructions)
{
    if (options_.run_instructions == 0) return;
    if (run_left_ >= instructions) {
        run_left_ -= instructions;
        return;
    }
    run_left_ = 0;
    stop(budget_spent("its instructions, at " + hex(pc())));
}

std::string Process::faulting_instruction(std::uint64_t pc, std::uint64_t touched)
{
    return cerun::faulting_instruction(
        {block_begin_, block_size_, thumb(), memory_.host(block_begin_, block_size_)}, pc, touched);
}

}  // namespace cerun
