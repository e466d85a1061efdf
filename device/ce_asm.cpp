// Carries the compiler's assembly for ARM Linux (ELF) over to the device's
// object format (PE/COFF, ARM state, ARMv4T). This is the one place where
// the output of Debian's arm-linux-gnueabi compiler is adapted:
//
//   - ELF-only annotations (.eabi_attribute, .type, .size, .fpu, .file,
//     .ident, the .note.GNU-stack section) are dropped;
//   - read-only data sections (.rodata*) become .rdata, and .text*, .data*
//     and .bss* sections their plain COFF names;
//   - "(PLT)" after a call's target is dropped: on the device a call to an
//     import goes to the import library's stub.
//
// Everything else that it does not know is refused with FILE:LINE, so that
// nothing it cannot vouch for reaches the device: Thumb code, other
// architectures, ELF relocation operators, common symbols, other sections.
//
//   ce_asm IN.s OUT.s
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string trim(const std::string& s)
{
    const size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    const size_t end = s.find_last_not_of(" \t\r");
    return s.substr(begin, end - begin + 1);
}

bool starts_with(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The section a .section directive names, in COFF terms; empty when unknown.
std::string coff_section(const std::string& name)
{
    if (starts_with(name, ".rodata")) return "\t.section .rdata,\"dr\"";
    if (name == ".text" || starts_with(name, ".text.")) return "\t.text";
    if (name == ".data" || starts_with(name, ".data.")) return "\t.data";
    if (name == ".bss" || starts_with(name, ".bss.")) return "\t.bss";
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: ce_asm IN.s OUT.s\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "ce_asm: cannot read " << argv[1] << "\n";
        return 2;
    }
    static const std::set<std::string> dropped = {".eabi_attribute", ".type", ".size", ".fpu",
                                                  ".file",           ".ident"};
    static const std::set<std::string> kept = {".syntax",  ".arm",    ".text",  ".data",  ".bss",   ".align",
                                               ".p2align", ".global", ".globl", ".ascii", ".asciz", ".string",
                                               ".word",    ".short",  ".hword", ".2byte", ".4byte", ".byte",
                                               ".space",   ".zero",   ".set",   ".equ"};
    std::ostringstream out;
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
        const auto refuse = [&](const std::string& why) {
            std::cerr << argv[1] << ":" << number << ": cannot carry over to the device (" << why
                      << "): " << trim(line) << "\n";
            return 1;
        };
        const std::string text = trim(line);
        if (text.empty() || text[0] == '@' || text.back() == ':') {
            out << line << "\n";
            continue;
        }
        if (text[0] == '.') {
            const std::string directive = text.substr(0, text.find_first_of(" \t"));
            const std::string operand = trim(text.substr(directive.size()));
            if (dropped.count(directive)) continue;
            if (directive == ".section") {
                const std::string name = operand.substr(0, operand.find(','));
                if (name == ".note.GNU-stack") continue;
                const std::string section = coff_section(trim(name));
                if (section.empty()) return refuse("a section the device's format has no place for");
                out << section << "\n";
                continue;
            }
            if (directive == ".arch") {
                if (operand != "armv4t") return refuse("code for another architecture than ARMv4T");
                out << line << "\n";
                continue;
            }
            if (!kept.count(directive)) return refuse("a directive it does not know");
            out << line << "\n";
            continue;
        }
        // An instruction. Calls lose their ELF "(PLT)"; any other ELF
        // relocation operator has no meaning in the device's format.
        std::string instruction = line;
        for (size_t at; (at = instruction.find("(PLT)")) != std::string::npos;) instruction.erase(at, 5);
        for (const char* elf_only : {"(GOT", "(TLS", "(TARGET", "(tls", ":lower16:", ":upper16:", "(sbrel"})
            if (instruction.find(elf_only) != std::string::npos) return refuse("an ELF relocation operator");
        out << instruction << "\n";
    }
    std::ofstream file(argv[2]);
    file << out.str();
    if (!file) {
        std::cerr << "ce_asm: cannot write " << argv[2] << "\n";
        return 2;
    }
    return 0;
}
