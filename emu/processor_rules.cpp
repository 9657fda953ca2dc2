// The processor's rules that the emulator does not hold module code to; see processor_rules.h.
// Lock prefixes from the Intel and AMD manuals: LOCK is allowed only before ADD, ADC, AND,
// BTC, BTR, BTS, CMPXCHG, CMPXCHG8B, DEC, INC, NEG, NOT, OR, SBB, SUB, XOR, XADD and XCHG
// with a memory destination; anywhere else the instruction is invalid (#UD). A null selector
// may be loaded into DS, ES, FS or GS, and a memory access through it is a protection fault
// (#GP); the emulator takes such an access through the segment's old base, so the machine
// runs module code that loads a data segment instruction by instruction and checks each
// access.
#include "emu/processor_rules.h"

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include "base/text.h"
#include "emu/code_blocks.h"
#include "emu/machine_layout.h"

namespace emu {

namespace {

bool prefix(uint8_t b) {
    return b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65 || b == 0x66 || b == 0x67 ||
           b == 0xF0 || b == 0xF2 || b == 0xF3;
}

// The instruction at `op` (after its prefixes) takes a lock prefix: a lockable operation
// with a memory destination (ModRM mod other than 3).
bool lockable(const uint8_t* op, size_t n) {
    if (n < 2) return false;
    uint8_t o = op[0];
    if (o == 0x0F) {
        if (n < 3) return false;
        uint8_t o2 = op[1], m = op[2];
        bool memory = (m >> 6) != 3;
        int reg = (m >> 3) & 7;
        switch (o2) {
        case 0xB0: case 0xB1:  // CMPXCHG
        case 0xC0: case 0xC1:  // XADD
        case 0xAB: case 0xB3: case 0xBB:  // BTS, BTR, BTC r/m, r
            return memory;
        case 0xBA: return memory && reg >= 5;  // BTS, BTR, BTC r/m, imm8
        case 0xC7: return memory && reg == 1;  // CMPXCHG8B
        default: return false;
        }
    }
    uint8_t m = op[1];
    bool memory = (m >> 6) != 3;
    int reg = (m >> 3) & 7;
    if (o < 0x40 && (o & 7) <= 1 && (o >> 3) != 7) return memory;  // ADD OR ADC SBB AND SUB XOR r/m, r
    switch (o) {
    case 0x80: case 0x81: case 0x82: case 0x83: return memory && reg != 7;  // group 1 but CMP
    case 0x86: case 0x87: return memory;                                    // XCHG
    case 0xF6: case 0xF7: return memory && (reg == 2 || reg == 3);          // NOT, NEG
    case 0xFE: case 0xFF: return memory && reg <= 1;                        // INC, DEC
    default: return false;
    }
}

bool loads_segment(const uint8_t* op, size_t n) {
    if (n < 1) return false;
    switch (op[0]) {
    case 0x07: case 0x17: case 0x1F:  // POP ES, SS, DS
    case 0xC4: case 0xC5:             // LES, LDS
        return true;
    case 0x8E:  // MOV Sreg, r/m
        return true;
    case 0x0F:
        return n >= 2 && (op[1] == 0xA1 || op[1] == 0xA9 || op[1] == 0xB2 || op[1] == 0xB4 || op[1] == 0xB5);
    default:
        return false;
    }
}

}  // namespace

uint8_t processor_rules(const uint8_t* b, size_t n) {
    size_t i = 0;
    bool lock = false;
    while (i < n && prefix(b[i])) lock = lock || b[i++] == 0xF0;
    uint8_t rules = kRuleJudged;
    if (i >= n) return rules;
    if (lock && !lockable(b + i, n - i)) rules |= kRuleBadLock;
    if (loads_segment(b + i, n - i)) rules |= kRuleLoadsSegment;
    return rules;
}

// An instruction of module code in precise mode, against the rules above.
void Emulator::check_processor(uint32_t a) {
    uint8_t fresh = 0;
    uint8_t& rules = exact ? fresh : processor_rules_[a];
    if (!rules) {
        uint8_t bytes[16] = {};
        size_t n = code_bytes(a, bytes);
        rules = processor_rules(bytes, n);
    }
    if (rules & kRuleBadLock) {
        fail(bad_lock(a));
        return;
    }
    if ((rules & kRuleLoadsSegment) && !segments_watched_) {
        segments_watched_ = true;
        // Every call running got the segments as set up: none was loaded before.
        for (size_t i = 0; i < frame_count_; ++i)
            for (uint16_t& s : frames_[i]->segments) s = kUserData;
        if (!precise_) make_precise(0);  // the rest of this block is watched already
    }
    if (segments_watched_ || exact) check_segments(a);
}

std::string Emulator::bad_lock(uint32_t a) const {
    return who() + ": executed '" + instruction_at(a) + "' at " + base::hex(a) +
           ": an invalid instruction (a lock prefix on an instruction that takes none), which stops a gauge on Windows";
}

namespace {

// The user code segment of the machine's descriptor table, whatever the requested level: a
// data segment register may hold it (it is readable), but no write may go through it.
bool code_selector(uint32_t selector) { return (selector & ~3u) == (kUserCode & ~3u); }

const char* segment_name(unsigned reg) {
    switch (reg) {
    case X86_REG_DS: return "DS";
    case X86_REG_ES: return "ES";
    case X86_REG_FS: return "FS";
    case X86_REG_GS: return "GS";
    case X86_REG_SS: return "SS";
    case X86_REG_CS: return "CS";
    default: return "?";
    }
}

// The segment register a memory operand goes through: its override, else SS for a base of
// ESP or EBP and DS for the rest.
unsigned operand_segment(const x86_op_mem& m) {
    if (m.segment != X86_REG_INVALID) return m.segment;
    return m.base == X86_REG_ESP || m.base == X86_REG_EBP ? X86_REG_SS : X86_REG_DS;
}

}  // namespace

// A write of the instruction being run (precise mode) while a data segment register holds a
// code segment: the segment the write goes through decides. The stack's writes go through
// SS, which holds writable data whatever module code did (the processor refuses anything
// else there); a string store through ES; any other write through its memory operand.
bool Emulator::write_segment_allowed() {
    uint32_t a = last_code_;
    uint8_t bytes[16] = {};
    size_t n = code_bytes(a, bytes);
    csh cs = 0;
    if (!a || cs_open(CS_ARCH_X86, CS_MODE_32, &cs) != CS_ERR_OK) return true;
    cs_option(cs, CS_OPT_DETAIL, CS_OPT_ON);
    cs_insn* insn = nullptr;
    unsigned seg = X86_REG_INVALID;
    if (cs_disasm(cs, bytes, n, a, 1, &insn) == 1) {
        switch (insn[0].id) {
        case X86_INS_PUSH: case X86_INS_PUSHAL: case X86_INS_PUSHAW: case X86_INS_PUSHF: case X86_INS_PUSHFD:
        case X86_INS_CALL: case X86_INS_LCALL: case X86_INS_ENTER:
            break;
        case X86_INS_STOSB: case X86_INS_STOSW: case X86_INS_STOSD:
        case X86_INS_MOVSB: case X86_INS_MOVSW: case X86_INS_MOVSD:
            seg = X86_REG_ES;
            break;
        default: {
            const cs_x86& x = insn[0].detail->x86;
            for (uint8_t i = 0; i < x.op_count && seg == X86_REG_INVALID; ++i)
                if (x.operands[i].type == X86_OP_MEM) seg = operand_segment(x.operands[i].mem);
        }
        }
        cs_free(insn, 1);
    }
    cs_close(&cs);
    int reg = seg == X86_REG_DS ? UC_X86_REG_DS : seg == X86_REG_ES ? UC_X86_REG_ES
            : seg == X86_REG_FS ? UC_X86_REG_FS : seg == X86_REG_GS ? UC_X86_REG_GS : -1;
    if (reg < 0) return true;
    uint32_t selector = 0;
    uc_reg_read(uc_, reg, &selector);
    if (!code_selector(selector)) return true;
    fail(who() + ": executed '" + instruction_at(a) + "' at " + base::hex(a) + ": a protection fault (a write through " +
         segment_name(seg) + ", which holds the code segment " + base::hex(selector & 0xFFFF, 4) +
         ", and no write goes through a code segment), which stops a gauge on Windows");
    return false;
}

// The memory operands of the instruction at `a` against the data segments as they are: one
// through a segment register holding the null selector faults. A register holding a code
// segment is noted for the writes of the instruction (write_segment_allowed).
void Emulator::check_segments(uint32_t a) {
    uint32_t ds = 0, es = 0, fs = 0, gs = 0;
    int ids[] = {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS};
    void* values[] = {&ds, &es, &fs, &gs};
    uc_reg_read_batch(uc_, ids, values, 4);
    unwritable_segment_ = code_selector(ds) || code_selector(es) || code_selector(fs) || code_selector(gs);
    if ((ds & ~3u) && (es & ~3u) && (fs & ~3u) && (gs & ~3u)) return;
    uint8_t bytes[16] = {};
    size_t n = code_bytes(a, bytes);
    csh cs = 0;
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &cs) != CS_ERR_OK) return;
    cs_option(cs, CS_OPT_DETAIL, CS_OPT_ON);
    cs_insn* insn = nullptr;
    const char* null_segment = nullptr;
    if (cs_disasm(cs, bytes, n, a, 1, &insn) == 1) {
        const cs_x86& x = insn[0].detail->x86;
        bool accesses = insn[0].id != X86_INS_LEA && insn[0].id != X86_INS_NOP;
        for (uint8_t i = 0; accesses && i < x.op_count && !null_segment; ++i) {
            if (x.operands[i].type != X86_OP_MEM) continue;
            unsigned seg = operand_segment(x.operands[i].mem);
            if (seg == X86_REG_DS && !(ds & ~3u)) null_segment = "DS";
            if (seg == X86_REG_ES && !(es & ~3u)) null_segment = "ES";
            if (seg == X86_REG_FS && !(fs & ~3u)) null_segment = "FS";
            if (seg == X86_REG_GS && !(gs & ~3u)) null_segment = "GS";
        }
        // String instructions reach ES:[EDI] whatever Capstone shows of their operands.
        bool string_op = insn[0].id == X86_INS_STOSB || insn[0].id == X86_INS_STOSW || insn[0].id == X86_INS_STOSD ||
                         insn[0].id == X86_INS_MOVSB || insn[0].id == X86_INS_MOVSW || insn[0].id == X86_INS_MOVSD ||
                         insn[0].id == X86_INS_CMPSB || insn[0].id == X86_INS_CMPSW || insn[0].id == X86_INS_CMPSD ||
                         insn[0].id == X86_INS_SCASB || insn[0].id == X86_INS_SCASW || insn[0].id == X86_INS_SCASD;
        if (!null_segment && string_op && !(es & ~3u)) null_segment = "ES";
        cs_free(insn, 1);
    }
    cs_close(&cs);
    if (null_segment)
        fail(who() + ": executed '" + instruction_at(a) + "' at " + base::hex(a) + ": a protection fault (a memory access through " +
             null_segment + ", which holds the null selector), which stops a gauge on Windows");
}

}  // namespace emu
