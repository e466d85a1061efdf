// Charging a platform call against the run's budget before its operation is
// made (charge.h): the part known from its texts and buffers first, then the
// folder entries the host may read, bounded by what is left and settled
// after. Whatever the folder holds, or however it grows, an operation reads
// no more entries than the budget left pays for.
#include <optional>

#include "process.h"
#include "work.h"

namespace cerun {

// The names in a text: runs of characters between separators.
std::uint64_t names_in(std::u16string_view text)
{
    std::uint64_t names = 0;
    bool in_name = false;
    for (const char16_t c : text) {
        const bool separator = c == u'\\' || c == u'/';
        if (!separator && !in_name) ++names;
        in_name = !separator;
    }
    return names;
}

std::string charge_rule()
{
    return "a platform call counts " + std::to_string(kCallInstructions) + ", " +
           std::to_string(kCallByteInstructions) + " a byte of its texts and buffers, " +
           std::to_string(kCallNameInstructions) + " a name in its texts and " +
           std::to_string(kEntryInstructions) +
           " a folder entry the host reads and as much again a unit of the "
           "pattern it is matched against";
}

std::string Process::budget_spent(const std::string& what) const
{
    return "ran out of the whole run's budget of " + std::to_string(options_.run_instructions) +
           " instructions (" + charge_rule() + "): " + what;
}

bool Process::translated(std::uint32_t address, std::uint32_t units)
{
    count(translation_charge(1, units));
    translated_units_ += kTranslatedBlockUnits + units;
    if (!fault_ && translated_units_ > kTranslatedBound)
        stop(
            "translated more code than the processor emulator can hold (" + std::to_string(kTranslatedBound) +
            " units, " + std::to_string(kTranslatedBlockUnits) +
            " a block and 1 an instruction or register moved, a block again after a write to its page), at " +
            hex(address));
    return fault_.has_value();
}

void Call::make_operation(const std::function<void()>& operation)
{
    made_ = true;
    process_.charge_and_make(*this, operation);
}

void Process::charge_and_make(const Call& call, const std::function<void()>& operation)
{
    if (options_.run_instructions == 0) return operation();
    // Named here, at the calling instruction, as the first fault told.
    const auto spent = [&](const std::string& why) {
        run_left_ = 0;
        const std::string what =
            budget_spent(std::string(call.operation()) + ", called from " +
                         hex(calling_instruction(reg(UC_ARM_REG_LR))) + ", " + why + ", and was not made");
        stop(what);
        throw Fault(what);
    };
    const std::uint64_t charge = call_charge(call.bytes(), call.names());
    if (charge > run_left_)
        spent("would take " + std::to_string(charge) + " of the " + std::to_string(run_left_) + " left");
    run_left_ -= charge;
    const std::uint64_t entries = run_left_ / kEntryInstructions;  // entry units
    cehost::bound_entries(entries);
    try {
        operation();
    } catch (const cehost::WorkBound&) {
        cehost::bound_entries(std::nullopt);
        spent("would read more folder entries than the rest pays for (" + std::to_string(entries) +
              " entry units)");
    }
    run_left_ -= kEntryInstructions * cehost::entries_read();
    cehost::bound_entries(std::nullopt);
}

}  // namespace cerun
