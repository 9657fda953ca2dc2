// The emulated backend's module, shared by the files of the backend and seen by nothing
// else: a real .gau loaded into an Emulator, read and written at the byte offsets of
// contract/layout32.h. One file per concern: loading the image (pe_image.cpp), the Win32
// imports (win32_imports.cpp), the host service table (host_services.cpp), the records
// (module_records.cpp), the write policies (write_policies.cpp), the calls
// (module_calls.cpp).
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "emu/emu_machine.h"
#include "host/backend.h"
#include "host/record_decoder.h"
#include "pe/pe_file.h"

namespace host {
class PanelHost;
}

namespace emu {

// A list of one element address, then null: the element list and each child list.
inline constexpr uint32_t kOneEntryList = 8;

// A record address of the host interface as the 32-bit address it is.
inline uint32_t U(host::Ref r) {
    if (r > 0xFFFFFFFFu) throw EmuError("address " + base::hex(r) + " is not a 32-bit address");
    return static_cast<uint32_t>(r);
}

// The module's memory for the record decoder: emulated memory at 32-bit addresses.
struct EmulatedBytes {
    Emulator* emu;
    void read(host::Ref a, void* out, size_t n) const;
    void write(host::Ref a, const void* data, size_t n) const;
    std::string read_string(host::Ref a, size_t max_bytes) const;
};

// The records of a 32-bit gauge file (contract/layout32.h) for the decoder.
const host::RecordLayout& layout32_records();

class EmulatedModule final : public host::ModuleBackend {
public:
    EmulatedModule(const std::string& path, std::shared_ptr<Emulator> emu);
    ~EmulatedModule() override;

    Emulator& emulator() { return *emu_; }
    std::string function_at(uint32_t address) const;
    uint32_t base() const { return base_; }

    std::string describe() const override { return path_ + " (emulated at " + base::hex(base_) + ")"; }
    void attach(host::PanelHost* host) override;

    host::ModuleRecords read_module() override;
    std::vector<host::Ref> read_list(host::Ref list, size_t max_entries) override;
    host::ElementRecord read_element(host::Ref ref) override;
    std::vector<host::MouseRec> read_mouse_list(host::Ref first, size_t max_entries) override;

    uint32_t flags(host::Ref e) override;
    host::Ref image(host::Ref e) override;
    void set_image(host::Ref e, host::Ref image) override;
    host::Ref text_buffer(host::Ref e) override;
    void set_text_buffer(host::Ref e, host::Ref b) override;
    uint32_t text_color(host::Ref e) override;
    int32_t var_token(host::Ref v) override;
    double var_value(host::Ref v) override;
    void set_var_value(host::Ref v, double value) override;

    host::Ref allocate(size_t bytes) override;
    std::string read_string(host::Ref a, size_t max_bytes) override;
    std::vector<uint8_t> read_bytes(host::Ref a, size_t n) override;
    void write_bytes(host::Ref a, const void* data, size_t n) override;

    double call_var_callback(host::Ref element, host::Ref cb, host::Ref source) override;
    double call_text_callback(host::Ref element, host::Ref cb, double value) override;
    void call_routine(host::Routine r, host::Ref address, uint32_t arg) override;
    void run_callbacks(std::unique_ptr<host::CallbackRun> run) override;
    void run_routines(host::RoutineRun& run) override;

private:
    bool routine_call(host::Routine r, host::Ref address, uint32_t arg, Emulator::Call& c);
    void routine_done(host::Routine r, const Emulator::Result& res, const std::string& what);
    void callback_call(const host::CallbackCall& cc, Emulator::Call& c);

    void w32(uint32_t a, uint32_t v) { emu_->write(a, &v, 4); }

    host::PanelHost& host();
    void make_services();
    // What a service takes: an element of the tree, a mouse list, a variable record; only
    // var_lookup may be called from inside an element callback.
    enum ServiceKind { kElementList, kMouse, kVariable, kLookup };
    void check_service(const char* service, host::Ref element, ServiceKind kind);

    // ---- the Win32 imports (win32_imports.cpp)
    struct Win32Function {
        const char* dll;
        const char* name;
        uint16_t pop_bytes;
        uint64_t cost;  // the host's work for a call, in instructions
        uint32_t (EmulatedModule::*serve)();
    };
    static const Win32Function kWin32[];
    // Per module, far above the one block, handle and view a gauge holds.
    static constexpr size_t kMaxBlockNames = 16, kMaxHandles = 64, kMaxViews = 64;
    const Win32Function& bind(const pe::PeImport& imp) const;
    uint32_t import_stub(const pe::PeImport& imp);
    uint32_t create_file_mapping();
    uint32_t map_view_of_file();
    uint32_t unmap_view_of_file();
    uint32_t close_handle();
    uint32_t format_text();
    void release_win32();
    void run_tls_callbacks(uint32_t reason);
    int element_index(host::Ref element);
    void build_protected();
    const WritePolicy& routine_policy();
    void check_guards(const std::string& what);

    std::string path_;
    std::shared_ptr<Emulator> emu_;
    pe::PeFile pe_;
    uint32_t base_ = 0, linkage_ = 0, imports_ = 0, services_ = 0;
    size_t first_stub_ = 0, stub_count_ = 0;
    WritePolicy::SharedRanges writable_;  // the module's data sections, shared by its policies
    std::vector<uint32_t> handles_;         // open mapping handles, as the module holds them
    std::vector<uint32_t> views_;           // its views, by emulated address
    std::set<std::string> block_names_;     // every block name it has made or opened
    std::map<uint32_t, std::string> names_;
    host::PanelHost* host_ = nullptr;
    std::unordered_map<host::Ref, int> index_;
    // A callback's name for messages ("callback n1_needle_callback_1 of element 19
    // (needle)") and write policy, made for the element's kind, callback and text buffer.
    struct ElementCalls {
        bool made = false;
        host::Ref callback = 0, text = 0;
        int32_t type = 0;
        std::string name;
        WritePolicy policy;
    };
    const ElementCalls& element_calls(host::Ref element, host::Ref cb);
    std::unordered_map<host::Ref, ElementCalls> element_calls_;  // never erased: its entries stay put
    // The entries of element_calls_ met last, by element, in front of the map.
    struct RecentCalls {
        host::Ref element = 0;
        ElementCalls* calls = nullptr;
    };
    RecentCalls recent_calls_[64];
    bool protected_built_ = false;
    host::Ref protected_mouse_ = 0;
    host::PanelHost* protected_host_ = nullptr;
    WritePolicy::SharedRanges protected_;  // what build_protected made last
    WritePolicy routine_policy_;
    host::RecordDecoder<EmulatedBytes> records_{layout32_records(), EmulatedBytes{emu_.get()}};
};

}  // namespace emu
