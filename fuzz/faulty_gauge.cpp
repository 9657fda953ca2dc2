// A gauge that breaks the gauge contract on request, so that the fuzz harness can be shown
// to catch each kind of fault. Variables: 10 needle, 11 text, 12 icon; variable 13, read by
// the text element as its second source, selects the fault (0: none).
#include "../contract/gauge.h"
#include "../contract/routines.h"
#include "../platform/textfmt.h"
#include "../platform/win32.h"

extern "C" {
GAUGE_EXPORT extern struct ImportTable ImportTable;
GAUGE_EXPORT extern struct Linkage Linkage;
}

extern GaugeHeader faulty_header;
extern StaticImageElement faulty_background;
extern NeedleElement faulty_needle;
extern StringElement faulty_text;
extern IconElement faulty_icon;
extern MouseRect faulty_mouse[3];

using Plain = PlainRoutines<ImportTable, faulty_header, faulty_mouse, faulty_background>;

enum Fault {
    NONE,
    WRITES_NEIGHBOUR,    // the text callback changes the needle's record
    OVERRUNS_TEXT,       // writes one character more than the element shows
    CHANGES_FLAG_BIT,    // the needle sets a drawing option bit
    NEEDLE_NAN,          // the needle hands the host NaN
    ICON_OUT_OF_RANGE,   // the icon asks for a picture it does not have
    BAD_CHARACTER,       // the text holds a tab
    WRITES_HEADER,       // the text callback changes the gauge header
    SHORT_TEXT,          // the text has fewer characters than its format gives
};

static int fault() { return static_cast<int>(faulty_text.sources[1].value); }

static void GAUGE_CALL faulty_module_init() {}

static double GAUGE_CALL faulty_needle_callback(ModuleVar* var) {
    double v = var->value;
    if (v != v) v = fault() == NEEDLE_NAN ? v : 0.0;
    uint32_t f = faulty_needle.header.flags;
    f = v < 0.0 ? (f | ELEMENT_HIDDEN) : (f & ~ELEMENT_HIDDEN);
    if (fault() == CHANGES_FLAG_BIT) f |= 0x100;
    faulty_needle.header.flags = f;
    return v;
}

static double GAUGE_CALL faulty_text_callback(double v) {
    if (!faulty_text.text) return v;
    switch (fault()) {
    case WRITES_NEIGHBOUR: faulty_needle.max_step += 1; break;
    case OVERRUNS_TEXT: wsprintfA(faulty_text.text, "%6d", 123456); return v;
    case BAD_CHARACTER: wsprintfA(faulty_text.text, "  \t12"); return v;
    case WRITES_HEADER: faulty_header.default_size += 1; break;
    case SHORT_TEXT: wsprintfA(faulty_text.text, "%d", 7); return v;
    default: break;
    }
    wsprintfA(faulty_text.text, "%5d", textfmt::fit_int(textfmt::to_int32(v), 5));
    return v;
}

static double GAUGE_CALL faulty_icon_callback(ModuleVar* var) {
    if (fault() == ICON_OUT_OF_RANGE) return 7.5;
    double v = var->value;
    return v >= 0.0 && v < 3.0 ? static_cast<double>(static_cast<int>(v)) : -1.0;
}

constinit char faulty_name[] = "Faulty";
constinit FailureRecord faulty_failures[] = {{.key = 1, .action = 2, .reserved = 0}, {0, 0, 0}};
constinit ElementHeader* faulty_after_text[] = {&faulty_icon.header, nullptr};
constinit ElementHeader* faulty_after_needle[] = {&faulty_text.header, nullptr};
constinit ElementHeader* faulty_after_background[] = {&faulty_needle.header, nullptr};
constinit ElementHeader* faulty_elements[] = {&faulty_background.header, nullptr};
constinit NeedlePoint faulty_points[] = {
    {.x = 10, .y = 40, .value = 0.0, .angle = 0.0},
    {.x = 70, .y = 40, .value = 100.0, .angle = 0.0},
};

constinit StaticImageElement faulty_background = {
    .header = {.type = ELEMENT_STATIC_IMAGE, .resource_id = 100, .position = {0, 0},
               .previous_position = {0, 0}, .origin = {0, 0}, .gauge = &faulty_header,
               .previous = nullptr, .children = faulty_after_background, .failures = nullptr,
               .flags = 0x5, .special_flags = 0, .reserved = 0},
    .image = nullptr, .host_40 = {}};

constinit NeedleElement faulty_needle = {
    .header = {.type = ELEMENT_NEEDLE, .resource_id = 101, .position = {40, 40},
               .previous_position = {0, 0}, .origin = {0, 0}, .gauge = &faulty_header,
               .previous = nullptr, .children = faulty_after_needle, .failures = faulty_failures,
               .flags = 0x7, .special_flags = 0, .reserved = 0},
    .source = {.token = 10, .var_ptr = nullptr, .var_type = 0, .value = 0.0, .old_value = 0.0},
    .callback = faulty_needle_callback, .host_5c = {}, .position_x_copy = 40, .host_6c = {},
    .points = faulty_points, .point_count = 2, .max_step = 6, .host_7c = {}};

constinit StringElement faulty_text = {
    .header = {.type = ELEMENT_STRING, .resource_id = -1, .position = {5, 60},
               .previous_position = {0, 0}, .origin = {0, 0}, .gauge = &faulty_header,
               .previous = nullptr, .children = faulty_after_text, .failures = faulty_failures,
               .flags = 0x6, .special_flags = 0, .reserved = 0},
    .sources = {{.token = 11, .var_ptr = nullptr, .var_type = 0, .value = 0.0, .old_value = 0.0},
                {.token = 13, .var_ptr = nullptr, .var_type = 0, .value = 0.0, .old_value = 0.0},
                {.token = 0, .var_ptr = nullptr, .var_type = 0, .value = 0.0, .old_value = 0.0}},
    .host_90 = {}, .callback = faulty_text_callback, .text = nullptr, .host_bc = {},
    .size = {30, 10}, .host_c8 = {}, .text_color = 0x00FF00, .background_color = 0,
    .highlight_color = 0x00FF00, .host_dc = {}, .font_face = "Small Fonts",
    .font_weight = FONT_WEIGHT_NORMAL, .font_charset = FONT_CHARSET_DEFAULT,
    .text_flags = TEXT_FLAGS_CENTERED, .max_chars = 5, .host_128 = {}};

constinit IconElement faulty_icon = {
    .header = {.type = ELEMENT_ICON, .resource_id = 200, .position = {50, 60},
               .previous_position = {0, 0}, .origin = {0, 0}, .gauge = &faulty_header,
               .previous = nullptr, .children = nullptr, .failures = faulty_failures,
               .flags = 0x7, .special_flags = 0, .reserved = 0},
    .source = {.token = 12, .var_ptr = nullptr, .var_type = 0, .value = 0.0, .old_value = 0.0},
    .callback = faulty_icon_callback, .host_5c = {}, .picture_count = 3, .host_74 = {}};

constinit MouseRect faulty_mouse[3] = {
    {.rect_type = MOUSE_PARENT, .box = {0, 0, 0, 0}, .cursor = -1, .help_id = 0,
     .mouse_flags = 0, .event_id = 0, .handler = nullptr, .handler_data = nullptr},
    {.rect_type = MOUSE_END_OF_PARENT, .box = {0, 0, 0, 0}, .cursor = -1, .help_id = 0,
     .mouse_flags = 0, .event_id = 0, .handler = nullptr, .handler_data = nullptr},
    {.rect_type = MOUSE_END_OF_LIST, .box = {0, 0, 0, 0}, .cursor = -1, .help_id = 0,
     .mouse_flags = 0, .event_id = 0, .handler = nullptr, .handler_data = nullptr},
};

constinit GaugeHeader faulty_header = {
    .version = GAUGE_HEADER_VERSION, .name = faulty_name, .elements = faulty_elements,
    .query = Plain::query, .install = Plain::install, .initialize = Plain::initialize,
    .update = Plain::update, .generate = Plain::generate, .draw = Plain::draw,
    .kill = Plain::kill, .unnamed_40 = 0, .default_size = 50, .unnamed_48 = {}};

constinit struct ImportTable ImportTable = {
    .entries = {{.entry_id = IMPORT_ENTRY_SERVICES, .services = nullptr}, {0, nullptr}}};

constinit struct Linkage Linkage = {
    .module_id = LINKAGE_MODULE_ID, .module_init = faulty_module_init,
    .module_deinit = faulty_module_init, .unnamed = {0, 0, 0},
    .gauge_headers = {&faulty_header, nullptr}};
