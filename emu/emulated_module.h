// Emulated backend: a real .gau (32-bit Windows DLL) loaded into an x86 Emulator and driven
// by the panel host like a native module. Its records are read and written at their 32-bit
// byte offsets; its imports and the host service table are host stubs; every call into it
// is checked against the calling convention and for stray writes (EmuError).
#pragma once

#include <memory>
#include <string>

#include "emu/emu_machine.h"
#include "host/backend.h"

namespace emu {

// Loads the .gau at `path` into `emulator` (a new one when null), at its preferred base when
// that is free, else relocated. Several modules may share one emulator. Throws PeError or
// EmuError with a clear message when the file is not a loadable gauge.
std::unique_ptr<host::ModuleBackend> load_emulated_module(const std::string& path,
                                                          std::shared_ptr<Emulator> emulator = nullptr);

// The emulator behind a backend made by load_emulated_module (null for other backends).
Emulator* emulator_of(host::ModuleBackend& backend);
// Where a backend made by load_emulated_module was loaded.
uint32_t emulated_base(host::ModuleBackend& backend);
// The name of the module function holding `address`, from the file's symbol table, or ""
// when the file has no symbols (or for other backends).
std::string emulated_function_at(host::ModuleBackend& backend, uint32_t address);

}  // namespace emu
