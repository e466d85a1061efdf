// Carries the compiler's assembly for ARM Linux (ELF) over to the device's
// object format (PE/COFF, ARM state, ARMv4T). This is the one place where
// the output of Debian's arm-linux-gnueabi compiler is adapted:
//
//   - ELF-only annotations (.eabi_attribute, .type, .size, .fpu, .file,
//     .ident, the .note.GNU-stack section) are dropped;
//   - read-only data sections (.rodata*) become .rdata, and .text*, .data*
//     and .bss* sections their plain COFF names, each only when its ELF
//     flags say what its name says (code: "ax"; read-only data: "a";
//     data: "aw"; zeroed data: "aw" of %nobits); merging ("M", "S") is
//     dropped, any other flag refused;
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
#include <map>
#include <optional>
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

// A section's ELF flags and type, as a .section directive gives them.
struct Flags {
    bool alloc = false, write = false, exec = false, nobits = false;
    bool operator==(const Flags&) const = default;
};

// What gas gives a section of that name declared without flags; nullopt
// for a name it has no defaults for.
std::optional<Flags> default_flags(const std::string& name)
{
    if (starts_with(name, ".rodata")) return Flags{true, false, false, false};
    if (name == ".text" || starts_with(name, ".text.")) return Flags{true, false, true, false};
    if (name == ".data" || starts_with(name, ".data.")) return Flags{true, true, false, false};
    if (name == ".bss" || starts_with(name, ".bss.")) return Flags{true, true, false, true};
    return std::nullopt;
}

// Reads "flags"[,%type[,...]] after a section's name; the reason it cannot
// be carried over otherwise.
std::optional<Flags> parse_flags(const std::string& rest, std::string& why)
{
    Flags f;
    if (rest.size() < 2 || rest[0] != '"' || rest.find('"', 1) == std::string::npos) {
        why = "section flags it cannot read";
        return std::nullopt;
    }
    const size_t close = rest.find('"', 1);
    for (const char c : rest.substr(1, close - 1)) {
        if (c == 'a')
            f.alloc = true;
        else if (c == 'w')
            f.write = true;
        else if (c == 'x')
            f.exec = true;
        else if (c != 'M' && c != 'S') {
            why = std::string("a section flag '") + c + "' the device's format cannot carry";
            return std::nullopt;
        }
    }
    std::string type = trim(rest.substr(close + 1));
    if (!type.empty() && type[0] == ',') type = trim(type.substr(1));
    type = type.substr(0, type.find(','));
    if (type == "%nobits" || type == "@nobits")
        f.nobits = true;
    else if (!type.empty() && type != "%progbits" && type != "@progbits") {
        why = "a section type it does not know";
        return std::nullopt;
    }
    return f;
}

// The COFF section for an ELF section of that name and flags; empty, with
// why, when the two disagree or the name is unknown.
std::string coff_section(const std::string& name, const Flags& flags, std::string& why)
{
    const std::optional<Flags> expected = default_flags(name);
    if (!expected) {
        why = "a section the device's format has no place for";
        return {};
    }
    if (!(flags == *expected)) {
        why = "section flags that disagree with its name";
        return {};
    }
    if (starts_with(name, ".rodata")) return "\t.section .rdata,\"dr\"";
    if (flags.exec) return "\t.text";
    return flags.nobits ? "\t.bss" : "\t.data";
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
    std::map<std::string, Flags> declared;  // each section's flags, as first declared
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
        // No ELF relocation operator has a meaning in the device's format.
        for (const char* elf_only : {"(GOT", "(TLS", "(TARGET", "(tls", ":lower16:", ":upper16:", "(sbrel"})
            if (text.find(elf_only) != std::string::npos) return refuse("an ELF relocation operator");
        if (text[0] == '.') {
            const std::string directive = text.substr(0, text.find_first_of(" \t"));
            const std::string operand = trim(text.substr(directive.size()));
            if (dropped.count(directive)) continue;
            if (directive == ".section") {
                const size_t comma = operand.find(',');
                const std::string name = trim(operand.substr(0, comma));
                if (name == ".note.GNU-stack") continue;
                // Flags as given, else as first given for that name, else gas's defaults.
                std::string why = "a section the device's format has no place for";
                std::optional<Flags> flags;
                if (comma != std::string::npos)
                    flags = parse_flags(trim(operand.substr(comma + 1)), why);
                else if (const auto seen = declared.find(name); seen != declared.end())
                    flags = seen->second;
                else
                    flags = default_flags(name);
                if (!flags) return refuse(why);
                declared.emplace(name, *flags);
                const std::string section = coff_section(name, *flags, why);
                if (section.empty()) return refuse(why);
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
        // An instruction. Calls lose their ELF "(PLT)".
        std::string instruction = line;
        for (size_t at; (at = instruction.find("(PLT)")) != std::string::npos;) instruction.erase(at, 5);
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
