// The Win32 functions a gauge imports, served to the emulated module by the platform layer.
#include "emu/emulated_module_impl.h"

#include "platform/linux_control.h"
#include "platform/win32.h"
#include "platform/wsprintf_impl.h"

namespace emu {

using pe::PeImport;

namespace {

// wsprintfA's variable arguments, read from the caller's stack.
struct StackArgs {
    const Emulator& emu;
    uint32_t at;
    bool valid = true;
    uint32_t next_word() {
        uint32_t w = emu.read32(at);
        at += 4;
        return w;
    }
    void next_string(std::string& s) {
        uint32_t p = next_word();
        valid = p != 0;
        s = p ? emu.read_cstring(p, 1024) : std::string();
    }
    bool last_string_valid() const { return valid; }
};

}  // namespace

// The Win32 functions a gauge imports, served by the platform layer so that native and
// emulated gauges share named blocks, handle counts and test controls.
uint32_t EmulatedModule::import_stub(const PeImport& imp) {
    Emulator* e = emu_.get();
    const std::string& n = imp.name;
    auto told = [e](const char* name, int words) {
        if (!e->on_import) return;
        std::vector<uint32_t> args;
        for (int i = 0; i < words; ++i) args.push_back(e->stub_arg(i));
        e->on_import(name, args);
    };
    if (n == "CreateFileMappingA")
        return e->add_stub(n, 24, [e, told] {
            told("CreateFileMappingA", 6);
            uint32_t name = e->stub_arg(5);
            std::string s = name ? e->read_cstring(name, 256) : std::string();
            HANDLE h = CreateFileMappingA(reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int32_t>(e->stub_arg(0)))),
                                          reinterpret_cast<void*>(static_cast<uintptr_t>(e->stub_arg(1))),
                                          e->stub_arg(2), e->stub_arg(3), e->stub_arg(4), name ? s.c_str() : nullptr);
            uintptr_t v = reinterpret_cast<uintptr_t>(h);
            if (v > 0xFFFFFFFFu) {  // not representable for a 32-bit module
                CloseHandle(h);
                return 0u;
            }
            return static_cast<uint32_t>(v);
        });
    if (n == "MapViewOfFile")
        return e->add_stub(n, 20, [e, told] {
            told("MapViewOfFile", 5);
            uint32_t length = e->stub_arg(4);
            void* p = MapViewOfFile(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(e->stub_arg(0))), e->stub_arg(1),
                                    e->stub_arg(2), e->stub_arg(3), length);
            if (!p) return 0u;
            try {
                return e->map_host_view(p, static_cast<uint32_t>(platform_view_bytes(p)));
            } catch (...) {
                UnmapViewOfFile(p);
                throw;
            }
        });
    if (n == "UnmapViewOfFile")
        return e->add_stub(n, 4, [e, told] {
            told("UnmapViewOfFile", 1);
            void* p = e->unmap_host_view(e->stub_arg(0));
            return p ? static_cast<uint32_t>(UnmapViewOfFile(p)) : 0u;
        });
    if (n == "CloseHandle")
        return e->add_stub(n, 4, [e, told] {
            told("CloseHandle", 1);
            return static_cast<uint32_t>(CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(e->stub_arg(0)))));
        });
    if (n == "wsprintfA")  // caller pops (variable arguments)
        return e->add_stub(n, 0, [e, told] {
            told("wsprintfA", 2);
            uint32_t buf = e->stub_arg(0);
            std::string fmt = e->read_cstring(e->stub_arg(1), 1024);
            char out[1025];
            StackArgs args{*e, e->stub_args_address() + 8};
            int len = wsprintf_core(out, 1024, fmt.c_str(), args);
            e->check_write(buf, static_cast<uint32_t>(len) + 1, "wsprintfA");
            e->write(buf, out, static_cast<size_t>(len) + 1);
            return static_cast<uint32_t>(len);
        });
    std::string what = imp.dll + "!" + (n.empty() ? "#" + std::to_string(imp.ordinal) : n);
    return e->add_stub(what, 0, [what]() -> uint32_t {
        throw EmuError("the module called " + what + ", which the emulated host does not provide");
    });
}

}  // namespace emu
