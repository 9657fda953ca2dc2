// The instruction-set audit: see isa_audit.h.
#include "pe/isa_audit.h"

#include <capstone/capstone.h>
#include <stdio.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "base/text.h"

#include "pe/pe_file.h"

namespace pe::isa {

namespace {

// Instructions of the i386, i486 and Pentium (integer) and of the x87 as the Pentium has it,
// by Capstone's names. Three names also stand for later instructions and are told apart by
// their opcode below: nop, movsd and cmpsd.
const std::set<std::string> kPentium = {
    // integer
    "aaa", "aad", "aam", "aas", "adc", "add", "and", "arpl", "bound", "bsf", "bsr", "bswap", "bt",
    "btc", "btr", "bts", "call", "cbw", "cdq", "clc", "cld", "cli", "cmc", "cmp", "cmpsb", "cmpsd",
    "cmpsw", "cmpxchg", "cmpxchg8b", "cpuid", "cwd", "cwde", "daa", "das", "dec", "div", "enter",
    "hlt", "idiv", "imul", "in", "inc", "insb", "insd", "insw", "int", "int3", "into", "iret", "iretd",
    "ja", "jae", "jb", "jbe", "jcxz", "je", "jecxz", "jg", "jge", "jl", "jle", "jmp", "jne", "jno",
    "jnp", "jns", "jo", "jp", "js", "lahf", "lcall", "lds", "lea", "leave", "les", "lfs", "lgs",
    "ljmp", "lodsb", "lodsd", "lodsw", "loop", "loope", "loopne", "lss", "mov", "movsb", "movsd",
    "movsw", "movsx", "movzx", "mul", "neg", "nop", "not", "or", "out", "outsb", "outsd", "outsw",
    "pop", "popal", "popaw", "popf", "popfd", "push", "pushal", "pushaw", "pushf", "pushfd", "rcl",
    "rcr", "rdtsc", "ret", "retf", "rol", "ror", "sahf", "sal", "sar", "sbb", "scasb", "scasd",
    "scasw", "seta", "setae", "setb", "setbe", "sete", "setg", "setge", "setl", "setle", "setne",
    "setno", "setnp", "setns", "seto", "setp", "sets", "shl", "shld", "shr", "shrd", "stc", "std",
    "sti", "stosb", "stosd", "stosw", "sub", "test", "wait", "xadd", "xchg", "xlatb", "xor",
    // x87
    "f2xm1", "fabs", "fadd", "faddp", "fbld", "fbstp", "fchs", "fcom", "fcomp", "fcompp", "fcos",
    "fdecstp", "fdiv", "fdivp", "fdivr", "fdivrp", "ffree", "fiadd", "ficom", "ficomp", "fidiv",
    "fidivr", "fild", "fimul", "fincstp", "fist", "fistp", "fisub", "fisubr", "fld", "fld1", "fldcw",
    "fldenv", "fldl2e", "fldl2t", "fldlg2", "fldln2", "fldpi", "fldz", "fmul", "fmulp", "fnclex",
    "fninit", "fnop", "fnsave", "fnstcw", "fnstenv", "fnstsw", "fpatan", "fprem", "fprem1", "fptan",
    "frndint", "frstor", "fscale", "fsin", "fsincos", "fsqrt", "fst", "fstp", "fsub", "fsubp",
    "fsubr", "fsubrp", "ftst", "fucom", "fucomp", "fucompp", "fxam", "fxch", "fxtract", "fyl2x",
    "fyl2xp1",
};

// Why an instruction is ruled out: what the compiler emits for later processors by name,
// anything else by Capstone's instruction groups (sse2, mmx, 3dnow, avx ...).
std::string beyond_the_pentium(csh cs, const cs_insn& in) {
    // cs_insn_name may return null, which must not reach the std::string constructor.
    std::string name = cs_insn_name(cs, in.id) ? cs_insn_name(cs, in.id) : "";
    // rfind with position 0 tests for a prefix, so "cmovne" and its relatives all match.
    if (name.rfind("cmov", 0) == 0) return "CMOV, from the Pentium Pro on";
    // The popping forms are compared by full name, since the p before the i keeps "fcompi" and
    // "fucompi" from matching the prefixes.
    if (name.rfind("fcmov", 0) == 0 || name.rfind("fcomi", 0) == 0 || name.rfind("fucomi", 0) == 0 ||
        name == "fcompi" || name == "fucompi")
        return "x87 conditional move or flag-setting compare, from the Pentium Pro on";
    if (name == "fisttp") return "FISTTP, an SSE3 instruction";
    std::string groups;
    for (uint8_t i = 0; in.detail && i < in.detail->groups_count; ++i) {
        const char* g = cs_group_name(cs, in.detail->groups[i]);
        // These two groups tell in which processor mode an instruction exists, not which extension
        // it belongs to, so they would explain nothing in a finding.
        if (!g || std::string(g) == "mode32" || std::string(g) == "not64bitmode") continue;
        groups += (groups.empty() ? "" : ", ") + std::string(g);
    }
    // Leaves the brackets out when no telling group remains; with one it reads like "not a Pentium
    // instruction (sse2)".
    return "not a Pentium instruction" + (groups.empty() ? std::string() : " (" + groups + ")");
}

// Owns the Capstone handle from construction to destruction.
struct Capstone {
    csh cs = 0;
    Capstone() {
        if (cs_open(CS_ARCH_X86, CS_MODE_32, &cs) != CS_ERR_OK) throw std::runtime_error("cannot start Capstone");
        // Without this option Capstone fills in no detail, and audit_code reads the opcode bytes
        // from in->detail.
        cs_option(cs, CS_OPT_DETAIL, CS_OPT_ON);
    }
    ~Capstone() { cs_close(&cs); }
};

// Little-endian read that throws instead of leaving the buffer. The top byte is widened before the
// shift so that its high bit does not land in the sign of an int.
uint32_t u32(const std::vector<uint8_t>& b, size_t o) {
    if (o + 4 > b.size()) throw std::runtime_error("symbol table outside the file");
    return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24;
}

struct Symbol {
    uint32_t rva = 0;
    bool data = false;  // an external symbol that is no function
    std::string name;
};

// The COFF symbols of the file that lie in section `index` (1-based), when it has a table.
std::vector<Symbol> section_symbols(const PeFile& pe, int index) {
    std::vector<Symbol> out;
    const std::vector<uint8_t>& b = pe.bytes();
    // The word at 0x3C gives the position of the PE signature; counted from there, the symbol
    // table's file offset is at 12 and the number of symbols at 16.
    uint32_t pe_at = u32(b, 0x3C);
    uint32_t table = u32(b, pe_at + 12), count = u32(b, pe_at + 16);
    if (table == 0 || count == 0 || count > 100000) return out;
    // The string table follows directly after the 18-byte records: ten symbols at 0x1000 put it at
    // 0x10B4.
    size_t strings = table + size_t(count) * 18;
    for (uint32_t i = 0; i < count; ++i) {
        size_t s = table + size_t(i) * 18;
        if (s + 18 > b.size()) break;
        // Signed, because 0 and negative numbers mark undefined, absolute and debug symbols; they
        // equal no 1-based index.
        int16_t section = static_cast<int16_t>(b[s + 12] | b[s + 13] << 8);
        uint16_t type = static_cast<uint16_t>(b[s + 14] | b[s + 15] << 8);
        uint8_t storage = b[s + 16], aux = b[s + 17];
        if (section == index) {
            Symbol sym;
            // Four zero bytes announce a long name, with its offset in the string table in the
            // next four. Otherwise the name stands in the record itself, and one of exactly eight
            // characters has no terminator.
            if (u32(b, s) == 0)
                for (size_t at = strings + u32(b, s + 4); at < b.size() && b[at] && sym.name.size() < 256; ++at)
                    sym.name.push_back(static_cast<char>(b[at]));
            else
                for (int k = 0; k < 8 && b[s + k]; ++k) sym.name.push_back(static_cast<char>(b[s + k]));
            sym.rva = pe.sections()[static_cast<size_t>(index) - 1].rva + u32(b, s + 8);
            sym.data = storage == 2 /* external */ && !(type & 0x20) /* function */;
            out.push_back(sym);
        }
        // Auxiliary records take up slots of the same size after their symbol and would be misread
        // as symbols.
        i += aux;
    }
    // audit_file finds the end of a data range by looking for the next higher address, which needs
    // this order.
    std::sort(out.begin(), out.end(), [](const Symbol& a, const Symbol& b) { return a.rva < b.rva; });
    return out;
}

}  // namespace

// Decodes from the first byte to the last without following jumps. It only adds to the report, so
// audit_file can call it for one piece of a section after another.
void audit_code(const uint8_t* code, size_t size, uint32_t address, Report& report) {
    // Opened at the first call and shared by all later ones.
    static Capstone capstone;
    csh cs = capstone.cs;
    cs_insn* in = cs_malloc(cs);
    const uint8_t* p = code;
    size_t left = size;
    uint64_t at = address;
    while (left > 0) {
        // Saved beforehand, because a successful decode moves p, left and at past the instruction.
        uint64_t here = at;
        if (!cs_disasm_iter(cs, &p, &left, &at, in)) {
            char b[8];
            snprintf(b, sizeof b, "%02x", *p);
            report.findings.push_back({static_cast<uint32_t>(here), std::string("bytes ") + b + " ...",
                                       "they decode to no instruction"});
            // A failed decode leaves the position where it was. Stepping one byte on lets decoding
            // resume there; without it the loop would not end.
            ++p, --left, ++at;
            continue;
        }
        ++report.instructions;
        // Taken from the id, as the printed mnemonic can carry a prefix such as rep, which would
        // not be found in the set.
        std::string name = cs_insn_name(cs, in->id) ? cs_insn_name(cs, in->id) : in->mnemonic;
        // The first opcode byte separates the namesakes: nop is 0x90 against 0F 1F, string movsd
        // is A5 against 0F 10, string cmpsd is A7 against 0F C2.
        const uint8_t* opcode = in->detail->x86.opcode;
        std::string why;
        if (!kPentium.count(name)) why = beyond_the_pentium(cs, *in);
        else if (name == "nop" && opcode[0] != 0x90) why = "the multi-byte NOP, a Pentium Pro instruction";
        else if ((name == "movsd" || name == "cmpsd") && opcode[0] == 0x0F) why = beyond_the_pentium(cs, *in);
        if (!why.empty()) {
            std::string text = in->mnemonic;
            if (in->op_str[0]) text += std::string(" ") + in->op_str;
            report.findings.push_back({static_cast<uint32_t>(here), text, why});
        }
    }
    cs_free(in, 1);
}

Report audit_file(const std::string& path) {
    PeFile pe = PeFile::load(path);
    if (pe.machine() != 0x14C) throw std::runtime_error(path + " is not a 32-bit x86 file");
    Report report;
    for (size_t i = 0; i < pe.sections().size(); ++i) {
        const PeSection& s = pe.sections()[i];
        // Either flag is enough: executable memory, or contents marked as code.
        if (!(s.characteristics & 0x20000000u) && !(s.characteristics & 0x20u)) continue;  // not code
        uint32_t size = s.virtual_size ? s.virtual_size : s.raw_size;
        std::vector<uint8_t> bytes = pe.read(s.rva, size);
        std::vector<Symbol> symbols = section_symbols(pe, static_cast<int>(i) + 1);
        // `from` is the start of what is not yet decoded. With a section from 0x1000 to 0x1500, a
        // data symbol at 0x1400 and the next symbol at 0x1410, the code up to 0x1400 is audited,
        // 16 bytes are listed, and the rest is audited from 0x1410.
        uint32_t from = s.rva, end = s.rva + size;
        for (size_t k = 0; k < symbols.size(); ++k) {
            // A symbol below `from` lies in data already listed, for instance a second name for
            // the same address.
            if (!symbols[k].data || symbols[k].rva < from || symbols[k].rva >= end) continue;
            // The data runs up to the next symbol, or to the end of the section.
            uint32_t data_at = symbols[k].rva, data_end = end;
            for (size_t n = k + 1; n < symbols.size(); ++n)
                if (symbols[n].rva > data_at) {
                    data_end = std::min(symbols[n].rva, end);
                    break;
                }
            if (data_at > from) audit_code(bytes.data() + (from - s.rva), data_at - from, pe.image_base() + from, report);
            report.data.push_back(symbols[k].name + " (" + std::to_string(data_end - data_at) + " bytes at " +
                                  base::hex(pe.image_base() + data_at, 8) + ")");
            from = data_end;
        }
        if (end > from) audit_code(bytes.data() + (from - s.rva), end - from, pe.image_base() + from, report);
    }
    return report;
}

std::string describe(const std::string& file, const Finding& f) {
    return file + ": " + base::hex(f.address, 8) + ": " + f.instruction + " (" + f.why + ")";
}

}  // namespace pe::isa
