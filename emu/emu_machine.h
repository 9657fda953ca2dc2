// The x86 machine that runs real .gau files: one 32-bit Unicorn CPU with its memory
// (modules, host heap, stack, stub page), shared by every emulated module loaded into it.
// Calls into module code are checked against the 32-bit Windows callee-pops convention;
// calls from module code into the host land on stub addresses served by hooks. Module code
// runs in user mode (privilege level 3), as on Windows: a privileged or I/O instruction,
// a software interrupt or any other processor exception stops the run, naming the
// instruction. A whole run has a budget of instructions and of emulated memory.
#pragma once

#include <stdint.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

struct uc_struct;

namespace emu {

// A broken calling convention, a forbidden write, an unmapped access, runaway code, an
// instruction Windows refuses in user mode, or a spent budget in emulated module code; the
// message names the routine or callback and what went wrong.
struct EmuError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct EmuRange {
    uint32_t begin = 0, end = 0;  // [begin, end)
    std::string name;             // what the bytes are, for messages
    bool contains(uint32_t a, uint32_t n) const { return a >= begin && a <= end && n <= end - a; }
    bool overlaps(uint32_t a, uint32_t n) const { return a < end && a + n > begin; }
};

// Where a call may write: a write is accepted when it lies inside one of `own` (fields the
// callee may change even inside a forbidden record), or inside `allowed` and touches none
// of `forbidden`.
struct WritePolicy {
    // Ranges every policy of a module holds alike, shared as they stand when it is made
    // (none when null): a module of many elements would otherwise copy them for each.
    using SharedRanges = std::shared_ptr<const std::vector<EmuRange>>;
    std::vector<EmuRange> own;
    SharedRanges allowed;
    SharedRanges forbidden;
    const std::vector<EmuRange>& allowed_ranges() const { return allowed ? *allowed : none(); }
    const std::vector<EmuRange>& forbidden_ranges() const { return forbidden ? *forbidden : none(); }
    static const std::vector<EmuRange>& none() {
        static const std::vector<EmuRange> empty;
        return empty;
    }

    // Kept by the machine, which checks every write of module code against the policy: the
    // parts of each allowed range that touch no own or forbidden range and no code, sorted.
    // A write inside one of them is accepted at once. Made on first use; whoever changes
    // the ranges of a policy in use clears `opened` and `own_judged` (a fresh WritePolicy
    // has them clear).
    struct Bytes {
        uint32_t begin, end;  // [begin, end)
    };
    mutable std::vector<Bytes> open;
    mutable bool opened = false;
    // For each of `own`, made on the first write into one: 1 when the machine lets all of it
    // be written and none of it held code, so that a write inside it is made at once too.
    mutable std::vector<uint8_t> own_plain;
    mutable bool own_judged = false;
};

class Emulator {
public:
    Emulator();
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // ---- memory
    // A free, 64 KiB aligned place for an image of `size` bytes: `preferred` when free.
    uint32_t place_image(uint32_t preferred, uint32_t size) const;
    // Maps [base, base+size) read-write; the caller fills it and then protects it.
    void map(uint32_t base, uint32_t size, const std::string& name);
    // prot: bit 1 read, 2 write, 4 execute (Unicorn's UC_PROT_* values).
    void protect(uint32_t base, uint32_t size, uint32_t prot);
    void add_module_range(uint32_t base, uint32_t size);  // counted as module code
    // Unmaps what map() mapped at `base` (an unloaded module); its addresses become free.
    void unmap(uint32_t base);
    // Zero-filled host memory the module can address, followed by guard bytes.
    uint32_t allocate(uint32_t bytes);
    static constexpr uint32_t kGuardBytes = 16;
    static constexpr uint8_t kGuardByte = 0xFD;
    uint32_t allocation_size(uint32_t address) const;  // 0 when not the start of a block
    // The first allocation whose guard bytes are no longer intact, or 0.
    uint32_t damaged_guard() const;

    void read(uint32_t address, void* out, size_t n) const;  // throws EmuError
    void write(uint32_t address, const void* data, size_t n);
    uint32_t read32(uint32_t address) const;
    double read_f64(uint32_t address) const;
    std::string read_cstring(uint32_t address, size_t max_bytes) const;  // up to a zero

    // ---- host stubs
    // A routine of the host at a fresh stub address: when module code calls it, `serve`
    // runs with the stack as the call left it and its result goes to EAX; then the stub
    // returns to the caller removing `pop_bytes` argument bytes.
    using StubFn = std::function<uint32_t()>;
    uint32_t add_stub(const std::string& name, uint16_t pop_bytes, StubFn serve);
    size_t stub_count() const { return stubs_.size(); }
    // Stubs [first, first + count) serve no more: their owner is gone; a call is an error.
    void retire_stubs(size_t first, size_t count);
    // Argument word i (0 = first) of the stub call being served.
    uint32_t stub_arg(int i) const;
    uint32_t stub_args_address() const;  // address of argument 0

    // Checks that the call being run may write [address, address + n) (host writes on
    // behalf of the module, e.g. wsprintfA's output); throws EmuError when not.
    void check_write(uint32_t address, uint32_t n, const std::string& by) const;
    // Work the host does for a stub, counted into the run's budget and the call's limit as
    // the instructions the same time would run; throws EmuError naming `by` when either is
    // spent, so that no call into the host makes a run go on for ever.
    void charge(uint64_t instructions, const std::string& by);
    // The routine or callback running ("module code" outside a call), and its write policy.
    std::string who() const;
    const WritePolicy* running_policy() const;

    // ---- calls into module code
    struct Call {
        std::string what;               // "routine update", "callback of element 3 ..."
        uint32_t address = 0;
        std::vector<uint32_t> args;     // stack words, first at the lowest address
        int fpu_results = 0;            // values left on the x87 stack: 1 for callbacks
        const WritePolicy* policy = nullptr;
    };
    struct Result {
        uint32_t eax = 0;
        double st0 = 0;                 // x87 ST0 when fpu_results is 1
        uint64_t instructions = 0;      // executed inside module images, nested calls included
    };
    // Runs the call; throws EmuError naming `what` when the callee breaks the convention
    // (argument bytes popped, EBX/ESI/EDI/EBP kept, x87 stack holding exactly the results
    // with its top where they put it, the x87 control word the call was entered with and no
    // exception pending that it unmasks, direction flag clear), writes where the policy
    // forbids, touches unmapped memory or runs past the instruction limit, or when module
    // code would take an x87 exception (see fpu_control). Calls nest (a callback from
    // inside a host stub).
    Result call(const Call& c);
    int depth() const { return static_cast<int>(frame_count_); }

    // Calls from the host one after another, each checked, counted and recorded as call()
    // does it: `next` fills each (false when none is left), `done` takes its result. They
    // run as one emulation, each entered from the return of the one before, as long as the
    // machine stays as a call from the host finds it (its segments; see call()); the rest
    // start afresh. From inside a host stub each is a call() of its own.
    using NextCall = std::function<bool(Call&)>;
    using CallDone = std::function<void(const Result&)>;
    void call_in_turn(NextCall next, CallDone done);

    // Calls into module code asked for by a host routine while its stub is being served (the
    // host's list_update calls every element callback), run as one stretch of emulation
    // instead of one emulation inside another: when the stub's routine has returned, `next`
    // fills the first call, and after each call has returned and passed the checks of
    // call(), `done` takes its result and `next` fills the one after; when `next` says there
    // is none, the stub returns to its caller. Each call is checked, counted and recorded as
    // call() does it, at the depth call() would give it.
    void chain_calls(NextCall next, CallDone done);
    bool serving_stub() const { return serving_esp_ != 0; }

    uint64_t instruction_limit = 2'000'000;  // per call
    // The whole run: every instruction the machine executes, and the emulated memory it maps
    // (images, host memory, named block views, its own stack and stubs). The defaults hold
    // hours of simulated flight of both gauges (about 2,500 instructions an update) and
    // a few dozen gauge images; tools raise them with --budget.
    static constexpr uint64_t kDefaultInstructionBudget = 1'000'000'000;
    static constexpr uint64_t kDefaultMemoryBudget = 256u << 20;
    // A write that changes the bytes of an instruction that has run costs the budget and the
    // call's limit as many instructions as take the time the emulator needs to translate the
    // code again (about 15 us against some 15 ns an instruction), so that code rewriting
    // itself in a loop meets its limit as soon as an ordinary loop does.
    static constexpr uint64_t kRewriteCost = 1000;
    uint64_t instruction_budget = kDefaultInstructionBudget;
    uint64_t memory_budget = kDefaultMemoryBudget;
    uint64_t instructions() const { return all_instructions_; }
    uint64_t mapped_bytes() const { return mapped_bytes_; }
    // The x87 control word module code starts with; 0x037F is the power-on default, 0x007F
    // single precision as some hosts leave it. A word that unmasks exceptions (a clear bit
    // among 0x3F) makes module code answer for them. The emulated x87 flags hardly any
    // exception itself (of the six, only a division by zero), so the machine holds module
    // code to the rule that keeps it safe on a real one: an x87 instruction that can raise
    // a numeric exception runs only while the control word masks all six, and a waiting
    // x87 instruction never meets a flag that the word in force unmasks (there a real x87
    // faults, #MF). Either stops the run with a message naming the instruction's address.
    uint16_t fpu_control = 0x037F;

    // Instructions executed inside module images since the machine was made.
    uint64_t module_instructions() const { return module_instructions_; }

    // The registers as the machine holds them (after a call, or where a run stopped), for
    // checks that hold two machines to each other.
    struct Registers {
        uint32_t general[8] = {};  // EAX ECX EDX EBX ESP EBP ESI EDI
        uint32_t eflags = 0;
        uint16_t segments[6] = {};  // ES CS SS DS FS GS
        uint16_t fpu_control = 0, fpu_status = 0, fpu_tags = 0;
        uint8_t fpu[8][10] = {};    // ST0 ... ST7, 80 bits each
    };
    Registers registers() const;

    // The exact machine: module code counted and checked one instruction at a time from the
    // first, nothing decoded, judged or kept ahead (no blocks, no verdicts per address, no
    // open parts of a write policy, no calls from the host run in one emulation), every
    // write checked against the whole policy, and every write into code dropping all that
    // was translated and running the next instruction from memory. Slow, and the reference
    // that every fast path of the machine is held to (tests/machine_diff.h). Set before the
    // first call.
    bool exact = false;

    // Instructions executed at each module address while profiling is on.
    bool profile = false;
    std::map<uint32_t, uint64_t> profile_counts;

    // Every finished call, innermost first, while recording is on.
    struct CallStat {
        std::string what;
        int depth = 0;
        uint64_t instructions = 0;
    };
    bool record_calls = false;
    std::vector<CallStat> calls;

    // ---- shared named blocks: host memory of the platform layer seen by module code
    uint32_t map_host_view(void* host, uint32_t bytes);
    void* unmap_host_view(uint32_t address);  // the host address, or null when unknown
    size_t view_count() const { return views_.size(); }

    // Told of every call of an imported Win32 function, with its 32-bit stack arguments.
    std::function<void(const std::string& name, const std::vector<uint32_t>& args)> on_import;

    // For hooks (internal).
    struct Frame;
    struct Chain;
    struct CodeBlock;
    void on_block(uint64_t address, uint32_t size);
    void on_precise(uint64_t address);
    void on_rewritable(uint64_t address);
    bool on_write(uint64_t address, int size, int64_t value);
    bool make_write(uint32_t address, uint32_t n, int64_t value);
    void on_bad_access(int type, uint64_t address, int size);
    void on_unmapped(int type, uint64_t address, int size);
    void on_interrupt(uint32_t number);
    void on_port(bool out, uint32_t port);
    void on_system_call(const char* kind);

private:
    void fail(const std::string& message);
    void fail_at(uint32_t at, const std::string& message);
    void ran_until(uint32_t at);
    void fail(std::exception_ptr e);
    std::string where() const;
    std::string describe(uint32_t address) const;
    size_t code_bytes(uint32_t address, uint8_t (&out)[16]) const;
    std::string instruction_at(uint32_t address) const;  // its text, e.g. "mov eax, cr0"
    void charge_memory(uint64_t bytes, const std::string& what);
    void set_up();
    void start();
    void release();
    void install_hooks();
    void enter_user_mode();

    // ---- memory seen from the host
    // The host memory behind [address, address + n) when one mapping holds it all, else null.
    uint8_t* host_at(uint32_t address, uint32_t n) const;
    uint8_t* map_host_memory(uint32_t base, uint32_t size, const std::string& name);
    int map_for_module(uint32_t base, uint32_t size, void* host);
    void commit_memory();
    bool memory_pending() const { return uncommitted_ || heap_committed_end_ < heap_mapped_end_; }
    bool code_at(uint32_t address, uint32_t n) const;  // a page of it was made executable
    bool read_only(uint32_t address, uint32_t n) const;  // module code cannot write it
    bool writable(uint32_t address, uint32_t n) const;

    // ---- calls
    Frame& push_frame(const Call& c, int kind, uint32_t esp0);
    void pop_frame();
    Frame& top_frame() const { return *frames_[frame_count_ - 1]; }
    void enter(const Call& c, Frame& f, int ret_pop_bytes, bool kept);  // arguments, return address, registers
    void stopped(int err, const std::string& what);
    bool as_set_up() const;
    Result leave(const Call& c, const Frame& f);  // the checks of call() at the return
    void on_return(uint32_t address);           // a block at a return address of the host
    void on_stub(uint32_t address);
    void keep_caller(Chain& chain);
    void next_in_chain(int ret_pop_bytes, bool kept);
    void end_chain();

    // ---- guards
    struct X87Verdict {
        bool risky = false;              // to be run instruction by instruction
        uint32_t fires_at = UINT32_MAX;  // the instruction that breaks a rule
    };
    X87Verdict judge_x87(const CodeBlock& b);
    std::string x87_fault(uint32_t address, uint8_t kind, uint16_t cw, uint16_t sw) const;
    void check_x87(uint64_t address);
    // The processor's rules the emulator does not keep (processor_rules.cpp).
    void check_processor(uint32_t address);
    void check_segments(uint32_t address);
    bool write_segment_allowed();
    std::string bad_lock(uint32_t address) const;
    bool count_block(const CodeBlock& b, const X87Verdict& x87);
    void make_precise(uint32_t restart);
    bool write_allowed(const Frame& f, uint32_t address, uint32_t n, std::string* why) const;
    bool write_open(const WritePolicy& p, uint32_t address, uint32_t n) const;
    bool own_plain(const WritePolicy& p, size_t i) const;
    bool instruction_known() const { return (precise_ || hooked_block_) && last_code_; }
    uint32_t eip_in_block() const;
    uint32_t faulting_instruction(int type, uint32_t address, uint32_t n) const;
    template <class Fits>
    uint32_t instruction_from_eip(Fits fits) const;
    const CodeBlock& block_at(uint32_t address, uint32_t size);
    bool count_known(uint32_t address, uint32_t size);
    void forget_code();
    // [address, address + n) of code now holds other bytes: what was translated or decoded
    // from them goes, and the next instruction runs from memory where they reach the block
    // being run.
    void code_written(uint32_t address, uint32_t n);
    void drop_translations(uint64_t begin, uint64_t end);
    void drop_all_translations();
    size_t decoder();
    bool rewritable(uint32_t address) const;
    void hook_rewritable(size_t i);
    void check_segments_kept(const Frame& f, const std::string& what, const std::string* service);

    uc_struct* uc_ = nullptr;
    struct Stub {
        std::string name;
        uint16_t pop_bytes = 0;
        StubFn serve;
    };
    std::vector<Stub> stubs_;
    struct Region {
        uint32_t base = 0, size = 0;
        std::string name;
    };
    std::vector<Region> regions_;
    std::vector<EmuRange> modules_;
    struct Block {
        uint32_t address = 0, size = 0;
    };
    std::vector<Block> blocks_;
    uint32_t heap_next_ = 0, heap_mapped_end_ = 0;
    uint32_t heap_committed_end_ = 0;  // host memory mapped into the emulator so far
    struct View {
        uint32_t address = 0, bytes = 0;
        void* host = nullptr;
    };
    std::vector<View> views_;
    // Emulated memory with the host memory behind it: every mapping of the machine.
    struct Span {
        uint32_t base = 0, size = 0;
        uint8_t* host = nullptr;
        bool owned = false;      // the machine's own memory, given back to the host at the end
        bool committed = false;  // mapped into the emulator (see commit_memory)
    };
    size_t uncommitted_ = 0;
    std::vector<Span> spans_;
    std::vector<std::pair<EmuRange, uint32_t>> protections_;  // protect() calls in order
    std::vector<EmuRange> code_ranges_;  // ranges ever made executable
    mutable size_t last_span_ = 0;
    uint8_t* heap_host_ = nullptr;  // host memory of the whole host memory range, reserved
    uint8_t* stack_host_ = nullptr;
    // Host memory written since the guard bytes were last found intact: [heap_low_, heap_high_).
    mutable bool heap_written_ = false;
    mutable uint32_t heap_low_ = 0, heap_high_ = 0;
    void note_write(uint32_t address, uint64_t n) const;
    std::vector<std::unique_ptr<Frame>> frames_;  // frames_[0, frame_count_) are in use
    size_t frame_count_ = 0;
    std::vector<std::unique_ptr<Chain>> chains_;  // innermost last
    std::unique_ptr<Chain> asked_;                // chain_calls() of the stub being served
    uint32_t serving_esp_ = 0;  // ESP at the stub being served
    uint64_t module_instructions_ = 0;
    uint64_t all_instructions_ = 0;
    uint64_t mapped_bytes_ = 0;
    void* user_mode_ = nullptr;    // uc_context of user mode, put back before each call
    uint32_t user_mxcsr_ = 0;      // the SSE control word of user mode as set up
    uint16_t x87_cw_ = 0;          // the x87 control word as the next block finds it, when known
    bool x87_cw_known_ = false;
    std::exception_ptr pending_;
    // Blocks of code as decoded, by address and size; a small table in front finds them.
    std::unordered_map<uint64_t, std::unique_ptr<CodeBlock>> code_blocks_;
    struct BlockSlot {
        uint64_t key = 0;
        const CodeBlock* block = nullptr;
        uint64_t generation = 0;
        // A block run whole with no x87 instruction to judge, or none but under a control
        // word that masks every exception (`keeps_words`: it loads no x87 word): its
        // instructions, and how many of them lie in module images.
        bool plain = false, keeps_words = false;
        uint32_t count = 0, module_count = 0;
    };
    std::vector<BlockSlot> block_slots_;  // made on the first block
    uint64_t code_generation_ = 1;        // of the decoded blocks, moved on by forget_code
    const CodeBlock* current_block_ = nullptr;  // the block being run
    const CodeBlock* counted_block_ = nullptr;  // the same, counted whole as it started
    // The writes the block being run has made (each a call of the write hook), the one being
    // judged among them, and the bytes of an unaligned write still to come again one by one.
    uint32_t block_writes_ = 0, write_index_ = 0;
    uint32_t split_left_ = 0, split_at_ = 0;
    // Precise mode: module code counted and checked instruction by instruction, as it is
    // from the first block whose x87 instructions cannot be judged as a block, or whose
    // bytes the decoder cannot follow, to the end of the machine.
    bool precise_ = false;
    uint32_t last_code_ = 0;  // precise mode: the instruction being run
    std::unordered_map<uint32_t, uint8_t> x87_kinds_;  // what each address holds, in precise mode
    std::unordered_map<uint32_t, uint8_t> processor_rules_;  // the same for processor_rules.h
    // Module code has loaded a data segment register: from then on every access is checked
    // against a null selector, instruction by instruction.
    bool segments_watched_ = false;
    // A data segment register holds a selector no write may use (a code segment's): each
    // write of module code is judged by the segment it goes through.
    bool unwritable_segment_ = false;
    // Images of modules with a section both writable and executable: code that can change
    // runs instruction by instruction there (a hook bounded to the image), so that each
    // instruction runs from the bytes memory holds when it starts, as on a Pentium.
    struct Rewritable {
        uint32_t begin = 0, end = 0;  // [begin, end)
        size_t hook = 0;              // the emulator's hook, 0 until it is made
        std::vector<uint8_t> ran;     // a bit a byte: part of an instruction that has run
                                      // since the byte last changed
    };
    std::vector<Rewritable> rewritable_;
    std::unordered_map<uint32_t, uint8_t> lengths_;  // of the instructions run there
    // Control words in read-only memory that decoded blocks took as known (x87 verdicts
    // rest on them): a write of the host's over one drops what was decoded.
    std::vector<uint32_t> known_words_;
    uint64_t known_words_begin_ = 0, known_words_end_ = 0;  // the bytes they lie in
    void note_ran(uint32_t address);
    bool rewrites_ran(uint32_t address, const void* data, uint32_t n);
    void charge_rewrite();
    // The block being run, as the emulator translated it; whether each of its instructions
    // comes to on_precise, and whether through the precise hook (made before the block).
    uint32_t block_begin_ = 0, block_end_ = 0;
    bool hooked_block_ = false, precise_block_ = false;
    // Code the block being run was translated from has been written since: the next
    // instruction makes the emulator translate afresh from memory.
    bool retranslate_ = false;
    size_t disassembler_ = 0;  // Capstone handle for decoding blocks, opened on first use
};

}  // namespace emu
