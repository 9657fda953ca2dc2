// The x86 machine that runs real .gau files; see emu_machine.h.
#include "emu/emu_machine.h"

#include <string.h>
#include <sys/mman.h>

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <cstdio>

#include "base/text.h"

namespace emu {

using base::hex;

namespace {

// Memory map of the 32-bit machine. The first 64 KiB stay unmapped so that a null
// pointer (and small offsets from it) is caught.
constexpr uint32_t kStubBase = 0x00010000, kStubSize = 0x00010000, kStubSpacing = 8;
constexpr uint32_t kExitBase = 0x00020000, kExitSize = 0x1000;
constexpr uint32_t kGdtBase = 0x00030000, kGdtSize = 0x1000;
constexpr uint32_t kStackBase = 0x00100000, kStackSize = 0x00100000;
constexpr uint32_t kStackTop = kStackBase + kStackSize - 0x100;
constexpr uint32_t kHeapBase = 0x01000000, kHeapLimit = 0x02000000, kHeapChunk = 0x10000;
constexpr uint32_t kViewBase = 0x02000000, kViewLimit = 0x04000000;
constexpr uint32_t kImageFloor = 0x04000000, kImageCeiling = 0xF0000000, kImageAlign = 0x10000;
constexpr uint32_t kPage = 0x1000;
constexpr int kMaxDepth = 32;

// Values the callee-saved registers hold when module code is entered, one set per depth.
uint32_t sentinel(int reg, int depth) {
    return 0x5EB00000u + static_cast<uint32_t>(reg) * 0x1000u + static_cast<uint32_t>(depth) * 0x10u;
}

uint32_t round_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

void hook_code(uc_engine*, uint64_t address, uint32_t, void* self) {
    static_cast<Emulator*>(self)->on_code(address);
}
bool hook_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self) {
    return static_cast<Emulator*>(self)->on_write(address, size);
}
bool hook_bad(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
    static_cast<Emulator*>(self)->on_bad_access(static_cast<int>(type), address, size);
    return false;
}
void hook_interrupt(uc_engine*, uint32_t number, void* self) { static_cast<Emulator*>(self)->on_interrupt(number); }
uint32_t hook_in(uc_engine*, uint32_t port, int, void* self) {
    static_cast<Emulator*>(self)->on_port(false, port);
    return 0;
}
void hook_out(uc_engine*, uint32_t port, int, uint32_t, void* self) { static_cast<Emulator*>(self)->on_port(true, port); }
void hook_syscall(uc_engine*, void* self) { static_cast<Emulator*>(self)->on_system_call("a system call"); }

// A flat 4 GiB segment descriptor: 32-bit, page granular, present, and marked accessed so
// that the processor never writes the table. dpl: the privilege level that may use it.
uint64_t flat_descriptor(int dpl, bool code) {
    uint64_t access = 0x80u | uint64_t(dpl) << 5 | 0x10u | (code ? 0x0Au : 0x02u) | 0x01u;
    return 0xFFFFull | access << 40 | 0xFull << 48 | 0xCull << 52;
}
constexpr uint16_t kUserCode = 0x08 | 3, kUserData = 0x10 | 3, kKernelData = 0x18;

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

// What an instruction is to the x87, from its bytes.
enum X87Kind : uint8_t {
    kNotX87 = 1,
    kNoWait,   // FNSTCW, FNSTSW, FNCLEX, FNINIT, FNSTENV, FNSAVE: ignore pending exceptions
    kQuiet,    // waits for pending exceptions; raises none of its own on a sound stack
    kSignals,  // waits, and can raise a numeric exception (invalid, denormal, zero divide,
               // overflow, underflow, precision) from its operands or its result
};

X87Kind x87_kind(const uint8_t* b, size_t n) {
    size_t i = 0;
    while (i < n && (b[i] == 0x26 || b[i] == 0x2E || b[i] == 0x36 || b[i] == 0x3E || b[i] == 0x64 ||
                     b[i] == 0x65 || b[i] == 0x66 || b[i] == 0x67 || b[i] == 0xF0 || b[i] == 0xF2 ||
                     b[i] == 0xF3))
        ++i;
    if (i >= n) return kNotX87;
    uint8_t op = b[i];
    if (op == 0x9B) return kQuiet;  // FWAIT
    if (op < 0xD8 || op > 0xDF || i + 1 >= n) return kNotX87;
    uint8_t m = b[i + 1];
    int reg = (m >> 3) & 7;
    bool memory = (m >> 6) != 3;
    switch (op) {
    case 0xD9:
        if (memory) {
            if (reg == 6 || reg == 7) return kNoWait;            // FNSTENV, FNSTCW
            return reg == 4 || reg == 5 ? kQuiet : kSignals;     // FLDENV, FLDCW; FLD/FST m32
        }
        if (m == 0xE4 || (m >= 0xF0 && m != 0xF6 && m != 0xF7)) return kSignals;  // FTST, F2XM1 ... FCOS
        return kQuiet;  // FLD ST(i), FXCH, FNOP, FCHS, FABS, FXAM, constants, FDECSTP, FINCSTP
    case 0xDB:
        if (memory) return reg == 0 || reg == 5 || reg == 7 ? kQuiet : kSignals;  // FILD m32, FLD/FSTP m80
        if (m >= 0xE0 && m <= 0xE4) return kNoWait;  // FNCLEX, FNINIT and the 8087's no-ops
        return m < 0xE0 ? kQuiet : kSignals;          // FCMOVNcc; FUCOMI, FCOMI
    case 0xDD:
        if (memory) {
            if (reg == 6 || reg == 7) return kNoWait;  // FNSAVE, FNSTSW m16
            return reg == 4 ? kQuiet : kSignals;       // FRSTOR; FLD/FST/FSTP m64, FISTTP
        }
        return m < 0xE0 ? kQuiet : kSignals;  // FFREE, FXCH, FST/FSTP ST(i); FUCOM, FUCOMP
    case 0xDF:
        if (memory) return reg == 0 || reg == 4 || reg == 5 ? kQuiet : kSignals;  // FILD m16/m64, FBLD
        if (m == 0xE0) return kNoWait;                 // FNSTSW AX
        return m >= 0xE8 && m <= 0xF7 ? kSignals : kQuiet;  // FUCOMIP, FCOMIP; FFREEP
    case 0xDA:
        if (!memory && m < 0xE0) return kQuiet;  // FCMOVcc
        return kSignals;
    default:
        return kSignals;  // D8, DC, DE: arithmetic and comparisons
    }
}

std::string x87_flag_names(uint16_t flags) {
    static const char* const names[6] = {"invalid", "denormal", "zero divide", "overflow", "underflow", "precision"};
    std::string s;
    for (int i = 0; i < 6; ++i)
        if (flags & (1u << i)) s += (s.empty() ? "" : ", ") + std::string(names[i]);
    return s;
}

const int kSavedRegs[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                          UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP,
                          UC_X86_REG_EIP, UC_X86_REG_EFLAGS};

}  // namespace

struct Emulator::Frame {
    std::string what;
    uint32_t exit = 0;
    uint32_t esp0 = 0;   // ESP before the arguments were pushed
    const WritePolicy* policy = nullptr;
    uint64_t start_all = 0, start_module = 0;
};

Emulator::Emulator() {
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc_) != UC_ERR_OK)
        throw EmuError("cannot start the x86 emulator");
    try {
        set_up();
    } catch (...) {
        if (user_mode_) uc_context_free(static_cast<uc_context*>(user_mode_));
        uc_close(uc_);
        throw;
    }
}

void Emulator::set_up() {
    map(kStubBase, kStubSize, "host routine stubs");
    map(kExitBase, kExitSize, "host return addresses");
    map(kStackBase, kStackSize, "stack");
    std::vector<uint8_t> hlt(kExitSize, 0xF4);
    write(kExitBase, hlt.data(), hlt.size());
    heap_next_ = heap_mapped_end_ = kHeapBase;
    regions_.push_back({kHeapBase, kHeapLimit - kHeapBase, "host memory"});
    regions_.push_back({kViewBase, kViewLimit - kViewBase, "named block views"});
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(hook_code), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(hook_write), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(hook_bad), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(hook_interrupt), this, 1, 0);
    // Port I/O and system calls reach these hooks instead of faulting in the emulator.
    uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(hook_in), this, 1, 0, UC_X86_INS_IN);
    uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(hook_out), this, 1, 0, UC_X86_INS_OUT);
    uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(hook_syscall), this, 1, 0, UC_X86_INS_SYSCALL);
    uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(hook_syscall), this, 1, 0, UC_X86_INS_SYSENTER);
    protect(kStubBase, kStubSize, UC_PROT_READ | UC_PROT_EXEC);
    protect(kExitBase, kExitSize, UC_PROT_READ | UC_PROT_EXEC);
    enter_user_mode();
}

// The emulator starts at privilege level 0, where cli, hlt, in, out, wrmsr or a move to a
// control register simply run. Windows runs a gauge at level 3, where each of them is a
// protection fault: so the machine gets a descriptor table with level-3 code and data
// segments and drops to level 3 once, by an iret, as an operating system does. The state
// reached is kept, and put back before every call from the host, so that a fault in one
// call leaves nothing behind for the next.
void Emulator::enter_user_mode() {
    map(kGdtBase, kGdtSize, "descriptor table");
    const uint64_t gdt[4] = {0, flat_descriptor(3, true), flat_descriptor(3, false), flat_descriptor(0, false)};
    write(kGdtBase, gdt, sizeof gdt);
    uc_x86_mmr gdtr = {0, kGdtBase, sizeof gdt - 1, 0};
    uint16_t kernel_ss = kKernelData;  // a 32-bit stack for the iret frame
    const uint32_t frame[5] = {kExitBase, kUserCode, 0x202, kStackTop, kUserData};  // EIP CS EFLAGS ESP SS
    uint32_t sp = kStackTop - sizeof frame;
    write(sp, frame, sizeof frame);
    const uint8_t iret = 0xCF;
    const uint32_t at = kExitBase + kExitSize - 1;
    write(at, &iret, 1);
    uc_err e = uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr);
    if (e == UC_ERR_OK) e = uc_reg_write(uc_, UC_X86_REG_SS, &kernel_ss);
    if (e == UC_ERR_OK) e = uc_reg_write(uc_, UC_X86_REG_ESP, &sp);
    if (e == UC_ERR_OK) e = uc_emu_start(uc_, at, kExitBase, 0, 0);
    if (e != UC_ERR_OK || pending_)
        throw EmuError(std::string("cannot set up user mode in the x86 emulator: ") + uc_strerror(e));
    const int data[] = {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS};
    uint16_t user_data = kUserData, cs = 0;
    for (int r : data)
        if (uc_reg_write(uc_, r, &user_data) != UC_ERR_OK) throw EmuError("cannot load the user data segments");
    uc_reg_read(uc_, UC_X86_REG_CS, &cs);
    if (cs != kUserCode) throw EmuError("the x86 emulator did not enter user mode");
    const uint8_t hlt = 0xF4;
    write(at, &hlt, 1);
    protect(kGdtBase, kGdtSize, UC_PROT_READ);
    uc_context* ctx = nullptr;
    if (uc_context_alloc(uc_, &ctx) != UC_ERR_OK || uc_context_save(uc_, ctx) != UC_ERR_OK)
        throw EmuError("cannot keep the state of the x86 emulator");
    user_mode_ = ctx;
    all_instructions_ = 0;
}

Emulator::~Emulator() {
    for (View& v : views_) uc_mem_unmap(uc_, v.address, round_up(v.bytes, kPage));
    if (user_mode_) uc_context_free(static_cast<uc_context*>(user_mode_));
    uc_close(uc_);
}

// ---------------------------------------------------------------- memory

uint32_t Emulator::place_image(uint32_t preferred, uint32_t size) const {
    uint64_t span = round_up(size, kImageAlign);
    auto free_at = [&](uint64_t base) {
        if (base < kImageFloor || base + span > kImageCeiling || base % kImageAlign) return false;
        for (const Region& r : regions_)
            if (base < uint64_t(r.base) + r.size && base + span > r.base) return false;
        return true;
    };
    if (free_at(preferred)) return preferred;
    for (uint64_t b = 0x10000000; b + span <= kImageCeiling; b += kImageAlign)
        if (free_at(b)) return static_cast<uint32_t>(b);
    throw EmuError("no room in the emulated address space for an image of " + std::to_string(size) + " bytes");
}

void Emulator::charge_memory(uint64_t bytes, const std::string& what) {
    if (mapped_bytes_ + bytes > memory_budget)
        throw EmuError(what + ": " + std::to_string(bytes) + " more bytes of emulated memory would pass the run's budget of " +
                       std::to_string(memory_budget >> 20) + " MiB (" + std::to_string(mapped_bytes_) +
                       " bytes in use; --memory raises it)");
    mapped_bytes_ += bytes;
}

void Emulator::map(uint32_t base, uint32_t size, const std::string& name) {
    charge_memory(round_up(size, kPage), "mapping " + name);
    uc_err e = uc_mem_map(uc_, base, round_up(size, kPage), UC_PROT_READ | UC_PROT_WRITE);
    if (e != UC_ERR_OK) {
        mapped_bytes_ -= round_up(size, kPage);
        throw EmuError("cannot map " + name + " at " + hex(base) + ": " + uc_strerror(e));
    }
    regions_.push_back({base, round_up(size, kPage), name});
}

void Emulator::protect(uint32_t base, uint32_t size, uint32_t prot) {
    uc_err e = uc_mem_protect(uc_, base, round_up(size, kPage), prot);
    if (e != UC_ERR_OK) throw EmuError("cannot protect " + hex(base) + ": " + uc_strerror(e));
}

void Emulator::add_module_range(uint32_t base, uint32_t size) { modules_.push_back({base, base + size, "module"}); }

void Emulator::unmap(uint32_t base) {
    for (size_t i = 0; i < regions_.size(); ++i) {
        if (regions_[i].base != base) continue;
        uc_mem_unmap(uc_, base, regions_[i].size);
        mapped_bytes_ -= regions_[i].size;
        regions_.erase(regions_.begin() + static_cast<long>(i));
        break;
    }
    for (size_t i = 0; i < modules_.size(); ++i)
        if (modules_[i].begin == base) modules_.erase(modules_.begin() + static_cast<long>(i--));
    x87_kinds_.clear();  // another module may come to these addresses
}

void Emulator::retire_stubs(size_t first, size_t count) {
    for (size_t i = first; i < first + count && i < stubs_.size(); ++i) {
        std::string name = stubs_[i].name;
        stubs_[i].serve = [name]() -> uint32_t {
            throw EmuError("called " + name + " of a module that has been unloaded");
        };
    }
}

uint32_t Emulator::allocate(uint32_t bytes) {
    uint32_t address = round_up(heap_next_, 16);
    uint64_t end = uint64_t(address) + bytes + kGuardBytes;
    if (bytes > kHeapLimit - kHeapBase || end > kHeapLimit) throw EmuError("emulated host memory exhausted");
    while (heap_mapped_end_ < end) {
        charge_memory(kHeapChunk, "host memory for the module");
        uc_err e = uc_mem_map(uc_, heap_mapped_end_, kHeapChunk, UC_PROT_READ | UC_PROT_WRITE);
        if (e != UC_ERR_OK) throw EmuError(std::string("cannot grow emulated host memory: ") + uc_strerror(e));
        heap_mapped_end_ += kHeapChunk;
    }
    std::vector<uint8_t> fill(bytes + kGuardBytes, 0);
    memset(fill.data() + bytes, kGuardByte, kGuardBytes);
    write(address, fill.data(), fill.size());
    blocks_.push_back({address, bytes});
    heap_next_ = static_cast<uint32_t>(end);
    return address;
}

uint32_t Emulator::allocation_size(uint32_t address) const {
    for (const Block& b : blocks_)
        if (b.address == address) return b.size;
    return 0;
}

uint32_t Emulator::damaged_guard() const {
    uint8_t g[kGuardBytes];
    for (const Block& b : blocks_) {
        read(b.address + b.size, g, kGuardBytes);
        for (uint8_t c : g)
            if (c != kGuardByte) return b.address;
    }
    return 0;
}

void Emulator::read(uint32_t address, void* out, size_t n) const {
    if (n == 0) return;
    if (uc_mem_read(uc_, address, out, n) != UC_ERR_OK)
        throw EmuError("cannot read " + std::to_string(n) + " bytes at " + hex(address) + ": not mapped");
}

void Emulator::write(uint32_t address, const void* data, size_t n) {
    if (n == 0) return;
    if (uc_mem_write(uc_, address, data, n) != UC_ERR_OK)
        throw EmuError("cannot write " + std::to_string(n) + " bytes at " + hex(address) + ": not mapped");
}

uint32_t Emulator::read32(uint32_t address) const {
    uint32_t v;
    read(address, &v, 4);
    return v;
}

double Emulator::read_f64(uint32_t address) const {
    double v;
    read(address, &v, 8);
    return v;
}

std::string Emulator::read_cstring(uint32_t address, size_t max_bytes) const {
    std::string s;
    char c;
    while (s.size() < max_bytes) {
        read(address + static_cast<uint32_t>(s.size()), &c, 1);
        if (!c) break;
        s.push_back(c);
    }
    return s;
}

uint32_t Emulator::map_host_view(void* host_address, uint32_t bytes) {
    uint32_t size = round_up(bytes ? bytes : 1, kPage);
    // The first free place with an unmapped page after it, so an overrun is caught.
    for (uint64_t a = kViewBase; a + size + kPage <= kViewLimit; a += kPage) {
        bool clash = false;
        for (const View& v : views_)
            if (a < uint64_t(v.address) + round_up(v.bytes, kPage) + kPage && a + size + kPage > v.address) clash = true;
        if (clash) continue;
        charge_memory(size, "a view of a named block");
        uc_err e = uc_mem_map_ptr(uc_, a, size, UC_PROT_READ | UC_PROT_WRITE, host_address);
        if (e != UC_ERR_OK) {
            mapped_bytes_ -= size;
            throw EmuError(std::string("cannot map a named block view: ") + uc_strerror(e));
        }
        views_.push_back({static_cast<uint32_t>(a), size, host_address});
        return static_cast<uint32_t>(a);
    }
    throw EmuError("too many named block views");
}

void* Emulator::unmap_host_view(uint32_t address) {
    for (size_t i = 0; i < views_.size(); ++i) {
        if (views_[i].address != address) continue;
        void* h = views_[i].host;
        uc_mem_unmap(uc_, address, views_[i].bytes);
        mapped_bytes_ -= views_[i].bytes;
        views_.erase(views_.begin() + static_cast<long>(i));
        return h;
    }
    return nullptr;
}

// ---------------------------------------------------------------- stubs

uint32_t Emulator::add_stub(const std::string& name, uint16_t pop_bytes, StubFn serve) {
    if ((stubs_.size() + 1) * kStubSpacing > kStubSize) throw EmuError("too many host stubs");
    uint32_t address = kStubBase + static_cast<uint32_t>(stubs_.size()) * kStubSpacing;
    // The stub holds "ret pop_bytes", though the hook returns for it.
    uint8_t code[3] = {0xC2, static_cast<uint8_t>(pop_bytes), static_cast<uint8_t>(pop_bytes >> 8)};
    uc_mem_write(uc_, address, code, sizeof code);
    stubs_.push_back({name, pop_bytes, std::move(serve)});
    return address;
}

uint32_t Emulator::stub_args_address() const { return serving_esp_ + 4; }
uint32_t Emulator::stub_arg(int i) const { return read32(serving_esp_ + 4 + 4 * static_cast<uint32_t>(i)); }

// ---------------------------------------------------------------- hooks

void Emulator::fail(const std::string& message) {
    if (!pending_) pending_ = std::make_exception_ptr(EmuError(message));
    uc_emu_stop(uc_);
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

void Emulator::on_code(uint64_t address) {
    if (pending_) {
        uc_emu_stop(uc_);
        return;
    }
    last_code_ = static_cast<uint32_t>(address);
    if (++all_instructions_ > instruction_budget) {
        fail(who() + ": the run has executed its whole budget of " + std::to_string(instruction_budget) +
             " instructions (--budget raises it), " + where());
        return;
    }
    for (const EmuRange& m : modules_)
        if (address >= m.begin && address < m.end) {
            ++module_instructions_;
            if (profile) ++profile_counts[static_cast<uint32_t>(address)];
            check_x87(address);
            break;
        }
    if (frames_.empty()) return;
    Frame& f = *frames_.back();
    if (all_instructions_ - f.start_all > instruction_limit) {
        fail(f.what + ": ran more than " + std::to_string(instruction_limit) +
             " instructions without returning (runaway code), " + where());
        return;
    }
    if (address >= kExitBase && address < kExitBase + kExitSize && address != f.exit) {
        fail(f.what + ": returned to " + hex(address) + ", not to its caller");
        return;
    }
    if (address < kStubBase || address >= kStubBase + kStubSize) return;
    uint32_t index = static_cast<uint32_t>(address - kStubBase) / kStubSpacing;
    if ((address - kStubBase) % kStubSpacing || index >= stubs_.size()) {
        fail(f.what + ": jumped into the host at " + hex(address) + ", which is no host routine");
        return;
    }
    uint32_t esp = 0;
    uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
    uint32_t saved = serving_esp_;
    serving_esp_ = esp;
    try {
        uint32_t ret = read32(esp);
        uint32_t eax = stubs_[index].serve();
        uint32_t new_esp = esp + 4 + stubs_[index].pop_bytes;
        uc_reg_write(uc_, UC_X86_REG_EAX, &eax);
        uc_reg_write(uc_, UC_X86_REG_ESP, &new_esp);
        uc_reg_write(uc_, UC_X86_REG_EIP, &ret);
    } catch (...) {
        fail(std::current_exception());
    }
    serving_esp_ = saved;
}

// Module code and the x87's exceptions: see fpu_control.
void Emulator::check_x87(uint64_t address) {
    uint32_t a = static_cast<uint32_t>(address);
    uint8_t& kind = x87_kinds_[a];
    uint8_t bytes[16] = {};
    size_t n = 0;
    auto fetch = [&] {
        for (n = sizeof bytes; n > 0; --n)
            if (uc_mem_read(uc_, a, bytes, n) == UC_ERR_OK) break;
    };
    if (!kind) {
        fetch();
        kind = x87_kind(bytes, n);
    }
    if (kind == kNotX87 || kind == kNoWait || frames_.empty()) return;
    uint16_t cw = 0, sw = 0;
    uc_reg_read(uc_, UC_X86_REG_FPCW, &cw);
    uc_reg_read(uc_, UC_X86_REG_FPSW, &sw);
    uint16_t unmasked = static_cast<uint16_t>(~cw & 0x3F);
    uint16_t pending = static_cast<uint16_t>(sw & unmasked);
    if (!pending && (kind != kSignals || !unmasked)) return;
    fetch();
    std::string code;
    for (size_t i = 0; i < n && i < 8; ++i) {
        char b[4];
        snprintf(b, sizeof b, i ? " %02x" : "%02x", bytes[i]);
        code += b;
    }
    std::string at = "the x87 instruction at " + hex(a) + " (" + code + " ...)";
    if (pending)
        fail(frames_.back()->what + ": " + at + " meets a pending " + x87_flag_names(pending) +
             " exception that the control word " + hex(cw, 4) + " unmasks: a real x87 faults there (#MF)");
    else
        fail(frames_.back()->what + ": " + at + " can raise an exception while the control word " + hex(cw, 4) +
             " leaves " + x87_flag_names(unmasked) + " unmasked: a real x87 may fault there (#MF)");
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
    for (const EmuRange& r : f.policy->forbidden)
        if (r.overlaps(a, n)) {
            *why = r.name + (a >= r.begin ? " at offset " + hex(a - r.begin) : std::string());
            return false;
        }
    if (a >= kStackBase && n <= f.esp0 - a && a < f.esp0) return true;  // its own stack
    for (const EmuRange& r : f.policy->allowed)
        if (r.contains(a, n)) return true;
    if (a >= f.esp0 && a < kStackBase + kStackSize) *why = "the stack of its caller";
    else *why = describe(a);
    return false;
}

bool Emulator::on_write(uint64_t address, int size) {
    if (frames_.empty() || pending_) return true;
    const Frame& f = *frames_.back();
    std::string why;
    if (!write_allowed(f, static_cast<uint32_t>(address), static_cast<uint32_t>(size), &why))
        fail(f.what + ": wrote " + std::to_string(size) + " bytes at " + hex(address) + ", in " + why +
             ", " + where());
    return true;
}

void Emulator::check_write(uint32_t address, uint32_t n, const std::string& by) const {
    if (frames_.empty()) return;
    const Frame& f = *frames_.back();
    std::string why;
    if (!write_allowed(f, address, n, &why))
        throw EmuError(f.what + ": " + by + " wrote " + std::to_string(n) + " bytes at " + hex(address) +
                       ", reaching into " + why);
}

std::string Emulator::who() const { return frames_.empty() ? std::string("module code") : frames_.back()->what; }

std::string Emulator::instruction_at(uint32_t address) const {
    uint8_t code[15];
    size_t n = 0;
    while (n < sizeof code && uc_mem_read(uc_, address + n, code + n, 1) == UC_ERR_OK) ++n;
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
            text += (i ? " " : "") + std::string(b);
        }
        text = "bytes " + text;
    }
    return text;
}

void Emulator::on_interrupt(uint32_t number) {
    const char* name = exception_name(number);
    std::string why = name ? name : "software interrupt " + hex(number) + ", a call into the system that no gauge makes";
    fail(who() + ": executed '" + instruction_at(last_code_) + "' at " + hex(last_code_) + ": " + why +
         ", which stops a gauge on Windows (it runs in user mode)");
}

void Emulator::on_port(bool out, uint32_t port) {
    fail(who() + ": executed '" + instruction_at(last_code_) + "' at " + hex(last_code_) + ": an I/O instruction (" +
         (out ? "output to" : "input from") + " port " + hex(port) +
         "), a protection fault in user mode, which stops a gauge on Windows");
}

void Emulator::on_system_call(const char* kind) {
    fail(who() + ": executed '" + instruction_at(last_code_) + "' at " + hex(last_code_) + ": " + kind +
         ", which no gauge makes and which stops a gauge on Windows");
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
    std::string who = frames_.empty() ? std::string("module code") : frames_.back()->what;
    fail(who + ": " + what + " (" + std::to_string(size) + " bytes at " + hex(address) + ", " +
         describe(static_cast<uint32_t>(address)) + "), " + where());
}

// ---------------------------------------------------------------- calls

Emulator::Result Emulator::call(const Call& c) {
    const int d = depth();
    if (d >= kMaxDepth) throw EmuError(c.what + ": calls nested too deeply");

    // The caller's machine state, put back after a nested call.
    uint32_t saved[std::size(kSavedRegs)] = {};
    uint16_t saved_fpu[3] = {};
    uint8_t saved_fp[8][10] = {};
    if (d > 0) {
        for (size_t i = 0; i < std::size(kSavedRegs); ++i) uc_reg_read(uc_, kSavedRegs[i], &saved[i]);
        uc_reg_read(uc_, UC_X86_REG_FPSW, &saved_fpu[0]);
        uc_reg_read(uc_, UC_X86_REG_FPCW, &saved_fpu[1]);
        uc_reg_read(uc_, UC_X86_REG_FPTAG, &saved_fpu[2]);
        for (int i = 0; i < 8; ++i) uc_reg_read(uc_, UC_X86_REG_FP0 + i, saved_fp[i]);
    }
    struct Restore {
        Emulator* e;
        int d;
        uint32_t* regs;
        uint16_t* fpu;
        uint8_t (*fp)[10];
        ~Restore() {
            if (d == 0) return;
            for (size_t i = 0; i < std::size(kSavedRegs); ++i) uc_reg_write(e->uc_, kSavedRegs[i], &regs[i]);
            uc_reg_write(e->uc_, UC_X86_REG_FPCW, &fpu[1]);
            uc_reg_write(e->uc_, UC_X86_REG_FPTAG, &fpu[2]);
            uc_reg_write(e->uc_, UC_X86_REG_FPSW, &fpu[0]);
            for (int i = 0; i < 8; ++i) uc_reg_write(e->uc_, UC_X86_REG_FP0 + i, fp[i]);
        }
    } restore{this, d, saved, saved_fpu, saved_fp};

    // A call from the host starts from user mode as set up: segments, privilege level and
    // the processor's exception state, whatever an earlier call left.
    if (d == 0 && uc_context_restore(uc_, static_cast<uc_context*>(user_mode_)) != UC_ERR_OK)
        throw EmuError(c.what + ": cannot reset the x86 emulator");
    uint32_t esp0 = d == 0 ? kStackTop : ((saved[7] - 256) & ~15u);
    uint32_t arg_bytes = static_cast<uint32_t>(c.args.size()) * 4;
    if (esp0 < kStackBase + 0x10000 + arg_bytes) throw EmuError(c.what + ": emulated stack exhausted");
    uint32_t sp = esp0 - arg_bytes;
    if (!c.args.empty()) write(sp, c.args.data(), arg_bytes);
    sp -= 4;
    uint32_t exit = kExitBase + static_cast<uint32_t>(d) * 16;
    write(sp, &exit, 4);

    const int callee_saved[] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
    const char* callee_saved_names[] = {"EBX", "ESI", "EDI", "EBP"};
    for (int i = 0; i < 4; ++i) {
        uint32_t v = sentinel(i, d);
        uc_reg_write(uc_, callee_saved[i], &v);
    }
    uint32_t scratch = 0xCCCCCCCCu, eflags = 0x202;
    uc_reg_write(uc_, UC_X86_REG_EAX, &scratch);
    uc_reg_write(uc_, UC_X86_REG_ECX, &scratch);
    uc_reg_write(uc_, UC_X86_REG_EDX, &scratch);
    uc_reg_write(uc_, UC_X86_REG_ESP, &sp);
    uc_reg_write(uc_, UC_X86_REG_EFLAGS, &eflags);
    uint16_t fpsw = 0, fptag = 0xFFFF, fpcw = fpu_control;
    uc_reg_write(uc_, UC_X86_REG_FPCW, &fpcw);
    uc_reg_write(uc_, UC_X86_REG_FPSW, &fpsw);
    uc_reg_write(uc_, UC_X86_REG_FPTAG, &fptag);

    if (d == 0) pending_ = nullptr;
    auto frame = std::make_unique<Frame>();
    frame->what = c.what;
    frame->exit = exit;
    frame->esp0 = esp0;
    frame->policy = c.policy;
    frame->start_all = all_instructions_;
    frame->start_module = module_instructions_;
    frames_.push_back(std::move(frame));
    struct Pop {
        Emulator* e;
        ~Pop() { e->frames_.pop_back(); }
    } pop{this};
    uint64_t start_module = module_instructions_;

    uc_err err = uc_emu_start(uc_, c.address, exit, 0, 0);
    if (pending_) {
        std::exception_ptr p = pending_;
        pending_ = nullptr;
        std::rethrow_exception(p);
    }
    if (err == UC_ERR_INSN_INVALID)
        throw EmuError(c.what + ": executed '" + instruction_at(last_code_) + "' at " + hex(last_code_) +
                       ": an invalid instruction, which stops a gauge on Windows");
    if (err != UC_ERR_OK) throw EmuError(c.what + ": " + uc_strerror(err) + ", " + where());
    uint32_t eip = 0, esp = 0, eax = 0, fl = 0;
    uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    if (eip != exit) throw EmuError(c.what + ": stopped at " + hex(eip) + " before returning");

    uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
    if (esp != esp0) {
        int64_t popped = int64_t(esp) - int64_t(sp) - 4;
        throw EmuError(c.what + ": removed " + std::to_string(popped) + " argument bytes from the stack, expected " +
                       std::to_string(arg_bytes) + " (the callee pops its arguments)");
    }
    for (int i = 0; i < 4; ++i) {
        uint32_t v = 0;
        uc_reg_read(uc_, callee_saved[i], &v);
        if (v != sentinel(i, d))
            throw EmuError(c.what + ": did not keep " + callee_saved_names[i] + " (" + hex(sentinel(i, d)) +
                           " on entry, " + hex(v) + " on return)");
    }
    uc_reg_read(uc_, UC_X86_REG_EFLAGS, &fl);
    if (fl & 0x400) throw EmuError(c.what + ": returned with the direction flag set");

    uc_reg_read(uc_, UC_X86_REG_FPSW, &fpsw);
    uc_reg_read(uc_, UC_X86_REG_FPTAG, &fptag);
    uc_reg_read(uc_, UC_X86_REG_FPCW, &fpcw);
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
    uc_reg_read(uc_, UC_X86_REG_EAX, &eax);
    r.eax = eax;
    if (c.fpu_results == 1) {
        uint8_t raw[16] = {};
        uc_reg_read(uc_, UC_X86_REG_FP0 + top, raw);  // ST0 is the physical register TOP
        long double ld;
        static_assert(sizeof(long double) >= 10);
        memset(&ld, 0, sizeof ld);
        memcpy(&ld, raw, 10);
        r.st0 = static_cast<double>(ld);
    }
    r.instructions = module_instructions_ - start_module;
    if (record_calls) calls.push_back({c.what, d, r.instructions});
    return r;
}

}  // namespace emu
