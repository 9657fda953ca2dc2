// Host routines at stub addresses: module code calls them through its import slots and the
// host service table, and a hook serves them; see emu_machine.h.
#include "emu/emu_machine.h"

#include <unicorn/unicorn.h>

#include "emu/machine_layout.h"

namespace emu {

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

void Emulator::retire_stubs(size_t first, size_t count) {
    for (size_t i = first; i < first + count && i < stubs_.size(); ++i) {
        std::string name = stubs_[i].name;
        stubs_[i].serve = [name]() -> uint32_t {
            throw EmuError("called " + name + " of a module that has been unloaded");
        };
    }
}

}  // namespace emu
