// The x86 machine that runs real .gau files, its start and end: the memory it maps for
// itself, the hooks, and the drop to user mode; see emu_machine.h.
#include "emu/emu_machine.h"

#include <sys/mman.h>

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <vector>

#include "emu/code_blocks.h"
#include "emu/machine_layout.h"

namespace emu {

namespace {

// A flat 4 GiB segment descriptor: 32-bit, page granular, present, and marked accessed so
// that the processor never writes the table. dpl: the privilege level that may use it.
uint64_t flat_descriptor(int dpl, bool code) {
    uint64_t access = 0x80u | uint64_t(dpl) << 5 | 0x10u | (code ? 0x0Au : 0x02u) | 0x01u;
    return 0xFFFFull | access << 40 | 0xFull << 48 | 0xCull << 52;
}

}  // namespace

// The machine's memory is made at once, and the emulator behind it when the machine is
// first asked to run (or to map memory a run needs): a file the loader refuses never
// starts it.
Emulator::Emulator() {
    try {
        set_up();
    } catch (...) {
        release();
        throw;
    }
}

void Emulator::release() {
    if (user_mode_) uc_context_free(static_cast<uc_context*>(user_mode_));
    if (uc_) uc_close(uc_);  // the emulator first: it uses the host memory below to the end
    for (const Span& s : spans_)
        if (s.owned) munmap(s.host, s.size);
    if (heap_host_) munmap(heap_host_, kHeapLimit - kHeapBase);
    if (disassembler_) {
        csh cs = disassembler_;
        cs_close(&cs);
    }
}

void Emulator::set_up() {
    // Stubs and return addresses, next to each other, are one mapping of code.
    static_assert(kStubBase + kStubSize == kExitBase);
    map(kStubBase, kStubSize + kExitSize, "host routine stubs");
    regions_.back().size = kStubSize;
    regions_.push_back({kExitBase, kExitSize, "host return addresses"});
    map(kStackBase, kStackSize, "stack");
    stack_host_ = host_at(kStackBase, kStackSize);
    // Return addresses, one for each depth 16 bytes apart, hold `ret`: a hook runs before it
    // and either stops the run there or moves on to a chained call (see chain_calls); the
    // rest of the page holds `hlt`, which user mode refuses.
    std::vector<uint8_t> exits(kExitSize, 0xF4);
    for (int d = 0; d < kMaxDepth; ++d) exits[static_cast<size_t>(d) * 16] = 0xC3;
    write(kExitBase, exits.data(), exits.size());
    heap_next_ = heap_mapped_end_ = heap_committed_end_ = kHeapBase;
    regions_.push_back({kHeapBase, kHeapLimit - kHeapBase, "host memory"});
    // Host memory for the whole range, reserved: pages come as the module's memory grows.
    // Small pages: the first touch of a huge one would clear 2 MiB.
    void* heap = mmap(nullptr, kHeapLimit - kHeapBase, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                      -1, 0);
    if (heap == MAP_FAILED) throw EmuError("cannot reserve host memory for the x86 emulator");
    heap_host_ = static_cast<uint8_t*>(heap);
    madvise(heap_host_, kHeapLimit - kHeapBase, MADV_NOHUGEPAGE);
    spans_.push_back({kHeapBase, 0, heap_host_, false, true});
    regions_.push_back({kViewBase, kViewLimit - kViewBase, "named block views"});
    protect(kStubBase, kStubSize + kExitSize, UC_PROT_READ | UC_PROT_EXEC);
    map(kGdtBase, kGdtSize, "descriptor table");
    const uint64_t gdt[4] = {0, flat_descriptor(3, true), flat_descriptor(3, false), flat_descriptor(0, false)};
    write(kGdtBase, gdt, sizeof gdt);
    protect(kGdtBase, kGdtSize, UC_PROT_READ);
}

// The emulator: opened, given the machine's hooks and memory, and dropped to user mode.
void Emulator::start() {
    if (uc_) return;
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK) throw EmuError("cannot start the x86 emulator");
    uc_ = uc;
    try {
        install_hooks();
        enter_user_mode();
    } catch (...) {  // no half-started emulator: the next use tries afresh
        if (user_mode_) uc_context_free(static_cast<uc_context*>(user_mode_));
        user_mode_ = nullptr;
        uc_close(uc_);
        uc_ = nullptr;
        for (Span& s : spans_)
            if (!s.committed) continue;
            else if (s.host != heap_host_) s.committed = false, ++uncommitted_;
        heap_committed_end_ = kHeapBase;
        throw;
    }
}

// The emulator starts at privilege level 0, where cli, hlt, in, out, wrmsr or a move to a
// control register simply run. Windows runs a gauge at level 3, where each of them is a
// protection fault: so the machine gets a descriptor table with level-3 code and data
// segments and drops to level 3 once, by an iret, as an operating system does. The state
// reached is kept, and put back before every call from the host, so that a fault in one
// call leaves nothing behind for the next.
void Emulator::enter_user_mode() {
    uc_x86_mmr gdtr = {0, kGdtBase, 4 * 8 - 1, 0};  // the four descriptors set_up wrote
    uint16_t kernel_ss = kKernelData;  // a 32-bit stack for the iret frame
    const uint32_t frame[5] = {kExitBase, kUserCode, 0x202, kStackTop, kUserData};  // EIP CS EFLAGS ESP SS
    uint32_t sp = kStackTop - sizeof frame;
    write(sp, frame, sizeof frame);
    const uint8_t iret = 0xCF;
    const uint32_t at = kExitBase + kExitSize - 1;
    write(at, &iret, 1);
    commit_memory();  // the segment loads below read the table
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
    uc_context* ctx = nullptr;
    if (uc_context_alloc(uc_, &ctx) != UC_ERR_OK || uc_context_save(uc_, ctx) != UC_ERR_OK)
        throw EmuError("cannot keep the state of the x86 emulator");
    user_mode_ = ctx;
    uc_reg_read(uc_, UC_X86_REG_MXCSR, &user_mxcsr_);
    all_instructions_ = 0;
}

Emulator::~Emulator() {
    if (uc_)
        for (View& v : views_) uc_mem_unmap(uc_, v.address, round_up(v.bytes, kPage));
    release();
}

}  // namespace emu
