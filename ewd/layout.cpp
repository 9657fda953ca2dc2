// The engine and warning display's element tree, 189 x 189 pixels: one chain of 23 elements
// in drawing order, root first, with its calibration tables, text style and failure list.
// Everything here is constant-initialised writable data; the host fills its own fields.
#include "../contract/records.h"
#include "ewd.h"
#include "rules.h"

namespace {

constexpr uint32_t kGreen = EWD_TEXT_GREEN;  // text colour at start
constexpr uint32_t kNearBlack = EWD_TEXT_BACKGROUND;
constexpr uint32_t kGrey = EWD_TEXT_HIGHLIGHT;

// Every element of the display: the module's header, the one failure list, the next
// element's list.
constexpr records::Place place(GaugePoint position, GaugePoint origin, ElementHeader** children,
                               uint32_t flags) {
    return {position, origin, &ewd_header, children, ewd_failures, flags};
}

// Every text of the display: "Small Fonts", one line centred in its box, green at start.
constexpr StringElement text(GaugePoint position, ElementHeader** children, int32_t token_1,
                             int32_t token_2, int32_t token_3, TextCallback callback,
                             GaugePoint size, int32_t max_chars, uint32_t highlight_color) {
    return records::text(place(position, {0, 0}, children, DRAW_TEXT), token_1, token_2, token_3,
                         callback, size, max_chars,
                         {.font_face = "Small Fonts", .text_color = kGreen,
                          .background_color = kNearBlack, .highlight_color = highlight_color});
}

constexpr NeedleElement needle(int32_t resource_id, GaugePoint position, GaugePoint origin,
                               ElementHeader** children, int32_t token, VarCallback callback,
                               NeedlePoint* points, int32_t point_count, int32_t max_step) {
    return records::needle(resource_id, place(position, origin, children, DRAW_OVER_DIAL), token,
                           callback, points, point_count, max_step);
}

constexpr IconElement icon(int32_t resource_id, GaugePoint position, ElementHeader** children,
                           int32_t token, VarCallback callback, int32_t picture_count) {
    return records::icon(resource_id, place(position, {0, 0}, children, DRAW_OVER_DIAL), token,
                         callback, picture_count);
}

}  // namespace

constinit FailureRecord ewd_failures[2] = {
    {.key = 1, .action = 2, .reserved = 0},
    {.key = 0, .action = 0, .reserved = 0},
};

// Calibration: gauge pixel the needle points at for a value in the callback's unit (percent
// for N1 and thrust lever, degrees Celsius for EGT). Engine 2 lies 56 pixels to the right.
constinit NeedlePoint n1_points_1[4] = {
    {.x = 13, .y = 33, .value =   0.0, .angle = 0.0},
    {.x = 18, .y = 10, .value =  50.0, .angle = 0.0},
    {.x = 42, .y = 13, .value = 100.0, .angle = 0.0},
    {.x = 45, .y = 25, .value = EWD_N1_TOP, .angle = 0.0},
};
constinit NeedlePoint n1_points_2[4] = {
    {.x =  69, .y = 33, .value =   0.0, .angle = 0.0},
    {.x =  74, .y = 10, .value =  50.0, .angle = 0.0},
    {.x =  98, .y = 13, .value = 100.0, .angle = 0.0},
    {.x = 101, .y = 25, .value = EWD_N1_TOP, .angle = 0.0},
};
constinit NeedlePoint egt_points_1[3] = {
    {.x = 18, .y = 79, .value =    0.0, .angle = 0.0},
    {.x = 17, .y = 56, .value =  500.0, .angle = 0.0},
    {.x = 43, .y = 61, .value = EWD_EGT_TOP, .angle = 0.0},
};
constinit NeedlePoint egt_points_2[3] = {
    {.x = 74, .y = 79, .value =    0.0, .angle = 0.0},
    {.x = 73, .y = 56, .value =  500.0, .angle = 0.0},
    {.x = 99, .y = 61, .value = EWD_EGT_TOP, .angle = 0.0},
};
constinit NeedlePoint tla_points_1[4] = {
    {.x =  9, .y = 20, .value =   0.0, .angle = 0.0},
    {.x = 22, .y =  7, .value =  50.0, .angle = 0.0},
    {.x = 42, .y = 13, .value =  90.0, .angle = 0.0},
    {.x = 45, .y = 25, .value = 100.0, .angle = 0.0},
};
constinit NeedlePoint tla_points_2[4] = {
    {.x =  65, .y = 20, .value =   0.0, .angle = 0.0},
    {.x =  78, .y =  7, .value =  50.0, .angle = 0.0},
    {.x =  98, .y = 13, .value =  90.0, .angle = 0.0},
    {.x = 101, .y = 25, .value = 100.0, .angle = 0.0},
};

// Child lists: each holds the next element of the chain, then null.
constinit ElementHeader* ewd_elements[2]              = {&ewd_background.header, nullptr};
constinit ElementHeader* ewd_background_children[2]    = {&thrust_limit_text.header, nullptr};
constinit ElementHeader* thrust_limit_text_children[2] = {&flap_picture_icon.header, nullptr};
constinit ElementHeader* flap_picture_icon_children[2] = {&fob_text.header, nullptr};
constinit ElementHeader* fob_text_children[2]          = {&ff_text_2.header, nullptr};
constinit ElementHeader* ff_text_2_children[2]         = {&ff_text_1.header, nullptr};
constinit ElementHeader* ff_text_1_children[2]         = {&n2_text_2.header, nullptr};
constinit ElementHeader* n2_text_2_children[2]         = {&n2_text_1.header, nullptr};
constinit ElementHeader* n2_text_1_children[2]         = {&egt_text_2.header, nullptr};
constinit ElementHeader* egt_text_2_children[2]        = {&egt_text_1.header, nullptr};
constinit ElementHeader* egt_text_1_children[2]        = {&n1_text_2.header, nullptr};
constinit ElementHeader* n1_text_2_children[2]         = {&n1_text_1.header, nullptr};
constinit ElementHeader* n1_text_1_children[2]         = {&rev_icon_2.header, nullptr};
constinit ElementHeader* rev_icon_2_children[2]        = {&rev_icon_1.header, nullptr};
constinit ElementHeader* rev_icon_1_children[2]        = {&tla_needle_2.header, nullptr};
constinit ElementHeader* tla_needle_2_children[2]      = {&tla_needle_1.header, nullptr};
constinit ElementHeader* tla_needle_1_children[2]      = {&egt_needle_2.header, nullptr};
constinit ElementHeader* egt_needle_2_children[2]      = {&egt_needle_1.header, nullptr};
constinit ElementHeader* egt_needle_1_children[2]      = {&n1_needle_2.header, nullptr};
constinit ElementHeader* n1_needle_2_children[2]       = {&n1_needle_1.header, nullptr};
constinit ElementHeader* n1_needle_1_children[2]       = {&park_brake_icon.header, nullptr};
constinit ElementHeader* park_brake_icon_children[2]   = {&apu_icon.header, nullptr};
constinit ElementHeader* apu_icon_children[2]          = {&flap_label_icon.header, nullptr};

// The chain, root first. Variables: engine 2 is engine 1 plus 35.
constinit StaticImageElement ewd_background =
    records::static_image(255, place({0, 0}, {0, 0}, ewd_background_children, DRAW_BACKGROUND));

// Texts: position, children, the tokens of their three sources, callback, box size,
// max_chars (rules.h), highlight colour. Among them the flap picture, an icon (see below).
constinit StringElement thrust_limit_text = text({132, 24}, thrust_limit_text_children,   0,   0,   0, thrust_limit_text_callback, {20,  9}, EWD_THRUST_LIMIT_CHARS, kGrey);
constinit IconElement   flap_picture_icon = icon(8192, {125, 84}, flap_picture_icon_children, 329, flap_picture_callback, EWD_FLAP_PICTURE_COUNT);
constinit StringElement fob_text          = text({140, 55}, fob_text_children,          303, 304, 305, fob_text_callback,          {25,  9}, EWD_FOB_CHARS, kGrey);
constinit StringElement ff_text_2         = text({ 75, 111}, ff_text_2_children,        173,   0,   0, ff_text_callback_2,         {28, 10}, EWD_FF_CHARS, kGrey);
constinit StringElement ff_text_1         = text({  6, 111}, ff_text_1_children,        138,   0,   0, ff_text_callback_1,         {28, 10}, EWD_FF_CHARS, kGrey);
constinit StringElement n2_text_2         = text({ 75, 91}, n2_text_2_children,         170,   0,   0, n2_text_callback_2,         {28, 10}, EWD_N2_CHARS, kGrey);
constinit StringElement n2_text_1         = text({  6, 91}, n2_text_1_children,         135,   0,   0, n2_text_callback_1,         {28, 10}, EWD_N2_CHARS, kGrey);
constinit StringElement egt_text_2        = text({ 78, 72}, egt_text_2_children,        179,   0,   0, egt_text_callback_2,        {21, 10}, EWD_EGT_CHARS, kGrey);
constinit StringElement egt_text_1        = text({ 22, 72}, egt_text_1_children,        144,   0,   0, egt_text_callback_1,        {21, 10}, EWD_EGT_CHARS, kGrey);
constinit StringElement n1_text_2         = text({ 73, 31}, n1_text_2_children,         171,   0,   0, n1_text_callback_2,         {28, 10}, EWD_N1_CHARS, kGrey);
constinit StringElement n1_text_1         = text({ 17, 31}, n1_text_1_children,         136,   0,   0, n1_text_callback_1,         {28, 10}, EWD_N1_CHARS, kGreen);

// Icons: picture 0, position, children, token, callback, picture count.
constinit IconElement rev_icon_2 = icon(4144, {85, 19}, rev_icon_2_children, 163, rev_icon_callback_2, 1);
constinit IconElement rev_icon_1 = icon(4144, {29, 19}, rev_icon_1_children, 128, rev_icon_callback_1, 1);

// Needles: bitmap, pivot, origin, children, token, callback, calibration, points, max_step.
// The thrust-lever marker turns about a point 3 pixels above the N1 needle's pivot.
constinit NeedleElement tla_needle_2 = needle(4160, {84, 24}, {0, 3}, tla_needle_2_children, 163, tla_needle_callback_2, tla_points_2, 4, 10);
constinit NeedleElement tla_needle_1 = needle(4160, {28, 24}, {0, 3}, tla_needle_1_children, 128, tla_needle_callback_1, tla_points_1, 4, 10);
constinit NeedleElement egt_needle_2 = needle(4128, {84, 66}, {0, 0}, egt_needle_2_children, 179, egt_needle_callback_2, egt_points_2, 3,  6);
constinit NeedleElement egt_needle_1 = needle(4128, {29, 66}, {0, 0}, egt_needle_1_children, 144, egt_needle_callback_1, egt_points_1, 3,  6);
constinit NeedleElement n1_needle_2  = needle(4112, {84, 27}, {0, 0}, n1_needle_2_children,  171, n1_needle_callback_2,  n1_points_2,  4,  6);
constinit NeedleElement n1_needle_1  = needle(4112, {28, 27}, {0, 0}, n1_needle_1_children,  136, n1_needle_callback_1,  n1_points_1,  4,  6);

// Memos in the lower right corner, and the lever label drawn over the flap picture. The APU
// memo binds no variable: its callback reads the shared block.
constinit IconElement park_brake_icon = icon(4192, {123, 134}, park_brake_icon_children, 323, park_brake_icon_callback,  1);
constinit IconElement apu_icon        = icon(4176, {123, 142}, apu_icon_children,          0, apu_icon_callback,         EWD_APU_PICTURE_COUNT);
constinit IconElement flap_label_icon = icon(8448, {125,  84}, nullptr,                  328, flap_label_callback,      EWD_FLAP_LABEL_COUNT);
