// The guards of the x86 machine: the hooks that count and check every instruction, catch
// writes outside the call's write policy, unmapped accesses, processor exceptions, port I/O
// and system calls, serve host stubs, and word the message that stops a run.
#include "emu/emu_machine.h"

#include <unicorn/unicorn.h>

#include <capstone/capstone.h>

#include <string.h>

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "emu/code_blocks.h"
#include "emu/machine_layout.h"

namespace emu {

using base::hex;

namespace {

void hook_block(uc_engine*, uint64_t address, uint32_t size, void* self) {
    static_cast<Emulator*>(self)->on_block(address, size);
}
void hook_precise(uc_engine*, uint64_t address, uint32_t, void* self) { static_cast<Emulator*>(self)->on_precise(address); }
void hook_rewritable(uc_engine*, uint64_t address, uint32_t, void* self) {
    static_cast<Emulator*>(self)->on_rewritable(address);
}
bool hook_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* self) {
    return static_cast<Emulator*>(self)->on_write(address, size, value);
}
bool hook_bad(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
    static_cast<Emulator*>(self)->on_unmapped(static_cast<int>(type), address, size);
    return false;
}
void hook_interrupt(uc_engine*, uint32_t number, void* self) { static_cast<Emulator*>(self)->on_interrupt(number); }
uint32_t hook_in(uc_engine*, uint32_t port, int, void* self) {
    static_cast<Emulator*>(self)->on_port(false, port);
    return 0;
}
void hook_out(uc_engine*, uint32_t port, int, uint32_t, void* self) { static_cast<Emulator*>(self)->on_port(true, port); }
void hook_syscall(uc_engine*, void* self) { static_cast<Emulator*>(self)->on_system_call("a system call"); }

// What a processor exception means, by vector.
const char* exception_name(uint32_t vector) {
    switch (vector) {
    case 0: return "a divide error (division by zero, or a quotient too large)";
    case 1: return "a debug trap";
    case 3: return "a breakpoint";
    case 4: return "an overflow trap";
    case 5: return "a bound range fault";
    case 6: return "an invalid instruction";
    case 7: return "a fault of the x87 unit";
    case 8: return "a double fault";
    case 10: case 11: case 12: return "a segment fault";
    case 13: return "a protection fault (a privileged instruction, or a segment or descriptor that user mode may not use)";
    case 14: return "a page fault";
    case 16: return "an x87 floating-point error";
    case 17: return "an alignment check fault";
    case 19: return "a SIMD floating-point error";
    default: return nullptr;
    }
}

}  // namespace

void Emulator::install_hooks() {
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(hook_block), this, 1, 0);
    // Module code sees every page read-only (see on_write): each of its writes comes here.
    uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(hook_write), this, 1, 0);
    uc_hook_add(uc_, &h,
                UC_HOOK_MEM_READ_UNMAPPED | UC_HOOK_MEM_WRITE_UNMAPPED | UC_HOOK_MEM_FETCH_UNMAPPED |
                    UC_HOOK_MEM_READ_PROT | UC_HOOK_MEM_FETCH_PROT,
                reinterpret_cast<void*>(hook_bad), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(hook_interrupt), this, 1, 0);
    // Port I/O and system calls reach these hooks instead of faulting in the emulator.
    uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(hook_in), this, 1, 0, UC_X86_INS_IN);
    uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(hook_out), this, 1, 0, UC_X86_INS_OUT);
    uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(hook_syscall), this, 1, 0, UC_X86_INS_SYSCALL);
    uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(hook_syscall), this, 1, 0, UC_X86_INS_SYSENTER);
    for (size_t i = 0; i < rewritable_.size(); ++i) hook_rewritable(i);
    if (exact) make_precise(0);
}

// Code of the image i can change: each of its instructions comes to on_rewritable, and
// what the emulator translated of it before goes.
void Emulator::hook_rewritable(size_t i) {
    Rewritable& r = rewritable_[i];
    if (!uc_ || r.hook) return;
    uc_hook h = 0;
    if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(emu::hook_rewritable), this, r.begin, r.end - 1) !=
        UC_ERR_OK)
        throw EmuError("cannot watch the code of the module at " + hex(r.begin));
    r.hook = h;
    drop_translations(r.begin, r.end);
}

// What the emulator translated from the code in [begin, end) goes, page by page: it finds a
// page's translations from an executable address of it.
void Emulator::drop_translations(uint64_t begin, uint64_t end) {
    for (uint64_t page = begin & ~uint64_t(kPage - 1); page < end; page += kPage)
        if (code_at(static_cast<uint32_t>(page), kPage))
            uc_ctl_remove_cache(uc_, std::max(begin, page), std::min(end, page + kPage));
}

void Emulator::drop_all_translations() {
    for (const EmuRange& r : code_ranges_) drop_translations(r.begin, r.end);
}

bool Emulator::rewritable(uint32_t a) const {
    for (const Rewritable& r : rewritable_)
        if (a >= r.begin && a < r.end) return true;
    return false;
}

void Emulator::fail(const std::string& message) {
    if (!pending_) pending_ = std::make_exception_ptr(EmuError(message));
    uc_emu_stop(uc_);
}

// A fault at the instruction `at` stops the run.
void Emulator::fail_at(uint32_t at, const std::string& message) {
    if (!pending_) ran_until(at);
    fail(message);
}

// The run stopped at the instruction `at`: the instructions of the block being run after it,
// which the block's count took as run, did not run.
void Emulator::ran_until(uint32_t at) {
    if (const CodeBlock* b = counted_block_; b && !instruction_known()) {
        for (size_t i = 0; i < b->starts.size(); ++i) {
            if (b->starts[i] != at) continue;
            for (size_t j = i + 1; j < b->starts.size(); ++j) {
                --all_instructions_;
                if (b->in_module[j]) {
                    --module_instructions_;
                    if (profile && !--profile_counts[b->starts[j]]) profile_counts.erase(b->starts[j]);
                }
            }
            break;
        }
        counted_block_ = nullptr;
    }
}

void Emulator::fail(std::exception_ptr e) {
    if (!pending_) pending_ = e;
    uc_emu_stop(uc_);
}

std::string Emulator::where() const {
    uint32_t eip = 0;
    uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    return "eip " + hex(eip);
}

std::string Emulator::describe(uint32_t a) const {
    for (const Block& b : blocks_) {
        if (a >= b.address && a < b.address + b.size) return "host memory block " + hex(b.address);
        if (a >= b.address + b.size && a < b.address + b.size + kGuardBytes)
            return "the guard bytes after host memory block " + hex(b.address);
    }
    for (const Region& r : regions_)
        if (a >= r.base && a - r.base < r.size) return r.name;
    return "unmapped memory";
}

// A block of code about to run. Blocks at the host's return addresses and stubs are the
// host's; a block of module code is counted, and its x87 instructions judged, at once.
void Emulator::on_block(uint64_t address, uint32_t size) {
    if (pending_) {
        uc_emu_stop(uc_);
        return;
    }
    uint32_t a = static_cast<uint32_t>(address);
    counted_block_ = nullptr;
    hooked_block_ = false;
    block_writes_ = split_left_ = 0;
    if (precise_ || !rewritable_.empty()) {  // where code is run instruction by instruction
        // Translated from memory as it is now: no write into code since has reached it.
        block_begin_ = a;
        block_end_ = a + size;
        retranslate_ = false;
        precise_block_ = precise_;
        hooked_block_ = precise_ || rewritable(a);
    }
    if (a >= kExitBase && a < kExitBase + kExitSize) {
        on_return(a);
        return;
    }
    if (a >= kStubBase && a < kStubBase + kStubSize) {
        on_stub(a);
        return;
    }
    if (hooked_block_) return;  // on_precise counts and checks each instruction
    if (count_known(a, size)) return;
    const CodeBlock& b = block_at(a, size);
    current_block_ = &b;
    if (!b.whole) {  // bytes the decoder cannot follow, or an instruction to watch alone
        make_precise(a);
        return;
    }
    X87Verdict x87;
    // Under a control word known to mask every exception, a block that loads no x87 words
    // cannot break a rule and leaves the word as it is.
    bool masked = x87_cw_known_ && (x87_cw_ & 0x3F) == 0x3F && b.keeps_words;
    if (!b.x87.empty() && frame_count_ && !masked && x87_cw_known_ && b.judged && b.judged_cw == x87_cw_) {
        x87_cw_ = b.left_cw;
        x87_cw_known_ = b.left_cw_known;
    } else if (!b.x87.empty() && frame_count_ && !masked) {
        x87 = judge_x87(b);
        if (x87.risky) {
            make_precise(a);
            return;
        }
    }
    count_block(b, x87);
}

// Counts a block's instructions into the run and the call. When the run's budget or the
// call's limit ends inside it, or one of its x87 instructions breaks a rule, the
// instructions before that one are to run (they write and compute): the block runs
// instruction by instruction from its start, and the one that stops the run is told there.
bool Emulator::count_block(const CodeBlock& b, const X87Verdict& x87) {
    uint64_t k = b.starts.size();
    const Frame* f = frame_count_ ? &top_frame() : nullptr;
    if (all_instructions_ + k > instruction_budget || (f && all_instructions_ + k - f->start_all > instruction_limit) ||
        x87.fires_at < k) {
        make_precise(b.address);
        return false;
    }
    all_instructions_ += k;
    module_instructions_ += b.module_count;
    counted_block_ = &b;
    if (profile)
        for (size_t i = 0; i < k; ++i)
            if (b.in_module[i]) ++profile_counts[b.starts[i]];
    return true;
}

// From here on the machine counts and checks module code instruction by instruction, as
// the x87 rules need for a block that cannot be judged as a whole. What was translated
// without the per-instruction check is dropped, and the block starting at `restart` runs
// again (none of it has run).
// (`restart` 0: the block being run goes on, each of its instructions watched already; so
// is the exact machine made, before anything runs.)
void Emulator::make_precise(uint32_t restart) {
    precise_ = hooked_block_ = true;
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(hook_precise), this, 1, 0);
    drop_all_translations();
    if (restart) uc_reg_write(uc_, UC_X86_REG_EIP, &restart);
}

void Emulator::code_written(uint32_t a, uint32_t n) {
    // What was decoded or judged from these bytes: the rules of each instruction that can
    // reach into them (16 bytes at most), the blocks of code that never changes.
    uint32_t from = a >= 15 ? a - 15 : 0;
    for (uint64_t at = from; at < uint64_t(a) + n; ++at) {
        if (!x87_kinds_.empty()) x87_kinds_.erase(static_cast<uint32_t>(at));
        if (!processor_rules_.empty()) processor_rules_.erase(static_cast<uint32_t>(at));
        if (!lengths_.empty()) lengths_.erase(static_cast<uint32_t>(at));
    }
    if (!rewritable(a) || !rewritable(a + n - 1)) forget_code();
    if (!uc_) return;  // nothing translated yet
    if (exact) {  // every translation of code goes, and the next instruction is translated afresh
        drop_all_translations();
        retranslate_ = true;
        return;
    }
    drop_translations(a, uint64_t(a) + n);
    // The block being run was translated from these bytes: its next instruction, fetched
    // already on the emulator's part, runs from memory instead (a Pentium notices the write
    // too).
    if (a < block_end_ && uint64_t(a) + n > block_begin_) retranslate_ = true;
}

// The instruction at `a` has run: if it lies in an image whose code can change, its bytes
// are marked so.
void Emulator::note_ran(uint32_t a) {
    for (Rewritable& r : rewritable_) {
        if (a < r.begin || a >= r.end) continue;
        uint8_t fresh = 0;
        uint8_t& length = exact ? fresh : lengths_[a];
        if (!length) {
            uint8_t code[16];
            size_t n = code_bytes(a, code);
            length = 1;  // not an instruction: it faults, and its first byte is what ran
            cs_insn* insn = nullptr;
            if (size_t cs = decoder(); cs && cs_disasm(cs, code, n, a, 1, &insn) == 1) {
                length = static_cast<uint8_t>(insn[0].size);
                cs_free(insn, 1);
            }
        }
        if (r.ran.empty()) r.ran.assign((r.end - r.begin + 7) / 8, 0);
        for (uint32_t i = a - r.begin, end = std::min(i + length, r.end - r.begin); i < end; ++i)
            r.ran[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        return;
    }
}

// `data` over [a, a + n) changes a byte of an instruction that has run; the bytes it
// changes count as not run from now on.
bool Emulator::rewrites_ran(uint32_t a, const void* data, uint32_t n) {
    const uint8_t* now = host_at(a, n);
    const uint8_t* next = static_cast<const uint8_t*>(data);
    bool ran = false;
    for (Rewritable& r : rewritable_)
        for (uint32_t k = 0; k < n && !r.ran.empty(); ++k) {
            uint32_t at = a + k;
            if (at < r.begin || at >= r.end || (now && now[k] == next[k])) continue;
            uint8_t& bits = r.ran[(at - r.begin) / 8];
            uint8_t bit = static_cast<uint8_t>(1u << ((at - r.begin) % 8));
            ran = ran || (bits & bit);
            bits = static_cast<uint8_t>(bits & ~bit);
        }
    return ran;
}

// The emulator's work for a write over code that has run (kRewriteCost), charged as the
// host's work is.
void Emulator::charge_rewrite() {
    try {
        charge(kRewriteCost, "rewrote code that had run");
    } catch (...) {
        fail(std::current_exception());
    }
}

// An instruction of an image whose code can change: on_precise's, unless the precise hook
// has it too.
void Emulator::on_rewritable(uint64_t address) {
    if (!precise_block_) on_precise(address);
}

// An instruction of module code in precise mode.
void Emulator::on_precise(uint64_t address) {
    if (pending_) {
        uc_emu_stop(uc_);
        return;
    }
    uint32_t a = static_cast<uint32_t>(address);
    bool in_module = false;
    for (const EmuRange& m : modules_) in_module = in_module || (a >= m.begin && a < m.end);
    if (!in_module) return;  // the host's stubs and return addresses: on_block
    if (retranslate_) {
        // Code of the block being run was written: the emulator leaves the block and
        // translates afresh from this instruction, which has not run yet.
        retranslate_ = false;
        uc_reg_write(uc_, UC_X86_REG_EIP, &a);
        return;
    }
    last_code_ = a;
    if (!rewritable_.empty()) note_ran(a);
    if (++all_instructions_ > instruction_budget) {
        fail(who() + ": the run has executed its whole budget of " + std::to_string(instruction_budget) +
             " instructions (--budget raises it), " + where());
        return;
    }
    ++module_instructions_;
    if (profile) ++profile_counts[a];
    check_x87(address);
    check_processor(a);
    if (!frame_count_) return;
    const Frame& f = top_frame();
    if (all_instructions_ - f.start_all > instruction_limit)
        fail(f.what + ": ran more than " + std::to_string(instruction_limit) +
             " instructions without returning (runaway code), " + where());
}

bool Emulator::write_allowed(const Frame& f, uint32_t a, uint32_t n, std::string* why) const {
    if (!f.policy) return true;
    for (const EmuRange& r : f.policy->own)
        if (r.contains(a, n)) return true;
    for (const EmuRange& r : f.policy->own)
        if (r.overlaps(a, n)) {
            *why = r.name + " and past its end";
            return false;
        }
    for (const EmuRange& r : f.policy->forbidden_ranges())
        if (r.overlaps(a, n)) {
            *why = r.name + (a >= r.begin ? " at offset " + hex(a - r.begin) : std::string());
            return false;
        }
    if (a >= kStackBase && n <= f.esp0 - a && a < f.esp0) return true;  // its own stack
    for (const EmuRange& r : f.policy->allowed_ranges())
        if (r.contains(a, n)) return true;
    if (a >= f.esp0 && a < kStackBase + kStackSize) *why = "the stack of its caller";
    else *why = describe(a);
    return false;
}

// The parts of the policy's allowed ranges that a write may land in without a closer look:
// they touch no own or forbidden range and no page that held code.
bool Emulator::write_open(const WritePolicy& p, uint32_t a, uint32_t n) const {
    if (!p.opened) {
        // What no write may land in without a closer look, sorted by where it starts.
        std::vector<WritePolicy::Bytes> closed;
        closed.reserve(p.own.size() + p.forbidden_ranges().size() + protections_.size());
        for (const EmuRange& r : p.own) closed.push_back({r.begin, r.end});
        for (const EmuRange& r : p.forbidden_ranges()) closed.push_back({r.begin, r.end});
        for (const auto& [r, prot] : protections_)
            if (prot & UC_PROT_EXEC) closed.push_back({r.begin, r.end});
        for (const EmuRange& allowed : p.allowed_ranges())  // pages the machine does not let be written
            for (uint64_t page = allowed.begin & ~(kPage - 1); page < allowed.end; page += kPage)
                if (!writable(static_cast<uint32_t>(page), 1))
                    closed.push_back({static_cast<uint32_t>(page), static_cast<uint32_t>(page + kPage)});
        std::sort(closed.begin(), closed.end(), [](const auto& x, const auto& y) { return x.begin < y.begin; });
        // Each allowed range less the closed ranges, in pieces; a closed range of no bytes
        // still splits the range where it stands.
        p.open.clear();
        for (const EmuRange& allowed : p.allowed_ranges()) {
            uint32_t from = allowed.begin;
            for (const auto& c : closed) {
                if (c.begin >= allowed.end) break;
                if (c.begin > from) p.open.push_back({from, c.begin});
                from = std::max(from, c.end);
                if (from >= allowed.end) break;
            }
            if (from < allowed.end) p.open.push_back({from, allowed.end});
        }
        std::sort(p.open.begin(), p.open.end(), [](const auto& x, const auto& y) { return x.begin < y.begin; });
        p.opened = true;
    }
    // The last open part starting at or before a.
    auto it = std::upper_bound(p.open.begin(), p.open.end(), a, [](uint32_t v, const auto& r) { return v < r.begin; });
    if (it == p.open.begin()) return false;
    --it;
    return a <= it->end && n <= it->end - a;
}

// Own range i of the policy is memory the machine lets be written, in one mapping, none
// of it code: a write inside it is made at once, as one into an open part.
bool Emulator::own_plain(const WritePolicy& p, size_t i) const {
    if (!p.own_judged) {
        p.own_plain.clear();
        for (const EmuRange& r : p.own) {
            uint32_t n = r.end > r.begin ? r.end - r.begin : 0;
            p.own_plain.push_back(n && writable(r.begin, n) && !code_at(r.begin, n) && host_at(r.begin, n));
        }
        p.own_judged = true;
    }
    return p.own_plain[i];
}

// One write of module code, as on_write takes it (inlined there: this is every write's way).
[[gnu::always_inline]] inline bool Emulator::make_write(uint32_t a, uint32_t n, int64_t value) {
    uint64_t address = a;
    int size = static_cast<int>(n);
    if (pending_ || n > sizeof value) return false;
    if (unwritable_segment_ && !write_segment_allowed()) return false;
    bool checked = false;
    if (frame_count_) {
        const Frame& f = top_frame();
        if (!exact && a >= kStackBase && a < f.esp0 && n <= f.esp0 - a) {  // its own stack
            memcpy(stack_host_ + (a - kStackBase), &value, n);
            return true;
        }
        if (f.policy) {
            bool own = false;
            for (size_t i = 0; i < f.policy->own.size() && !exact; ++i)
                if (f.policy->own[i].contains(a, n)) {
                    own = true;
                    checked = own_plain(*f.policy, i);
                    break;
                }
            checked = checked || (!own && !exact && write_open(*f.policy, a, n));  // open parts are writable
            std::string why;
            if (!own && !checked && !write_allowed(f, a, n, &why)) {
                uint32_t at = faulting_instruction(UC_MEM_WRITE, a, n);
                fail_at(at, f.what + ": wrote " + std::to_string(size) + " bytes at " + hex(address) + ", in " + why +
                                ", eip " + hex(at));
                return false;
            }
        }
    }
    if (!checked && !writable(a, n)) {
        on_bad_access(UC_MEM_WRITE_PROT, address, size);
        return false;
    }
    note_write(a, n);
    // The open parts of the policy hold no code. Into code, the bytes are compared first: a
    // write that leaves them as they were changes nothing that was translated.
    bool code = !checked && code_at(a, n), ran = false;
    if (code && !exact)
        if (const uint8_t* p = host_at(a, n); p && memcmp(p, &value, n) == 0) return true;
    if (code && !rewritable_.empty()) ran = rewrites_ran(a, &value, n);
    if (uint8_t* host = host_at(a, n)) {
        memcpy(host, &value, n);  // little-endian, as the guest's
    } else if (uc_mem_write(uc_, a, &value, n) != UC_ERR_OK) {  // across mappings
        on_bad_access(UC_MEM_WRITE_UNMAPPED, address, size);
        return false;
    }
    if (code) code_written(a, n);
    if (ran) charge_rewrite();
    return true;
}

// Every write of module code. The emulator sees every page read-only, calls this for each
// write and then drops it; the writes the call's policy accepts are made here. (A hook on
// every write would slow every read of module code as well, and a write the emulator makes
// itself costs several times the making of it here.) Its own stack and the open parts of
// its policy are accepted at once, the rest is checked against the whole policy. Where
// the machine maps no writable memory (read-only sections, the host's pages) the write is
// refused as a protection fault, after the policy has had its say; outside a call every
// write to writable memory is made.
bool Emulator::on_write(uint64_t address, int size, int64_t value) {
    uint32_t a = static_cast<uint32_t>(address), n = static_cast<uint32_t>(size);
    if (split_left_) {
        // The emulator writes an unaligned write again byte by byte after the hook took it
        // whole: those bytes are written already.
        if (n == 1 && a == split_at_) {
            ++split_at_;
            --split_left_;
            return true;
        }
        split_left_ = 0;
    }
    write_index_ = block_writes_++;
    bool made = make_write(a, n, value);
    if (made && n > 1 && (a & (n - 1))) {
        split_left_ = n;
        split_at_ = a;
    }
    return made;
}

void Emulator::check_write(uint32_t address, uint32_t n, const std::string& by) const {
    if (!frame_count_) return;
    const Frame& f = top_frame();
    if (f.policy && write_open(*f.policy, address, n)) return;  // as on_write takes them
    std::string why;
    if (!write_allowed(f, address, n, &why))
        throw EmuError(f.what + ": " + by + " wrote " + std::to_string(n) + " bytes at " + hex(address) +
                       ", reaching into " + why);
}

std::string Emulator::who() const { return frame_count_ ? top_frame().what : std::string("module code"); }

// As many of the 16 bytes from address as can be read: an instruction and what follows it.
size_t Emulator::code_bytes(uint32_t address, uint8_t (&out)[16]) const {
    size_t n = sizeof out;
    while (n > 0 && uc_mem_read(uc_, address, out, n) != UC_ERR_OK) --n;
    return n;
}

std::string Emulator::instruction_at(uint32_t address) const {
    uint8_t code[16];
    size_t n = code_bytes(address, code);
    std::string text;
    csh cs;
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &cs) == CS_ERR_OK) {
        cs_insn* insn = nullptr;
        size_t count = cs_disasm(cs, code, n, address, 1, &insn);
        if (count > 0) {
            text = insn[0].mnemonic;
            if (insn[0].op_str[0]) text += std::string(" ") + insn[0].op_str;
            cs_free(insn, count);
        }
        cs_close(&cs);
    }
    if (text.empty()) {  // not an instruction the disassembler knows: its bytes
        char b[4];
        for (size_t i = 0; i < n && i < 4; ++i) {
            snprintf(b, sizeof b, "%02x", code[i]);
            if (i) text += ' ';
            text += b;
        }
        text = "bytes " + text;
    }
    return text;
}

// Where the block being run stands as far as the emulator's EIP tells: the emulator brings
// EIP up to date before most memory accesses and at the end of a block, but not when it goes
// straight on into the next block, so an EIP outside the block tells only its start.
uint32_t Emulator::eip_in_block() const {
    uint32_t eip = 0;
    uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    if (const CodeBlock* b = current_block_; b && (eip < b->address || eip - b->address >= b->bytes)) eip = b->address;
    return eip;
}

// The instruction that a hook was called for. Instruction by instruction (precise mode) it
// is the one being run; otherwise the first from where the block stands (eip_in_block) that
// can have called the hook. `fits` tells from an instruction's bytes.
template <class Fits>
uint32_t Emulator::instruction_from_eip(Fits fits) const {
    if (instruction_known()) return last_code_;
    uint32_t eip = eip_in_block();
    const CodeBlock* b = current_block_;
    if (!b) return eip;
    for (size_t i = 0; i < b->starts.size(); ++i) {
        if (b->starts[i] < eip) continue;
        uint32_t end = b->end_of(i);
        const uint8_t* code = host_at(b->starts[i], end - b->starts[i]);
        if (code && fits(b->starts[i], code, end - b->starts[i])) return b->starts[i];
    }
    return eip;
}

namespace {

// The opcode of an instruction after its prefixes.
const uint8_t* opcode(const uint8_t* b, size_t n) {
    size_t i = 0;
    while (i < n && (b[i] == 0x26 || b[i] == 0x2E || b[i] == 0x36 || b[i] == 0x3E || b[i] == 0x64 || b[i] == 0x65 ||
                     b[i] == 0x66 || b[i] == 0x67 || b[i] == 0xF0 || b[i] == 0xF2 || b[i] == 0xF3))
        ++i;
    return i < n ? b + i : nullptr;
}

}  // namespace

void Emulator::on_interrupt(uint32_t number) {
    const char* name = exception_name(number);
    std::string why = name ? name : "software interrupt " + hex(number) + ", a call into the system that no gauge makes";
    // A fault leaves EIP at the instruction; a software interrupt (int n, int3, into) has
    // EIP after it.
    uint32_t eip = 0;
    uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    uint32_t at = eip;
    if (instruction_known()) at = last_code_;
    else if (const CodeBlock* b = current_block_)
        for (size_t i = 0; i < b->starts.size(); ++i) {
            uint32_t end = b->end_of(i);
            if (end != eip) continue;
            const uint8_t* code = host_at(b->starts[i], end - b->starts[i]);
            const uint8_t* op = code ? opcode(code, end - b->starts[i]) : nullptr;
            if (op && (*op == 0xCD || *op == 0xCC || *op == 0xCE || *op == 0xF1)) at = b->starts[i];
        }
    fail_at(at, who() + ": executed '" + instruction_at(at) + "' at " + hex(at) + ": " + why +
         ", which stops a gauge on Windows (it runs in user mode)");
}

void Emulator::on_port(bool out, uint32_t port) {
    uint32_t at = instruction_from_eip([](uint32_t, const uint8_t* code, size_t n) {
        const uint8_t* op = opcode(code, n);
        return op && ((*op >= 0xE4 && *op <= 0xE7) || (*op >= 0xEC && *op <= 0xEF) || (*op >= 0x6C && *op <= 0x6F));
    });
    fail_at(at, who() + ": executed '" + instruction_at(at) + "' at " + hex(at) + ": an I/O instruction (" +
         (out ? "output to" : "input from") + " port " + hex(port) +
         "), a protection fault in user mode, which stops a gauge on Windows");
}

void Emulator::on_system_call(const char* kind) {
    uint32_t at = instruction_from_eip([](uint32_t, const uint8_t* code, size_t n) {
        const uint8_t* op = opcode(code, n);
        return op && op + 1 < code + n && op[0] == 0x0F && (op[1] == 0x05 || op[1] == 0x34);
    });
    fail_at(at, who() + ": executed '" + instruction_at(at) + "' at " + hex(at) + ": " + kind +
         ", which no gauge makes and which stops a gauge on Windows");
}

namespace {

bool x87_store(unsigned id) {
    switch (id) {
    case X86_INS_FST: case X86_INS_FSTP: case X86_INS_FIST: case X86_INS_FISTP: case X86_INS_FISTTP:
    case X86_INS_FBSTP: case X86_INS_FNSTCW: case X86_INS_FNSTSW: case X86_INS_FNSTENV: case X86_INS_FNSAVE:
        return true;
    default: return false;
    }
}

// Whether operand i (a memory operand) of the instruction is written, or read. Capstone's
// own marks are not to be trusted for x87 stores and the exchanges, so by the instruction.
bool x87(const cs_insn& insn) { return insn.detail->x86.opcode[0] >= 0xD8 && insn.detail->x86.opcode[0] <= 0xDF; }
bool set_byte(unsigned id) { return id >= X86_INS_SETAE && id <= X86_INS_SETS; }
bool writes_operand(const cs_insn& insn, int i) {
    unsigned id = insn.id;
    if (x87(insn)) return x87_store(id);
    if (id == X86_INS_XCHG || id == X86_INS_XADD || id == X86_INS_CMPXCHG || id == X86_INS_CMPXCHG8B) return true;
    if (i != 0) return false;  // the destination comes first
    switch (id) {
    case X86_INS_CMP: case X86_INS_TEST: case X86_INS_BT: case X86_INS_PUSH: case X86_INS_CALL: case X86_INS_JMP:
    case X86_INS_LCALL: case X86_INS_LJMP: case X86_INS_LEA: case X86_INS_NOP: case X86_INS_FXRSTOR:
        return false;
    default: return true;
    }
}
// The writes an instruction makes, each one a call of the write hook: -1 where their number
// varies (a repeated string instruction, ENTER, the x87 state and BCD stores).
int store_ops(const cs_insn& insn) {
    const cs_x86& x = insn.detail->x86;
    bool repeated = x.prefix[0] == X86_PREFIX_REP || x.prefix[0] == X86_PREFIX_REPNE;
    switch (insn.id) {
    case X86_INS_PUSHAL: case X86_INS_PUSHAW: return 8;
    case X86_INS_ENTER: case X86_INS_FNSTENV: case X86_INS_FNSAVE: case X86_INS_FBSTP: case X86_INS_FXSAVE: return -1;
    case X86_INS_STOSB: case X86_INS_STOSW: case X86_INS_STOSD: case X86_INS_MOVSB: case X86_INS_MOVSW: case X86_INS_MOVSD:
        return repeated ? -1 : 1;
    case X86_INS_PUSH: case X86_INS_PUSHF: case X86_INS_PUSHFD: case X86_INS_CALL: case X86_INS_LCALL: return 1;
    default: break;
    }
    for (uint8_t i = 0; i < x.op_count; ++i)
        if (x.operands[i].type == X86_OP_MEM && writes_operand(insn, i))
            return x87(insn) && x.operands[i].size == 10 ? 2 : 1;  // an 80-bit store: 8 bytes, then 2
    return 0;
}

// The instruction writes the stack below ESP (what it pushes, a return address).
bool stack_write(unsigned id) {
    switch (id) {
    case X86_INS_PUSH: case X86_INS_PUSHAL: case X86_INS_PUSHAW: case X86_INS_PUSHF: case X86_INS_PUSHFD:
    case X86_INS_CALL: case X86_INS_LCALL: case X86_INS_ENTER:
        return true;
    default: return false;
    }
}
bool reads_operand(const cs_insn& insn, int i) {
    unsigned id = insn.id;
    if (x87(insn)) return !x87_store(id);
    if (i != 0) return true;
    switch (id) {
    case X86_INS_MOV: case X86_INS_POP: case X86_INS_STOSB: case X86_INS_STOSW: case X86_INS_STOSD:
    case X86_INS_MOVSB: case X86_INS_MOVSW: case X86_INS_MOVSD: case X86_INS_LEA: case X86_INS_NOP:
    case X86_INS_FXSAVE:
        return false;
    default: return !set_byte(id);
    }
}

}  // namespace

// The instruction that read or wrote `n` bytes at `address`: of those from where the block
// stands (eip_in_block), the first whose memory operand of that kind (or, for a write, the
// stack below ESP that it pushes to), worked out from the registers as they are, is those
// bytes; else the first whose operand covers them.
uint32_t Emulator::faulting_instruction(int type, uint32_t address, uint32_t n) const {
    uint32_t eip = 0;
    uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    if (type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT) return eip;  // the jump's target
    if (instruction_known()) return last_code_;
    eip = eip_in_block();
    csh cs = 0;
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &cs) != CS_ERR_OK) return eip;
    cs_option(cs, CS_OPT_DETAIL, CS_OPT_ON);
    uint32_t found = 0;
    auto reg = [&](unsigned r) -> uint64_t {
        static const struct {
            unsigned capstone;
            int unicorn;
        } regs[] = {{X86_REG_EAX, UC_X86_REG_EAX}, {X86_REG_EBX, UC_X86_REG_EBX}, {X86_REG_ECX, UC_X86_REG_ECX},
                    {X86_REG_EDX, UC_X86_REG_EDX}, {X86_REG_ESI, UC_X86_REG_ESI}, {X86_REG_EDI, UC_X86_REG_EDI},
                    {X86_REG_EBP, UC_X86_REG_EBP}, {X86_REG_ESP, UC_X86_REG_ESP}};
        for (const auto& m : regs)
            if (m.capstone == r) {
                uint32_t v = 0;
                uc_reg_read(uc_, m.unicorn, &v);
                return v;
            }
        return 0;
    };
    bool write = type == UC_MEM_WRITE || type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    auto covers = [&](uint32_t start, const uint8_t* code, size_t bytes, bool exactly) {
        cs_insn* insn = nullptr;
        bool hit = false;
        if (cs_disasm(cs, code, bytes, start, 1, &insn) == 1) {
            const cs_x86& x = insn[0].detail->x86;
            for (uint8_t i = 0; i < x.op_count && !hit; ++i) {
                if (x.operands[i].type != X86_OP_MEM) continue;
                if (write ? !writes_operand(insn[0], i) : !reads_operand(insn[0], i)) continue;
                const x86_op_mem& m = x.operands[i].mem;
                uint32_t ea = static_cast<uint32_t>(reg(m.base) + reg(m.index) * static_cast<uint32_t>(m.scale) +
                                                    static_cast<uint64_t>(m.disp));
                uint32_t size = std::max<uint32_t>(x.operands[i].size, 1);
                hit = exactly ? ea == address && size == n : address >= ea && address - ea < size;
            }
            if (!hit && write && stack_write(insn[0].id)) {  // below ESP as it stands before the write
                uint32_t esp = static_cast<uint32_t>(reg(X86_REG_ESP));
                hit = exactly ? (address == esp - 4 && n == 4) || (address == esp - 2 && n == 2)
                              : address < esp && esp - address <= 32;
            }
            cs_free(insn, 1);
        }
        return hit;
    };
    // For a write: the writes the block made before each instruction, from its first (-1
    // from one whose number varies on), against the writes the block had made before this one:
    // of the instructions whose operand is the bytes written, the one at which the writes
    // made so far stand is it, whatever earlier instructions of the block the registers as
    // they are now would also point at the bytes.
    const CodeBlock* b = current_block_;
    std::vector<int> before;
    if (b && write) {
        int sum = 0;
        for (size_t i = 0; i < b->starts.size(); ++i) {
            before.push_back(sum);
            uint32_t end = b->end_of(i);
            const uint8_t* code = host_at(b->starts[i], end - b->starts[i]);
            cs_insn* insn = nullptr;
            int ops = -1;
            if (sum >= 0 && code && cs_disasm(cs, code, end - b->starts[i], b->starts[i], 1, &insn) == 1) {
                ops = store_ops(insn[0]);
                cs_free(insn, 1);
            }
            sum = sum < 0 || ops < 0 ? -1 : sum + ops;
        }
    }
    auto made_here = [&](size_t i) {  // this write can be one of instruction i's
        if (before.empty() || before[i] < 0) return true;
        int next = i + 1 < before.size() ? before[i + 1] : -1;
        return static_cast<int64_t>(write_index_) >= before[i] && (next < 0 || static_cast<int64_t>(write_index_) < next);
    };
    if (b)
        for (bool exactly : {true, false}) {
            uint32_t first = 0;
            for (size_t i = 0; i < b->starts.size() && !found; ++i) {
                if (b->starts[i] < eip) continue;
                uint32_t end = b->end_of(i);
                const uint8_t* code = host_at(b->starts[i], end - b->starts[i]);
                if (!code || !covers(b->starts[i], code, end - b->starts[i], exactly)) continue;
                if (!first) first = b->starts[i];
                if (made_here(i)) found = b->starts[i];
            }
            if (!found) found = first;
            if (found) break;
        }
    cs_close(&cs);
    return found ? found : eip;
}

// An access the emulator cannot make (unmapped, or a read or fetch of what it may not): a
// write to unmapped memory comes here, not to on_write, with the writes before it made.
void Emulator::on_unmapped(int type, uint64_t address, int size) {
    if (type == UC_MEM_WRITE_UNMAPPED && !pending_) write_index_ = block_writes_;
    on_bad_access(type, address, size);
}

void Emulator::on_bad_access(int type, uint64_t address, int size) {
    const char* what = "accessed";
    switch (type) {
    case UC_MEM_READ_UNMAPPED: what = "read unmapped memory"; break;
    case UC_MEM_WRITE_UNMAPPED: what = "wrote unmapped memory"; break;
    case UC_MEM_FETCH_UNMAPPED: what = "jumped to unmapped memory"; break;
    case UC_MEM_WRITE_PROT: what = "wrote read-only memory"; break;
    case UC_MEM_READ_PROT: what = "read protected memory"; break;
    case UC_MEM_FETCH_PROT: what = "jumped to memory that is not code"; break;
    default: break;
    }
    uint32_t at = faulting_instruction(type, static_cast<uint32_t>(address), static_cast<uint32_t>(size));
    // Below the stack with the stack pointer at its bottom: the stack is used up (Windows
    // raises a stack overflow there).
    uint32_t esp = 0;
    uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
    if (address < kStackBase && address + 0x10000 >= kStackBase && esp < kStackBase + kPage) {
        fail_at(at, who() + ": used up its stack of " + std::to_string(kStackSize >> 10) + " KiB (" + std::to_string(size) +
             " bytes at " + hex(address) + ", below the stack), eip " + hex(at) + ": a stack overflow, which stops a gauge on Windows");
        return;
    }
    // A write is first a write: outside the call's policy it is told as such.
    std::string why;
    if (type == UC_MEM_WRITE_UNMAPPED && frame_count_ &&
        !write_allowed(top_frame(), static_cast<uint32_t>(address), static_cast<uint32_t>(size), &why)) {
        fail_at(at, top_frame().what + ": wrote " + std::to_string(size) + " bytes at " + hex(address) + ", in " + why +
             ", eip " + hex(at));
        return;
    }
    fail_at(at, who() + ": " + what + " (" + std::to_string(size) + " bytes at " + hex(address) + ", " +
         describe(static_cast<uint32_t>(address)) + "), eip " + hex(at));
}

}  // namespace emu
