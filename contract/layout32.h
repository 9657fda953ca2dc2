// Byte offsets and sizes of the records as a 32-bit gauge file holds them: little-endian,
// 4-byte packing, addresses 32 bits wide. The cross build asserts every one of them against
// the records of gauge.h (layout_checks.h); the emulated host reads and writes the records
// of a real gauge file by them.
#pragma once

#include <stdint.h>

#include "gauge.h"

namespace layout32 {

namespace linkage {  // Linkage, exported under that name
constexpr uint32_t bytes = 32;
constexpr uint32_t module_id = 0, module_init = 4, module_deinit = 8, unnamed = 12;
constexpr uint32_t gauge_headers = 24;  // list of header addresses ended by 0, two words
constexpr uint32_t gauge_header_slots = 2;
}  // namespace linkage

namespace import_table {  // ImportTable, exported under that name: two 8-byte entries
constexpr uint32_t bytes = 16, entry_bytes = 8, entries = 2;
constexpr uint32_t entry_id = 0, services = 4;  // within an entry
}  // namespace import_table

namespace services {  // HostServices: the host's routine addresses by slot
constexpr uint32_t bytes = 0xA4;
constexpr uint32_t list_query = 0x60, list_install = 0x64, list_initialize = 0x68,
                   list_update = 0x6C, list_generate = 0x70, list_plot = 0x74, list_kill = 0x7C,
                   mouse_install = 0x80, mouse_register = 0x84, mouse_unregister = 0x88,
                   var_initialize = 0x98, var_lookup = 0xA0;
}  // namespace services

namespace gauge_header {  // GaugeHeader
constexpr uint32_t bytes = 88;
constexpr uint32_t version = 0, name = 4, elements = 8;
constexpr uint32_t routines = 12, routine_count = 7;  // query ... kill, one word each
constexpr uint32_t query = 12, install = 16, initialize = 20, update = 24, generate = 28,
                   draw = 32, kill = 36;
constexpr uint32_t unnamed_40 = 40, default_size = 44;
constexpr uint32_t unnamed_48 = 48, unnamed_48_words = 10;
}  // namespace gauge_header

namespace mouse_rect {  // MouseRect
constexpr uint32_t bytes = 44;
constexpr uint32_t rect_type = 0, box = 4, cursor = 20, help_id = 24, mouse_flags = 28,
                   event_id = 32, handler = 36, handler_data = 40;
}  // namespace mouse_rect

namespace failure {  // FailureRecord
constexpr uint32_t bytes = 12;
constexpr uint32_t key = 0, action = 4, reserved = 8;
}  // namespace failure

namespace element {  // ElementHeader, the head of every element record
constexpr uint32_t bytes = 60;
constexpr uint32_t type = 0x00, resource_id = 0x04, position = 0x08, previous_position = 0x10,
                   origin = 0x18, gauge = 0x20, previous = 0x24, children = 0x28,
                   failures = 0x2C, flags = 0x30, special_flags = 0x34, reserved = 0x38;
}  // namespace element

namespace module_var {  // ModuleVar
constexpr uint32_t bytes = 28;
constexpr uint32_t token = 0, var_ptr = 4, var_type = 8, value = 12, old_value = 20;
}  // namespace module_var

namespace static_image {  // StaticImageElement
constexpr uint32_t bytes = 80;
constexpr uint32_t image = 0x3C, host_40 = 0x40;
}  // namespace static_image

namespace needle_point {  // NeedlePoint
constexpr uint32_t bytes = 24;
constexpr uint32_t x = 0, y = 4, value = 8, angle = 16;
}  // namespace needle_point

namespace needle {  // NeedleElement
constexpr uint32_t bytes = 224;
constexpr uint32_t source = 0x3C, callback = 0x58, position_x_copy = 0x68, points = 0x70,
                   point_count = 0x74, max_step = 0x78;
}  // namespace needle

namespace string {  // StringElement
constexpr uint32_t bytes = 312;
constexpr uint32_t sources = 0x3C, source_count = 3;  // ModuleVar records one after another
constexpr uint32_t callback = 0xB4, text = 0xB8, size = 0xC0, text_color = 0xD0,
                   background_color = 0xD4, highlight_color = 0xD8, font_face = 0xF8,
                   font_weight = 0x118, font_charset = 0x11C, text_flags = 0x120,
                   max_chars = 0x124;
constexpr uint32_t font_face_bytes = 32;
}  // namespace string

namespace icon {  // IconElement
constexpr uint32_t bytes = 136;
constexpr uint32_t source = 0x3C, callback = 0x58, picture_count = 0x70;
}  // namespace icon

// The whole record of an element of the given kind; only the header for a kind that is no
// element.
constexpr uint32_t element_record_bytes(int32_t type) {
    switch (type) {
    case ELEMENT_STATIC_IMAGE: return static_image::bytes;
    case ELEMENT_NEEDLE: return needle::bytes;
    case ELEMENT_STRING: return string::bytes;
    case ELEMENT_ICON: return icon::bytes;
    default: return element::bytes;
    }
}

}  // namespace layout32
