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
constexpr uint16_t kUserCode = 0x08 | 3, kUserData = 0x10 | 3, kKernelData = 0x18;

}  // namespace

Emulator::Emulator() {
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc_) != UC_ERR_OK)
        throw EmuError("cannot start the x86 emulator");
    try {
        set_up();
    } catch (...) {
        release();
        throw;
    }
}

void Emulator::release() {
    if (user_mode_) uc_context_free(static_cast<uc_context*>(user_mode_));
    uc_close(uc_);  // the emulator first: it uses the host memory below to the end
    for (const Span& s : spans_)
        if (s.owned) munmap(s.host, s.size);
    if (heap_host_) munmap(heap_host_, kHeapLimit - kHeapBase);
    if (disassembler_) {
        csh cs = disassembler_;
        cs_close(&cs);
    }
}

void Emulator::set_up() {
    map(kStubBase, kStubSize, "host routine stubs");
    map(kExitBase, kExitSize, "host return addresses");
    map(kStackBase, kStackSize, "stack");
    // Return addresses, one for each depth 16 bytes apart, hold `ret`: a hook runs before it
    // and either stops the run there or moves on to a chained call (see chain_calls); the
    // rest of the page holds `hlt`, which user mode refuses.
    std::vector<uint8_t> exits(kExitSize, 0xF4);
    for (int d = 0; d < kMaxDepth; ++d) exits[static_cast<size_t>(d) * 16] = 0xC3;
    write(kExitBase, exits.data(), exits.size());
    heap_next_ = heap_mapped_end_ = kHeapBase;
    regions_.push_back({kHeapBase, kHeapLimit - kHeapBase, "host memory"});
    // Host memory for the whole range, reserved: pages come as the module's memory grows.
    void* heap = mmap(nullptr, kHeapLimit - kHeapBase, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                      -1, 0);
    if (heap == MAP_FAILED) throw EmuError("cannot reserve host memory for the x86 emulator");
    heap_host_ = static_cast<uint8_t*>(heap);
    spans_.push_back({kHeapBase, 0, heap_host_, false});
    block_slots_.resize(kBlockSlots);
    regions_.push_back({kViewBase, kViewLimit - kViewBase, "named block views"});
    install_hooks();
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
    release();
}

}  // namespace emu
