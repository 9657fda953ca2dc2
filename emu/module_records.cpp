// The records of the emulated module, read and written at their 32-bit byte offsets
// (contract/layout32.h), and the host memory it is given.
#include "emu/emulated_module_impl.h"

#include <string.h>

#include "contract/layout32.h"

namespace emu {

using host::ElementRecord;
using host::FailureRec;
using host::ModuleRecords;
using host::MouseRec;
using host::Ref;
namespace L = layout32;

ModuleRecords EmulatedModule::read_module() {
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

std::vector<Ref> EmulatedModule::read_list(Ref list, size_t max_entries) {
    std::vector<Ref> out;
    if (!list) return out;
    for (size_t i = 0; i < max_entries; ++i) {
        uint32_t e = r32(U(list) + 4 * static_cast<uint32_t>(i));
        if (!e) break;
        out.push_back(e);
    }
    return out;
}

ElementRecord EmulatedModule::read_element(Ref ref) {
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

std::vector<MouseRec> EmulatedModule::read_mouse_list(Ref first, size_t max_entries) {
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

uint32_t EmulatedModule::flags(Ref e) { return r32(U(e) + L::element::flags); }
Ref EmulatedModule::image(Ref e) { return r32(U(e) + L::static_image::image); }
void EmulatedModule::set_image(Ref e, Ref image) { w32(U(e) + L::static_image::image, U(image)); }
Ref EmulatedModule::text_buffer(Ref e) { return r32(U(e) + L::string::text); }
void EmulatedModule::set_text_buffer(Ref e, Ref b) { w32(U(e) + L::string::text, U(b)); }
uint32_t EmulatedModule::text_color(Ref e) { return r32(U(e) + L::string::text_color); }
int32_t EmulatedModule::var_token(Ref v) { return s32(U(v) + L::module_var::token); }
double EmulatedModule::var_value(Ref v) { return emu_->read_f64(U(v) + L::module_var::value); }
void EmulatedModule::set_var_value(Ref v, double value) { emu_->write(U(v) + L::module_var::value, &value, 8); }

Ref EmulatedModule::allocate(size_t bytes) {
    if (bytes > (16u << 20)) throw EmuError("allocation of " + std::to_string(bytes) + " bytes refused");
    return emu_->allocate(static_cast<uint32_t>(bytes));
}

std::string EmulatedModule::read_string(Ref a, size_t max_bytes) { return emu_->read_cstring(U(a), max_bytes); }

std::vector<uint8_t> EmulatedModule::read_bytes(Ref a, size_t n) {
    std::vector<uint8_t> out(n);
    emu_->read(U(a), out.data(), n);
    return out;
}

void EmulatedModule::write_bytes(Ref a, const void* data, size_t n) { emu_->write(U(a), data, n); }

}  // namespace emu
