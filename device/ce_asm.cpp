// Carries the compiler's assembly for ARM Linux (ELF) over to the device's
// object format (PE/COFF, ARM state, ARMv4T). This is the one place where
// the output of Debian's arm-linux-gnueabi compiler is adapted:
//
//   - ELF-only annotations (.eabi_attribute, .type, .size, .fpu, .file,
//     .ident, the .note.GNU-stack section) are dropped;
//   - read-only data sections (.rodata and .rodata.*) become .rdata, and
//     .text, .data and .bss sections (each name alone or followed by a dot
//     and more) their plain COFF names, each only when its ELF flags say
//     what its name says (code: "ax"; read-only data: "a"; data: "aw";
//     zeroed data: "aw" of %nobits or @nobits); merging ("M", "S") is
//     dropped, any other flag refused;
//   - "(PLT)" after a call's target is dropped: on the device a call to an
//     import goes to the import library's stub;
//   - a line may end in a carriage return, which is dropped.
//
// Each line holds one statement, and is read as the assembler reads it
// (strings, character constants and '@' comments apart): a label alone on
// its line, a directive it knows, or an instruction, which the assembler
// checks against ARMv4T. Everything else is refused with FILE:LINE, so that
// nothing it cannot vouch for reaches the device: a control character (the
// assembler ends a statement at a NUL), a second statement after ';', a
// colon that does not end a label of its own line (a label before a
// statement, :lower16:), a name in parentheses after a symbol other than a
// call's (PLT) (an ELF relocation operator, such as (GOT) or (TLSGD)), a
// '#' line, Thumb code, other architectures, common symbols, other sections.
//
//   ce_asm IN.s OUT.s
#include <cctype>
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

// A section of that kind: the name itself, or the name, a dot and more.
bool of_kind(const std::string& name, const std::string& kind)
{
    return name == kind || starts_with(name, kind + ".");
}

bool symbol_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$';
}

// A statement as the assembler reads it: its code before any comment, and
// the places of what the code holds outside strings and character constants.
struct Statement {
    std::string code;  // trimmed, without its comment
    bool unclosed_string = false;
    bool separator = false;         // a ';' ends a statement there
    std::vector<size_t> colons;     // each ':'
    std::vector<size_t> operators;  // each '(' right after a symbol
};

Statement read_statement(const std::string& text)
{
    Statement s;
    size_t end = text.size();
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '\'') {  // a character constant: the next character, escaped or not
            i += i + 1 < text.size() && text[i + 1] == '\\' ? 2 : 1;
        } else if (c == '@') {
            // After a comma, '@' names a section's type. The look back
            // crosses only the blanks right before this '@', so a line
            // costs no more than its length.
            const size_t before = i == 0 ? std::string::npos : text.find_last_not_of(" \t", i - 1);
            if (before != std::string::npos && text[before] == ',') continue;
            end = i;
            break;
        } else if (c == ';') {
            s.separator = true;
        } else if (c == ':') {
            s.colons.push_back(i);
        } else if (c == '(' && i > 0 && symbol_char(text[i - 1])) {
            s.operators.push_back(i);
        }
    }
    s.unclosed_string = in_string;
    s.code = trim(text.substr(0, end));
    return s;
}

// A label alone: a symbol's name and its colon.
bool is_label(const std::string& code)
{
    if (code.size() < 2 || code.back() != ':') return false;
    for (size_t i = 0; i + 1 < code.size(); ++i)
        if (!symbol_char(code[i])) return false;
    return true;
}

// Why a statement cannot be carried over whatever it is; empty when it can.
std::string statement_refusal(const Statement& s, bool instruction)
{
    if (s.unclosed_string) return "a string without its closing quote";
    if (s.separator) return "a second statement on the line";
    for (const size_t at : s.colons) {
        size_t next = at + 1;
        while (next < s.code.size() &&
               (std::isalnum(static_cast<unsigned char>(s.code[next])) || s.code[next] == '_'))
            ++next;
        if (next > at + 1 && next < s.code.size() && s.code[next] == ':') return "an ELF relocation operator";
    }
    if (!s.colons.empty()) return "a colon that does not end a label of its own line";
    for (const size_t at : s.operators)
        if (!instruction || s.code.compare(at, 5, "(PLT)") != 0) return "an ELF relocation operator";
    return {};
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
    if (of_kind(name, ".rodata")) return Flags{true, false, false, false};
    if (of_kind(name, ".text")) return Flags{true, false, true, false};
    if (of_kind(name, ".data")) return Flags{true, true, false, false};
    if (of_kind(name, ".bss")) return Flags{true, true, false, true};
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
    if (of_kind(name, ".rodata")) return "\t.section .rdata,\"dr\"";
    if (flags.exec) return "\t.text";
    return flags.nobits ? "\t.bss" : "\t.data";
}

// Carries one directive, code, of the line over to out, or drops it: empty,
// or why it cannot carry over. declared holds each section's flags as first
// declared.
std::string carry_directive(const std::string& line, const std::string& code,
                            std::map<std::string, Flags>& declared, std::ostream& out)
{
    static const std::set<std::string> dropped = {".eabi_attribute", ".type", ".size", ".fpu",
                                                  ".file",           ".ident"};
    static const std::set<std::string> kept = {".syntax",  ".arm",    ".text",  ".data",  ".bss",   ".align",
                                               ".p2align", ".global", ".globl", ".ascii", ".asciz", ".string",
                                               ".word",    ".short",  ".hword", ".2byte", ".4byte", ".byte",
                                               ".space",   ".zero",   ".set",   ".equ"};
    const std::string directive = code.substr(0, code.find_first_of(" \t"));
    const std::string operand = trim(code.substr(directive.size()));
    if (dropped.count(directive)) return "";
    if (directive == ".section") {
        const size_t comma = operand.find(',');
        const std::string name = trim(operand.substr(0, comma));
        if (name == ".note.GNU-stack") return "";
        // Flags as given, else as first given for that name, else gas's defaults.
        std::string why = "a section the device's format has no place for";
        std::optional<Flags> flags;
        if (comma != std::string::npos)
            flags = parse_flags(trim(operand.substr(comma + 1)), why);
        else if (const auto seen = declared.find(name); seen != declared.end())
            flags = seen->second;
        else
            flags = default_flags(name);
        if (!flags) return why;
        declared.emplace(name, *flags);
        const std::string section = coff_section(name, *flags, why);
        if (section.empty()) return why;
        out << section << "\n";
        return "";
    }
    if (directive == ".arch") {
        if (operand != "armv4t") return "code for another architecture than ARMv4T";
        out << line << "\n";
        return "";
    }
    if (!kept.count(directive)) return "a directive it does not know";
    out << line << "\n";
    return "";
}

// Writes text as the whole of the file name: 0, or 2 when it cannot.
int write_whole(const char* name, const std::string& text)
{
    std::ofstream file(name);
    file << text;
    file.close();  // a failed write shows only once the stream is flushed
    if (!file) {
        std::cerr << "ce_asm: cannot write " << name << "\n";
        return 2;
    }
    return 0;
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
    std::ostringstream out;
    std::map<std::string, Flags> declared;  // each section's flags, as first declared
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
        const auto refuse = [&](const std::string& why) {
            std::string shown = trim(line);
            for (char& c : shown)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
            std::cerr << argv[1] << ":" << number << ": cannot carry over to the device (" << why
                      << "): " << shown << "\n";
            return 1;
        };
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (const char c : line)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
                return refuse("a control character");
        const std::string text = trim(line);
        if (text.empty() || text[0] == '@') {
            out << line << "\n";
            continue;
        }
        if (text[0] == '#') return refuse("a '#' line, a comment or a marker it does not know");
        const Statement statement = read_statement(text);
        if (is_label(statement.code)) {
            out << line << "\n";
            continue;
        }
        if (const std::string why = statement_refusal(statement, statement.code[0] != '.'); !why.empty())
            return refuse(why);
        if (statement.code[0] == '.') {
            if (const std::string why = carry_directive(line, statement.code, declared, out); !why.empty())
                return refuse(why);
            continue;
        }
        // An instruction. Calls lose their ELF "(PLT)".
        std::string instruction = line;
        for (size_t at; (at = instruction.find("(PLT)")) != std::string::npos;) instruction.erase(at, 5);
        out << instruction << "\n";
    }
    if (in.bad()) {
        std::cerr << "ce_asm: cannot read " << argv[1] << "\n";
        return 2;
    }
    return write_whole(argv[2], out.str());
}
