// Native backend: a gauge module built as a Linux shared object, loaded with dlopen; its
// records are the C++ records of the gauge contract.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/backend.h"

namespace host {

// Loads the module at `path`; throws std::runtime_error with a clear message when the file
// cannot be loaded or does not export Linkage and ImportTable.
std::unique_ptr<ModuleBackend> load_native_module(const std::string& path);

}  // namespace host
