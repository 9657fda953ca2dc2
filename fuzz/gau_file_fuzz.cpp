// Fuzz target for everything that reads a gauge file: the bytes are a .gau file, read by the
// PE reader (headers, sections, exports, imports, relocations, resources), its bitmaps
// decoded, then loaded into the emulated backend and run through a short lifecycle under a
// small budget (load, start, two updates, the description inspect prints, kill, unload).
// A refusal (std::runtime_error: PeError, ImageError, EmuError) is the expected outcome of a
// bad file; anything else, a sanitizer report, a hang or runaway memory is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "emu/emulated_module.h"
#include "host/panel_host.h"
#include "platform/linux_control.h"
#include "render/gau_bitmaps.h"
#include "sim/inspect.h"

namespace {

// The input as a file: a memory file named by its /proc path, so nothing touches the disk.
const std::string& input_path() {
    static const std::string path = [] {
        int fd = memfd_create("gau", MFD_CLOEXEC);
        if (fd < 0) abort();
        platform_set_namespace(("fuzz.gau." + std::to_string(getpid())).c_str());
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

void write_input(const uint8_t* data, size_t size) {
    int fd = std::stoi(input_path().substr(input_path().rfind('/') + 1));
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write_input(data, size);
    const std::string& path = input_path();
    try {
        render::load_gau_bitmaps(path);
    } catch (const std::runtime_error&) {
    }
    try {
        auto emu = std::make_shared<emu::Emulator>();
        emu->instruction_limit = 20000;
        emu->instruction_budget = 200000;
        emu->memory_budget = 96u << 20;
        host::VariableTable vars;
        host::PanelHost host(emu::load_emulated_module(path, emu), vars);
        host.set_logging(false);
        host.load();
        host.start(1);
        vars.set(136, 13926);
        host.step();
        host.step();
        host.snapshot();
        sim::describe_module(host, path);
        host.stop();
        host.unload();
    } catch (const std::runtime_error&) {
    }
    // A module stopped half way keeps its named blocks, as a crashed process would until
    // it ends; this process goes on, so it lets them go here.
    platform_close_all();
    return 0;
}
