// Digital engine values of both engines: N1 and N2 in percent, EGT in degrees Celsius and
// fuel flow in pounds per hour, a green number while positive, otherwise the amber XX text.
// Reads variables 136/171 (N1), 144/179 (EGT), 135/170 (N2) and 138/173 (fuel flow).
#include "../contract/fpu.h"
#include "../platform/textfmt.h"
#include "ewd.h"
#include "rules.h"
#include "units.h"

namespace {

constexpr double kPercentScale = EWD_PERCENT_PER_RAW;  // N1 and N2
constexpr double kEgtScale = EWD_CELSIUS_PER_RAW;
constexpr uint32_t kValidColor = EWD_TEXT_GREEN;
constexpr uint32_t kInvalidColor = EWD_TEXT_AMBER;

// How one text writes a valid value: one decimal ("%5.1f", "%-5.1f") or a whole number
// truncated toward zero ("%4d", "%5d", "%-5d"), and its XX text.
struct Readout {
    int chars;                         // the element's max_chars
    const textfmt::Layout* fractional; // one decimal as this lays it out, else a whole number
    const char* int_format;            // whole numbers: the wsprintfA format
    const char* invalid;               // XX text, exactly `chars` characters
};

// The one scheme of every engine text: colour and text are both written on every call. A
// value that is not a number is not positive and shows the XX text. A number too wide for
// the element shows the largest value of its sign that fits.
double engine_text(StringElement& e, double v, const Readout& r) {
    char* buf = e.text;  // null until the host has installed the gauge
    if (v > 0.0) {
        e.text_color = kValidColor;
        if (!buf) return v;
        if (r.fractional)
            textfmt::fixed(buf, v, *r.fractional);
        else
            wsprintfA(buf, r.int_format, textfmt::fit_int(textfmt::to_int32(v), r.chars));
    } else {
        e.text_color = kInvalidColor;
        if (buf) wsprintfA(buf, r.invalid);
    }
    return v;
}

// N1 and EGT are right-aligned for both engines; N2 and fuel flow right-aligned for engine 1
// and left-aligned for engine 2, on either side of their labels.
// The widths and XX texts are in rules.h. One decimal in a field of five ("%5.1f", "%-5.1f")
// laid out for a text of `chars` characters: one table for the texts of the same width.
template <int32_t chars, bool left_align>
constexpr textfmt::Layout kOneDecimal = textfmt::layout(chars, 1, 5, left_align);
constexpr Readout kN1          = {.chars = EWD_N1_CHARS,  .fractional = &kOneDecimal<EWD_N1_CHARS, false>, .int_format = nullptr, .invalid = EWD_N1_XX};
constexpr Readout kEgt         = {.chars = EWD_EGT_CHARS, .fractional = nullptr,                           .int_format = "%4d",   .invalid = EWD_EGT_XX};
constexpr Readout kN2Engine1   = {.chars = EWD_N2_CHARS,  .fractional = &kOneDecimal<EWD_N2_CHARS, false>, .int_format = nullptr, .invalid = EWD_XX_ENGINE_1};
constexpr Readout kN2Engine2   = {.chars = EWD_N2_CHARS,  .fractional = &kOneDecimal<EWD_N2_CHARS, true>,  .int_format = nullptr, .invalid = EWD_XX_ENGINE_2};
constexpr Readout kFlowEngine1 = {.chars = EWD_FF_CHARS,  .fractional = nullptr,                           .int_format = "%5d",   .invalid = EWD_XX_ENGINE_1};
constexpr Readout kFlowEngine2 = {.chars = EWD_FF_CHARS,  .fractional = nullptr,                           .int_format = "%-5d",  .invalid = EWD_XX_ENGINE_2};

}  // namespace

GAUGE_TEXT_CALLBACK(n1_text_callback_1, value) {
    return engine_text(n1_text_1, fpu::mul(value, kPercentScale), kN1);
}
GAUGE_TEXT_CALLBACK(n1_text_callback_2, value) {
    return engine_text(n1_text_2, fpu::mul(value, kPercentScale), kN1);
}
GAUGE_TEXT_CALLBACK(egt_text_callback_1, value) {
    return engine_text(egt_text_1, fpu::mul(value, kEgtScale), kEgt);
}
GAUGE_TEXT_CALLBACK(egt_text_callback_2, value) {
    return engine_text(egt_text_2, fpu::mul(value, kEgtScale), kEgt);
}
GAUGE_TEXT_CALLBACK(n2_text_callback_1, value) {
    return engine_text(n2_text_1, fpu::mul(value, kPercentScale), kN2Engine1);
}
GAUGE_TEXT_CALLBACK(n2_text_callback_2, value) {
    return engine_text(n2_text_2, fpu::mul(value, kPercentScale), kN2Engine2);
}
GAUGE_TEXT_CALLBACK(ff_text_callback_1, value) { return engine_text(ff_text_1, value, kFlowEngine1); }
GAUGE_TEXT_CALLBACK(ff_text_callback_2, value) { return engine_text(ff_text_2, value, kFlowEngine2); }
