// Builders for the records every gauge module declares, so that a module writes what is its
// own (places, bitmaps, variables, callbacks, styles) and the contract fills the rest: the
// kind, the host-owned fields (zero), the fixed values. Every builder is constexpr: a record
// made with one is constant-initialised data, exactly as if written field by field.
#pragma once

#include "gauge.h"

namespace records {

// A binding of host variable `token` (0 binds nothing).
constexpr ModuleVar variable(int32_t token) {
    return {.token = token, .var_ptr = nullptr, .var_type = 0, .value = 0.0, .old_value = 0.0};
}

// What every element's header holds besides its kind and bitmap.
struct Place {
    GaugePoint position;         // where the origin pixel lands; a needle's pivot
    GaugePoint origin;           // that pixel in the element's bitmap
    GaugeHeader* gauge;          // the module's header
    ElementHeader** children;    // the next element's list, null for the last
    FailureRecord* failures;     // null for none
    uint32_t flags;              // the host's drawing options
};

constexpr ElementHeader element_header(int32_t type, int32_t resource_id, const Place& p) {
    return {
        .type              = type,
        .resource_id       = resource_id,
        .position          = p.position,
        .previous_position = {0, 0},
        .origin            = p.origin,
        .gauge             = p.gauge,
        .previous          = nullptr,
        .children          = p.children,
        .failures          = p.failures,
        .flags             = p.flags,
        .special_flags     = 0,
        .reserved          = 0,
    };
}

constexpr StaticImageElement static_image(int32_t resource_id, const Place& p) {
    return {.header = element_header(ELEMENT_STATIC_IMAGE, resource_id, p), .image = nullptr, .host_40 = {}};
}

constexpr NeedleElement needle(int32_t resource_id, const Place& p, int32_t token, VarCallback callback,
                               NeedlePoint* points, int32_t point_count, int32_t max_step) {
    return {
        .header          = element_header(ELEMENT_NEEDLE, resource_id, p),
        .source          = variable(token),
        .callback        = callback,
        .host_5c         = {},
        .position_x_copy = p.position.x,
        .host_6c         = {},
        .points          = points,
        .point_count     = point_count,
        .max_step        = max_step,
        .host_7c         = {},
    };
}

// How a text looks: its font and colours (0x00BBGGRR), the Windows normal weight and
// default character set, one line centred both ways in its box.
struct TextStyle {
    const char* font_face;  // at most 31 characters
    uint32_t text_color;    // at start; the callback may change it
    uint32_t background_color;
    uint32_t highlight_color;
};

// A text of up to three sources, the first one's value handed to the callback.
constexpr StringElement text(const Place& p, int32_t token_1, int32_t token_2, int32_t token_3,
                             TextCallback callback, GaugePoint size, int32_t max_chars,
                             const TextStyle& style) {
    StringElement s{};
    s.header = element_header(ELEMENT_STRING, -1, p);
    s.sources[0] = variable(token_1);
    s.sources[1] = variable(token_2);
    s.sources[2] = variable(token_3);
    s.callback = callback;
    s.size = size;
    s.text_color = style.text_color;
    s.background_color = style.background_color;
    s.highlight_color = style.highlight_color;
    for (int i = 0; i + 1 < static_cast<int>(sizeof s.font_face) && style.font_face[i]; ++i)
        s.font_face[i] = style.font_face[i];
    s.font_weight = FONT_WEIGHT_NORMAL;
    s.font_charset = FONT_CHARSET_DEFAULT;
    s.text_flags = TEXT_FLAGS_CENTERED;
    s.max_chars = max_chars;
    return s;
}

// Picture k is the bitmap icon_picture_resource(resource_id, k).
constexpr IconElement icon(int32_t resource_id, const Place& p, int32_t token, VarCallback callback,
                           int32_t picture_count) {
    return {
        .header        = element_header(ELEMENT_ICON, resource_id, p),
        .source        = variable(token),
        .callback      = callback,
        .host_5c       = {},
        .picture_count = picture_count,
        .host_74       = {},
    };
}

// One record of a mouse list: no box, no cursor, no handler (the gauges take no mouse input).
constexpr MouseRect mouse_rect(int32_t rect_type, int32_t help_id = 0) {
    return {.rect_type = rect_type, .box = {0, 0, 0, 0}, .cursor = -1, .help_id = help_id,
            .mouse_flags = 0, .event_id = 0, .handler = nullptr, .handler_data = nullptr};
}

// The seven gauge routines a header names.
struct Routines {
    GaugeRoutine query;
    GaugeRoutineArg install;
    GaugeRoutine initialize;
    GaugeRoutine update;
    GaugeRoutineArg generate;
    GaugeRoutine draw;
    GaugeRoutine kill;
};

// The plain routines of PlainRoutines<...> (routines.h), as a header names them.
template <class Plain>
constexpr Routines plain_routines() {
    return {Plain::query, Plain::install, Plain::initialize, Plain::update, Plain::generate,
            Plain::draw, Plain::kill};
}

constexpr GaugeHeader gauge_header(char* name, ElementHeader** elements, const Routines& r,
                                   int32_t default_size) {
    return {
        .version      = GAUGE_HEADER_VERSION,
        .name         = name,
        .elements     = elements,
        .query        = r.query,
        .install      = r.install,
        .initialize   = r.initialize,
        .update       = r.update,
        .generate     = r.generate,
        .draw         = r.draw,
        .kill         = r.kill,
        .unnamed_40   = 0,
        .default_size = default_size,
        .unnamed_48   = {},
    };
}

constexpr ImportTable import_table() {
    return {.entries = {{.entry_id = IMPORT_ENTRY_SERVICES, .services = nullptr},
                        {.entry_id = 0, .services = nullptr}}};
}

constexpr Linkage linkage(ModuleRoutine init, ModuleRoutine deinit, GaugeHeader* header) {
    return {
        .module_id     = LINKAGE_MODULE_ID,
        .module_init   = init,
        .module_deinit = deinit,
        .unnamed       = {0, 0, 0},
        .gauge_headers = {header, nullptr},
    };
}

}  // namespace records
