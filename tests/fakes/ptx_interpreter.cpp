/*
 * Interprets kernels written in a subset of PTX on the host and counts the work they do, so that a
 * running time on a card can be estimated. Parsing strips comments, finds each .entry and has
 * EntryParser turn its statements into Instr records with numbered registers and resolved branch
 * targets. Runner then executes one block after another, stepping the lanes of a warp until they
 * end, vote or wait at a barrier. Memory traffic, warp instructions and atomic steps add up in a
 * LaunchCount, which CardModel::seconds turns into time. A Module must have parsed a text before
 * pack or run can find a kernel.
 */
#include "ptx_interpreter.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

namespace ptx {
namespace {

enum class Op {
    ld, st, mov, cvta, add, sub, mul_lo, mul_wide, div, rem, and_, or_, xor_, not_, shl, shr, setp, selp, cvt,
    bfind, popc, atom_add, red_add, bar, vote_ballot, vote_any, vote_all, bra, ret
};
enum class Space { none, param, global, shared };
enum class Cmp { eq, ne, lt, le, gt, ge };
enum class Kind { none, reg, imm, special, shared_symbol, param_symbol };
// Unscoped, unlike the other enums, so that a value goes into Operand::index and back into a
// switch without casts.
enum Special { tid_x, ntid_x, ctaid_x, nctaid_x, laneid };

// The default, unsigned 32 bits, is what an opcode without a type suffix gets. Predicates are one
// bit wide, and the b types count as unsigned.
struct Type {
    unsigned bits = 32;
    bool is_signed = false;
};

struct Operand {
    Kind kind = Kind::none;
    std::uint32_t index = 0;  // register, special or symbol offset
    std::uint64_t imm = 0;
    bool negate = false;      // !%p
};

struct Instr {
    Op op = Op::mov;
    Type type;                // of the operation (for cvt: of the destination)
    Type from;                // cvt's source, mul.wide's sources
    Space space = Space::none;
    Cmp cmp = Cmp::eq;
    // Register index of the predicate in front of the instruction, or -1 when it runs
    // unconditionally.
    int guard = -1;
    bool guard_negate = false;
    Operand d, a, b, c;
    std::int64_t offset = 0;  // of a memory operand
    std::uint32_t target = 0; // bra
    std::uint32_t atomic = 0; // ordinal among the entry's atomics
    std::uint32_t cost = 1;   // issue slots: a card has no divide instruction
    int line = 0;
};

struct Param {
    std::string name;
    unsigned bytes;
    unsigned offset;
};

struct Entry {
    std::string name;
    std::vector<Param> params;
    // While parsing, the end of the last parameter so far; afterwards the exact size a packed
    // buffer must have. The end is not padded: a u64 followed by a u32 gives 12, not 16.
    unsigned param_bytes = 0;
    unsigned shared_bytes = 0;
    std::vector<Instr> code;
    std::uint32_t registers = 0;
    std::uint32_t atomics = 0;
};

// 64 is handled apart because shifting a 64-bit value by 64 is undefined in C++. For 8 bits the
// result is 0xFF.
std::uint64_t mask_of(unsigned bits)
{
    return bits >= 64 ? ~0ull : (1ull << bits) - 1;
}

// Sign-extends the low bits by flipping the sign bit and subtracting it again. With 8 bits, 0xFF
// becomes 0x7F, and minus 0x80 that is -1; 0x7F becomes 0xFF, and minus 0x80 that is 127 again.
// Bits above the width are dropped first, so the caller need not mask.
std::int64_t as_signed(std::uint64_t value, unsigned bits)
{
    if (bits >= 64) return static_cast<std::int64_t>(value);
    const std::uint64_t sign = 1ull << (bits - 1);
    value &= mask_of(bits);
    return static_cast<std::int64_t>((value ^ sign) - sign);
}

std::string trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The characters a label may consist of. The cast matters because isalnum is undefined for
// negative char values.
bool is_identifier_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '%' || c == '.';
}

// The text without comments; line breaks kept, so lines still count.
std::string without_comments(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "//") == 0) {
            while (i < text.size() && text[i] != '\n') ++i;
            if (i < text.size()) out += '\n';
        } else if (text.compare(i, 2, "/*") == 0) {
            std::size_t end = text.find("*/", i + 2);
            // An unclosed block comment swallows the rest of the text.
            if (end == std::string::npos) end = text.size();
            for (std::size_t j = i; j < end; ++j)
                if (text[j] == '\n') out += '\n';
            // Leaves i on the closing slash, and the loop's own increment then moves past it.
            i = end + 1;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Leaves type untouched when the name is unknown. Floating-point names are not in the table, so an
// opcode such as add.f32 is refused by decode instead of being run as an integer operation.
bool type_of(const std::string& name, Type& type)
{
    static const std::map<std::string, Type> types = {
        {"u8", {8, false}},   {"u16", {16, false}}, {"u32", {32, false}}, {"u64", {64, false}},
        {"s8", {8, true}},    {"s16", {16, true}},  {"s32", {32, true}},  {"s64", {64, true}},
        {"b8", {8, false}},   {"b16", {16, false}}, {"b32", {32, false}}, {"b64", {64, false}},
        {"pred", {1, false}},
    };
    auto it = types.find(name);
    if (it == types.end()) return false;
    type = it->second;
    return true;
}

// Fills one Entry. The order of calls matters: param for each parameter, then statement for each
// statement in text order, then finish once. Operands are looked up among the parameters and
// shared variables known at that moment, while branch targets wait for finish. After the first
// false the entry is incomplete and error holds the reason.
class EntryParser {
public:
    EntryParser(Entry& entry, std::string& error) : entry_(entry), error_(error) {}

    bool param(const std::string& text, int line)
    {
        // .param .u64 name
        std::vector<std::string> words = split_words(text);
        Type type;
        if (words.size() != 3 || words[0] != ".param" || words[1].empty() || !type_of(words[1].substr(1), type))
            return fail(line, "a parameter it cannot read: " + text);
        const unsigned bytes = type.bits / 8;
        // Rounds the offset up to a multiple of the parameter's own size. A u32 followed by a u64:
        // the u32 takes 0 to 3, the 4 is rounded up to 8, the u64 takes 8 to 15, and param_bytes
        // ends at 16.
        entry_.param_bytes = (entry_.param_bytes + bytes - 1) / bytes * bytes;
        entry_.params.push_back({words[2], bytes, entry_.param_bytes});
        entry_.param_bytes += bytes;
        return true;
    }

    bool statement(std::string text, int line)
    {
        // Labels first.
        while (true) {
            text = trim(text);
            std::size_t colon = text.find(':');
            // Several labels may stand before one instruction, so the loop goes on until no label
            // is left in front.
            if (colon == std::string::npos || colon == 0) break;
            const std::string label = text.substr(0, colon);
            if (!std::all_of(label.begin(), label.end(), is_identifier_char)) break;
            // A label names the index of the next instruction to be pushed. One at the very end of
            // the body therefore equals code.size(), and a thread that jumps there fails with "ran
            // past the end". If a label is defined twice, the later definition wins for all
            // branches, since they are resolved in finish.
            labels_[label] = static_cast<std::uint32_t>(entry_.code.size());
            text = text.substr(colon + 1);
        }
        if (text.empty()) return true;
        if (text[0] == '.') return directive(text, line);

        Instr instr;
        instr.line = line;
        if (text[0] == '@') {
            std::size_t space = text.find_first_of(" \t");
            // For "@!%p1 bra L" this takes "!%p1" without the @, strips the ! into guard_negate
            // and leaves "bra L" as the instruction.
            std::string guard = text.substr(1, space - 1);
            if (!guard.empty() && guard[0] == '!') {
                instr.guard_negate = true;
                guard = guard.substr(1);
            }
            instr.guard = static_cast<int>(reg(guard));
            text = trim(text.substr(space));
        }
        const std::size_t space = text.find_first_of(" \t");
        const std::string opcode = text.substr(0, space);
        std::vector<std::string> operands;
        if (space != std::string::npos) {
            std::string rest = text.substr(space);
            std::size_t start = 0;
            // Runs one step past the end so that the last operand, which no comma follows, is
            // stored too.
            for (std::size_t i = 0; i <= rest.size(); ++i) {
                if (i == rest.size() || rest[i] == ',') {
                    operands.push_back(trim(rest.substr(start, i - start)));
                    start = i + 1;
                }
            }
        }
        // decode relies on the instruction not being in the code yet: it records a branch's label
        // under code.size(), the index the push below gives it.
        if (!decode(opcode, operands, instr)) return false;
        entry_.code.push_back(instr);
        return true;
    }

    // Fills in what is known only after the last statement. A branch may jump forward to a label
    // that comes later, so targets cannot be set while decoding, and the register count is final
    // only when no more operands can appear.
    bool finish()
    {
        for (std::size_t i = 0; i < entry_.code.size(); ++i) {
            Instr& instr = entry_.code[i];
            if (instr.op != Op::bra) continue;
            auto it = labels_.find(branch_labels_[i]);
            if (it == labels_.end()) return fail(instr.line, "a branch to no label: " + branch_labels_[i]);
            instr.target = it->second;
        }
        entry_.registers = static_cast<std::uint32_t>(registers_.size());
        return true;
    }

private:
    static std::vector<std::string> split_words(const std::string& text)
    {
        std::vector<std::string> words;
        std::string word;
        for (char c : text) {
            if (std::isspace(static_cast<unsigned char>(c))) {
                if (!word.empty()) words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        if (!word.empty()) words.push_back(word);
        return words;
    }

    bool fail(int line, const std::string& what)
    {
        error_ = "line " + std::to_string(line) + ": " + what;
        return false;
    }

    // Registers get their number on first mention, whether read or written, and predicates share
    // one numbering with the others. A misspelled name is thus no parse error: it becomes a new
    // register that holds the filler value from run_block.
    std::uint32_t reg(const std::string& name)
    {
        auto it = registers_.find(name);
        if (it != registers_.end()) return it->second;
        const std::uint32_t index = static_cast<std::uint32_t>(registers_.size());
        registers_[name] = index;
        return index;
    }

    bool directive(const std::string& text, int line)
    {
        std::vector<std::string> words = split_words(text);
        // Declarations can be ignored, because reg numbers registers by use and each one is stored
        // in 64 bits whatever its declared type.
        if (words[0] == ".reg") return true;
        if (words[0] == ".shared") {
            // .shared [.align n] .type name[count]
            unsigned align = 4;
            std::size_t i = 1;
            if (i + 1 < words.size() && words[i] == ".align") {
                align = static_cast<unsigned>(std::strtoul(words[i + 1].c_str(), nullptr, 10));
                i += 2;
            }
            Type type;
            if (i + 1 >= words.size() || !type_of(words[i].substr(1), type) || align == 0)
                return fail(line, "shared memory it cannot read: " + text);
            std::string name = words[i + 1];
            // A name without brackets is a single element.
            unsigned count = 1;
            const std::size_t bracket = name.find('[');
            if (bracket != std::string::npos) {
                count = static_cast<unsigned>(std::strtoul(name.c_str() + bracket + 1, nullptr, 10));
                name = name.substr(0, bracket);
            }
            // Rounds the start up to the alignment. With 12 bytes in use and .align 8, the
            // variable starts at 16, and .b32 buf[4] then brings shared_bytes to 32.
            entry_.shared_bytes = (entry_.shared_bytes + align - 1) / align * align;
            shared_[name] = entry_.shared_bytes;
            entry_.shared_bytes += count * (type.bits / 8);
            return true;
        }
        return fail(line, "a directive it does not know: " + words[0]);
    }

    // Decides what an operand is by its spelling. The special names are tried first, because they
    // begin with % as well and would otherwise become ordinary registers.
    bool operand(const std::string& text, Operand& out, int line)
    {
        std::string name = text;
        if (!name.empty() && name[0] == '!') {
            out.negate = true;
            name = name.substr(1);
        }
        static const std::map<std::string, Special> specials = {
            {"%tid.x", tid_x}, {"%ntid.x", ntid_x}, {"%ctaid.x", ctaid_x}, {"%nctaid.x", nctaid_x}, {"%laneid", laneid}};
        if (name.empty()) return fail(line, "a missing operand");
        auto special = specials.find(name);
        if (special != specials.end()) {
            out.kind = Kind::special;
            out.index = special->second;
        } else if (name[0] == '%') {
            out.kind = Kind::reg;
            out.index = reg(name);
        } else if (std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '-') {
            char* end = nullptr;
            out.kind = Kind::imm;
            // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so 010 is 8. A
            // negative number is stored as its 64-bit two's complement, and value cuts it to the
            // operation's width: -1 reads as 0xFFFFFFFF at 32 bits.
            out.imm = name[0] == '-' ? static_cast<std::uint64_t>(std::strtoll(name.c_str(), &end, 0))
                                     : std::strtoull(name.c_str(), &end, 0);
            // One trailing U is accepted. Anything else left over is an error, so a float literal
            // such as 0f3F800000 stops at its f and is refused.
            if (*end == 'U') ++end;
            if (*end != '\0') return fail(line, "a number it cannot read: " + name);
        } else if (shared_.count(name) != 0) {
            out.kind = Kind::shared_symbol;
            // A symbol stands for its byte offset within the block's shared memory; likewise a
            // parameter's name stands for its offset in the packed buffer.
            out.index = shared_[name];
        } else {
            for (const Param& param : entry_.params) {
                if (param.name == name) {
                    out.kind = Kind::param_symbol;
                    out.index = param.offset;
                    return true;
                }
            }
            return fail(line, "an operand it does not know: " + name);
        }
        return true;
    }

    bool address(const std::string& text, Instr& instr, Operand& out)
    {
        // Three characters are the least that leaves something between the brackets.
        if (text.size() < 3 || text.front() != '[' || text.back() != ']')
            return fail(instr.line, "a memory operand it cannot read: " + text);
        std::string inside = trim(text.substr(1, text.size() - 2));
        const std::size_t plus = inside.find('+', 1);
        if (plus != std::string::npos) {
            // The offset is signed, so "[%rd1+-8]" gives the base %rd1 and the offset -8. It is
            // kept in the instruction and added to the base's value at each execution.
            instr.offset = std::strtoll(trim(inside.substr(plus + 1)).c_str(), nullptr, 0);
            inside = trim(inside.substr(0, plus));
        }
        return operand(inside, out, instr.line);
    }

    // Splits the opcode at its dots, turns the suffixes into types, flags and a memory space, and
    // looks up the first part for the operation and its operand count. Some operations are then
    // refined by their suffixes before the operands are parsed into their slots.
    bool decode(const std::string& opcode, const std::vector<std::string>& operands, Instr& instr)
    {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= opcode.size(); ++i) {
            if (i == opcode.size() || opcode[i] == '.') {
                parts.push_back(opcode.substr(start, i - start));
                start = i + 1;
            }
        }
        const std::string& name = parts[0];
        std::vector<Type> types;
        bool wide = false, lo = false, ballot = false, any = false, all = false, is_add = false;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const std::string& part = parts[i];
            Type type;
            static const std::map<std::string, Cmp> compares = {{"eq", Cmp::eq}, {"ne", Cmp::ne}, {"lt", Cmp::lt},
                                                                {"le", Cmp::le}, {"gt", Cmp::gt}, {"ge", Cmp::ge}};
            // An unknown suffix is an error and not skipped, so a kernel that asks for behaviour
            // not modelled here fails at parse time and does not compute something else.
            if (type_of(part, type)) {
                types.push_back(type);
            } else if (part == "param") {
                instr.space = Space::param;
            } else if (part == "global") {
                instr.space = Space::global;
            } else if (part == "shared") {
                instr.space = Space::shared;
            } else if (compares.count(part) != 0) {
                instr.cmp = compares.at(part);
            } else if (part == "wide") {
                wide = true;
            } else if (part == "lo") {
                lo = true;
            } else if (part == "ballot") {
                ballot = true;
            } else if (part == "any") {
                any = true;
            } else if (part == "all") {
                all = true;
            } else if (part == "add") {
                is_add = true;
            } else if (part == "to" || part == "cg" || part == "ca" || part == "cs" || part == "uni" || part == "sync" ||
                       part == "rn" || part == "rz" || part == "x" || part == "0") {
                // cache hints, rounding and the like change nothing here
            } else {
                return fail(instr.line, "an instruction it does not know: " + opcode);
            }
        }
        // The destination type comes first in the opcode: cvt.s64.s32 gives type s64 and from s32.
        // With a single type both are the same.
        if (!types.empty()) instr.type = types[0];
        if (types.size() > 1) {
            instr.from = types[1];
        } else {
            instr.from = instr.type;
        }

        struct Shape {
            Op op;
            int operands;  // -1: any count (bar)
        };
        // mul and vote are entered under one variant here; the code below picks the final one from
        // the suffixes. exit is treated as ret.
        static const std::map<std::string, Shape> shapes = {
            {"ld", {Op::ld, 2}},       {"st", {Op::st, 2}},      {"mov", {Op::mov, 2}},   {"cvta", {Op::cvta, 2}},
            {"add", {Op::add, 3}},     {"sub", {Op::sub, 3}},    {"mul", {Op::mul_lo, 3}}, {"div", {Op::div, 3}},
            {"rem", {Op::rem, 3}},     {"and", {Op::and_, 3}},   {"or", {Op::or_, 3}},    {"xor", {Op::xor_, 3}},
            {"not", {Op::not_, 2}},    {"shl", {Op::shl, 3}},    {"shr", {Op::shr, 3}},   {"setp", {Op::setp, 3}},
            {"selp", {Op::selp, 4}},   {"cvt", {Op::cvt, 2}},    {"bfind", {Op::bfind, 2}}, {"popc", {Op::popc, 2}},
            {"atom", {Op::atom_add, 3}}, {"red", {Op::red_add, 2}}, {"bar", {Op::bar, -1}}, {"vote", {Op::vote_ballot, 3}},
            {"bra", {Op::bra, 1}},     {"ret", {Op::ret, 0}},    {"exit", {Op::ret, 0}},
        };
        auto shape = shapes.find(name);
        if (shape == shapes.end()) return fail(instr.line, "an instruction it does not know: " + opcode);
        instr.op = shape->second.op;
        if (shape->second.operands >= 0 && static_cast<int>(operands.size()) != shape->second.operands &&
            !(operands.size() == 1 && operands[0].empty() && shape->second.operands == 0))
            return fail(instr.line, "the wrong number of operands: " + opcode);

        if (instr.op == Op::mul_lo && wide) {
            instr.op = Op::mul_wide;
            instr.from = instr.type;
            // mul.wide names the type of its sources, and the product is twice as wide:
            // mul.wide.u32 reads 32 bits from each source and writes 64.
            instr.type = Type{instr.from.bits * 2, instr.from.is_signed};
        } else if (instr.op == Op::mul_lo && !lo && instr.type.bits != 64) {
            // mul without .lo or .wide: .lo is the only form these kernels need
            return fail(instr.line, "mul needs .lo or .wide: " + opcode);
        }
        if ((instr.op == Op::atom_add || instr.op == Op::red_add) &&
            (!is_add || (instr.space != Space::global && instr.space != Space::shared)))
            return fail(instr.line, "only atom.add and red.add on global or shared memory: " + opcode);
        if (instr.op == Op::vote_ballot) {
            if (any) instr.op = Op::vote_any;
            else if (all) instr.op = Op::vote_all;
            else if (!ballot) return fail(instr.line, "a vote it does not know: " + opcode);
        }

        // Integer division is a subroutine of some 20 (32-bit) or 60 (64-bit)
        // instructions on a card.
        if (instr.op == Op::div || instr.op == Op::rem) instr.cost = instr.type.bits == 64 ? 60 : 20;

        switch (instr.op) {
        case Op::ld:
            return operand(operands[0], instr.d, instr.line) && address(operands[1], instr, instr.a);
        case Op::st:
            return address(operands[0], instr, instr.a) && operand(operands[1], instr.b, instr.line);
        case Op::atom_add:
            // Numbers the atomics of an entry from 0 in text order. Each thread keeps one counter
            // per number, so entry_.atomics must equal the count handed out.
            instr.atomic = entry_.atomics++;
            return operand(operands[0], instr.d, instr.line) && address(operands[1], instr, instr.a) &&
                   operand(operands[2], instr.b, instr.line);
        case Op::red_add:
            instr.atomic = entry_.atomics++;
            return address(operands[0], instr, instr.a) && operand(operands[1], instr.b, instr.line);
        case Op::bar:
            return true;
        case Op::ret:
            return true;
        case Op::bra:
            // The name is stored by instruction index and looked up in finish, once all labels are
            // known.
            branch_labels_[entry_.code.size()] = operands[0];
            return true;
        default:
            break;
        }
        // The remaining operations list the destination first and then the sources, so operands
        // map to the slots by position. For a vote that makes a the predicate and b the member
        // mask; for selp, c is the selecting predicate.
        Operand* slots[] = {&instr.d, &instr.a, &instr.b, &instr.c};
        for (std::size_t i = 0; i < operands.size(); ++i)
            if (!operand(operands[i], *slots[i], instr.line)) return false;
        return true;
    }

    Entry& entry_;
    std::string& error_;
    // Keyed by the full name including the %, so %r1 and %p1 are different registers.
    std::map<std::string, std::uint32_t> registers_;
    std::map<std::string, std::uint32_t> labels_;
    std::map<std::string, unsigned> shared_;
    // From the index of a branch in entry_.code to the label it names.
    std::map<std::size_t, std::string> branch_labels_;
};

}  // namespace

struct Program {
    std::vector<Entry> entries;
};

namespace {

// Lines count from 1. This rescans the text from its start on each call, which is fine for short
// kernels.
int line_at(const std::string& text, std::size_t position)
{
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(position), '\n'));
}

bool parse_program(const std::string& source, Program& program, std::string& error)
{
    // Comments go first, so that an .entry, a brace or a semicolon inside one cannot mislead the
    // searches below. Positions from here on refer to the stripped text, whose line numbers still
    // match the source.
    const std::string text = without_comments(source);
    std::size_t at = 0;
    while (true) {
        // Text between entries, such as version and target directives, is passed over without
        // being checked.
        const std::size_t found = text.find(".entry", at);
        if (found == std::string::npos) break;
        Entry entry;
        std::size_t open = text.find('(', found);
        std::size_t close = text.find(')', open == std::string::npos ? found : open);
        std::size_t body = text.find('{', close == std::string::npos ? found : close);
        if (open == std::string::npos || close == std::string::npos || body == std::string::npos) {
            error = "line " + std::to_string(line_at(text, found)) + ": an entry it cannot read";
            return false;
        }
        entry.name = trim(text.substr(found + 6, open - found - 6));
        EntryParser parser(entry, error);
        std::size_t start = open + 1;
        // Includes the closing parenthesis so that the last parameter is handled like those before
        // a comma. An empty list gives an empty string, which is not a parameter.
        for (std::size_t i = open + 1; i <= close; ++i) {
            if (i == close || text[i] == ',') {
                const std::string param = trim(text.substr(start, i - start));
                if (!param.empty() && !parser.param(param, line_at(text, start))) return false;
                start = i + 1;
            }
        }
        std::size_t end = body + 1;
        int depth = 1;
        std::size_t statement_start = body + 1;
        for (; end < text.size() && depth > 0; ++end) {
            const char c = text[end];
            if (c == '{') ++depth;
            if (c == '}') --depth;
            // A statement ends at a semicolon. The closing brace also ends one, so a label
            // directly in front of it is still recorded; blank text there is accepted as an empty
            // statement.
            if (c == ';' || (c == '}' && depth == 0)) {
                std::string statement = text.substr(statement_start, end - statement_start);
                const std::size_t first = statement.find_first_not_of(" \t\r\n");
                // The line is that of the first visible character, not that of the break left over
                // after the previous semicolon.
                const int line = line_at(text, statement_start + (first == std::string::npos ? 0 : first));
                if (!parser.statement(statement, line)) return false;
                statement_start = end + 1;
            }
        }
        if (depth != 0) {
            error = "line " + std::to_string(line_at(text, body)) + ": an entry without its closing brace";
            return false;
        }
        if (!parser.finish()) return false;
        program.entries.push_back(std::move(entry));
        // The loop has already moved end past the closing brace, so the next search starts behind
        // this entry.
        at = end;
    }
    if (program.entries.empty()) {
        error = "no .entry in the text";
        return false;
    }
    return true;
}

// While a thread is at_barrier or at_vote its pc still points at the instruction it waits on.
// Whoever releases it, run_block or vote, must advance the pc, or the thread would wait there
// again.
enum class State { run, at_barrier, at_vote, done };

// Registers are 64 bits wide for all types; each instruction masks what it reads to its own width.
// instructions adds up costs, so one 32-bit division counts 20.
struct Thread {
    std::uint32_t pc = 0;
    State state = State::run;
    std::uint64_t instructions = 0;
    std::vector<std::uint64_t> regs;
    std::vector<std::uint32_t> atomics_seen;  // per atomic instruction
    std::uint32_t tid = 0;
};

// Counts serialised atomic steps per warp: lanes that reach the same atomic
// for the same time form one warp-wide atomic, whose cost is the number of
// lanes on its most used address.
class AtomicSteps {
public:
    // Adds a step only when an address in the group reaches a new highest count, so the steps
    // added for a group equal the lanes on its most used address. For lanes hitting A, B, A: the
    // first A raises the maximum to 1 and adds a step, B only equals it, and the second A raises
    // it to 2 and adds another, two steps in all.
    void add(std::uint32_t atomic, std::uint32_t occurrence, std::uint64_t address, std::uint64_t& steps)
    {
        const std::uint64_t group = (std::uint64_t(atomic) << 40) ^ occurrence;
        std::uint32_t& most = groups_[group];
        std::uint32_t& here = addresses_[{group, address}];
        if (++here > most) {
            most = here;
            ++steps;
        }
    }
    void clear()
    {
        groups_.clear();
        addresses_.clear();
    }

private:
    // The standard library has no hash for pairs. The group is multiplied by a large odd constant
    // to spread its bits before the address is mixed in.
    struct Hash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& key) const
        {
            return std::hash<std::uint64_t>()(key.first * 0x9E3779B97F4A7C15ull ^ key.second);
        }
    };
    std::unordered_map<std::uint64_t, std::uint32_t> groups_;
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t, Hash> addresses_;
};

// Executes one launch. Threads are simulated one at a time on the calling thread, so the same
// input gives the same interleaving each time. Counts are added to the caller's LaunchCount, and
// whatever was stored or counted before a failure stays.
class Runner {
public:
    Runner(const Entry& entry, unsigned grid, unsigned block, const std::vector<unsigned char>& params,
           GlobalMemory& memory, LaunchCount& count, std::string& error)
        : entry_(entry), grid_(grid), block_(block), params_(params), memory_(memory), count_(count), error_(error),
          threads_(block), warps_((block + 31) / 32)
    {
        for (unsigned t = 0; t < block; ++t) {
            threads_[t].tid = t;
            threads_[t].regs.resize(entry.registers);
            threads_[t].atomics_seen.resize(entry.atomics);
        }
    }

    bool run()
    {
        for (unsigned b = 0; b < grid_; ++b)
            if (!run_block(b)) return false;
        return true;
    }

private:
    bool fail(const Thread& thread, const std::string& what)
    {
        const std::uint32_t pc = std::min<std::uint32_t>(thread.pc, static_cast<std::uint32_t>(entry_.code.size() - 1));
        error_ = entry_.name + " line " + std::to_string(entry_.code[pc].line) + ", block " + std::to_string(block_id_) +
                 " thread " + std::to_string(thread.tid) + ": " + what;
        return false;
    }

    bool run_block(unsigned b)
    {
        block_id_ = b;
        // Neither registers nor shared memory start cleared on a card.
        shared_.assign(entry_.shared_bytes, 0xA5);
        // The Thread objects are reused from block to block, so everything one block left behind
        // has to be reset here.
        for (Thread& thread : threads_) {
            thread.pc = 0;
            thread.state = State::run;
            thread.instructions = 0;
            std::fill(thread.regs.begin(), thread.regs.end(), 0xDEADBEEFCAFEF00Dull);
            std::fill(thread.atomics_seen.begin(), thread.atomics_seen.end(), 0);
        }
        // Occurrence numbers restart at 0 in each block. Groups kept from the previous block would
        // be taken for the same warp-wide atomics, and the steps would come out wrong.
        for (AtomicSteps& steps : warp_atomics_) steps.clear();
        warp_atomics_.resize(warps_);
        while (true) {
            for (unsigned w = 0; w < warps_; ++w)
                if (!run_warp(w)) return false;
            bool any_waiting = false;
            // run_warp comes back only when none of its lanes can run or is voting, so at this
            // point a thread is either at a barrier or done.
            for (const Thread& thread : threads_) any_waiting = any_waiting || thread.state == State::at_barrier;
            if (!any_waiting) break;
            // Every thread is at the barrier or has ended: all go on.
            for (Thread& thread : threads_) {
                if (thread.state == State::at_barrier) {
                    thread.state = State::run;
                    // Threads that have ended stay done; a barrier does not wait for them.
                    ++thread.pc;
                }
            }
        }
        // A warp's lanes issue together, so a warp costs what its longest lane costs and not the
        // sum. Lanes with 100 and 140 instructions count 140.
        for (unsigned w = 0; w < warps_; ++w) {
            std::uint64_t most = 0;
            for (unsigned t = w * 32; t < std::min(block_, w * 32 + 32); ++t) most = std::max(most, threads_[t].instructions);
            count_.warp_instructions += most;
        }
        return true;
    }

    // Runs the warp's lanes until each has ended or waits at a barrier.
    bool run_warp(unsigned w)
    {
        const unsigned first = w * 32;
        const unsigned last = std::min(block_, first + 32);
        // Each round first runs all lanes as far as they go and then settles one vote. If lanes
        // wait at different votes, the one of the highest waiting lane comes first and the others
        // follow in later rounds.
        while (true) {
            for (unsigned t = first; t < last; ++t)
                if (threads_[t].state == State::run && !step_until_blocked(threads_[t])) return false;
            int vote_pc = -1;
            for (unsigned t = first; t < last; ++t)
                if (threads_[t].state == State::at_vote) vote_pc = static_cast<int>(threads_[t].pc);
            // No lane is voting, so the rest are at a barrier or done.
            if (vote_pc < 0) return true;
            if (!vote(first, last, static_cast<std::uint32_t>(vote_pc))) return false;
        }
    }

    // Every lane the vote's mask names must be at this vote.
    bool vote(unsigned first, unsigned last, std::uint32_t pc)
    {
        const Instr& instr = entry_.code[pc];
        Thread* voter = nullptr;
        for (unsigned t = first; t < last; ++t)
            if (threads_[t].state == State::at_vote && threads_[t].pc == pc) voter = &threads_[t];
        // The mask is read from one waiting lane only, so a kernel must give all lanes of a vote
        // the same mask.
        const std::uint32_t member_mask = static_cast<std::uint32_t>(value(*voter, instr.b, 32));
        std::uint32_t ballot = 0;
        // Bits count lanes within the warp: lane 3 of the second warp is thread 35 of the block. A
        // named lane that has ended, waits elsewhere or lies past the end of a short last warp
        // fails the run, since it can no longer arrive at this vote.
        for (unsigned lane = 0; lane < 32; ++lane) {
            if ((member_mask >> lane & 1u) == 0) continue;
            const unsigned t = first + lane;
            if (t >= last || threads_[t].state != State::at_vote || threads_[t].pc != pc)
                return fail(*voter, "vote.sync names lane " + std::to_string(lane) + ", which is not at this vote");
            if (predicate(threads_[t], instr.a)) ballot |= 1u << lane;
        }
        // A second pass, because no lane may receive the result before the ballot is complete.
        // Lanes waiting at this vote without being named in the mask get the result and go on as
        // well.
        for (unsigned lane = 0; lane < 32; ++lane) {
            const unsigned t = first + lane;
            if (t >= last || threads_[t].state != State::at_vote || threads_[t].pc != pc) continue;
            Thread& thread = threads_[t];
            std::uint64_t result = ballot;
            if (instr.op == Op::vote_any) result = ballot != 0;
            // The ballot holds only bits of the mask, so equality means each named lane voted
            // true. With mask 7 and lanes 0 and 2 true, the ballot is 5, any gives 1 and all gives
            // 0.
            if (instr.op == Op::vote_all) result = ballot == member_mask;
            thread.regs[instr.d.index] = result;
            thread.state = State::run;
            ++thread.pc;
        }
        return true;
    }

    // Reads an operand cut to the given width, with the upper bits zero. Sign extension is left to
    // the caller, and a ! on the operand is not applied here; predicate does that.
    std::uint64_t value(const Thread& thread, const Operand& operand, unsigned bits) const
    {
        std::uint64_t v = 0;
        switch (operand.kind) {
        case Kind::reg: v = thread.regs[operand.index]; break;
        case Kind::imm: v = operand.imm; break;
        case Kind::shared_symbol: v = operand.index; break;
        case Kind::param_symbol: v = operand.index; break;
        case Kind::special:
            switch (operand.index) {
            case tid_x: v = thread.tid; break;
            case ntid_x: v = block_; break;
            case ctaid_x: v = block_id_; break;
            case nctaid_x: v = grid_; break;
            case laneid: v = thread.tid % 32; break;
            default: break;
            }
            break;
        case Kind::none: break;
        }
        return v & mask_of(bits);
    }

    // Only the lowest bit of the register counts.
    bool predicate(const Thread& thread, const Operand& operand) const
    {
        const bool v = (thread.regs[operand.index] & 1) != 0;
        return operand.negate ? !v : v;
    }

    void set(Thread& thread, const Operand& operand, std::uint64_t v, unsigned bits)
    {
        thread.regs[operand.index] = v & mask_of(bits);
    }

    bool load(Thread& thread, Space space, std::uint64_t address, unsigned bytes, std::uint64_t& out)
    {
        // Cleared first because memcpy fills only the given number of bytes, which on a
        // little-endian host are the low ones; the rest of out must be zero.
        out = 0;
        // Parameter and shared accesses add nothing to global_bytes. An opcode without a space
        // suffix ends up in the global branch.
        if (space == Space::param) {
            if (address + bytes > params_.size()) return fail(thread, "a parameter read past the parameters");
            std::memcpy(&out, params_.data() + address, bytes);
            return true;
        }
        if (space == Space::shared) {
            if (address % bytes != 0 || address + bytes > shared_.size())
                return fail(thread, "a shared memory access outside the block's shared memory");
            std::memcpy(&out, shared_.data() + address, bytes);
            return true;
        }
        if (address % bytes != 0 || !memory_.load(address, &out, bytes))
            return fail(thread, "an illegal address: a global read of " + std::to_string(bytes) + " bytes at " +
                                    std::to_string(address));
        count_.global_bytes += bytes;
        return true;
    }

    bool store(Thread& thread, Space space, std::uint64_t address, unsigned bytes, std::uint64_t v)
    {
        if (space == Space::param) return fail(thread, "a store to a parameter");
        if (space == Space::shared) {
            if (address % bytes != 0 || address + bytes > shared_.size())
                return fail(thread, "a shared memory access outside the block's shared memory");
            std::memcpy(shared_.data() + address, &v, bytes);
            return true;
        }
        if (address % bytes != 0 || !memory_.store(address, &v, bytes))
            return fail(thread, "an illegal address: a global write of " + std::to_string(bytes) + " bytes at " +
                                    std::to_string(address));
        count_.global_bytes += bytes;
        return true;
    }

    // The type decides the outcome: for 0xFFFFFFFF lt 1, s32 compares -1 with 1 and gives true,
    // while u32 gives false. Equal widths are assumed, as both values come masked from value.
    static bool compare(Cmp cmp, std::uint64_t a, std::uint64_t b, const Type& type)
    {
        if (type.is_signed) {
            const std::int64_t x = as_signed(a, type.bits), y = as_signed(b, type.bits);
            switch (cmp) {
            case Cmp::eq: return x == y;
            case Cmp::ne: return x != y;
            case Cmp::lt: return x < y;
            case Cmp::le: return x <= y;
            case Cmp::gt: return x > y;
            case Cmp::ge: return x >= y;
            }
        }
        switch (cmp) {
        case Cmp::eq: return a == b;
        case Cmp::ne: return a != b;
        case Cmp::lt: return a < b;
        case Cmp::le: return a <= b;
        case Cmp::gt: return a > b;
        case Cmp::ge: return a >= b;
        }
        return false;
    }

    // Runs one thread until it ends or waits for others.
    bool step_until_blocked(Thread& thread)
    {
        const std::vector<Instr>& code = entry_.code;
        while (true) {
            // Nothing ends a kernel implicitly; a thread has to reach a ret.
            if (thread.pc >= code.size()) return fail(thread, "ran past the end of the kernel");
            const Instr& in = code[thread.pc];
            // Added before the guard is tested, so a skipped instruction still takes its issue
            // slots. A barrier or vote is counted once, since the waiting thread does not execute
            // it again.
            thread.instructions += in.cost;
            // Skips when the predicate's bit equals guard_negate: with @!%p1 and %p1 true both are
            // true and the instruction is passed over; with @%p1 and %p1 true they differ and it
            // runs.
            if (in.guard >= 0 && (((thread.regs[static_cast<std::size_t>(in.guard)] & 1) != 0) == in.guard_negate)) {
                ++thread.pc;
                continue;
            }
            const unsigned bits = in.type.bits;
            switch (in.op) {
            case Op::ld: {
                std::uint64_t v = 0;
                if (!load(thread, in.space, value(thread, in.a, 64) + static_cast<std::uint64_t>(in.offset), bits / 8, v))
                    return false;
                // Extended over the whole register and not just the loaded width, so a byte 0xFF
                // read by ld.s8 looks like 0xFFFFFFFF to a later 32-bit instruction.
                if (in.type.is_signed) v = static_cast<std::uint64_t>(as_signed(v, bits));
                thread.regs[in.d.index] = v;
                break;
            }
            case Op::st:
                if (!store(thread, in.space, value(thread, in.a, 64) + static_cast<std::uint64_t>(in.offset), bits / 8,
                           value(thread, in.b, bits)))
                    return false;
                break;
            case Op::atom_add:
            case Op::red_add: {
                const std::uint64_t address = value(thread, in.a, 64) + static_cast<std::uint64_t>(in.offset);
                std::uint64_t old = 0;
                // Load and store need no lock, because no other simulated thread runs in between.
                // On global memory both count, so a 4-byte atomic adds 8 to global_bytes.
                if (!load(thread, in.space, address, bits / 8, old) ||
                    !store(thread, in.space, address, bits / 8, (old + value(thread, in.b, bits)) & mask_of(bits)))
                    return false;
                // red has no destination; its d slot was never filled, so it must not be written.
                if (in.op == Op::atom_add) thread.regs[in.d.index] = old;
                const unsigned warp = thread.tid / 32;
                // The counter's old value says how often this thread has executed this atomic
                // before. In a loop, a lane's third pass is thereby grouped with the third pass of
                // the other lanes in its warp.
                warp_atomics_[warp].add(in.atomic, thread.atomics_seen[in.atomic]++,
                                        address ^ (in.space == Space::shared ? 1ull << 63 : 0), count_.atomic_steps);
                break;
            }
            case Op::mov:
            case Op::cvta: set(thread, in.d, value(thread, in.a, bits), bits); break;
            case Op::add: set(thread, in.d, value(thread, in.a, bits) + value(thread, in.b, bits), bits); break;
            case Op::sub: set(thread, in.d, value(thread, in.a, bits) - value(thread, in.b, bits), bits); break;
            case Op::mul_lo: set(thread, in.d, value(thread, in.a, bits) * value(thread, in.b, bits), bits); break;
            case Op::mul_wide: {
                const unsigned from = in.from.bits;
                std::uint64_t a = value(thread, in.a, from), b = value(thread, in.b, from);
                // Sources are extended to 64 bits before multiplying. For s32, 0xFFFFFFFF times 2
                // becomes -1 * 2 and gives -2 in 64 bits; without the extension it would give
                // 0x1FFFFFFFE.
                if (in.from.is_signed) {
                    a = static_cast<std::uint64_t>(as_signed(a, from));
                    b = static_cast<std::uint64_t>(as_signed(b, from));
                }
                set(thread, in.d, a * b, bits);
                break;
            }
            case Op::div:
            case Op::rem: {
                const std::uint64_t a = value(thread, in.a, bits), b = value(thread, in.b, bits);
                std::uint64_t v = mask_of(bits);  // what a card gives for a zero divisor
                if (b != 0) {
                    if (in.type.is_signed) {
                        const std::int64_t x = as_signed(a, bits), y = as_signed(b, bits);
                        v = static_cast<std::uint64_t>(in.op == Op::div ? x / y : x % y);
                    } else {
                        v = in.op == Op::div ? a / b : a % b;
                    }
                }
                set(thread, in.d, v, bits);
                break;
            }
            case Op::and_:
            case Op::or_:
            case Op::xor_: {
                std::uint64_t a = value(thread, in.a, bits), b = value(thread, in.b, bits);
                // Predicates are read again through predicate, because value ignores a ! in front
                // of the operand.
                if (bits == 1) {
                    a = predicate(thread, in.a);
                    b = predicate(thread, in.b);
                }
                set(thread, in.d, in.op == Op::and_ ? (a & b) : in.op == Op::or_ ? (a | b) : (a ^ b), bits);
                break;
            }
            case Op::not_: set(thread, in.d, ~value(thread, in.a, bits), bits); break;
            case Op::shl:
            case Op::shr: {
                const std::uint64_t a = value(thread, in.a, bits);
                // The shift count is read as 32 bits unsigned, whatever the width of the shifted
                // value.
                const std::uint64_t n = value(thread, in.b, 32);
                std::uint64_t v;
                if (in.op == Op::shl) {
                    // Counts of the full width or more give 0. C++ leaves such shifts undefined at
                    // 64 bits, so they must not reach the operator.
                    v = n >= bits ? 0 : a << n;
                } else if (in.type.is_signed) {
                    // A signed right shift stops at width minus one, which leaves only copies of
                    // the sign: -8 shifted by 40 at 32 bits is shifted by 31 and gives -1.
                    v = static_cast<std::uint64_t>(as_signed(a, bits) >> std::min<std::uint64_t>(n, bits - 1));
                } else {
                    v = n >= bits ? 0 : a >> n;
                }
                set(thread, in.d, v, bits);
                break;
            }
            case Op::setp:
                thread.regs[in.d.index] = compare(in.cmp, value(thread, in.a, bits), value(thread, in.b, bits), in.type);
                break;
            case Op::selp:
                set(thread, in.d, predicate(thread, in.c) ? value(thread, in.a, bits) : value(thread, in.b, bits), bits);
                break;
            case Op::cvt: {
                std::uint64_t v = value(thread, in.a, in.from.bits);
                // The source's sign decides how the value widens: cvt.s64.s32 turns 0xFFFFFFFF
                // into -1, while cvt.u64.u32 keeps 4294967295. Narrowing just drops the upper bits
                // in set.
                if (in.from.is_signed) v = static_cast<std::uint64_t>(as_signed(v, in.from.bits));
                set(thread, in.d, v, bits);
                break;
            }
            case Op::bfind: {
                const std::uint64_t a = value(thread, in.a, bits);
                // The result when no bit is set. Otherwise it is the position of the highest set
                // bit, counted from 0: 40 is 101000 in binary and gives 5.
                std::uint64_t v = 0xFFFFFFFFu;
                for (unsigned i = bits; i-- > 0;) {
                    if ((a >> i) & 1) {
                        v = i;
                        break;
                    }
                }
                thread.regs[in.d.index] = v;
                break;
            }
            case Op::popc: {
                std::uint64_t a = value(thread, in.a, bits);
                std::uint64_t n = 0;
                // Each round clears the lowest set bit, so the loop runs once per set bit: 12 goes
                // to 8, then to 0, and n is 2.
                for (; a != 0; a &= a - 1) ++n;
                thread.regs[in.d.index] = n;
                break;
            }
            case Op::bar:
                thread.state = State::at_barrier;
                return true;
            case Op::vote_ballot:
            case Op::vote_any:
            case Op::vote_all:
                thread.state = State::at_vote;
                return true;
            case Op::bra:
                thread.pc = in.target;
                // Goes round the increment below, which would skip the first instruction at the
                // target.
                continue;
            case Op::ret:
                thread.state = State::done;
                return true;
            }
            ++thread.pc;
        }
    }

    const Entry& entry_;
    unsigned grid_, block_;
    const std::vector<unsigned char>& params_;
    GlobalMemory& memory_;
    LaunchCount& count_;
    std::string& error_;
    std::vector<Thread> threads_;
    unsigned warps_;
    unsigned block_id_ = 0;
    std::vector<unsigned char> shared_;
    // One per warp, since lanes of different warps never share a warp-wide atomic.
    std::vector<AtomicSteps> warp_atomics_;
};

}  // namespace

// Takes the slower of two limits, moving the global bytes or issuing the instructions and atomic
// steps, and adds the fixed launch cost. With 10 SMs issuing 1 per clock, 1,000,000 warp
// instructions take 100,000 clocks, and 50,000 atomic steps of 2 clocks add 10,000; at 1 GHz that
// is 0.11 ms, which counts only if the memory time is shorter.
double CardModel::seconds(const LaunchCount& count) const
{
    const double memory = static_cast<double>(count.global_bytes) / bandwidth;
    const double clocks = static_cast<double>(count.warp_instructions) / (double(sm_count) * issue_per_clock) +
                          static_cast<double>(count.atomic_steps) * clocks_per_atomic_step / sm_count;
    return launch_seconds + std::max(memory, clocks / clock_hz);
}

// Defaulted here, below the definition of Program, because unique_ptr needs the complete type
// wherever it may delete one.
Module::Module() = default;
Module::~Module() = default;
Module::Module(Module&&) noexcept = default;
Module& Module::operator=(Module&&) noexcept = default;

bool Module::parse(const std::string& text, std::string& error)
{
    // Parsed into a fresh Program, so after a failure the module keeps the one it had.
    auto program = std::make_unique<Program>();
    if (!parse_program(text, *program, error)) return false;
    program_ = std::move(program);
    return true;
}

std::vector<std::string> Module::entry_names() const
{
    std::vector<std::string> names;
    if (program_)
        for (const Entry& entry : program_->entries) names.push_back(entry.name);
    return names;
}

namespace {

// The pointer leads into the module's program and is good only until that is replaced. If two
// entries share a name, the first one is found.
const Entry* find_entry(const std::unique_ptr<Program>& program, const std::string& name, std::string& error)
{
    if (program)
        for (const Entry& candidate : program->entries)
            if (candidate.name == name) return &candidate;
    error = "no kernel named " + name;
    return nullptr;
}

}  // namespace

// Copies each parameter to its aligned offset, leaving the gaps zero. parameters must hold one
// pointer per declared parameter, in order, each to at least as many bytes as the declared type
// has.
bool Module::pack(const std::string& name, void** parameters, std::vector<unsigned char>& packed,
                  std::string& error) const
{
    const Entry* entry = find_entry(program_, name, error);
    if (entry == nullptr) return false;
    packed.assign(entry->param_bytes, 0);
    for (std::size_t i = 0; i < entry->params.size(); ++i)
        std::memcpy(packed.data() + entry->params[i].offset, parameters[i], entry->params[i].bytes);
    return true;
}

bool Module::run(const std::string& name, unsigned grid, unsigned block, const std::vector<unsigned char>& packed,
                 GlobalMemory& memory, LaunchCount& count, std::string& error) const
{
    const Entry* entry = find_entry(program_, name, error);
    if (entry == nullptr) return false;
    // The packed size must match exactly, which catches a buffer made for a kernel with a
    // different parameter size. 1024 threads is the most a block may have.
    if (grid == 0 || block == 0 || block > 1024 || packed.size() != entry->param_bytes) {
        error = "a launch of no threads, too many, or the wrong parameters";
        return false;
    }
    return Runner(*entry, grid, block, packed, memory, count, error).run();
}

// Packs and then calls the overload above, so both ways of launching go through the same checks.
bool Module::run(const std::string& name, unsigned grid, unsigned block, void** parameters, GlobalMemory& memory,
                 LaunchCount& count, std::string& error) const
{
    std::vector<unsigned char> packed;
    return pack(name, parameters, packed, error) && run(name, grid, block, packed, memory, count, error);
}

}  // namespace ptx
