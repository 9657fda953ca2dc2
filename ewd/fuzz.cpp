// Tolmar_EWD's fuzz rules (the target ewd_fuzz): every engine, flap, fuel, brake variable,
// variable 1 and the APU word take arbitrary values; see fuzz/harness.h for what is checked.
#include <string.h>

#include <string>

#include "fuzz/harness.h"
#include "host/panel_host.h"
#include "rules.h"

namespace {

constexpr uint32_t kGreen = EWD_TEXT_GREEN, kAmber = EWD_TEXT_AMBER;
// There is no minus sign because engine_text in engine_texts.cpp prints a number only when the
// value is above 0.
constexpr const char* kEngine = " .0123456789X";  // numbers are positive, else the XX text
// Here the minus sign belongs: the fuel sum is printed whatever its sign, down to -999 tens, which
// reads "-9990".
constexpr const char* kFuel = " -0123456789";

using fuzz::ElementRule;
constexpr ElementRule image(const char* n) { return {n, ELEMENT_STATIC_IMAGE, false, false, false, 0, 0, false, {}, 0, -1, false, ""}; }
constexpr ElementRule engine_text(const char* n, int len) {
    return {n, ELEMENT_STRING, false, true, false, 0, 0, false, {kGreen, kAmber}, 2, len, false, kEngine};
}
constexpr ElementRule green_text(const char* n, int len, const char* chars) {
    return {n, ELEMENT_STRING, false, false, false, 0, 0, false, {kGreen, 0}, 1, len, false, chars};
}
// `lo` and `hi` are both inclusive, hence the COUNT - 1 at the calls; `none` also admits the
// callbacks' -1, no picture. `source` is set for the APU memo, whose callback overwrites its own
// source with variable 1.
constexpr ElementRule icon(const char* n, int lo, int hi, bool none, bool source = false) {
    return {n, ELEMENT_ICON, false, false, source, lo, hi, none, {}, 0, -1, false, ""};
}
constexpr ElementRule needle(const char* n, bool hide, bool source) {
    return {n, ELEMENT_NEEDLE, hide, false, source, 0, 0, false, {}, 0, -1, false, ""};
}

// Each engine text shows its number in green or exactly its XX text in amber.
struct XxText {
    // Index in the drawing chain with the background as 0, so 4 is ff_text_2 and 11 is n1_text_1.
    int position;
    const char* xx;
};
constexpr XxText kXx[] = {{4, EWD_XX_ENGINE_2}, {5, EWD_XX_ENGINE_1}, {6, EWD_XX_ENGINE_2}, {7, EWD_XX_ENGINE_1},
                          {8, EWD_EGT_XX},      {9, EWD_EGT_XX},      {10, EWD_N1_XX},      {11, EWD_N1_XX}};

// Returns null when the snapshot passes, otherwise a message about the first mismatch.
const char* whole(const host::Snapshot& s) {
    // Static so that the returned pointer outlives the call; the next mismatch overwrites it.
    static std::string msg;
    for (const XxText& x : kXx) {
        const host::ElementState& e = s.at(x.position);
        bool xx = e.text.find('X') != std::string::npos;
        // An X and amber must occur together: a green XX fails, and so does an amber "87.5". With
        // both present, the text must still match its XX text exactly, padding included.
        if (xx != (e.text_color == kAmber) || (xx && e.text != x.xx)) {
            msg = "engine text at " + std::to_string(x.position) + " shows \"" + e.text + "\" in colour " +
                  std::to_string(e.text_color);
            return msg.c_str();
        }
    }
    // The rule in kRules gives only this text's length and characters, so its exact wording is
    // compared here.
    if (s.at(1).text != EWD_THRUST_LIMIT_TEXT) return "the thrust limit does not read its fixed text";
    return nullptr;
}

// The elements stand in the order of the chain in layout.cpp. Inserting or moving one shifts the
// positions in kXx and the index 1 used in whole().
const fuzz::GaugeRules kRules = {
    "Tolmar_EWD",
    {
        image("ewd_background"),
        green_text("thrust_limit_text", ewd_rules::chars(EWD_THRUST_LIMIT_TEXT), "0123456789."),
        icon("flap_picture_icon", 0, static_cast<int>(EWD_FLAP_TOP_PICTURE), false),
        green_text("fob_text", EWD_FOB_CHARS, kFuel),
        engine_text("ff_text_2", EWD_FF_CHARS),
        engine_text("ff_text_1", EWD_FF_CHARS),
        engine_text("n2_text_2", EWD_N2_CHARS),
        engine_text("n2_text_1", EWD_N2_CHARS),
        engine_text("egt_text_2", EWD_EGT_CHARS),
        engine_text("egt_text_1", EWD_EGT_CHARS),
        engine_text("n1_text_2", EWD_N1_CHARS),
        engine_text("n1_text_1", EWD_N1_CHARS),
        icon("rev_icon_2", 1, 1, true),
        icon("rev_icon_1", 1, 1, true),
        needle("tla_needle_2", false, true),
        needle("tla_needle_1", false, true),
        needle("egt_needle_2", true, false),
        needle("egt_needle_1", true, false),
        needle("n1_needle_2", true, false),
        needle("n1_needle_1", true, false),
        icon("park_brake_icon", 1, 1, true),
        icon("apu_icon", 0, EWD_APU_PICTURE_COUNT - 1, true, true),
        icon("flap_label_icon", 1, EWD_FLAP_LABEL_COUNT - 1, true),
    },
    {128, 135, 136, 138, 144, 163, 170, 171, 173, 179, 303, 304, 305, 323, 328, 329, 1},
    true,
    whole,
};

}  // namespace

const fuzz::GaugeRules& fuzz::gauge_rules() { return kRules; }
