// Brenik_VSI's element tree: the 11 x 119 strip, the descent and climb pointer icons
// (59 rows each, meeting on the zero row 59) and the green and amber two-digit readouts
// above the strip's top (y -1) and below its bottom (y 109). All but the strip read
// variable 65.
#include "../contract/records.h"
#include "vsi.h"

// Shared by the six elements below the strip; the strip itself has none.
constinit FailureRecord vs_failures[4] = {
    {.key = 1,  .action = 3, .reserved = 0},
    {.key = 3,  .action = 1, .reserved = 0},
    {.key = 19, .action = 1, .reserved = 0},
    {.key = 0,  .action = 0, .reserved = 0},
};

// Each element's child list: the next element of the chain, then null.
constinit ElementHeader* vs_after_background[]    = {&vs_down_icon.header, nullptr};
constinit ElementHeader* vs_after_down_icon[]     = {&vs_up_icon.header, nullptr};
constinit ElementHeader* vs_after_up_icon[]       = {&vs_climb_green_text.header, nullptr};
constinit ElementHeader* vs_after_climb_green[]   = {&vs_climb_amber_text.header, nullptr};
constinit ElementHeader* vs_after_climb_amber[]   = {&vs_descent_green_text.header, nullptr};
constinit ElementHeader* vs_after_descent_green[] = {&vs_descent_amber_text.header, nullptr};

namespace {

constexpr int32_t kVerticalSpeed = 65;

constexpr records::Place place(int32_t y, ElementHeader** children, FailureRecord* failures,
                               uint32_t flags) {
    return {{0, y}, {0, 0}, &vs_header, children, failures, flags};
}

// A two-digit readout in an 11 x 11 box, drawn in Arial in one colour.
constexpr StringElement readout(int32_t y, ElementHeader** children, TextCallback callback,
                                uint32_t color) {
    return records::text(place(y, children, vs_failures, DRAW_TEXT), kVerticalSpeed, 0, 0, callback,
                         {11, 11}, VS_READOUT_CHARS,
                         {.font_face = "Arial", .text_color = color, .background_color = 0,
                          .highlight_color = color});
}

constexpr IconElement pointer_icon(int32_t resource_id, int32_t y, ElementHeader** children,
                                   VarCallback callback) {
    return records::icon(resource_id, place(y, children, vs_failures, DRAW_ON_STRIP), kVerticalSpeed,
                         callback, VS_PICTURE_COUNT);
}

}  // namespace

constinit StaticImageElement vs_background =
    records::static_image(4096, place(0, vs_after_background, nullptr, DRAW_BACKGROUND));

constinit IconElement vs_down_icon =
    pointer_icon(12285, 59, vs_after_down_icon, vs_down_icon_callback);
constinit IconElement vs_up_icon =
    pointer_icon(8189, 1, vs_after_up_icon, vs_up_icon_callback);

constinit StringElement vs_climb_green_text =
    readout(-1, vs_after_climb_green, vs_climb_green_text_callback, VS_READOUT_GREEN);
constinit StringElement vs_climb_amber_text =
    readout(-1, vs_after_climb_amber, vs_climb_amber_text_callback, VS_READOUT_AMBER);
constinit StringElement vs_descent_green_text =
    readout(109, vs_after_descent_green, vs_descent_green_text_callback, VS_READOUT_GREEN);
constinit StringElement vs_descent_amber_text =
    readout(109, nullptr, vs_descent_amber_text_callback, VS_READOUT_AMBER);
