// A gauge that breaks the gauge contract on request, so that the fuzz harness can be shown
// to catch each kind of fault. Variables: 10 needle, 11 text, 12 icon; variable 13, read by
// the text element as its second source, selects the fault (0: none).
#include "../contract/gauge.h"
#include "../contract/records.h"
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

using records::Place;
constexpr records::TextStyle kStyle = {.font_face = "Small Fonts", .text_color = 0x00FF00,
                                       .background_color = 0, .highlight_color = 0x00FF00};

constinit StaticImageElement faulty_background = records::static_image(
    100, Place{{0, 0}, {0, 0}, &faulty_header, faulty_after_background, nullptr, 0x5});

constinit NeedleElement faulty_needle = records::needle(
    101, Place{{40, 40}, {0, 0}, &faulty_header, faulty_after_needle, faulty_failures, 0x7},
    10, faulty_needle_callback, faulty_points, 2, 6);

constinit StringElement faulty_text = records::text(
    Place{{5, 60}, {0, 0}, &faulty_header, faulty_after_text, faulty_failures, 0x6},
    11, 13, 0, faulty_text_callback, {30, 10}, 5, kStyle);

constinit IconElement faulty_icon = records::icon(
    200, Place{{50, 60}, {0, 0}, &faulty_header, nullptr, faulty_failures, 0x7},
    12, faulty_icon_callback, 3);

constinit MouseRect faulty_mouse[3] = {
    records::mouse_rect(MOUSE_PARENT),
    records::mouse_rect(MOUSE_END_OF_PARENT),
    records::mouse_rect(MOUSE_END_OF_LIST),
};

constinit GaugeHeader faulty_header =
    records::gauge_header(faulty_name, faulty_elements, records::plain_routines<Plain>(), 50);

constinit struct ImportTable ImportTable = records::import_table();

constinit struct Linkage Linkage =
    records::linkage(faulty_module_init, faulty_module_init, &faulty_header);
