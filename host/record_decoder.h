// One decoder of the gauge records for both backends: every field the host reads or writes,
// taken from a record's bytes at its offset in a RecordLayout, addresses as wide as the
// layout says. The native backend decodes the C++ records of its own build (offsets from
// offsetof, 8-byte addresses), the emulated backend the 32-bit records of a gauge file in
// emulated memory (offsets from contract/layout32.h, 4-byte addresses).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "contract/gauge.h"
#include "host/backend.h"

namespace host {

// Byte offsets of the fields the host uses, record by record (the records of gauge.h), the
// record sizes where records follow one another, and the width of an address.
struct RecordLayout {
    uint32_t address_bytes;  // 4 or 8
    struct {
        uint32_t module_id, module_init, module_deinit, unnamed;  // unnamed: three 32-bit words
        uint32_t gauge_headers, gauge_header_slots;               // addresses, ended by 0
    } linkage;
    struct {
        uint32_t entry_bytes, entries;
        uint32_t entry_id, services;  // within an entry
    } import_table;
    struct {
        uint32_t version, name, elements;
        uint32_t routines;            // query ... kill, seven addresses one after another
        uint32_t unnamed_40, default_size;
        uint32_t unnamed_48, unnamed_48_words;
    } gauge_header;
    struct {
        uint32_t bytes;
        uint32_t rect_type, box, cursor, help_id, mouse_flags, event_id, handler, handler_data;
    } mouse_rect;
    struct {
        uint32_t bytes, key, action, reserved;
    } failure;
    struct {
        uint32_t type, resource_id, position, origin, gauge, children, failures, flags,
            special_flags, reserved;
    } element;
    struct {
        uint32_t bytes, token, value;
    } module_var;
    struct {
        uint32_t image;
    } static_image;
    struct {
        uint32_t bytes, x, y, value;
    } needle_point;
    struct {
        uint32_t source, callback, position_x_copy, points, point_count, max_step;
    } needle;
    struct {
        uint32_t sources, source_count;  // ModuleVar records one after another
        uint32_t callback, text, size, text_color, background_color, highlight_color,
            font_face, font_face_bytes, font_weight, font_charset, text_flags, max_chars;
    } string;
    struct {
        uint32_t source, callback, picture_count;
    } icon;
};

// gauge.h's records as this build lays them out.
const RecordLayout& native_layout();

// The decoder over `Bytes`, the backend's access to the module's memory:
//   void read(Ref address, void* out, size_t n) const;
//   void write(Ref address, const void* data, size_t n) const;
//   std::string read_string(Ref address, size_t max_bytes) const;  // up to a zero
// A template, so that the native backend's reads are plain loads.
template <class Bytes>
class RecordDecoder {
public:
    RecordDecoder(const RecordLayout& layout, Bytes bytes) : l_(layout), bytes_(bytes) {}

    const Bytes& bytes() const { return bytes_; }

    // The Linkage and ImportTable records and the first gauge header they lead to.
    ModuleRecords module(Ref linkage, Ref imports) const {
        ModuleRecords m;
        m.module_id = u32(linkage + l_.linkage.module_id);
        m.module_init = address(linkage + l_.linkage.module_init);
        m.module_deinit = address(linkage + l_.linkage.module_deinit);
        for (uint32_t i = 0; i < 3; ++i) m.linkage_unnamed[i] = u32(linkage + l_.linkage.unnamed + 4 * i);
        for (uint32_t i = 0; i < l_.linkage.gauge_header_slots; ++i) {
            Ref h = address(linkage + l_.linkage.gauge_headers + l_.address_bytes * i);
            if (!h) break;
            m.gauge_headers.push_back(h);
        }
        for (uint32_t i = 0; i < l_.import_table.entries; ++i) {
            Ref entry = imports + l_.import_table.entry_bytes * i;
            m.import_entry_id[i] = u32(entry + l_.import_table.entry_id);
            m.import_services[i] = address(entry + l_.import_table.services);
        }
        if (m.gauge_headers.empty()) return m;
        Ref h = m.gauge_headers[0];
        m.header = h;
        m.version = u32(h + l_.gauge_header.version);
        Ref name = address(h + l_.gauge_header.name);
        m.name = name ? bytes_.read_string(name, kMaxNameBytes) : std::string();
        m.elements = address(h + l_.gauge_header.elements);
        for (uint32_t i = 0; i < 7; ++i) m.routines[i] = address(h + l_.gauge_header.routines + l_.address_bytes * i);
        m.default_size = s32(h + l_.gauge_header.default_size);
        m.header_zero_words = u32(h + l_.gauge_header.unnamed_40) == 0;
        for (uint32_t i = 0; i < l_.gauge_header.unnamed_48_words; ++i)
            m.header_zero_words = m.header_zero_words && u32(h + l_.gauge_header.unnamed_48 + 4 * i) == 0;
        return m;
    }

    // A list of element addresses, up to a null entry.
    std::vector<Ref> list(Ref list, size_t max_entries) const {
        std::vector<Ref> out;
        if (!list) return out;
        for (size_t i = 0; i < max_entries; ++i) {
            Ref e = address(list + l_.address_bytes * i);
            if (!e) break;
            out.push_back(e);
        }
        return out;
    }

    ElementRecord element(Ref e) const {
        ElementRecord r;
        r.ref = e;
        r.type = s32(e + l_.element.type);
        r.resource_id = s32(e + l_.element.resource_id);
        r.x = s32(e + l_.element.position);
        r.y = s32(e + l_.element.position + 4);
        r.origin_x = s32(e + l_.element.origin);
        r.origin_y = s32(e + l_.element.origin + 4);
        r.gauge = address(e + l_.element.gauge);
        r.children = address(e + l_.element.children);
        r.failures = address(e + l_.element.failures);
        r.flags = u32(e + l_.element.flags);
        r.special_flags = u32(e + l_.element.special_flags);
        r.reserved = u32(e + l_.element.reserved);
        if (r.failures)
            for (Ref f = r.failures; r.failure_list.size() < MAX_LIST_ENTRIES; f += l_.failure.bytes) {
                FailureRec fr{s32(f + l_.failure.key), s32(f + l_.failure.action), s32(f + l_.failure.reserved)};
                r.failure_list.push_back(fr);
                if (fr.key == 0) break;
            }
        switch (r.type) {
        case ELEMENT_NEEDLE:
            r.callback = address(e + l_.needle.callback);
            r.var_count = 1;
            r.vars[0] = e + l_.needle.source;
            r.tokens[0] = s32(r.vars[0] + l_.module_var.token);
            r.position_x_copy = s32(e + l_.needle.position_x_copy);
            r.points_ref = address(e + l_.needle.points);
            r.point_count = s32(e + l_.needle.point_count);
            r.max_step = s32(e + l_.needle.max_step);
            for (int i = 0; r.points_ref && i < r.point_count && i < static_cast<int>(MAX_LIST_ENTRIES); ++i) {
                Ref p = r.points_ref + l_.needle_point.bytes * static_cast<uint32_t>(i);
                r.points.push_back({s32(p + l_.needle_point.x), s32(p + l_.needle_point.y), f64(p + l_.needle_point.value)});
            }
            break;
        case ELEMENT_STRING: {
            r.callback = address(e + l_.string.callback);
            r.var_count = static_cast<int>(l_.string.source_count);
            for (uint32_t i = 0; i < l_.string.source_count; ++i) {
                r.vars[i] = e + l_.string.sources + l_.module_var.bytes * i;
                r.tokens[i] = s32(r.vars[i] + l_.module_var.token);
            }
            r.width = s32(e + l_.string.size);
            r.height = s32(e + l_.string.size + 4);
            r.text_color = u32(e + l_.string.text_color);
            r.background_color = u32(e + l_.string.background_color);
            r.highlight_color = u32(e + l_.string.highlight_color);
            char face[kMaxFontFaceBytes] = {};
            uint32_t n = l_.string.font_face_bytes < sizeof face ? l_.string.font_face_bytes : sizeof face;
            bytes_.read(e + l_.string.font_face, face, n);
            r.font_face.assign(face, strnlen(face, n));
            r.font_weight = s32(e + l_.string.font_weight);
            r.font_charset = s32(e + l_.string.font_charset);
            r.text_flags = u32(e + l_.string.text_flags);
            r.max_chars = s32(e + l_.string.max_chars);
            break;
        }
        case ELEMENT_ICON:
            r.callback = address(e + l_.icon.callback);
            r.var_count = 1;
            r.vars[0] = e + l_.icon.source;
            r.tokens[0] = s32(r.vars[0] + l_.module_var.token);
            r.picture_count = s32(e + l_.icon.picture_count);
            break;
        default: break;
        }
        return r;
    }

    // Mouse records one after another, up to and with the one that ends the list.
    std::vector<MouseRec> mouse_list(Ref first, size_t max_entries) const {
        std::vector<MouseRec> out;
        for (Ref m = first; first && out.size() < max_entries; m += l_.mouse_rect.bytes) {
            MouseRec r;
            r.rect_type = s32(m + l_.mouse_rect.rect_type);
            for (uint32_t i = 0; i < 4; ++i) r.box[i] = s32(m + l_.mouse_rect.box + 4 * i);
            r.cursor = s32(m + l_.mouse_rect.cursor);
            r.help_id = s32(m + l_.mouse_rect.help_id);
            r.mouse_flags = u32(m + l_.mouse_rect.mouse_flags);
            r.event_id = u32(m + l_.mouse_rect.event_id);
            r.handler = address(m + l_.mouse_rect.handler);
            r.handler_data = address(m + l_.mouse_rect.handler_data);
            out.push_back(r);
            if (r.rect_type == MOUSE_END_OF_LIST) break;
        }
        return out;
    }

    // Single fields: the kind of an element, and the fields that change at run time.
    int32_t type(Ref e) const { return s32(e + l_.element.type); }
    uint32_t flags(Ref e) const { return u32(e + l_.element.flags); }
    Ref image(Ref e) const { return address(e + l_.static_image.image); }
    void set_image(Ref e, Ref image) const { put_address(e + l_.static_image.image, image); }
    Ref text_buffer(Ref e) const { return address(e + l_.string.text); }
    void set_text_buffer(Ref e, Ref buffer) const { put_address(e + l_.string.text, buffer); }
    uint32_t text_color(Ref e) const { return u32(e + l_.string.text_color); }
    int32_t var_token(Ref v) const { return s32(v + l_.module_var.token); }
    double var_value(Ref v) const { return f64(v + l_.module_var.value); }
    void set_var_value(Ref v, double value) const { bytes_.write(v + l_.module_var.value, &value, sizeof value); }

private:
    static constexpr size_t kMaxNameBytes = 256;     // a gauge name the host takes
    static constexpr size_t kMaxFontFaceBytes = 64;  // room for any layout's font face

    uint32_t u32(Ref a) const {
        uint32_t v;
        bytes_.read(a, &v, sizeof v);
        return v;
    }
    int32_t s32(Ref a) const { return static_cast<int32_t>(u32(a)); }
    double f64(Ref a) const {
        double v;
        bytes_.read(a, &v, sizeof v);
        return v;
    }
    // An address field, little-endian, as wide as the layout's addresses.
    Ref address(Ref a) const {
        uint64_t v = 0;
        bytes_.read(a, &v, l_.address_bytes);
        return v;
    }
    void put_address(Ref a, Ref v) const { bytes_.write(a, &v, l_.address_bytes); }

    const RecordLayout& l_;
    Bytes bytes_;
};

}  // namespace host
