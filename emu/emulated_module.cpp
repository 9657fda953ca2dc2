// Emulated backend: see emulated_module.h. The module itself is emulated_module_impl.h.
#include "emu/emulated_module.h"

#include "emu/emulated_module_impl.h"

namespace emu {

using host::ModuleBackend;

// Hands out the emulated module as a plain backend; the other functions recover its emulated side
// by a checked downcast, so another kind of backend gives null, 0 or an empty string.
std::unique_ptr<ModuleBackend> load_emulated_module(const std::string& path, std::shared_ptr<Emulator> emulator) {
    return std::make_unique<EmulatedModule>(path, std::move(emulator));
}

// The pointer is borrowed: the module holds a shared_ptr to the emulator, so keep the backend or
// another owner alive while using it.
Emulator* emulator_of(ModuleBackend& backend) {
    auto* m = dynamic_cast<EmulatedModule*>(&backend);
    return m ? &m->emulator() : nullptr;
}

// A result of 0 marks a backend of another kind, so test for it before adding offsets.
uint32_t emulated_base(ModuleBackend& backend) {
    auto* m = dynamic_cast<EmulatedModule*>(&backend);
    return m ? m->base() : 0;
}

std::string emulated_function_at(ModuleBackend& backend, uint32_t address) {
    auto* m = dynamic_cast<EmulatedModule*>(&backend);
    return m ? m->function_at(address) : std::string();
}

}  // namespace emu
