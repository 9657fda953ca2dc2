// The gauge contract: every record the panel host and a gauge module share, the host's
// service table, the two callback shapes and the calling convention. In the 32-bit Windows
// build these records are byte-for-byte what the host reads (see layout_checks.h); in the
// native build the same fields hold native pointers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define GAUGE_CALL __stdcall  // callee pops its stack arguments
#else
#define GAUGE_CALL
#endif

#if defined(_WIN32)
#define GAUGE_EXPORT __declspec(dllexport)
#else
#define GAUGE_EXPORT __attribute__((visibility("default")))
#endif

#pragma pack(push, 4)  // 64-bit floats on 4-byte boundaries, as the host lays them out

struct GaugeHeader;
struct ElementHeader;
struct ModuleVar;
struct MouseRect;

typedef void(GAUGE_CALL* ModuleRoutine)(void);
typedef void(GAUGE_CALL* GaugeRoutine)(void);
typedef void(GAUGE_CALL* GaugeRoutineArg)(uint32_t arg);
// Needles and icons: the address of the element's source variable; returns the needle value
// or the picture number (negative: no picture).
typedef double(GAUGE_CALL* VarCallback)(ModuleVar* source);
// Strings: the value of the first source; returns a value the host may use.
typedef double(GAUGE_CALL* TextCallback)(double value);

// Host service table (164 bytes). A module reaches an operation by its slot offset; slots
// not named here are never called.
struct HostServices {
    void* unused_00[24];                                                      // 0x00..0x5C
    void(GAUGE_CALL* list_query)(ElementHeader* top);                         // 0x60
    void(GAUGE_CALL* list_install)(ElementHeader* top, uint32_t arg);         // 0x64
    void(GAUGE_CALL* list_initialize)(ElementHeader* top);                    // 0x68
    void(GAUGE_CALL* list_update)(ElementHeader* top);                        // 0x6C
    void(GAUGE_CALL* list_generate)(ElementHeader* top, uint32_t phase);      // 0x70
    void(GAUGE_CALL* list_plot)(ElementHeader* top);                          // 0x74
    void* unused_78;                                                          // 0x78
    void(GAUGE_CALL* list_kill)(ElementHeader* top);                          // 0x7C
    void(GAUGE_CALL* mouse_install)(MouseRect* first, GaugeHeader* gauge,
                                    void* image_plus_4);                      // 0x80
    void(GAUGE_CALL* mouse_register)(MouseRect* first, GaugeHeader* gauge);   // 0x84
    void(GAUGE_CALL* mouse_unregister)(MouseRect* first, GaugeHeader* gauge); // 0x88
    void* unused_8c[3];                                                       // 0x8C..0x94
    void(GAUGE_CALL* var_initialize)(ModuleVar* var);                         // 0x98
    void* unused_9c;                                                          // 0x9C
    void(GAUGE_CALL* var_lookup)(ModuleVar* var);                             // 0xA0
};

// Module linkage (32 bytes), exported as "Linkage".
struct Linkage {
    uint32_t module_id;            // 0x13
    ModuleRoutine module_init;     // empty
    ModuleRoutine module_deinit;   // empty
    uint32_t unnamed[3];           // 0
    GaugeHeader* gauge_headers[2]; // the one header, then null
};

// Import table (16 bytes), exported as "ImportTable".
struct ImportEntry {
    uint32_t entry_id;       // 0xF in entry 0, 0 ends the table
    HostServices* services;  // stored by the host before any gauge routine runs
};
struct ImportTable {
    ImportEntry entries[2];
};

// Gauge header (88 bytes).
struct GaugeHeader {
    uint32_t version;        // 610
    char* name;              // gauge name the host knows
    ElementHeader** elements; // list of one top element, then null
    GaugeRoutine query;      // slot 1
    GaugeRoutineArg install; // slot 2, install argument
    GaugeRoutine initialize; // slot 3
    GaugeRoutine update;     // slot 4
    GaugeRoutineArg generate; // slot 5, phase
    GaugeRoutine draw;       // slot 6
    GaugeRoutine kill;       // slot 7
    uint32_t unnamed_40;     // 0
    int32_t default_size;    // host's default size of the gauge
    uint32_t unnamed_48[10]; // 0
};

// Mouse list entry (44 bytes).
enum : int32_t { MOUSE_END_OF_LIST = 0, MOUSE_PARENT = 1, MOUSE_END_OF_PARENT = 3 };
struct MouseRect {
    int32_t rect_type;       // MOUSE_*
    int32_t box[4];          // x, y, width, height
    int32_t cursor;          // -1
    int32_t help_id;         // host help identifier
    uint32_t mouse_flags;    // 0
    uint32_t event_id;       // 0
    void* handler;           // null: no mouse routine
    void* handler_data;      // null
};

struct GaugePoint {
    int32_t x, y;  // gauge pixels, (0,0) top-left of the background, y down
};

// Failure record (12 bytes); a list ends with an all-zero record.
struct FailureRecord {
    int32_t key;
    int32_t action;
    int32_t reserved;
};

// The kind of an element, in the `type` word of its header; no other code is used.
enum ElementKind : int32_t {
    ELEMENT_STATIC_IMAGE = 0,  // StaticImageElement: a fixed bitmap
    ELEMENT_NEEDLE = 1,        // NeedleElement: a bitmap turned about a pivot
    ELEMENT_STRING = 2,        // StringElement: a text in a box
    ELEMENT_ICON = 4,          // IconElement: one of several pictures, or none
};

// What tools call each kind.
constexpr const char* element_kind_name(int32_t type) {
    switch (type) {
    case ELEMENT_STATIC_IMAGE: return "static image";
    case ELEMENT_NEEDLE: return "needle";
    case ELEMENT_STRING: return "string";
    case ELEMENT_ICON: return "icon";
    default: return "unknown kind";
    }
}

// Bits of an element's `flags`. Set and cleared at run time by an element's own callback:
// the element is not drawn. The three low bits are the host's drawing options.
constexpr uint32_t ELEMENT_HIDDEN = 0x40000000u;
constexpr uint32_t ELEMENT_DRAW_OPTIONS = 0x7u;

// The drawing options a gauge gives each kind of element, in the three low bits of `flags`.
// What the panel system does with each bit is its own affair; the gauges pass these sets.
constexpr uint32_t DRAW_BACKGROUND = 0x5u;  // a static background bitmap
constexpr uint32_t DRAW_TEXT = 0x6u;        // a string element
constexpr uint32_t DRAW_OVER_DIAL = 0x7u;   // a needle or icon drawn over the display's dials
constexpr uint32_t DRAW_ON_STRIP = 0x4u;    // an icon drawn on a plain strip

// The host reads at most this many entries of a list the module hands it (an element's
// child or failure list, a needle's calibration table, the mouse list): a longer one is a
// broken record.
constexpr size_t MAX_LIST_ENTRIES = 64;

// Bytes of the image record the host makes for a static image at install; the module only
// stores and passes on its address.
constexpr size_t HOST_IMAGE_RECORD_BYTES = 64;

// Picture k of an icon is the bitmap resource `resource_id` + 3k; the identifiers between
// are unused. Wider than 32 bits, so a hostile record's identifier cannot overflow.
constexpr int32_t ICON_PICTURE_STRIDE = 3;
constexpr int64_t icon_picture_resource(int32_t resource_id, int32_t k) {
    return int64_t{resource_id} + int64_t{ICON_PICTURE_STRIDE} * k;
}

// Common head of every element record (60 bytes).
struct ElementHeader {
    int32_t type;                   // ElementKind
    int32_t resource_id;            // bitmap (an icon's picture 0); -1 for strings
    GaugePoint position;            // where origin lands; a needle's pivot
    GaugePoint previous_position;   // host
    GaugePoint origin;              // pixel of the element's bitmap placed at position
    GaugeHeader* gauge;             // the module's header
    ElementHeader* previous;        // host
    ElementHeader** children;       // child list (one element, then null) or null
    FailureRecord* failures;        // failure list or null
    uint32_t flags;                 // drawing options 0x1/0x2/0x4 and ELEMENT_HIDDEN
    uint32_t special_flags;         // 0
    uint32_t reserved;              // 0
};

// Binding of one host variable (28 bytes).
struct ModuleVar {
    int32_t token;     // host variable number; 0 binds nothing
    void* var_ptr;     // host
    int32_t var_type;  // host
    double value;      // current value, stored by the host before the callback runs
    double old_value;  // host
};

// Fixed bitmap (type 0, 80 bytes).
struct StaticImageElement {
    ElementHeader header;
    void* image;               // host image record, filled by list_install
    uint8_t host_40[16];
};

// One calibration point of a needle (24 bytes).
struct NeedlePoint {
    int32_t x, y;   // gauge pixel the needle points at for value
    double value;   // needle value, in the callback's units
    double angle;   // host
};

// Bitmap turned about position (type 1, 224 bytes).
struct NeedleElement {
    ElementHeader header;
    ModuleVar source;          // the variable the needle shows
    VarCallback callback;
    uint8_t host_5c[12];
    int32_t position_x_copy;   // equal to header.position.x
    uint8_t host_6c[4];
    NeedlePoint* points;       // calibration table, increasing value
    int32_t point_count;
    int32_t max_step;          // movement setting the host applies
    uint8_t host_7c[100];
};

// Text drawn in a box (type 2, 312 bytes).
struct StringElement {
    ElementHeader header;
    ModuleVar sources[3];      // sources[0].value is the callback's argument
    uint8_t host_90[36];
    TextCallback callback;
    char* text;                // host buffer: max_chars characters and the zero
    uint8_t host_bc[4];
    GaugePoint size;           // box width, height in pixels, top-left at position
    uint8_t host_c8[8];
    uint32_t text_color;       // 0x00BBGGRR
    uint32_t background_color; // 0x00BBGGRR
    uint32_t highlight_color;  // 0x00BBGGRR
    uint8_t host_dc[28];
    char font_face[32];        // zero-filled
    int32_t font_weight;       // 400
    int32_t font_charset;      // 1
    uint32_t text_flags;       // 0x25: one line centred both ways
    int32_t max_chars;         // characters the element shows
    uint8_t host_128[16];
};

// One of several pictures (type 4, 136 bytes).
struct IconElement {
    ElementHeader header;
    ModuleVar source;
    VarCallback callback;
    uint8_t host_5c[20];
    int32_t picture_count;     // picture k: icon_picture_resource(resource_id, k)
    uint8_t host_74[20];
};

#pragma pack(pop)

// A callback hides or shows its own element: ELEMENT_HIDDEN alone changes (read, change,
// write back), the host's drawing bits keep their values.
inline void set_hidden(ElementHeader& e, bool hidden) {
    uint32_t f = e.flags;
    e.flags = hidden ? (f | ELEMENT_HIDDEN) : (f & ~ELEMENT_HIDDEN);
}

constexpr uint32_t TEXT_FLAGS_CENTERED = 0x25;  // DT_CENTER | DT_VCENTER | DT_SINGLELINE
constexpr int32_t FONT_WEIGHT_NORMAL = 400;
constexpr int32_t FONT_CHARSET_DEFAULT = 1;
constexpr uint32_t LINKAGE_MODULE_ID = 0x13;
constexpr uint32_t IMPORT_ENTRY_SERVICES = 0xF;
constexpr uint32_t GAUGE_HEADER_VERSION = 610;

#if defined(_WIN32) && !defined(_WIN64)
#include "layout_checks.h"
#endif
