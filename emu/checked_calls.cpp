// Calls into module code, each checked against the 32-bit Windows callee-pops convention;
// see Emulator::call and Emulator::chain_calls.
#include "emu/emu_machine.h"

#include <string.h>

#include <unicorn/unicorn.h>

#include <iterator>

#include "base/text.h"
#include "emu/machine_layout.h"
#include "emu/x87_rules.h"

namespace emu {

using base::hex;

namespace {

// The caller's machine state that a call made on its behalf changes: put back after it.
const int kSavedRegs[kSavedRegCount] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                                        UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP,
                                        UC_X86_REG_EIP, UC_X86_REG_EFLAGS};
constexpr int kSavedEsp = 7;
const int kFpuWords[3] = {UC_X86_REG_FPSW, UC_X86_REG_FPCW, UC_X86_REG_FPTAG};
const int kCalleeSaved[4] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
int kSegments[kSegmentCount] = {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS, UC_X86_REG_SS};
const char* const kCalleeSavedNames[4] = {"EBX", "ESI", "EDI", "EBP"};

// Reads or writes the saved state in one batch each way.
struct SavedState {
    int ids[kSavedRegCount + 3 + 8];
    void* values[kSavedRegCount + 3 + 8];
    int count = 0;
    SavedState(uint32_t* regs, uint16_t* fpu, uint8_t (*fp)[10], bool with_eip) {
        for (int i = 0; i < kSavedRegCount; ++i) {
            if (!with_eip && kSavedRegs[i] == UC_X86_REG_EIP) continue;
            ids[count] = kSavedRegs[i];
            values[count++] = &regs[i];
        }
        // Control word, tags and status word, in that order, so that the top of the stack
        // the status word names is the one restored.
        const int order[3] = {1, 2, 0};
        for (int k : order) {
            ids[count] = kFpuWords[k];
            values[count++] = &fpu[k];
        }
        for (int i = 0; i < 8; ++i) {
            ids[count] = UC_X86_REG_FP0 + i;
            values[count++] = fp[i];
        }
    }
};

}  // namespace

Emulator::Frame& Emulator::push_frame(const Call& c, int kind, uint32_t esp0) {
    if (frame_count_ == frames_.size()) frames_.push_back(std::make_unique<Frame>());
    Frame& f = *frames_[frame_count_];
    f.what = c.what;
    f.kind = kind;
    f.depth = static_cast<int>(frame_count_);
    f.exit = kExitBase + static_cast<uint32_t>(frame_count_) * 16;
    f.esp0 = esp0;
    f.policy = c.policy;
    f.fpu_results = c.fpu_results;
    f.arg_bytes = static_cast<uint32_t>(c.args.size()) * 4;
    f.sp = esp0 - f.arg_bytes - 4;
    f.start_all = all_instructions_;
    f.start_module = module_instructions_;
    ++frame_count_;
    return f;
}

void Emulator::pop_frame() { --frame_count_; }

// The call's stack (arguments, then the return address of its depth) and registers:
// callee-saved ones hold values of their own, scratch ones 0xCCCCCCCC, a clear direction
// flag, the host's x87 control word and an empty x87 stack. From the host the emulator
// starts at the call's address; a chained call is entered from a hook, by the `ret
// pop_bytes` that ends the block being run (a host stub's, or a return address's): the
// call's address is put where that instruction takes it from, below the call's stack.
//
// `kept`: the call before it at the same depth has just returned and passed the checks, so
// the callee-saved registers and the control word hold what they are to hold already.
void Emulator::enter(const Call& c, Frame& f, int ret_pop_bytes, bool kept) {
    kept = kept && !exact;
    // The segments it gets: as set up, unless module code has loaded one since (only then
    // are they looked at again).
    if (segments_watched_ || exact) {
        uint32_t seg[kSegmentCount] = {};
        void* values[kSegmentCount];
        for (int i = 0; i < kSegmentCount; ++i) values[i] = &seg[i];
        uc_reg_read_batch(uc_, kSegments, values, kSegmentCount);
        for (int i = 0; i < kSegmentCount; ++i) f.segments[i] = static_cast<uint16_t>(seg[i]);
    }
    uint32_t esp = ret_pop_bytes >= 0 ? f.sp - 4 - static_cast<uint32_t>(ret_pop_bytes) : f.sp;
    // The stack never holds code: the words go straight into its host memory.
    uint64_t need = uint64_t(c.args.size()) * 4 + 4 + (ret_pop_bytes >= 0 ? 4 + uint64_t(ret_pop_bytes) : 0);
    if (f.esp0 < kStackBase || f.esp0 > kStackBase + kStackSize || f.esp0 - kStackBase < need)
        throw EmuError(c.what + ": emulated stack exhausted");
    uint8_t* top = stack_host_ + (f.sp - kStackBase);
    if (!c.args.empty()) memcpy(top + 4, c.args.data(), f.arg_bytes);
    memcpy(top, &f.exit, 4);
    if (ret_pop_bytes >= 0) memcpy(stack_host_ + (esp - kStackBase), &c.address, 4);
    uint32_t saved[4], scratch = 0xCCCCCCCCu, eflags = 0x202;
    for (int i = 0; i < 4; ++i) saved[i] = sentinel(i, f.depth);
    uint16_t fpcw = fpu_control, fpsw = 0, fptag = 0xFFFF;
    int ids[] = {UC_X86_REG_EAX,  UC_X86_REG_ECX,   UC_X86_REG_EDX,  UC_X86_REG_ESP,  UC_X86_REG_EFLAGS,
                 UC_X86_REG_FPSW, UC_X86_REG_FPTAG, kCalleeSaved[0], kCalleeSaved[1], kCalleeSaved[2],
                 kCalleeSaved[3], UC_X86_REG_FPCW};
    void* values[] = {&scratch, &scratch, &scratch,  &esp,      &eflags,   &fpsw,
                      &fptag,   &saved[0], &saved[1], &saved[2], &saved[3], &fpcw};
    uc_reg_write_batch(uc_, ids, values, static_cast<int>(std::size(ids)) - (kept ? 5 : 0));
    x87_cw_ = fpu_control;
    x87_cw_known_ = true;
}

// The checks at the call's return, and its result.
Emulator::Result Emulator::leave(const Call& c, const Frame& f) {
    uint32_t esp = 0, eax = 0, fl = 0, kept[4] = {};
    uint16_t fpsw = 0, fptag = 0, fpcw = 0;
    uint8_t st0[16] = {};  // the top of the x87 stack, 80 bits, when the call leaves a result
    int ids[] = {UC_X86_REG_ESP, kCalleeSaved[0], kCalleeSaved[1], kCalleeSaved[2], kCalleeSaved[3], UC_X86_REG_EFLAGS,
                 UC_X86_REG_EAX, UC_X86_REG_FPSW, UC_X86_REG_FPTAG, UC_X86_REG_FPCW, UC_X86_REG_ST0};
    void* values[] = {&esp, &kept[0], &kept[1], &kept[2], &kept[3], &fl, &eax, &fpsw, &fptag, &fpcw, st0};
    uc_reg_read_batch(uc_, ids, values, static_cast<int>(std::size(ids)) - (c.fpu_results == 1 ? 0 : 1));

    if (esp != f.esp0) {
        int64_t popped = int64_t(esp) - int64_t(f.sp) - 4;
        throw EmuError(c.what + ": removed " + std::to_string(popped) + " argument bytes from the stack, expected " +
                       std::to_string(f.arg_bytes) + " (the callee pops its arguments)");
    }
    for (int i = 0; i < 4; ++i)
        if (kept[i] != sentinel(i, f.depth))
            throw EmuError(c.what + ": did not keep " + kCalleeSavedNames[i] + " (" + hex(sentinel(i, f.depth)) +
                           " on entry, " + hex(kept[i]) + " on return)");
    if (fl & 0x400) throw EmuError(c.what + ": returned with the direction flag set");
    if (segments_watched_ || exact) check_segments_kept(f, c.what, nullptr);

    int top = (fpsw >> 11) & 7;
    int used = 0;
    for (int i = 0; i < 8; ++i) used += ((fptag >> (2 * i)) & 3) != 3;
    bool top_used = ((fptag >> (2 * top)) & 3) != 3;
    if (used != c.fpu_results || (used == 1 && !top_used))
        throw EmuError(c.what + ": left " + std::to_string(used) + " values on the x87 stack, expected " +
                       (c.fpu_results ? "exactly its result" : "none"));
    // Entered with an empty stack (top 0), a result pushed leaves the top at 7.
    int expected_top = c.fpu_results ? 8 - c.fpu_results : 0;
    if (top != expected_top)
        throw EmuError(c.what + ": left the x87 stack top at register " + std::to_string(top) + ", expected " +
                       std::to_string(expected_top) + (c.fpu_results ? " (its result pushed on the empty stack)"
                                                                      : " (the empty stack it was called with)"));
    if (fpcw != fpu_control)
        throw EmuError(c.what + ": returned with the x87 control word " + hex(fpcw, 4) + ", not the caller's " +
                       hex(fpu_control, 4));
    uint16_t pending = static_cast<uint16_t>(fpsw & ~fpu_control & 0x3F);
    if (pending)
        throw EmuError(c.what + ": returned with a pending " + x87_flag_names(pending) +
                       " exception that the caller's control word " + hex(fpu_control, 4) +
                       " unmasks: the caller's next x87 instruction faults");
    Result r;
    r.eax = eax;
    if (c.fpu_results == 1) {
        long double ld;
        static_assert(sizeof(long double) >= 10);
        memset(&ld, 0, sizeof ld);
        memcpy(&ld, st0, 10);
        r.st0 = static_cast<double>(ld);
    }
    r.instructions = module_instructions_ - f.start_module;
    if (record_calls) calls.push_back({c.what, f.depth, r.instructions});
    return r;
}

// The data and stack segments at the return, or when a host routine is called, against what
// the call got: a segment left otherwise faults at the caller's (or the host's) next access
// through it (a null selector) or write (a code segment), or points its accesses elsewhere.
// Only module code that loads a segment register can change them.
void Emulator::check_segments_kept(const Frame& f, const std::string& what, const std::string* service) {
    if (!segments_watched_ && !exact) return;
    uint32_t seg[kSegmentCount] = {};
    void* values[kSegmentCount];
    for (int i = 0; i < kSegmentCount; ++i) values[i] = &seg[i];
    uc_reg_read_batch(uc_, kSegments, values, kSegmentCount);
    for (int i = 0; i < kSegmentCount; ++i)
        if (static_cast<uint16_t>(seg[i]) != f.segments[i])
            throw EmuError(what + (service ? ": called " + *service + " with " : std::string(": returned with ")) +
                           kSegmentNames[i] + " " + hex(seg[i] & 0xFFFF, 4) + ", not the " + hex(f.segments[i], 4) +
                           " it was called with (" +
                           (service ? "the host's code goes wrong on it" : "the caller's next access through it goes wrong") +
                           ")");
}

Emulator::Result Emulator::call(const Call& c) {
    if (depth() == 0) {
        Result r;
        bool called = false;
        call_in_turn(
            [&](Call& next) {
                if (called) return false;
                next = c;
                return called = true;
            },
            [&](const Result& result) { r = result; });
        return r;
    }
    const int d = depth();
    if (d >= kMaxDepth) throw EmuError(c.what + ": calls nested too deeply");

    // The caller's machine state, put back after a call made from a host stub.
    uint32_t saved[kSavedRegCount] = {};
    uint16_t saved_fpu[3] = {};
    uint8_t saved_fp[8][10] = {};
    SavedState s(saved, saved_fpu, saved_fp, true);
    uc_reg_read_batch(uc_, s.ids, s.values, s.count);
    struct Restore {
        Emulator* e;
        uint32_t* regs;
        uint16_t* fpu;
        uint8_t (*fp)[10];
        ~Restore() {
            SavedState s(regs, fpu, fp, true);
            uc_reg_write_batch(e->uc_, s.ids, s.values, s.count);
            e->x87_cw_ = fpu[1];
            e->x87_cw_known_ = true;
        }
    } restore{this, saved, saved_fpu, saved_fp};

    uint32_t esp0 = (saved[kSavedEsp] - 256) & ~15u;
    if (esp0 < kStackBase + 0x10000 + 4 * c.args.size()) throw EmuError(c.what + ": emulated stack exhausted");
    size_t chains = chains_.size();
    Frame& f = push_frame(c, kInsideStub, esp0);
    struct Pop {
        Emulator* e;
        int d;
        size_t chains;
        ~Pop() {
            // Frames and chains of calls inside this one that a stop left behind go with it.
            e->frame_count_ = static_cast<size_t>(d);
            e->chains_.resize(chains);
        }
    } pop{this, d, chains};
    enter(c, f, -1, false);
    if (memory_pending()) commit_memory();

    // An emulation inside the running one: it ends at the return address itself, which the
    // emulator then treats as the address to run until.
    uc_err err = uc_emu_start(uc_, c.address, f.exit, 0, 0);
    stopped(err, c.what);
    uint32_t eip = 0;
    uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    if (eip != f.exit) throw EmuError(c.what + ": stopped at " + hex(eip) + " before returning");
    return leave(c, f);
}

// After an emulation: the fault that stopped it, if any, as an EmuError.
void Emulator::stopped(int err, const std::string& what) {
    if (pending_) {
        std::exception_ptr p = pending_;
        pending_ = nullptr;
        std::rethrow_exception(p);
    }
    if (err == UC_ERR_INSN_INVALID) {
        uint32_t at = 0;
        uc_reg_read(uc_, UC_X86_REG_EIP, &at);
        if (instruction_known()) at = last_code_;
        ran_until(at);
        throw EmuError(what + ": executed '" + instruction_at(at) + "' at " + hex(at) +
                       ": an invalid instruction, which stops a gauge on Windows");
    }
    if (err != UC_ERR_OK) throw EmuError(what + ": " + uc_strerror(static_cast<uc_err>(err)) + ", " + where());
}

void Emulator::call_in_turn(NextCall next, CallDone done) {
    if (depth() != 0) {  // from inside a host stub: each its own emulation
        Call c;
        while (next(c)) done(call(c));
        return;
    }
    start();
    auto owned = std::make_unique<Chain>();
    Chain* chain = owned.get();
    chain->next = std::move(next);
    chain->done = std::move(done);
    chain->from_host = true;
    struct Clear {
        Emulator* e;
        ~Clear() {  // what a stop left behind
            e->frame_count_ = 0;
            e->chains_.clear();
        }
    } clear{this};
    chains_.push_back(std::move(owned));
    if (!chain->next(chain->call)) return;
    // One emulation runs the calls while the machine stays as a call from the host finds
    // it (see on_return); the next one starts the rest.
    while (!chain->finished) {
        const Call& c = chain->call;
        // A call from the host starts from user mode as set up: segments, privilege level
        // and the processor's exception state, whatever an earlier call left.
        if (uc_context_restore(uc_, static_cast<uc_context*>(user_mode_)) != UC_ERR_OK)
            throw EmuError(c.what + ": cannot reset the x86 emulator");
        if (kStackTop < kStackBase + 0x10000 + 4 * c.args.size()) throw EmuError(c.what + ": emulated stack exhausted");
        pending_ = nullptr;
        Frame& f = push_frame(c, kFromHost, kStackTop);
        enter(c, f, -1, false);
        if (memory_pending()) commit_memory();
        uc_err err = uc_emu_start(uc_, c.address, kNeverReached, 0, 0);
        std::string what = frame_count_ ? top_frame().what : c.what;
        stopped(err, what);
        if (frame_count_) {  // stopped with no fault, not at a return
            uint32_t eip = 0;
            uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
            throw EmuError(what + ": stopped at " + hex(eip) + " before returning");
        }
    }
}

Emulator::Registers Emulator::registers() const {
    Registers r;
    if (!uc_) return r;
    static const int general[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                                   UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
    static const int segments[6] = {UC_X86_REG_ES, UC_X86_REG_CS, UC_X86_REG_SS,
                                    UC_X86_REG_DS, UC_X86_REG_FS, UC_X86_REG_GS};
    uint32_t seg[6] = {};
    for (int i = 0; i < 8; ++i) uc_reg_read(uc_, general[i], &r.general[i]);
    uc_reg_read(uc_, UC_X86_REG_EFLAGS, &r.eflags);
    for (int i = 0; i < 6; ++i) {
        uc_reg_read(uc_, segments[i], &seg[i]);
        r.segments[i] = static_cast<uint16_t>(seg[i]);
    }
    uc_reg_read(uc_, UC_X86_REG_FPCW, &r.fpu_control);
    uc_reg_read(uc_, UC_X86_REG_FPSW, &r.fpu_status);
    uc_reg_read(uc_, UC_X86_REG_FPTAG, &r.fpu_tags);
    for (int i = 0; i < 8; ++i) {
        uint8_t st[16] = {};
        uc_reg_read(uc_, UC_X86_REG_FP0 + i, st);
        memcpy(r.fpu[i], st, 10);
    }
    return r;
}

// The machine as a call from the host finds it: the segments of user mode, the SSE control
// word it started with. Module code can change either; a call after it then starts afresh.
bool Emulator::as_set_up() const {
    uint32_t cs = 0, ss = 0, ds = 0, es = 0, fs = 0, gs = 0, mxcsr = 0;
    int ids[] = {UC_X86_REG_CS, UC_X86_REG_SS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS, UC_X86_REG_MXCSR};
    void* values[] = {&cs, &ss, &ds, &es, &fs, &gs, &mxcsr};
    uc_reg_read_batch(uc_, ids, values, static_cast<int>(std::size(ids)));
    return cs == kUserCode && ss == kUserData && ds == kUserData && es == kUserData && fs == kUserData &&
           gs == kUserData && mxcsr == user_mxcsr_;
}

// A block at one of the host's return addresses: the call of the innermost frame returned
// (or module code jumped there).
void Emulator::on_return(uint32_t address) {
    if (!frame_count_) return;
    Frame& f = top_frame();
    if (address != f.exit) {
        fail(f.what + ": returned to " + hex(address) + ", not to its caller");
        return;
    }
    if (f.kind == kInsideStub) return;  // the emulator stops there by itself
    try {
        Chain& chain = *chains_.back();
        Result r = leave(chain.call, f);
        pop_frame();
        chain.done(r);
        bool kept = true;  // callee-saved registers and the control word as entered
        if (chain.from_host) {
            chain.finished = !chain.next(chain.call);
            if (chain.finished || exact || !as_set_up()) {
                uc_emu_stop(uc_);  // done, or the next call starts afresh
                return;
            }
            push_frame(chain.call, kFromHost, kStackTop);
            enter(chain.call, top_frame(), 0, kept);  // the return address holds `ret`
            return;
        }
        next_in_chain(0, kept);
    } catch (...) {
        fail(std::current_exception());
    }
}

// The machine state of a stub's caller, before calls are chained on its behalf.
void Emulator::keep_caller(Chain& chain) {
    SavedState s(chain.regs, chain.fpu, chain.fp, false);
    uc_reg_read_batch(uc_, s.ids, s.values, s.count);
}

// The next call of the innermost chain, entered by the `ret ret_pop_bytes` of the block
// being run, or the stub's return after the last.
void Emulator::next_in_chain(int ret_pop_bytes, bool kept) {
    Chain& chain = *chains_.back();
    if (!chain.next(chain.call)) {
        end_chain();
        return;
    }
    const Call& c = chain.call;
    if (depth() >= kMaxDepth) throw EmuError(c.what + ": calls nested too deeply");
    uint32_t esp0 = (chain.stub_esp - 256) & ~15u;
    if (esp0 < kStackBase + 0x10000 + 4 * c.args.size()) throw EmuError(c.what + ": emulated stack exhausted");
    Frame& f = push_frame(c, kChained, esp0);
    enter(c, f, ret_pop_bytes, kept);
}

// The stub returns to its caller as if its routine had just returned: the caller's state
// put back, the routine's result in EAX, the stub's argument bytes removed.
void Emulator::end_chain() {
    std::unique_ptr<Chain> chain = std::move(chains_.back());
    chains_.pop_back();
    uint32_t ret = read32(chain->stub_esp);
    SavedState s(chain->regs, chain->fpu, chain->fp, false);
    chain->regs[0] = chain->stub_result;                              // EAX
    chain->regs[kSavedEsp] = chain->stub_esp + 4 + chain->pop_bytes;  // ESP
    s.ids[s.count] = UC_X86_REG_EIP;
    s.values[s.count++] = &ret;
    uc_reg_write_batch(uc_, s.ids, s.values, s.count);
    x87_cw_ = chain->fpu[1];
    x87_cw_known_ = true;
}

}  // namespace emu
