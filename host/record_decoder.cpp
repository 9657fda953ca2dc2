// gauge.h's records as this build lays them out; see record_decoder.h.
#include "host/record_decoder.h"

namespace host {

namespace {

// Builds a constant table of byte offsets, record sizes and array lengths for the gauge records,
// computed by the compiler from the C++ structs themselves. A field that moves in a struct
// therefore moves in the table on the next build. The record decoder adds these offsets to a
// record's address to find each field, and native_layout() hands the table out. The three macros
// serve only this table and are undefined after it.
#define AT(T, f) static_cast<uint32_t>(offsetof(T, f))
#define SIZE(T) static_cast<uint32_t>(sizeof(T))
// Needs a real array member: 24 bytes of 8-byte entries give 3, while a pointer member would give
// a meaningless quotient. The operands of sizeof are not evaluated, so no object is needed.
#define COUNT(T, f) static_cast<uint32_t>(sizeof(T::f) / sizeof(T::f[0]))

// Designated initializers have to follow the declaration order in RecordLayout, and a member left
// out becomes 0, which the decoder would take for a field at the start of the record. For paired
// fields such as position, only the first word's offset is stored; the decoder adds 4 for the
// second. The source offsets lead to an embedded ModuleVar, so a token is found at element address
// plus source plus the token offset in module_var.
constexpr RecordLayout kNative = {
    .address_bytes = SIZE(void*),
    .linkage = {.module_id = AT(Linkage, module_id), .module_init = AT(Linkage, module_init),
                .module_deinit = AT(Linkage, module_deinit), .unnamed = AT(Linkage, unnamed),
                .gauge_headers = AT(Linkage, gauge_headers), .gauge_header_slots = COUNT(Linkage, gauge_headers)},
    .import_table = {.entry_bytes = SIZE(ImportEntry), .entries = COUNT(ImportTable, entries),
                     .entry_id = AT(ImportEntry, entry_id), .services = AT(ImportEntry, services)},
    .gauge_header = {.version = AT(GaugeHeader, version), .name = AT(GaugeHeader, name),
                     .elements = AT(GaugeHeader, elements), .routines = AT(GaugeHeader, query),
                     .unnamed_40 = AT(GaugeHeader, unnamed_40), .default_size = AT(GaugeHeader, default_size),
                     .unnamed_48 = AT(GaugeHeader, unnamed_48), .unnamed_48_words = COUNT(GaugeHeader, unnamed_48)},
    .mouse_rect = {.bytes = SIZE(MouseRect), .rect_type = AT(MouseRect, rect_type), .box = AT(MouseRect, box),
                   .cursor = AT(MouseRect, cursor), .help_id = AT(MouseRect, help_id),
                   .mouse_flags = AT(MouseRect, mouse_flags), .event_id = AT(MouseRect, event_id),
                   .handler = AT(MouseRect, handler), .handler_data = AT(MouseRect, handler_data)},
    .failure = {.bytes = SIZE(FailureRecord), .key = AT(FailureRecord, key), .action = AT(FailureRecord, action),
                .reserved = AT(FailureRecord, reserved)},
    .element = {.type = AT(ElementHeader, type), .resource_id = AT(ElementHeader, resource_id),
                .position = AT(ElementHeader, position), .origin = AT(ElementHeader, origin),
                .gauge = AT(ElementHeader, gauge), .children = AT(ElementHeader, children),
                .failures = AT(ElementHeader, failures), .flags = AT(ElementHeader, flags),
                .special_flags = AT(ElementHeader, special_flags), .reserved = AT(ElementHeader, reserved)},
    .module_var = {.bytes = SIZE(ModuleVar), .token = AT(ModuleVar, token), .value = AT(ModuleVar, value)},
    .static_image = {.image = AT(StaticImageElement, image)},
    .needle_point = {.bytes = SIZE(NeedlePoint), .x = AT(NeedlePoint, x), .y = AT(NeedlePoint, y),
                     .value = AT(NeedlePoint, value)},
    .needle = {.source = AT(NeedleElement, source), .callback = AT(NeedleElement, callback),
               .position_x_copy = AT(NeedleElement, position_x_copy), .points = AT(NeedleElement, points),
               .point_count = AT(NeedleElement, point_count), .max_step = AT(NeedleElement, max_step)},
    .string = {.sources = AT(StringElement, sources), .source_count = COUNT(StringElement, sources),
               .callback = AT(StringElement, callback), .text = AT(StringElement, text),
               .size = AT(StringElement, size), .text_color = AT(StringElement, text_color),
               .background_color = AT(StringElement, background_color),
               .highlight_color = AT(StringElement, highlight_color), .font_face = AT(StringElement, font_face),
               .font_face_bytes = SIZE(StringElement::font_face), .font_weight = AT(StringElement, font_weight),
               .font_charset = AT(StringElement, font_charset), .text_flags = AT(StringElement, text_flags),
               .max_chars = AT(StringElement, max_chars)},
    .icon = {.source = AT(IconElement, source), .callback = AT(IconElement, callback),
             .picture_count = AT(IconElement, picture_count)},
};

// The decoder reads the routines as seven addresses one after another.
static_assert(offsetof(GaugeHeader, kill) == offsetof(GaugeHeader, query) + 6 * sizeof(void*));

#undef AT
#undef SIZE
#undef COUNT

}  // namespace

// Returns a reference to an object with static lifetime, which matters because RecordDecoder keeps
// a reference to its layout rather than a copy. The table is a compile-time constant, so it is
// also ready for use during the initialization of other static objects.
const RecordLayout& native_layout() { return kNative; }

}  // namespace host
