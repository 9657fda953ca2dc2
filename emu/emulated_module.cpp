// Emulated backend: see emulated_module.h. The records are read and written at the byte
// offsets of contract/layout32.h.
#include "emu/emulated_module.h"

#include <stdio.h>
#include <string.h>

#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

#include "base/text.h"
#include "contract/layout32.h"
#include "host/panel_host.h"
#include "pe/pe_file.h"
#include "platform/linux_control.h"
#include "platform/win32.h"
#include "platform/wsprintf_impl.h"

namespace emu {

using host::ElementRecord;
using host::FailureRec;
using host::ModuleBackend;
using host::ModuleRecords;
using host::MouseRec;
using host::PanelHost;
using host::Ref;
using host::Routine;
using pe::PeError;
using pe::PeExport;
using pe::PeFile;
using pe::PeImport;
using pe::PeSection;
namespace L = layout32;
using base::hex;

namespace {

constexpr uint32_t kOneEntryList = 8;  // a list of one element address, then null

uint32_t U(Ref r) {
    if (r > 0xFFFFFFFFu) throw EmuError("address " + hex(r) + " is not a 32-bit address");
    return static_cast<uint32_t>(r);
}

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

class EmulatedModule final : public ModuleBackend {
public:
    EmulatedModule(const std::string& path, std::shared_ptr<Emulator> emu)
        : path_(path), emu_(emu ? std::move(emu) : std::make_shared<Emulator>()), pe_(PeFile::load(path)) {
        if (pe_.machine() != pe::kMachineI386) throw PeError(path + " is not a 32-bit x86 module");
        uint32_t linkage_rva = 0, imports_rva = 0;
        for (const PeExport& e : pe_.exports()) {
            if (e.name == "Linkage") linkage_rva = e.rva;
            if (e.name == "ImportTable") imports_rva = e.rva;
        }
        if (!linkage_rva || !imports_rva)
            throw PeError(path + " is not a gauge module: it must export Linkage and ImportTable");
        // The host reads both records whole; the reader has checked every other address.
        if (uint64_t(linkage_rva) + L::linkage::bytes > pe_.image_size() ||
            uint64_t(imports_rva) + L::import_table::bytes > pe_.image_size())
            throw PeError(path + ": not a gauge module: Linkage or ImportTable runs past the end of the image");

        base_ = emu_->place_image(pe_.image_base(), pe_.image_size());
        std::vector<uint8_t> img = pe_.image();
        uint32_t delta = base_ - pe_.image_base();
        for (uint32_t rva : pe_.relocations()) {
            if (img.size() < 4 || rva > img.size() - 4) throw PeError(path + ": relocation outside the image");
            uint32_t v;
            memcpy(&v, &img[rva], 4);
            v += delta;
            memcpy(&img[rva], &v, 4);
        }
        first_stub_ = emu_->stub_count();
        for (const PeImport& imp : pe_.imports()) {
            if (img.size() < 4 || imp.iat_rva > img.size() - 4) throw PeError(path + ": import slot outside the image");
            uint32_t stub = import_stub(imp);
            memcpy(&img[imp.iat_rva], &stub, 4);
        }
        bool mapped = false;
        try {
            emu_->map(base_, static_cast<uint32_t>(img.size()), path);
            mapped = true;
            emu_->write(base_, img.data(), img.size());
            emu_->protect(base_, static_cast<uint32_t>(img.size()), 1 /* read */);
            for (const PeSection& s : pe_.sections()) {
                uint32_t prot = 0;
                if (s.characteristics & pe::kSectionRead) prot |= 1;
                if (s.characteristics & pe::kSectionWrite) prot |= 2;
                if (s.characteristics & pe::kSectionExecute) prot |= 4;
                uint32_t bytes = s.virtual_size ? s.virtual_size : s.raw_size;
                if (bytes == 0 || s.rva >= img.size()) continue;
                if (bytes > img.size() - s.rva) bytes = static_cast<uint32_t>(img.size()) - s.rva;
                emu_->protect(base_ + s.rva, bytes, prot ? prot : 1);
                if (prot & 2) writable_.push_back({base_ + s.rva, base_ + s.rva + bytes, "module data " + s.name});
            }
            emu_->add_module_range(base_, static_cast<uint32_t>(img.size()));
            linkage_ = base_ + linkage_rva;
            imports_ = base_ + imports_rva;
            for (const auto& [rva, name] : pe_.function_names()) names_[base_ + rva] = name;
            make_services();
            stub_count_ = emu_->stub_count() - first_stub_;
        } catch (...) {  // a module refused half way leaves nothing in a shared machine
            emu_->retire_stubs(first_stub_, emu_->stub_count() - first_stub_);
            if (mapped) emu_->unmap(base_);
            throw;
        }
    }

    // The module leaves the machine: its image is unmapped and its stubs refuse service, so
    // a machine shared with other modules stays sound.
    ~EmulatedModule() override {
        try {
            emu_->retire_stubs(first_stub_, stub_count_);
            emu_->unmap(base_);
        } catch (...) {
        }
    }

    Emulator& emulator() { return *emu_; }
    std::string function_at(uint32_t address) const {
        auto it = names_.upper_bound(address);
        if (it == names_.begin() || address >= base_ + pe_.image_size()) return "";
        return std::prev(it)->second;
    }
    uint32_t base() const { return base_; }

    std::string describe() const override { return path_ + " (emulated at " + hex(base_) + ")"; }

    void attach(PanelHost* host) override {
        host_ = host;
        w32(imports_ + L::import_table::services, services_);
    }

    // ---------------------------------------------------------------- records
    ModuleRecords read_module() override {
        ModuleRecords m;
        m.module_id = r32(linkage_ + L::linkage::module_id);
        m.module_init = r32(linkage_ + L::linkage::module_init);
        m.module_deinit = r32(linkage_ + L::linkage::module_deinit);
        for (uint32_t i = 0; i < 3; ++i) m.linkage_unnamed[i] = r32(linkage_ + L::linkage::unnamed + 4 * i);
        for (uint32_t i = 0; i < L::linkage::gauge_header_slots; ++i) {
            uint32_t h = r32(linkage_ + L::linkage::gauge_headers + 4 * i);
            if (!h) break;
            m.gauge_headers.push_back(h);
        }
        for (uint32_t i = 0; i < L::import_table::entries; ++i) {
            uint32_t entry = imports_ + L::import_table::entry_bytes * i;
            m.import_entry_id[i] = r32(entry + L::import_table::entry_id);
            m.import_services[i] = r32(entry + L::import_table::services);
        }
        if (m.gauge_headers.empty()) return m;
        uint32_t h = U(m.gauge_headers[0]);
        m.header = h;
        m.version = r32(h + L::gauge_header::version);
        uint32_t name = r32(h + L::gauge_header::name);
        m.name = name ? emu_->read_cstring(name, 256) : std::string();
        m.elements = r32(h + L::gauge_header::elements);
        for (uint32_t i = 0; i < L::gauge_header::routine_count; ++i)
            m.routines[i] = r32(h + L::gauge_header::routines + 4 * i);
        m.default_size = s32(h + L::gauge_header::default_size);
        m.header_zero_words = r32(h + L::gauge_header::unnamed_40) == 0;
        for (uint32_t i = 0; i < L::gauge_header::unnamed_48_words; ++i)
            m.header_zero_words = m.header_zero_words && r32(h + L::gauge_header::unnamed_48 + 4 * i) == 0;
        return m;
    }

    std::vector<Ref> read_list(Ref list, size_t max_entries) override {
        std::vector<Ref> out;
        if (!list) return out;
        for (size_t i = 0; i < max_entries; ++i) {
            uint32_t e = r32(U(list) + 4 * static_cast<uint32_t>(i));
            if (!e) break;
            out.push_back(e);
        }
        return out;
    }

    ElementRecord read_element(Ref ref) override {
        uint32_t e = U(ref);
        ElementRecord r;
        r.ref = e;
        r.type = s32(e + L::element::type);
        r.resource_id = s32(e + L::element::resource_id);
        r.x = s32(e + L::element::position);
        r.y = s32(e + L::element::position + 4);
        r.origin_x = s32(e + L::element::origin);
        r.origin_y = s32(e + L::element::origin + 4);
        r.gauge = r32(e + L::element::gauge);
        r.children = r32(e + L::element::children);
        r.failures = r32(e + L::element::failures);
        r.flags = r32(e + L::element::flags);
        r.special_flags = r32(e + L::element::special_flags);
        r.reserved = r32(e + L::element::reserved);
        if (r.failures)
            for (uint32_t f = U(r.failures); r.failure_list.size() < MAX_LIST_ENTRIES; f += L::failure::bytes) {
                FailureRec fr{s32(f + L::failure::key), s32(f + L::failure::action), s32(f + L::failure::reserved)};
                r.failure_list.push_back(fr);
                if (fr.key == 0) break;
            }
        switch (r.type) {
        case ELEMENT_NEEDLE: {
            r.callback = r32(e + L::needle::callback);
            r.var_count = 1;
            r.vars[0] = e + L::needle::source;
            r.tokens[0] = s32(e + L::needle::source + L::module_var::token);
            r.position_x_copy = s32(e + L::needle::position_x_copy);
            r.points_ref = r32(e + L::needle::points);
            r.point_count = s32(e + L::needle::point_count);
            r.max_step = s32(e + L::needle::max_step);
            for (int i = 0; r.points_ref && i < r.point_count && i < static_cast<int>(MAX_LIST_ENTRIES); ++i) {
                uint32_t p = U(r.points_ref) + L::needle_point::bytes * static_cast<uint32_t>(i);
                r.points.push_back({s32(p + L::needle_point::x), s32(p + L::needle_point::y),
                                    emu_->read_f64(p + L::needle_point::value)});
            }
            break;
        }
        case ELEMENT_STRING: {
            r.callback = r32(e + L::string::callback);
            r.var_count = L::string::source_count;
            for (uint32_t i = 0; i < L::string::source_count; ++i) {
                r.vars[i] = e + L::string::sources + L::module_var::bytes * i;
                r.tokens[i] = s32(U(r.vars[i]) + L::module_var::token);
            }
            r.width = s32(e + L::string::size);
            r.height = s32(e + L::string::size + 4);
            r.text_color = r32(e + L::string::text_color);
            r.background_color = r32(e + L::string::background_color);
            r.highlight_color = r32(e + L::string::highlight_color);
            char face[L::string::font_face_bytes];
            emu_->read(e + L::string::font_face, face, sizeof face);
            r.font_face.assign(face, strnlen(face, sizeof face));
            r.font_weight = s32(e + L::string::font_weight);
            r.font_charset = s32(e + L::string::font_charset);
            r.text_flags = r32(e + L::string::text_flags);
            r.max_chars = s32(e + L::string::max_chars);
            break;
        }
        case ELEMENT_ICON: {
            r.callback = r32(e + L::icon::callback);
            r.var_count = 1;
            r.vars[0] = e + L::icon::source;
            r.tokens[0] = s32(e + L::icon::source + L::module_var::token);
            r.picture_count = s32(e + L::icon::picture_count);
            break;
        }
        default: break;
        }
        return r;
    }

    std::vector<MouseRec> read_mouse_list(Ref first, size_t max_entries) override {
        std::vector<MouseRec> out;
        for (uint32_t m = U(first); first && out.size() < max_entries; m += L::mouse_rect::bytes) {
            MouseRec r;
            r.rect_type = s32(m + L::mouse_rect::rect_type);
            for (uint32_t i = 0; i < 4; ++i) r.box[i] = s32(m + L::mouse_rect::box + 4 * i);
            r.cursor = s32(m + L::mouse_rect::cursor);
            r.help_id = s32(m + L::mouse_rect::help_id);
            r.mouse_flags = r32(m + L::mouse_rect::mouse_flags);
            r.event_id = r32(m + L::mouse_rect::event_id);
            r.handler = r32(m + L::mouse_rect::handler);
            r.handler_data = r32(m + L::mouse_rect::handler_data);
            out.push_back(r);
            if (r.rect_type == 0) break;
        }
        return out;
    }

    uint32_t flags(Ref e) override { return r32(U(e) + L::element::flags); }
    Ref image(Ref e) override { return r32(U(e) + L::static_image::image); }
    void set_image(Ref e, Ref image) override { w32(U(e) + L::static_image::image, U(image)); }
    Ref text_buffer(Ref e) override { return r32(U(e) + L::string::text); }
    void set_text_buffer(Ref e, Ref b) override { w32(U(e) + L::string::text, U(b)); }
    uint32_t text_color(Ref e) override { return r32(U(e) + L::string::text_color); }
    int32_t var_token(Ref v) override { return s32(U(v) + L::module_var::token); }
    double var_value(Ref v) override { return emu_->read_f64(U(v) + L::module_var::value); }
    void set_var_value(Ref v, double value) override { emu_->write(U(v) + L::module_var::value, &value, 8); }

    Ref allocate(size_t bytes) override {
        if (bytes > (16u << 20)) throw EmuError("allocation of " + std::to_string(bytes) + " bytes refused");
        return emu_->allocate(static_cast<uint32_t>(bytes));
    }
    std::string read_string(Ref a, size_t max_bytes) override { return emu_->read_cstring(U(a), max_bytes); }
    std::vector<uint8_t> read_bytes(Ref a, size_t n) override {
        std::vector<uint8_t> out(n);
        emu_->read(U(a), out.data(), n);
        return out;
    }
    void write_bytes(Ref a, const void* data, size_t n) override { emu_->write(U(a), data, n); }

    // ---------------------------------------------------------------- calls
    double call_var_callback(Ref element, Ref cb, Ref source) override {
        return call_callback(element, cb, {U(source)});
    }

    double call_text_callback(Ref element, Ref cb, double value) override {
        uint32_t w[2];
        memcpy(w, &value, 8);
        return call_callback(element, cb, {w[0], w[1]});
    }

    // A callback: its stack words, one result on the x87 stack, the element's write policy.
    double call_callback(Ref element, Ref cb, std::vector<uint32_t> args) {
        Emulator::Call c;
        c.what = callback_name(element, cb);
        c.address = U(cb);
        c.args = std::move(args);
        c.fpu_results = 1;
        c.policy = &callback_policy(element);
        double r = emu_->call(c).st0;
        check_guards(c.what);
        return r;
    }

    void call_routine(Routine r, Ref address, uint32_t arg) override {
        Emulator::Call c;
        c.policy = &routine_policy();
        switch (r) {
        case Routine::Entry:
            if (pe_.entry_rva() == 0) return;
            c.what = "library entry routine";
            c.address = base_ + pe_.entry_rva();
            c.args = {base_, arg, 0};
            break;
        case Routine::Install:
        case Routine::Generate:
            c.what = std::string("routine ") + routine_name(r);
            c.address = U(address);
            c.args = {arg};
            break;
        default:
            c.what = std::string("routine ") + routine_name(r);
            c.address = U(address);
            break;
        }
        Emulator::Result res = emu_->call(c);
        if (r == Routine::Entry && res.eax != 1)
            throw EmuError("library entry routine returned " + std::to_string(res.eax) + ", not 1");
        check_guards(c.what);
    }

private:
    uint32_t r32(uint32_t a) const { return emu_->read32(a); }
    int32_t s32(uint32_t a) const { return static_cast<int32_t>(emu_->read32(a)); }
    void w32(uint32_t a, uint32_t v) { emu_->write(a, &v, 4); }

    PanelHost& host() {
        if (!host_) throw EmuError(path_ + ": a host service was called before the host attached the module");
        return *host_;
    }

    void make_services() {
        services_ = emu_->allocate(L::services::bytes);
        Emulator* e = emu_.get();
        struct Slot {
            uint32_t offset;
            const char* name;
            uint16_t words;
            std::function<void()> serve;
        };
        const Slot slots[] = {
            {L::services::list_query, "list_query", 1, [this, e] { host().list_query(e->stub_arg(0)); }},
            {L::services::list_install, "list_install", 2, [this, e] { host().list_install(e->stub_arg(0), e->stub_arg(1)); }},
            {L::services::list_initialize, "list_initialize", 1, [this, e] { host().list_initialize(e->stub_arg(0)); }},
            {L::services::list_update, "list_update", 1, [this, e] { host().list_update(e->stub_arg(0)); }},
            {L::services::list_generate, "list_generate", 2, [this, e] { host().list_generate(e->stub_arg(0), e->stub_arg(1)); }},
            {L::services::list_plot, "list_plot", 1, [this, e] { host().list_plot(e->stub_arg(0)); }},
            {L::services::list_kill, "list_kill", 1, [this, e] { host().list_kill(e->stub_arg(0)); }},
            {L::services::mouse_install, "mouse_install", 3,
             [this, e] { host().mouse_install(e->stub_arg(0), e->stub_arg(1), e->stub_arg(2)); }},
            {L::services::mouse_register, "mouse_register", 2, [this, e] { host().mouse_register(e->stub_arg(0), e->stub_arg(1)); }},
            {L::services::mouse_unregister, "mouse_unregister", 2, [this, e] { host().mouse_unregister(e->stub_arg(0), e->stub_arg(1)); }},
            {L::services::var_initialize, "var_initialize", 1, [this, e] { host().var_initialize(e->stub_arg(0)); }},
            {L::services::var_lookup, "var_lookup", 1, [this, e] { host().var_lookup(e->stub_arg(0)); }},
        };
        for (const Slot& s : slots) {
            auto serve = s.serve;
            uint32_t stub = emu_->add_stub(s.name, static_cast<uint16_t>(4 * s.words), [serve] {
                serve();
                return 0u;
            });
            w32(services_ + s.offset, stub);
        }
    }

    // The Win32 functions a gauge imports, served by the platform layer so that native and
    // emulated gauges share named blocks, handle counts and test controls.
    uint32_t import_stub(const PeImport& imp) {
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

    std::string callback_name(Ref element, Ref cb) {
        int index = element_index(element);
        int32_t type = s32(U(element) + L::element::type);
        std::string name = "callback " + hex(cb);
        auto it = names_.find(U(cb));
        if (it != names_.end()) name = "callback " + it->second;
        return name + " of element " + std::to_string(index) + " (" + element_kind_name(type) + ")";
    }

    int element_index(Ref element) {
        if (index_.empty() && host_)
            for (Ref e : host_->walk()) index_[e] = static_cast<int>(index_.size());
        auto it = index_.find(element);
        return it == index_.end() ? -1 : it->second;
    }

    // Records the module keeps for the host: no module code writes into them at run time,
    // except a callback into the fields of its own element that it may change.
    void build_protected() {
        Ref mouse = host_ ? host_->mouse().first : 0;
        if (protected_built_ && mouse == protected_mouse_ && host_ == protected_host_) return;
        protected_.clear();
        callback_policies_.clear();
        index_.clear();
        auto add = [&](Ref a, uint32_t n, std::string name) {
            if (a && n) protected_.push_back({U(a), U(a) + n, std::move(name)});
        };
        add(linkage_, L::linkage::bytes, "Linkage");
        add(imports_, L::import_table::bytes, "ImportTable");
        if (host_) {
            const ModuleRecords& m = host_->module();
            add(m.header, L::gauge_header::bytes, "the gauge header");
            add(m.elements, kOneEntryList, "the element list");
            int i = 0;
            for (Ref e : host_->walk()) {
                ElementRecord r = read_element(e);
                std::string who = "element " + std::to_string(i++) + " (" + element_kind_name(r.type) + ")";
                add(e, L::element_record_bytes(r.type), "the record of " + who);
                add(r.children, kOneEntryList, "the child list of " + who);
                add(r.failures, L::failure::bytes * static_cast<uint32_t>(r.failure_list.size()), "the failure list of " + who);
                add(r.points_ref, L::needle_point::bytes * static_cast<uint32_t>(r.points.size()), "the calibration points of " + who);
            }
            if (mouse) add(mouse, L::mouse_rect::bytes * static_cast<uint32_t>(read_mouse_list(mouse, MAX_LIST_ENTRIES).size()), "the mouse list");
        }
        protected_mouse_ = mouse;
        protected_host_ = host_;
        protected_built_ = true;
        routine_policy_.allowed = writable_;
        routine_policy_.forbidden = protected_;
    }

    const WritePolicy& routine_policy() {
        build_protected();
        return routine_policy_;
    }

    const WritePolicy& callback_policy(Ref element) {
        build_protected();
        auto it = callback_policies_.find(element);
        if (it != callback_policies_.end()) {
            // The text buffer may have been handed out since the policy was made.
            if (it->second.own.size() < 2 || s32(U(element) + L::element::type) != ELEMENT_STRING ||
                it->second.own.back().begin == r32(U(element) + L::string::text))
                return it->second;
        }
        WritePolicy p;
        uint32_t e = U(element);
        int32_t type = s32(e + L::element::type);
        int index = element_index(element);
        std::string who = "element " + std::to_string(index);
        p.own.push_back({e + L::element::flags, e + L::element::flags + 4, "the flags of " + who});
        if (type == ELEMENT_NEEDLE || type == ELEMENT_ICON) {
            static_assert(L::needle::source == L::icon::source);
            uint32_t v = e + L::needle::source + L::module_var::value;
            p.own.push_back({v, v + 8, "the source value of " + who});
        }
        if (type == ELEMENT_STRING) {
            for (uint32_t i = 0; i < L::string::source_count; ++i) {
                uint32_t v = e + L::string::sources + L::module_var::bytes * i + L::module_var::value;
                p.own.push_back({v, v + 8, "a source value of " + who});
            }
            p.own.push_back({e + L::string::text_color, e + L::string::text_color + 4, "the text colour of " + who});
            uint32_t buf = r32(e + L::string::text);
            uint32_t bytes = buf ? emu_->allocation_size(buf) : 0;
            if (bytes) p.own.push_back({buf, buf + bytes, "the text buffer of " + who});
        }
        p.allowed = writable_;
        p.forbidden = protected_;
        return callback_policies_[element] = std::move(p);
    }

    void check_guards(const std::string& what) {
        if (uint32_t b = emu_->damaged_guard())
            throw EmuError(what + ": wrote past the end of the host buffer at " + hex(b) +
                           " (its guard bytes changed)");
    }

    std::string path_;
    std::shared_ptr<Emulator> emu_;
    PeFile pe_;
    uint32_t base_ = 0, linkage_ = 0, imports_ = 0, services_ = 0;
    size_t first_stub_ = 0, stub_count_ = 0;
    std::vector<EmuRange> writable_;
    std::map<uint32_t, std::string> names_;
    PanelHost* host_ = nullptr;
    std::map<Ref, int> index_;
    bool protected_built_ = false;
    Ref protected_mouse_ = 0;
    PanelHost* protected_host_ = nullptr;
    std::vector<EmuRange> protected_;
    WritePolicy routine_policy_;
    std::map<Ref, WritePolicy> callback_policies_;
};

}  // namespace

std::unique_ptr<ModuleBackend> load_emulated_module(const std::string& path, std::shared_ptr<Emulator> emulator) {
    return std::make_unique<EmulatedModule>(path, std::move(emulator));
}

Emulator* emulator_of(ModuleBackend& backend) {
    auto* m = dynamic_cast<EmulatedModule*>(&backend);
    return m ? &m->emulator() : nullptr;
}

uint32_t emulated_base(ModuleBackend& backend) {
    auto* m = dynamic_cast<EmulatedModule*>(&backend);
    return m ? m->base() : 0;
}

}  // namespace emu

namespace emu {
std::string emulated_function_at(ModuleBackend& backend, uint32_t address) {
    auto* m = dynamic_cast<EmulatedModule*>(&backend);
    return m ? m->function_at(address) : std::string();
}
}  // namespace emu
