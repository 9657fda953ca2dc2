// Two elements compared field by field; see element_compare.h.
#include "sim/element_compare.h"

#include <stdio.h>
#include <string.h>

#include <charconv>
#include <cmath>

#include "base/text.h"
#include "contract/gauge.h"
#include "sim/inspect.h"

namespace sim {

namespace {

// The shortest text that reads back as the same double.
std::string number(double v) {
    // The shortest round-trip form of a double takes at most 24 characters
    // ("-1.7976931348623157e+308"), so 40 bytes suffice. to_chars writes no terminating zero,
    // which is why the string is built from the range up to `end`.
    char b[40];
    auto [end, ec] = std::to_chars(b, b + sizeof b, v);
    return std::string(b, end);
}

// A double with its bits, for differences a shorter text would hide (-0, NaN payloads).
std::string bits(double v) {
    // Copying the bytes into an integer reads the bit pattern without converting the value; a cast
    // would round it.
    uint64_t b;
    memcpy(&b, &v, 8);
    char s[64];
    snprintf(s, sizeof s, "%.17g [%016llx]", v, static_cast<unsigned long long>(b));
    return s;
}

// Stricter than ==: 0.0 and -0.0 differ here, while a NaN equals itself if its payload is the
// same.
bool same_bits(double a, double b) { return memcmp(&a, &b, 8) == 0; }

// The same needle value: equal, or both not a number (the panel draws either at the first point).
bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

std::string picture_text(int picture) { return picture < 0 ? "none" : std::to_string(picture); }

// Both elements must be of the same type, which element_changes has checked, so the switch looks
// at `a` alone.
void shown_changes(const host::ElementState& a, const host::ElementState& b, std::vector<FieldChange>& out) {
    // A change of hidden is the only entry: the hidden side's fields are not on the panel, so
    // comparing them would report differences nobody sees. It reads, for instance, "hidden" before
    // and "needle 95" after.
    if (a.hidden != b.hidden) {
        out.push_back({"hidden", shown_text(a), shown_text(b)});
        return;
    }
    if (a.hidden) return;
    switch (a.record.type) {
    case ELEMENT_NEEDLE:
        if (!same_value(a.result, b.result)) out.push_back({"needle", number(a.result), number(b.result)});
        break;
    case ELEMENT_ICON:
        if (a.picture != b.picture) out.push_back({"picture", picture_text(a.picture), picture_text(b.picture)});
        break;
    case ELEMENT_STRING:
        if (a.text != b.text) out.push_back({"text", base::quoted(a.text), base::quoted(b.text)});
        if (a.text_color != b.text_color) out.push_back({"colour", rgb_text(a.text_color), rgb_text(b.text_color)});
        break;
    default:
        break;  // a static image shows its bitmap, the same whenever it is shown
    }
}

// Looks at neither hidden nor the type, so a field the element does not draw, such as an icon's
// text, still counts.
void every_change(const host::ElementState& a, const host::ElementState& b, std::vector<FieldChange>& out) {
    if (a.flags != b.flags) out.push_back({"flags", base::hex(a.flags), base::hex(b.flags)});
    if (a.called != b.called)
        out.push_back({"called", a.called ? "called" : "not called", b.called ? "called" : "not called"});
    if (a.picture != b.picture) out.push_back({"picture", picture_text(a.picture), picture_text(b.picture)});
    if (!same_bits(a.result, b.result)) out.push_back({"result", bits(a.result), bits(b.result)});
    if (a.text != b.text) out.push_back({"text", base::quoted(a.text), base::quoted(b.text)});
    if (a.text_color != b.text_color) out.push_back({"colour", rgb_text(a.text_color), rgb_text(b.text_color)});
    // The second bound keeps k within the sources named "source 0" to "source 2", even when the
    // record counts more variables.
    for (int k = 0; k < a.record.var_count && k < 3; ++k)
        if (!same_bits(a.source_values[k], b.source_values[k]))
            out.push_back({"source " + std::to_string(k), bits(a.source_values[k]), bits(b.source_values[k])});
}

}  // namespace

std::vector<FieldChange> element_changes(const host::ElementState& before, const host::ElementState& after,
                                         Compared what) {
    std::vector<FieldChange> out;
    // With different types the remaining fields do not mean the same thing, so nothing else is
    // compared.
    if (before.record.type != after.record.type) {
        out.push_back({"kind", element_kind_name(before.record.type), element_kind_name(after.record.type)});
        return out;
    }
    if (what == Compared::Shown) shown_changes(before, after, out);
    else every_change(before, after, out);
    return out;
}

// Tests hidden first, for the same reason as shown_changes: while it is set, the other fields say
// nothing about the panel.
std::string shown_text(const host::ElementState& e) {
    if (e.hidden) return "hidden";
    switch (e.record.type) {
    case ELEMENT_NEEDLE: return "needle " + number(e.result);
    case ELEMENT_ICON: return e.picture < 0 ? "no picture" : "picture " + std::to_string(e.picture);
    case ELEMENT_STRING: return "text " + base::quoted(e.text) + " " + rgb_text(e.text_color);
    default: return "shown";
    }
}

}  // namespace sim
