// The x86 machine that runs real .gau files, its start and end: the memory it maps for
// itself, the hooks, and the drop to user mode; see emu_machine.h.
#include "emu/emu_machine.h"

#include <unicorn/unicorn.h>

#include <vector>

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
    if (user_mode_) uc_context_free(static_cast<uc_context*>(user_mode_));
    uc_close(uc_);
}

}  // namespace emu
