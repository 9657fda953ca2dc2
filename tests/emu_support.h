// Shared by the emulated-host tests: where the .gau files are, a private namespace for
// named blocks, and a host driving one module.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>
#include <sys/stat.h>

#include "platform/linux_control.h"
#include "emu/emulated_module.h"
#include "host/native_module.h"
#include "host/panel_host.h"

namespace emu_test {

inline std::string win32_gau(const std::string& name) {
    return std::string(WIN32_BUILD_DIR) + "/tests/" + name + ".gau";
}
inline std::string dist_gau(const std::string& name) { return std::string(GAUGE_DIST_DIR) + "/" + name + ".gau"; }
inline bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Named blocks of this test process live apart from every other process's.
inline void private_blocks() {
    static bool done = platform_set_namespace(("emutest" + std::to_string(getpid())).c_str());
    (void)done;
}

// A panel host over one backend, with its own variables.
struct Driven {
    host::VariableTable vars;
    std::unique_ptr<host::PanelHost> host;
    explicit Driven(std::unique_ptr<host::ModuleBackend> b) {
        host = std::make_unique<host::PanelHost>(std::move(b), vars);
    }
    emu::Emulator* emulator() { return emu::emulator_of(host->backend()); }
};

}  // namespace emu_test
