// Emulated backend: see emulated_module.h. Offsets are those of the 32-bit records
// (contract/layout_checks.h).
#include "emulated_module.h"

#include <cxxabi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "../platform/win32.h"
#include "../platform/wsprintf_impl.h"
#include "panel_host.h"
#include "pe_file.h"

namespace host {

namespace {

// Byte offsets of the 32-bit records.
namespace off {
// These fields are shared by all element types and fill the first 60 bytes; what follows depends
// on the type.
constexpr uint32_t type = 0, resource_id = 4, position = 8, origin = 24, gauge = 32, children = 40,
                   failures = 44, flags = 48, special_flags = 52, reserved = 56;
// Offset 60 holds the image pointer in a static image but the source variable in the other known
// types, so the type must be known before it is used.
constexpr uint32_t image = 60;                                   // static image
constexpr uint32_t source = 60, var_callback = 88;               // needle, icon
constexpr uint32_t position_x_copy = 104, points = 112, point_count = 116, max_step = 120;
constexpr uint32_t picture_count = 112;                          // icon
// A string has three source variables of 28 bytes each, starting at 60, 88 and 116.
constexpr uint32_t sources = 60, text_callback = 180, text = 184, size = 192, text_color = 208,
                   background_color = 212, highlight_color = 216, font_face = 248, font_weight = 280,
                   font_charset = 284, text_flags = 288, max_chars = 292;  // string
constexpr uint32_t var_token = 0, var_value = 12, var_bytes = 28;
constexpr uint32_t point_bytes = 24, failure_bytes = 12, mouse_bytes = 44;
// The service table ends right after its last slot, 0xA0 plus 4 bytes.
constexpr uint32_t header_bytes = 88, linkage_bytes = 32, imports_bytes = 16, services_bytes = 0xA4;
}  // namespace off

// These sizes decide how much of each record build_protected guards. An unknown type gets only the
// 60 shared bytes.
uint32_t record_bytes(int32_t type) {
    switch (type) {
    case 0: return 80;
    case 1: return 224;
    case 2: return 312;
    case 4: return 136;
    default: return 60;
    }
}

const char* type_name(int32_t type) {
    switch (type) {
    case 0: return "static image";
    case 1: return "needle";
    case 2: return "string";
    case 4: return "icon";
    default: return "unknown type";
    }
}

std::string hex(uint64_t v) {
    char b[32];
    snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

// Narrows a host-side address for the emulator. It throws instead of cutting off high bits, since
// 0x100000010 would otherwise quietly become 0x10.
uint32_t U(Ref r) {
    if (r > 0xFFFFFFFFu) throw EmuError("address " + hex(r) + " is not a 32-bit address");
    return static_cast<uint32_t>(r);
}

// wsprintfA's variable arguments, read from the caller's stack.
struct StackArgs {
    const Emulator& emu;
    // Address of the next unread argument; each read moves it on by one four-byte stack word.
    uint32_t at;
    bool valid = true;
    uint32_t next_word() {
        uint32_t w = emu.read32(at);
        at += 4;
        return w;
    }
    void next_string(std::string& s) {
        uint32_t p = next_word();
        // A null pointer yields an empty text too, so this flag is what tells it apart from a real
        // empty string.
        valid = p != 0;
        s = p ? emu.read_cstring(p, 1024) : std::string();
    }
    bool last_string_valid() const { return valid; }
};

// Size of the host mapping that starts at p, from the process's memory map.
uint32_t mapping_bytes(void* p) {
    // Used when a view is mapped with length 0, where the caller gives no size. The result runs
    // from p to the end of its mapping: with 0x2000 bytes left it is 8192.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    while (std::getline(maps, line)) {
        unsigned long lo = 0, hi = 0;
        if (sscanf(line.c_str(), "%lx-%lx", &lo, &hi) != 2) continue;
        if (a >= lo && a < hi) {
            uint64_t n = hi - a;
            // Caps the size at 1 MiB, which also makes the narrowing to 32 bits exact.
            return n > (1u << 20) ? (1u << 20) : static_cast<uint32_t>(n);
        }
    }
    // If the map cannot be read or does not list p, one page of 4096 bytes is assumed.
    return 0x1000;
}

// Function names from the file's COFF symbol table, when the linker kept one.
std::map<uint32_t, std::string> symbol_names(const PeFile& pe, uint32_t base) {
    std::map<uint32_t, std::string> out;
    const auto& b = pe.bytes();
    // Reads a little-endian word. Running past the file throws, which the catch below turns into
    // an early end that keeps the names found so far.
    auto u32 = [&](size_t o) -> uint32_t {
        if (o + 4 > b.size()) throw std::out_of_range("symbols");
        return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24;
    };
    try {
        // The word at 0x3C is the offset of the PE header, which holds the symbol table's file
        // offset at 12 and its entry count at 16.
        uint32_t pe_at = u32(0x3C);
        uint32_t table = u32(pe_at + 12), count = u32(pe_at + 16);
        if (table == 0 || count == 0 || count > 100000) return out;
        // The string table follows directly after the symbol records, which are 18 bytes each.
        size_t strings = table + size_t(count) * 18;
        for (uint32_t i = 0; i < count; ++i) {
            size_t s = table + size_t(i) * 18;
            if (s + 18 > b.size()) break;
            int16_t section = static_cast<int16_t>(b[s + 12] | b[s + 13] << 8);
            uint16_t type = static_cast<uint16_t>(b[s + 14] | b[s + 15] << 8);
            uint8_t aux = b[s + 17];
            std::string name;
            // Four zero bytes mean the name is long and the next word is its offset in the string
            // table. Otherwise the name sits in the record, up to 8 bytes, with no terminator when
            // it fills them all.
            if (u32(s) == 0) {
                size_t at = strings + u32(s + 4);
                while (at < b.size() && b[at] && name.size() < 512) name.push_back(static_cast<char>(b[at++]));
            } else {
                for (int k = 0; k < 8 && b[s + k]; ++k) name.push_back(static_cast<char>(b[s + k]));
            }
            // Only functions defined in one of the file's sections are kept: section numbers count
            // from 1, zero and negative ones name no section, and 0x20 in the type marks a
            // function.
            if (section > 0 && static_cast<size_t>(section) <= pe.sections().size() && (type & 0x20)) {
                std::string plain = name;
                // Strips the calling convention's decoration, so _update@4 becomes update. For a
                // C++ name, removing the extra underscore leaves the form the demangler accepts.
                if (!plain.empty() && plain[0] == '_') plain.erase(0, 1);
                size_t at = plain.rfind('@');
                if (at != std::string::npos && at > 0) plain.erase(at);
                int status = 0;
                char* d = abi::__cxa_demangle(plain.c_str(), nullptr, nullptr, &status);
                if (d && status == 0) {
                    plain = d;
                    const std::string anon = "(anonymous namespace)::";
                    // This prefix has to go before the cut at the first parenthesis, which would
                    // otherwise fall at position 0 and leave an empty name.
                    if (plain.rfind(anon, 0) == 0) plain.erase(0, anon.size());
                    size_t paren = plain.find('(');
                    if (paren != std::string::npos) plain.erase(paren);
                }
                // The demangler allocates its result with malloc, and free accepts the null it
                // returns on failure.
                free(d);
                // Keys are addresses in the emulated machine, after placement. If two symbols
                // share an address, the later one replaces the earlier.
                out[base + pe.sections()[static_cast<size_t>(section) - 1].rva + u32(s + 8)] = plain;
            }
            // Auxiliary records follow their symbol in the same table and are not symbols
            // themselves, so they are stepped over.
            i += aux;
        }
    } catch (const std::out_of_range&) {
    }
    return out;
}

// Places one 32-bit module in an emulator and presents it as a ModuleBackend. The constructor
// prepares the image and the stubs, attach() connects the host, and from then on the host reads
// records straight from emulated memory. Every call into the module carries a write policy and is
// followed by a check of the host buffers' guards. Calls the module makes come back through stubs,
// to the PanelHost or to the platform layer.
class EmulatedModule final : public ModuleBackend {
public:
    // A null emulator gives the module a machine of its own; a given one may be shared with other
    // modules. Relocations and import slots are patched in a local copy of the image, which is
    // then written to the machine and protected.
    EmulatedModule(const std::string& path, std::shared_ptr<Emulator> emu)
        : path_(path), emu_(emu ? std::move(emu) : std::make_shared<Emulator>()), pe_(PeFile::load(path)) {
        // 0x14C is the PE machine number of 32-bit x86.
        if (pe_.machine() != 0x14C) throw PeError(path + " is not a 32-bit x86 module");
        uint32_t linkage_rva = 0, imports_rva = 0;
        for (const PeExport& e : pe_.exports()) {
            if (e.name == "Linkage") linkage_rva = e.rva;
            if (e.name == "ImportTable") imports_rva = e.rva;
        }
        // Zero stands for not found, so an export at address 0 would be refused as well.
        if (!linkage_rva || !imports_rva)
            throw PeError(path + " is not a gauge module: it must export Linkage and ImportTable");
        if (pe_.image_size() == 0 || pe_.image_size() > (64u << 20)) throw PeError(path + ": image size out of range");

        base_ = emu_->place_image(pe_.image_base(), pe_.image_size());
        std::vector<uint8_t> img = pe_.image();
        // The difference may wrap, which is harmless in 32-bit arithmetic: an image meant for
        // 0x10000000 but placed at 0x0F000000 has delta 0xFF000000, and 0x10001234 becomes
        // 0x0F001234.
        uint32_t delta = base_ - pe_.image_base();
        for (uint32_t rva : pe_.relocations()) {
            if (rva > img.size() - 4) throw PeError(path + ": relocation outside the image");
            uint32_t v;
            memcpy(&v, &img[rva], 4);
            v += delta;
            memcpy(&img[rva], &v, 4);
        }
        // Marks where this module's stubs begin in a possibly shared emulator, so that the
        // destructor retires its own and no others.
        first_stub_ = emu_->stub_count();
        for (const PeImport& imp : pe_.imports()) {
            if (imp.iat_rva > img.size() - 4) throw PeError(path + ": import slot outside the image");
            uint32_t stub = import_stub(imp);
            // The module calls its imports through these slots, so storing a stub's address here
            // sends each such call to the host.
            memcpy(&img[imp.iat_rva], &stub, 4);
        }
        emu_->map(base_, static_cast<uint32_t>(img.size()), path);
        emu_->write(base_, img.data(), img.size());
        // The whole image is made read-only first, then each section gets its own rights, so
        // headers and gaps between sections stay unwritable.
        emu_->protect(base_, static_cast<uint32_t>(img.size()), 1 /* read */);
        for (const PeSection& s : pe_.sections()) {
            // Translates the PE section flags into read 1, write 2 and execute 4; a section that
            // can be read and written gets 3.
            uint32_t prot = 0;
            if (s.characteristics & 0x40000000u) prot |= 1;
            if (s.characteristics & 0x80000000u) prot |= 2;
            if (s.characteristics & 0x20000000u) prot |= 4;
            // A section with no virtual size falls back on its size in the file, and the lines
            // below clip it to the image.
            uint32_t bytes = s.virtual_size ? s.virtual_size : s.raw_size;
            if (bytes == 0 || s.rva >= img.size()) continue;
            if (bytes > img.size() - s.rva) bytes = static_cast<uint32_t>(img.size()) - s.rva;
            emu_->protect(base_ + s.rva, bytes, prot ? prot : 1);
            // Writable sections are remembered as the places module code may write, the starting
            // point of every policy.
            if (prot & 2) writable_.push_back({base_ + s.rva, base_ + s.rva + bytes, "module data " + s.name});
        }
        emu_->add_module_range(base_, static_cast<uint32_t>(img.size()));
        linkage_ = base_ + linkage_rva;
        imports_ = base_ + imports_rva;
        names_ = symbol_names(pe_, base_);
        make_services();
        // Counted after make_services so that the range covers both the import stubs and the
        // service stubs.
        stub_count_ = emu_->stub_count() - first_stub_;
    }

    // The module leaves the machine: its image is unmapped and its stubs refuse service, so
    // a machine shared with other modules stays sound.
    ~EmulatedModule() override {
        // A destructor must not let an exception out, so errors while leaving the machine are
        // dropped.
        try {
            emu_->retire_stubs(first_stub_, stub_count_);
            emu_->unmap(base_);
        } catch (...) {
        }
    }

    Emulator& emulator() { return *emu_; }
    std::string function_at(uint32_t address) const {
        // Finds the last name at or below the address, so an address inside a function gives that
        // function's name. With names at 0x1000 and 0x1040, 0x1050 gives the second. Addresses
        // before the first name or past the image give an empty string.
        auto it = names_.upper_bound(address);
        if (it == names_.begin() || address >= base_ + pe_.image_size()) return "";
        return std::prev(it)->second;
    }
    uint32_t base() const { return base_; }

    std::string describe() const override { return path_ + " (emulated at " + hex(base_) + ")"; }

    void attach(PanelHost* host) override {
        host_ = host;
        // Offset 4 is the services pointer of the first import entry. The module finds the host's
        // services through it, so this must be done before any of its routines run.
        emu_->write(imports_ + 4, &services_, 4);
    }

    // ---------------------------------------------------------------- records
    ModuleRecords read_module() override {
        ModuleRecords m;
        m.module_id = r32(linkage_);
        m.module_init = r32(linkage_ + 4);
        m.module_deinit = r32(linkage_ + 8);
        // Linkage holds three words at 0, 4 and 8, the unnamed ones at 12 to 20, and two gauge
        // header slots at 24 and 28, of which a null one ends the list.
        for (int i = 0; i < 3; ++i) m.linkage_unnamed[i] = r32(linkage_ + 12 + 4 * i);
        for (int i = 0; i < 2; ++i) {
            uint32_t h = r32(linkage_ + 24 + 4 * i);
            if (!h) break;
            m.gauge_headers.push_back(h);
        }
        for (int i = 0; i < 2; ++i) {
            m.import_entry_id[i] = r32(imports_ + 8 * i);
            m.import_services[i] = r32(imports_ + 8 * i + 4);
        }
        // With no header the remaining fields keep their defaults, and header stays 0.
        if (m.gauge_headers.empty()) return m;
        uint32_t h = U(m.gauge_headers[0]);
        m.header = h;
        m.version = r32(h);
        uint32_t name = r32(h + 4);
        m.name = name ? emu_->read_cstring(name, 256) : std::string();
        m.elements = r32(h + 8);
        for (int i = 0; i < 7; ++i) m.routines[i] = r32(h + 12 + 4 * i);
        m.default_size = static_cast<int32_t>(r32(h + 44));
        // The header's 88 bytes are all accounted for: besides the named words, offset 40 and the
        // ten words from 48 to 84 must be zero for this to stay true.
        m.header_zero_words = r32(h + 40) == 0;
        for (int i = 0; i < 10; ++i) m.header_zero_words = m.header_zero_words && r32(h + 48 + 4 * i) == 0;
        return m;
    }

    std::vector<Ref> read_list(Ref list, size_t max_entries) override {
        std::vector<Ref> out;
        // A null list reads as empty, and max_entries stops the walk through a list that lacks its
        // null end.
        if (!list) return out;
        for (size_t i = 0; i < max_entries; ++i) {
            uint32_t e = r32(U(list) + 4 * static_cast<uint32_t>(i));
            if (!e) break;
            out.push_back(e);
        }
        return out;
    }

    // Copies a record out of emulated memory. The type decides which offsets are read after the
    // shared part; for a static image or an unknown type only the shared fields are filled.
    ElementRecord read_element(Ref ref) override {
        uint32_t e = U(ref);
        ElementRecord r;
        r.ref = e;
        r.type = s32(e + off::type);
        r.resource_id = s32(e + off::resource_id);
        r.x = s32(e + off::position);
        r.y = s32(e + off::position + 4);
        r.origin_x = s32(e + off::origin);
        r.origin_y = s32(e + off::origin + 4);
        r.gauge = r32(e + off::gauge);
        r.children = r32(e + off::children);
        r.failures = r32(e + off::failures);
        r.flags = r32(e + off::flags);
        r.special_flags = r32(e + off::special_flags);
        r.reserved = r32(e + off::reserved);
        // The entry with key 0 ends the list and is kept, because build_protected derives the
        // list's byte size from the number of entries. At most 64 are read.
        if (r.failures)
            for (uint32_t f = U(r.failures); r.failure_list.size() < 64; f += off::failure_bytes) {
                FailureRec fr{s32(f), s32(f + 4), s32(f + 8)};
                r.failure_list.push_back(fr);
                if (fr.key == 0) break;
            }
        switch (r.type) {
        case 1: {
            r.callback = r32(e + off::var_callback);
            r.var_count = 1;
            // The token is the first word of a variable record, so the variable's address serves
            // for both.
            r.vars[0] = e + off::source;
            r.tokens[0] = s32(e + off::source);
            r.position_x_copy = s32(e + off::position_x_copy);
            r.points_ref = r32(e + off::points);
            r.point_count = s32(e + off::point_count);
            r.max_step = s32(e + off::max_step);
            // A null table gives no points, and a large count is held to 64. Each point takes 24
            // bytes, with the value at offset 8.
            for (int i = 0; r.points_ref && i < r.point_count && i < 64; ++i) {
                uint32_t p = U(r.points_ref) + off::point_bytes * static_cast<uint32_t>(i);
                r.points.push_back({s32(p), s32(p + 4), emu_->read_f64(p + 8)});
            }
            break;
        }
        case 2: {
            r.callback = r32(e + off::text_callback);
            r.var_count = 3;
            for (int i = 0; i < 3; ++i) {
                r.vars[i] = e + off::sources + off::var_bytes * static_cast<uint32_t>(i);
                r.tokens[i] = s32(U(r.vars[i]));
            }
            r.width = s32(e + off::size);
            r.height = s32(e + off::size + 4);
            r.text_color = r32(e + off::text_color);
            r.background_color = r32(e + off::background_color);
            r.highlight_color = r32(e + off::highlight_color);
            char face[32];
            emu_->read(e + off::font_face, face, sizeof face);
            // A name that fills all 32 bytes has no terminator, so the length is bounded by the
            // field.
            r.font_face.assign(face, strnlen(face, sizeof face));
            r.font_weight = s32(e + off::font_weight);
            r.font_charset = s32(e + off::font_charset);
            r.text_flags = r32(e + off::text_flags);
            r.max_chars = s32(e + off::max_chars);
            break;
        }
        case 4: {
            r.callback = r32(e + off::var_callback);
            r.var_count = 1;
            r.vars[0] = e + off::source;
            r.tokens[0] = s32(e + off::source);
            r.picture_count = s32(e + off::picture_count);
            break;
        }
        default: break;
        }
        return r;
    }

    std::vector<MouseRec> read_mouse_list(Ref first, size_t max_entries) override {
        std::vector<MouseRec> out;
        for (uint32_t m = U(first); first && out.size() < max_entries; m += off::mouse_bytes) {
            MouseRec r;
            r.rect_type = s32(m);
            for (int i = 0; i < 4; ++i) r.box[i] = s32(m + 4 + 4 * i);
            r.cursor = s32(m + 20);
            r.help_id = s32(m + 24);
            r.mouse_flags = r32(m + 28);
            r.event_id = r32(m + 32);
            r.handler = r32(m + 36);
            r.handler_data = r32(m + 40);
            out.push_back(r);
            // The closing entry, with rect_type 0, is included, so the size computed from this
            // list covers it too.
            if (r.rect_type == 0) break;
        }
        return out;
    }

    uint32_t flags(Ref e) override { return r32(U(e) + off::flags); }
    Ref image(Ref e) override { return r32(U(e) + off::image); }
    // This offset is the image only in a static image; in a needle, icon or string the same bytes
    // begin the source variable.
    void set_image(Ref e, Ref image) override { w32(U(e) + off::image, U(image)); }
    Ref text_buffer(Ref e) override { return r32(U(e) + off::text); }
    void set_text_buffer(Ref e, Ref b) override { w32(U(e) + off::text, U(b)); }
    uint32_t text_color(Ref e) override { return r32(U(e) + off::text_color); }
    int32_t var_token(Ref v) override { return s32(U(v) + off::var_token); }
    double var_value(Ref v) override { return emu_->read_f64(U(v) + off::var_value); }
    void set_var_value(Ref v, double value) override { emu_->write(U(v) + off::var_value, &value, 8); }

    Ref allocate(size_t bytes) override {
        // The limit of 16 MiB also keeps the cast to 32 bits below from losing anything.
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
        // A double argument takes two stack words, the low half first: 1.0 is passed as 0 and
        // 0x3FF00000.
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
        // The callback returns its double on the x87 stack, as 32-bit x86 code does, and it is
        // read back as st0.
        c.fpu_results = 1;
        c.policy = &callback_policy(element);
        double r = emu_->call(c).st0;
        // Checked as soon as the call has returned, so an overrun is reported under the name of
        // the callback that just ran.
        check_guards(c.what);
        return r;
    }

    // Runs a lifecycle routine under the general policy, which grants no element fields. Install
    // and Generate take one argument word, the entry routine three, and the rest none.
    void call_routine(Routine r, Ref address, uint32_t arg) override {
        Emulator::Call c;
        c.policy = &routine_policy();
        switch (r) {
        case Routine::Entry:
            // A library may have no entry point, in which case there is nothing to run.
            if (pe_.entry_rva() == 0) return;
            c.what = "library entry routine";
            c.address = base_ + pe_.entry_rva();
            // The three arguments of a Windows library entry point: the module's base, the reason
            // for the call and a reserved word.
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
        // Only 1 is accepted; even another nonzero result, such as 2, is an error here.
        if (r == Routine::Entry && res.eax != 1)
            throw EmuError("library entry routine returned " + std::to_string(res.eax) + ", not 1");
        check_guards(c.what);
    }

private:
    uint32_t r32(uint32_t a) const { return emu_->read32(a); }
    int32_t s32(uint32_t a) const { return static_cast<int32_t>(emu_->read32(a)); }
    void w32(uint32_t a, uint32_t v) { emu_->write(a, &v, 4); }

    PanelHost& host() {
        // The service stubs exist from construction on, but there is nobody to serve them until
        // attach() has run.
        if (!host_) throw EmuError(path_ + ": a host service was called before the host attached the module");
        return *host_;
    }

    void make_services() {
        // Fills the service table the module calls through. Offsets not listed below, such as
        // 0x78, get no stub.
        services_ = emu_->allocate(off::services_bytes);
        Emulator* e = emu_.get();
        struct Slot {
            uint32_t offset;
            const char* name;
            uint16_t words;
            std::function<void()> serve;
        };
        // Each row gives the slot's offset, a name, the number of argument words and the host
        // call. The handlers hold this object's address, so they may run only while it lives,
        // which is why the destructor retires the stubs.
        const Slot slots[] = {
            {0x60, "list_query", 1, [this, e] { host().list_query(e->stub_arg(0)); }},
            {0x64, "list_install", 2, [this, e] { host().list_install(e->stub_arg(0), e->stub_arg(1)); }},
            {0x68, "list_initialize", 1, [this, e] { host().list_initialize(e->stub_arg(0)); }},
            {0x6C, "list_update", 1, [this, e] { host().list_update(e->stub_arg(0)); }},
            {0x70, "list_generate", 2, [this, e] { host().list_generate(e->stub_arg(0), e->stub_arg(1)); }},
            {0x74, "list_plot", 1, [this, e] { host().list_plot(e->stub_arg(0)); }},
            {0x7C, "list_kill", 1, [this, e] { host().list_kill(e->stub_arg(0)); }},
            {0x80, "mouse_install", 3,
             [this, e] { host().mouse_install(e->stub_arg(0), e->stub_arg(1), e->stub_arg(2)); }},
            {0x84, "mouse_register", 2, [this, e] { host().mouse_register(e->stub_arg(0), e->stub_arg(1)); }},
            {0x88, "mouse_unregister", 2, [this, e] { host().mouse_unregister(e->stub_arg(0), e->stub_arg(1)); }},
            {0x98, "var_initialize", 1, [this, e] { host().var_initialize(e->stub_arg(0)); }},
            {0xA0, "var_lookup", 1, [this, e] { host().var_lookup(e->stub_arg(0)); }},
        };
        for (const Slot& s : slots) {
            // The slot array ends with this function, so the stub keeps its own copy of the
            // handler.
            auto serve = s.serve;
            // The second argument is the number of bytes the stub removes from the stack on
            // return, four per word. A wrong count would leave the module's stack out of balance.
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
        // Passes the raw argument words to the on_import observer, if one is set, before the call
        // is served.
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
                // The platform function needs a host string, so the name is copied out of emulated
                // memory. A null name stays null below, since an unnamed mapping is not the same
                // as one with an empty name.
                std::string s = name ? e->read_cstring(name, 256) : std::string();
                // The handle is sign-extended, so the module's 0xFFFFFFFF becomes the host's
                // INVALID_HANDLE_VALUE, which is -1 at any width.
                HANDLE h = CreateFileMappingA(reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int32_t>(e->stub_arg(0)))),
                                              reinterpret_cast<void*>(static_cast<uintptr_t>(e->stub_arg(1))),
                                              e->stub_arg(2), e->stub_arg(3), e->stub_arg(4), name ? s.c_str() : nullptr);
                uintptr_t v = reinterpret_cast<uintptr_t>(h);
                if (v > 0xFFFFFFFFu) {  // not representable for a 32-bit module
                    // The module could never close a handle it cannot hold, so it is closed here
                    // and the call reports failure.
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
                    // The host's view is made visible at an emulated address. Length 0 asks for
                    // everything up to the end of the block, so the size then comes from the
                    // process's memory map.
                    return e->map_host_view(p, length ? length : mapping_bytes(p));
                } catch (...) {
                    // If the view cannot be placed in the machine, it is released before the error
                    // goes on, as nobody else holds its address.
                    UnmapViewOfFile(p);
                    throw;
                }
            });
        if (n == "UnmapViewOfFile")
            return e->add_stub(n, 4, [e, told] {
                told("UnmapViewOfFile", 1);
                // Takes the view out of the machine and gets back its host address; null means
                // there is no view to release, and the module sees 0.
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
                // Holds 1024 characters, the longest text wsprintf produces, and the terminator.
                char out[1025];
                // The variable arguments begin 8 bytes in, after the buffer pointer and the format
                // pointer.
                StackArgs args{*e, e->stub_args_address() + 8};
                int len = wsprintf_core(out, 1024, fmt.c_str(), args);
                // The host does this write for the module, so the target is checked first,
                // terminator included: a text of two characters needs three bytes.
                e->check_write(buf, static_cast<uint32_t>(len) + 1, "wsprintfA");
                e->write(buf, out, static_cast<size_t>(len) + 1);
                return static_cast<uint32_t>(len);
            });
        std::string what = imp.dll + "!" + (n.empty() ? "#" + std::to_string(imp.ordinal) : n);
        // An unknown import does not stop the module from loading; the error comes only if the
        // function is called. One imported by number is shown with # before its ordinal.
        return e->add_stub(what, 0, [what]() -> uint32_t {
            throw EmuError("the module called " + what + ", which the emulated host does not provide");
        });
    }

    std::string callback_name(Ref element, Ref cb) {
        int index = element_index(element);
        int32_t type = s32(U(element) + off::type);
        // The address stands in when no symbol begins exactly at the callback; otherwise the text
        // reads like "callback f of element 3 (string)".
        std::string name = "callback " + hex(cb);
        auto it = names_.find(U(cb));
        if (it != names_.end()) name = "callback " + it->second;
        return name + " of element " + std::to_string(index) + " (" + type_name(type) + ")";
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
        // The ranges are kept until the host or its mouse list changes, as the list may be
        // installed after the first call.
        if (protected_built_ && mouse == protected_mouse_ && host_ == protected_host_) return;
        protected_.clear();
        // The cached policies contain copies of the old ranges, so they must go whenever the
        // ranges are rebuilt.
        callback_policies_.clear();
        index_.clear();
        auto add = [&](Ref a, uint32_t n, std::string name) {
            // Null addresses and empty lists are left out, so optional parts of a record need no
            // test at the calls below.
            if (a && n) protected_.push_back({U(a), U(a) + n, std::move(name)});
        };
        add(linkage_, off::linkage_bytes, "Linkage");
        add(imports_, off::imports_bytes, "ImportTable");
        if (host_) {
            const ModuleRecords& m = host_->module();
            add(m.header, off::header_bytes, "the gauge header");
            // Eight bytes cover two entries, one element and the closing null.
            add(m.elements, 8, "the element list");
            int i = 0;
            for (Ref e : host_->walk()) {
                ElementRecord r = read_element(e);
                std::string who = "element " + std::to_string(i++) + " (" + type_name(r.type) + ")";
                add(e, record_bytes(r.type), "the record of " + who);
                add(r.children, 8, "the child list of " + who);
                add(r.failures, off::failure_bytes * static_cast<uint32_t>(r.failure_list.size()), "the failure list of " + who);
                add(r.points_ref, off::point_bytes * static_cast<uint32_t>(r.points.size()), "the calibration points of " + who);
            }
            if (mouse) add(mouse, off::mouse_bytes * static_cast<uint32_t>(read_mouse_list(mouse, 16).size()), "the mouse list");
        }
        protected_mouse_ = mouse;
        protected_host_ = host_;
        protected_built_ = true;
        // A record may lie inside a writable section and so fall in both lists; the forbidden one
        // is what marks it off from the module's ordinary data.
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
            if (it->second.own.size() < 2 || s32(U(element)) != 2 || it->second.own.back().begin == r32(U(element) + off::text))
                return it->second;
        }
        WritePolicy p;
        uint32_t e = U(element);
        int32_t type = s32(e + off::type);
        int index = element_index(element);
        std::string who = "element " + std::to_string(index);
        p.own.push_back({e + off::flags, e + off::flags + 4, "the flags of " + who});
        // The value lies at 60 + 12, so the callback may write bytes 72 to 79 of its record; the
        // token before it stays protected.
        if (type == 1 || type == 4)
            p.own.push_back({e + off::source + off::var_value, e + off::source + off::var_value + 8, "the source value of " + who});
        if (type == 2) {
            for (uint32_t i = 0; i < 3; ++i) {
                // For the three variables the values begin at 72, 100 and 128.
                uint32_t v = e + off::sources + off::var_bytes * i + off::var_value;
                p.own.push_back({v, v + 8, "a source value of " + who});
            }
            p.own.push_back({e + off::text_color, e + off::text_color + 4, "the text colour of " + who});
            uint32_t buf = r32(e + off::text);
            uint32_t bytes = buf ? emu_->allocation_size(buf) : 0;
            // This range must stay the last one added, because the reuse test above compares the
            // final entry with the buffer.
            if (bytes) p.own.push_back({buf, buf + bytes, "the text buffer of " + who});
        }
        p.allowed = writable_;
        p.forbidden = protected_;
        // Replaces an outdated policy or adds a new one, and returns the stored object, whose
        // address the call then uses. Adding other entries to a std::map does not move it.
        return callback_policies_[element] = std::move(p);
    }

    void check_guards(const std::string& what) {
        // Buffers handed out by the emulator are followed by guard bytes; a nonzero answer is the
        // address of one whose guard has changed.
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
    // Function names by start address in the emulated machine; empty when the file has no symbol
    // table, and messages then show addresses.
    std::map<uint32_t, std::string> names_;
    PanelHost* host_ = nullptr;
    std::map<Ref, int> index_;
    // Together with the next two fields this records which host and mouse list the protected
    // ranges were built for.
    bool protected_built_ = false;
    Ref protected_mouse_ = 0;
    PanelHost* protected_host_ = nullptr;
    std::vector<EmuRange> protected_;
    WritePolicy routine_policy_;
    // One policy per element, made at its first callback and dropped when the protected ranges are
    // rebuilt.
    std::map<Ref, WritePolicy> callback_policies_;
};

}  // namespace

// Throws if the file is not a 32-bit gauge module that can be placed; the emulator may be null.
std::unique_ptr<ModuleBackend> load_emulated_module(const std::string& path, std::shared_ptr<Emulator> emulator) {
    return std::make_unique<EmulatedModule>(path, std::move(emulator));
}

// Gives null for any other kind of backend, so callers can use it to ask whether a module is
// emulated. The backend keeps ownership.
Emulator* emulator_of(ModuleBackend& backend) {
    auto* m = dynamic_cast<EmulatedModule*>(&backend);
    return m ? &m->emulator() : nullptr;
}

// Returns 0 when the backend is not an emulated one.
uint32_t emulated_base(ModuleBackend& backend) {
    auto* m = dynamic_cast<EmulatedModule*>(&backend);
    return m ? m->base() : 0;
}

}  // namespace host

namespace host {
std::string emulated_function_at(ModuleBackend& backend, uint32_t address) {
    // An empty string means either another kind of backend or an address with no known function.
    auto* m = dynamic_cast<EmulatedModule*>(&backend);
    return m ? m->function_at(address) : std::string();
}
}  // namespace host
