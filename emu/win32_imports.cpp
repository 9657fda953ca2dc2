// The Win32 functions a gauge imports, served to the emulated module by the platform layer.
// Each import is bound at load to a function of its library, as Windows binds them; the
// named blocks, handles and views a module holds are its own, limited, and closed when it
// goes, whatever it did with them.
#include "emu/emulated_module_impl.h"

#include <strings.h>

#include <algorithm>

#include "platform/linux_control.h"
#include "platform/win32.h"
#include "platform/wsprintf_impl.h"

namespace emu {

using base::hex;
using pe::PeImport;

namespace {

// wsprintfA's variable arguments, read from the caller's stack. `read` counts the bytes of
// string arguments, host work charged to the call.
struct StackArgs {
    const Emulator& emu;
    uint32_t at;
    uint64_t read = 0;
    bool valid = true;
    uint32_t next_word() {
        uint32_t w = emu.read32(at);
        at += 4;
        return w;
    }
    void next_string(std::string& s) {
        uint32_t p = next_word();
        valid = p != 0;
        s = p ? emu.read_cstring(p, kWsprintfBytes) : std::string();
        read += s.size() + 1;
    }
    bool last_string_valid() const { return valid; }
};

HANDLE as_handle(uint32_t v) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v)); }

bool holds(const std::vector<uint32_t>& list, uint32_t v) { return std::find(list.begin(), list.end(), v) != list.end(); }
void drop(std::vector<uint32_t>& list, uint32_t v) { list.erase(std::find(list.begin(), list.end(), v)); }

}  // namespace

// The functions the host serves, by library: a gauge imports these and nothing else. The
// cost is the host's work for one call in instructions that take the same time (a block is
// made with several system calls and a look through the system's blocks; a view is mapped
// with one); wsprintfA's is counted by the bytes it reads and writes.
const EmulatedModule::Win32Function EmulatedModule::kWin32[] = {
    {"KERNEL32.dll", "CreateFileMappingA", 24, 10000, &EmulatedModule::create_file_mapping},
    {"KERNEL32.dll", "MapViewOfFile", 20, 2000, &EmulatedModule::map_view_of_file},
    {"KERNEL32.dll", "UnmapViewOfFile", 4, 1000, &EmulatedModule::unmap_view_of_file},
    {"KERNEL32.dll", "CloseHandle", 4, 1000, &EmulatedModule::close_handle},
    {"USER32.dll", "wsprintfA", 0 /* the caller pops: variable arguments */, 0, &EmulatedModule::format_text},
};

// The function an import binds to, or a refusal as Windows refuses a module whose import
// it cannot bind: an unknown library, or a function the library does not hold.
const EmulatedModule::Win32Function& EmulatedModule::bind(const PeImport& imp) const {
    std::string function = imp.name.empty() ? '#' + std::to_string(imp.ordinal) : imp.name;
    std::string what = base::quoted(imp.dll + "!" + function, 120);
    bool library = false;
    for (const Win32Function& f : kWin32) {
        if (strcasecmp(f.dll, imp.dll.c_str()) != 0) continue;  // library names are not case-sensitive
        library = true;
        if (!imp.name.empty() && imp.name == f.name) return f;
    }
    if (!library)
        throw pe::PeError(path_ + ": imports " + what +
                          " from a library the emulated host does not provide (KERNEL32.dll and USER32.dll): "
                          "Windows refuses to load a module whose library it cannot find");
    throw pe::PeError(path_ + ": imports " + what +
                      ", which the emulated host does not provide: Windows refuses to load a module with an import "
                      "it cannot bind");
}

uint32_t EmulatedModule::import_stub(const PeImport& imp) {
    const Win32Function& f = bind(imp);
    return emu_->add_stub(f.name, f.pop_bytes, [this, &f] {
        Emulator* e = emu_.get();
        if (f.cost) e->charge(f.cost, f.name);
        if (e->on_import) {
            std::vector<uint32_t> args;
            for (uint16_t i = 0; i < (f.pop_bytes ? f.pop_bytes / 4 : 2); ++i) args.push_back(e->stub_arg(i));
            e->on_import(f.name, args);
        }
        try {
            return (this->*f.serve)();
        } catch (const EmuError& x) {  // an argument the host cannot read, named with the call
            throw EmuError(e->who() + ": " + f.name + " (arguments at " + hex(e->stub_args_address()) + "): " + x.what());
        }
    });
}

// A module past its limits gets the failure result, as Windows gives a process that runs
// out of handles: the gauges go on without the block.
uint32_t EmulatedModule::create_file_mapping() {
    Emulator* e = emu_.get();
    uint32_t name = e->stub_arg(5);
    std::string s = name ? e->read_cstring(name, 256) : std::string();
    if (handles_.size() >= kMaxHandles) return 0;
    bool known = block_names_.count(s) != 0;
    if (!known && block_names_.size() >= kMaxBlockNames) return 0;
    HANDLE h = CreateFileMappingA(reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int32_t>(e->stub_arg(0)))),
                                  reinterpret_cast<void*>(static_cast<uintptr_t>(e->stub_arg(1))), e->stub_arg(2),
                                  e->stub_arg(3), e->stub_arg(4), name ? s.c_str() : nullptr);
    if (!h) return 0;
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if (v > 0xFFFFFFFFu) {  // not representable for a 32-bit module
        CloseHandle(h);
        return 0;
    }
    handles_.push_back(static_cast<uint32_t>(v));
    if (!known) block_names_.insert(s);
    return static_cast<uint32_t>(v);
}

uint32_t EmulatedModule::map_view_of_file() {
    Emulator* e = emu_.get();
    uint32_t handle = e->stub_arg(0);
    if (!holds(handles_, handle) || views_.size() >= kMaxViews) return 0;  // not its handle, or past the limit
    void* p = MapViewOfFile(as_handle(handle), e->stub_arg(1), e->stub_arg(2), e->stub_arg(3), e->stub_arg(4));
    if (!p) return 0;
    uint32_t at = 0;
    try {
        at = e->map_host_view(p, static_cast<uint32_t>(platform_view_bytes(p)));
    } catch (...) {
        UnmapViewOfFile(p);
        throw;
    }
    views_.push_back(at);
    return at;
}

uint32_t EmulatedModule::unmap_view_of_file() {
    Emulator* e = emu_.get();
    uint32_t at = e->stub_arg(0);
    if (!holds(views_, at)) return 0;  // no view of this module
    drop(views_, at);
    void* p = e->unmap_host_view(at);
    return p ? static_cast<uint32_t>(UnmapViewOfFile(p)) : 0u;
}

uint32_t EmulatedModule::close_handle() {
    uint32_t handle = emu_->stub_arg(0);
    if (!holds(handles_, handle)) return 0;  // an invalid handle, or another's
    drop(handles_, handle);
    return static_cast<uint32_t>(CloseHandle(as_handle(handle)));
}

// At most 1,024 bytes written, the zero included, as Windows writes; widths and precisions
// count up to that and no further (platform/wsprintf_impl.h).
uint32_t EmulatedModule::format_text() {
    Emulator* e = emu_.get();
    uint32_t buf = e->stub_arg(0);
    std::string fmt = e->read_cstring(e->stub_arg(1), kWsprintfBytes);
    char out[kWsprintfBytes + 1];
    StackArgs args{*e, e->stub_args_address() + 8};
    int len = wsprintf_core(out, kWsprintfBytes, fmt.c_str(), args);
    e->charge(fmt.size() + args.read + static_cast<uint64_t>(len), "wsprintfA");
    e->check_write(buf, static_cast<uint32_t>(len) + 1, "wsprintfA");
    e->write(buf, out, static_cast<size_t>(len) + 1);
    return static_cast<uint32_t>(len);
}

// What the module still holds when it goes: views unmapped and handles closed, so that a
// block of the run is gone when its last holder is.
void EmulatedModule::release_win32() {
    for (uint32_t at : views_)
        if (void* p = emu_->unmap_host_view(at)) UnmapViewOfFile(p);
    views_.clear();
    for (uint32_t h : handles_) CloseHandle(as_handle(h));
    handles_.clear();
}

}  // namespace emu
