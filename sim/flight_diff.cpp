// Two builds of the gauges compared over a scenario; see flight_diff.h.
#include "sim/flight_diff.h"

#include <string.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "contract/gauge.h"
#include "render/render.h"
#include "sim/inputs.h"
#include "sim/inspect.h"
#include "sim/panel.h"
#include "sim/player.h"

namespace sim {

namespace {

using host::ElementRecord;
using host::ElementState;
using image::Image;

std::string point_text(int32_t x, int32_t y) { return "(" + std::to_string(x) + "," + std::to_string(y) + ")"; }

// The fields of two records that decide where and how the panel draws the element, in words,
// each that differs once.
std::vector<FieldChange> layout_changes(const ElementRecord& a, const ElementRecord& b) {
    std::vector<FieldChange> out;
    // Compares the finished texts, so a change in one part gives a single entry with both sides in
    // full: a box that grows from 40 to 50 reads "40x12, 5 characters" and "50x12, 5 characters".
    auto add = [&](const char* field, const std::string& x, const std::string& y) {
        if (x != y) out.push_back({field, x, y});
    };
    auto place = [](const ElementRecord& r) {
        // The origin is left out when both its coordinates are zero; with one of them set, both
        // are written.
        return point_text(r.x, r.y) + (r.origin_x || r.origin_y ? " origin " + point_text(r.origin_x, r.origin_y) : "");
    };
    add("place", place(a), place(b));
    if (a.type == ELEMENT_STRING) {
        auto box = [](const ElementRecord& r) {
            return std::to_string(r.width) + "x" + std::to_string(r.height) + ", " + std::to_string(r.max_chars) +
                   " characters";
        };
        auto font = [](const ElementRecord& r) {
            return "\"" + r.font_face + "\" weight " + std::to_string(r.font_weight) + " charset " +
                   std::to_string(r.font_charset) + " text flags " + std::to_string(r.text_flags);
        };
        auto ground = [](const ElementRecord& r) {
            return "background " + rgb_text(r.background_color) + " highlight " + rgb_text(r.highlight_color);
        };
        add("box", box(a), box(b));
        add("font", font(a), font(b));
        add("style", ground(a), ground(b));
    }
    if (a.type == ELEMENT_NEEDLE) {
        auto points = [](const ElementRecord& r) {
            std::string s;
            for (const host::PointRec& p : r.points) {
                char v[40];
                // 17 significant digits tell any two different finite doubles apart, so a
                // calibration value that moved by its last bit still counts as a change.
                snprintf(v, sizeof v, "%.17g", p.value);
                if (!s.empty()) s += ' ';
                s += point_text(p.x, p.y);
                s += '=';
                s += v;
            }
            return s;
        };
        add("calibration", points(a), points(b));
    }
    return out;
}

// Compares what the ids lead to and not the ids, so a picture that was merely renumbered counts as
// the same.
bool same_picture(const render::BitmapSource& a, int64_t a_id, const render::BitmapSource& b, int64_t b_id) {
    auto find = [](const render::BitmapSource& s, int64_t id) -> const Image* {
        // An id outside the int range counts as not found; narrowing it could turn it into the id
        // of some other picture.
        return id < INT32_MIN || id > INT32_MAX ? nullptr : s.find(static_cast<int>(id));
    };
    const Image *x = find(a, a_id), *y = find(b, b_id);
    // With a picture missing, the two are the same only if both are missing: then both pointers
    // are null.
    if (!x || !y) return x == y;
    // The sizes have to be compared too: a 2x8 and a 4x4 picture hold the same number of bytes and
    // could have equal ones.
    return x->width == y->width && x->height == y->height && x->rgba == y->rgba;
}

}  // namespace

// Compares everything about an element that comes from its record and bitmaps. prepare calls it
// once per element, so that drawn_changes only looks the answers up in each update and no bitmap
// is compared again during the flight.
DrawnFrom drawn_from(const ElementRecord& a, const render::BitmapSource& a_bitmaps, const ElementRecord& b,
                     const render::BitmapSource& b_bitmaps) {
    DrawnFrom d;
    d.layout = layout_changes(a, b);
    if (a.type == ELEMENT_ICON) {
        // Takes the larger count, so that a picture only one side has is compared as well: counts
        // of 3 and 5 give 5 entries, the last two set unless both sides lack or share those
        // bitmaps. A negative count gives none, and 65536 bounds the work for an absurd one.
        int32_t n = std::clamp(std::max(a.picture_count, b.picture_count), 0, 65536);
        for (int32_t k = 0; k < n; ++k)
            d.picture_differs.push_back(!same_picture(a_bitmaps, icon_picture_resource(a.resource_id, k), b_bitmaps,
                                                      icon_picture_resource(b.resource_id, k)));
    } else if (a.type == ELEMENT_STATIC_IMAGE || a.type == ELEMENT_NEEDLE) {
        // The single entry has index 0, which is what picture_shown answers for these two types.
        // Strings get no entry.
        d.picture_differs.push_back(!same_picture(a_bitmaps, a.resource_id, b_bitmaps, b.resource_id));
    }
    return d;
}

namespace {

// The picture the element draws now, as an index into picture_differs, or -1.
int picture_shown(const ElementState& e) {
    // An icon's picture may be negative when it shows none, or beyond the entries of
    // picture_differs; drawn_changes checks both before indexing.
    if (e.record.type == ELEMENT_ICON) return e.picture;
    return e.record.type == ELEMENT_STATIC_IMAGE || e.record.type == ELEMENT_NEEDLE ? 0 : -1;
}

}  // namespace

std::vector<FieldChange> drawn_changes(const ElementState& a, const ElementState& b, const DrawnFrom& from,
                                       bool background) {
    std::vector<FieldChange> out = element_changes(a, b, Compared::Shown);
    // What it is drawn from counts while it is drawn: the background always, another element
    // while shown on both sides (a change of hidden is a change already).
    if (!background && (a.hidden || b.hidden)) return out;
    // These entries come from the records and not from the update, so an element with another
    // layout differs in each update in which it is drawn.
    out.insert(out.end(), from.layout.begin(), from.layout.end());
    int pa = picture_shown(a), pb = picture_shown(b);
    // When the two sides show different pictures, element_changes has reported "picture" already.
    // Only an equal index can hide a difference, namely other pixels behind the same number.
    if (pa == pb && pa >= 0 && static_cast<size_t>(pa) < from.picture_differs.size() &&
        from.picture_differs[static_cast<size_t>(pa)]) {
        auto id = [pa](const ElementRecord& r) {
            return std::to_string(r.type == ELEMENT_ICON ? icon_picture_resource(r.resource_id, pa) : r.resource_id);
        };
        // The two ids can be equal, so the added words are what tells the reader why this is a
        // change.
        out.push_back({"bitmap", id(a.record), id(b.record) + " (other pixels)"});
    }
    return out;
}

namespace {

// "[3] string at (0,-1), vs_fpm, vs_climb_green_text_callback": the callback's name when a
// .gau of either side keeps it.
std::string element_name(const ElementDescription& a, const ElementDescription& b) {
    // Index, place and inputs are taken from the after side; the before side only helps out with
    // the callback's name.
    std::string s = "[" + std::to_string(b.index) + "] " + element_kind_name(b.record.type) + " at " +
                    point_text(b.record.x, b.record.y);
    // Cuts the unit off. Without " (" in the name, find gives npos and substr keeps the whole
    // name.
    for (const VariableDescription& v : b.variables)  // its first input's name ("vs_fpm (ft/min)")
        if (!v.names.empty()) s += ", " + v.names.front().substr(0, v.names.front().find(" ("));
    // "present" and texts starting with "0x" tell of a callback without naming it, so they are
    // passed over. The after side's name wins if both have one.
    for (const std::string* c : {&b.callback, &a.callback})
        if (!c->empty() && *c != "present" && c->rfind("0x", 0) != 0) return s + ", " + *c;
    return s;
}

// Why two element trees cannot be compared element by element, or "".
std::string shape_difference(const host::Snapshot& a, const host::Snapshot& b) {
    // Only the count and the types matter here, as elements are paired by index. Differences of
    // place, size or font leave the trees comparable and show up through layout_changes.
    if (a.elements.size() != b.elements.size())
        return "its element trees differ: " + std::to_string(a.elements.size()) + " elements before, " +
               std::to_string(b.elements.size()) + " after";
    for (size_t i = 0; i < a.elements.size(); ++i)
        if (a.elements[i].record.type != b.elements[i].record.type)
            return "its element trees differ: element [" + std::to_string(i) + "] is a " +
                   element_kind_name(a.elements[i].record.type) + " before, a " +
                   element_kind_name(b.elements[i].record.type) + " after";
    return "";
}

int64_t count_changed(const Image& a, const Image& b) {
    int64_t changed = 0;
    // Draws the marked picture only for its count and drops it. That costs a whole image, but
    // compare_pixels asks for it only when a gauge differs for the first time.
    marked_changes(a, b, &changed);
    return changed;
}

// One of the two builds. The renderers are declared after the panel whose bitmaps they draw, so
// they are destroyed before it; keep this order. An entry of `renderers` stays null for a gauge
// compared element by element.
struct Side {
    Panel panel;
    std::vector<host::Snapshot> snapshots;                        // per gauge, kept from update to update
    std::vector<std::unique_ptr<render::GaugeRenderer>> renderers;  // per gauge compared by its pixels
};

// One gauge's comparison as it runs.
struct GaugeRun {
    // For a gauge compared by its pixels, the three vectors stay empty and only whole_slot is
    // used.
    std::vector<DrawnFrom> drawn;     // per element
    std::vector<std::string> names;   // per element
    std::vector<int64_t> slot;        // per element, its ElementDifference, -1 until it differs
    int64_t whole_slot = -1;          // the whole gauge, compared by its pixels
    bool differs_now = false;
};

// Plays one scenario on both builds and collects what differs. The steps depend on their order:
// the panels start before prepare reads their elements, and in each update the comparisons come
// before close_update, which consumes now_ and first_now_. An object serves for a single run,
// since run moves its result out.
class Comparer {
public:
    Comparer(const std::vector<GaugePair>& pairs, const Scenario& scenario) : pairs_(pairs), scenario_(scenario) {}
    FlightDiff run();

private:
    void prepare(size_t g);
    void compare_elements(size_t g, uint64_t k);
    void compare_pixels(size_t g, uint64_t k);
    template <typename Changes>
    void differs(size_t g, int64_t& slot, int index, uint64_t k, Changes changes);
    void close_update(uint64_t k);

    // References only: the pairs and the scenario must outlive the Comparer, as diff_flight's
    // arguments do.
    const std::vector<GaugePair>& pairs_;
    const Scenario& scenario_;
    Side before_, after_;
    std::vector<GaugeRun> runs_;
    FlightDiff out_;
    std::vector<size_t> now_;  // the ElementDifference that differ in this update
    bool first_now_ = false;   // some element differs for the first time in it
    // Means something only once stretch_count is above zero; until then its 0 is not an update.
    uint64_t last_differing_ = 0;
};

// Decides how gauge g is compared for the whole flight: by elements if both trees have the same
// shape, otherwise by pixels. Runs after both panels have started and before the first step.
void Comparer::prepare(size_t g) {
    host::PanelHost& hb = *before_.panel.gauges()[g].host;
    host::PanelHost& ha = *after_.panel.gauges()[g].host;
    host::Snapshot sb = hb.snapshot(), sa = ha.snapshot();
    GaugeRun& r = runs_[g];
    GaugeComparison& c = out_.gauges[g];
    c.why = shape_difference(sb, sa);
    c.by_pixels = !c.why.empty();
    if (c.by_pixels) {
        // Each side draws with its own bitmaps, so a change of artwork shows in the frames as
        // well.
        for (Side* s : {&before_, &after_})
            s->renderers[g] = std::make_unique<render::GaugeRenderer>(*s->panel.gauges()[g].bitmaps);
        return;
    }
    ModuleDescription db = describe_module(hb, pairs_[g].before.module);
    ModuleDescription da = describe_module(ha, pairs_[g].after.module);
    const render::BitmapSource& bb = *before_.panel.gauges()[g].bitmaps;
    const render::BitmapSource& ba = *after_.panel.gauges()[g].bitmaps;
    for (size_t i = 0; i < sb.elements.size(); ++i) {
        r.drawn.push_back(drawn_from(sb.elements[i].record, bb, sa.elements[i].record, ba));
        r.names.push_back(element_name(db.elements.at(i), da.elements.at(i)));
    }
    // -1 marks an element that has not differed yet; differs replaces it with a position in
    // out_.elements.
    r.slot.assign(sb.elements.size(), -1);
}

// Notes that element `index` of gauge g (-1: the whole gauge) differs in update k; `changes`
// gives what differs, asked only the first time.
template <typename Changes>
void Comparer::differs(size_t g, int64_t& slot, int index, uint64_t k, Changes changes) {
    GaugeRun& r = runs_[g];
    if (slot < 0) {
        // The new entry's position is the size before the push: with three entries present it
        // becomes 3. A position stays valid while the vector grows, which a pointer to the entry
        // would not. `slot` is a reference into the gauge's GaugeRun, so the next update finds the
        // same entry.
        slot = static_cast<int64_t>(out_.elements.size());
        ElementDifference d;
        d.gauge = g;
        d.index = index;
        d.name = index < 0 ? "the whole gauge (" + out_.gauges[g].why + ")" : r.names[static_cast<size_t>(index)];
        d.first_update = k;
        changes(d);
        out_.elements.push_back(std::move(d));
        first_now_ = true;
    }
    // Counts the first differing update too, so an entry never has a count of zero.
    ++out_.elements[static_cast<size_t>(slot)].updates;
    now_.push_back(static_cast<size_t>(slot));
    r.differs_now = true;
}

void Comparer::compare_elements(size_t g, uint64_t k) {
    // Fills the snapshot kept from the last update instead of making a new one each time.
    before_.panel.gauges()[g].host->snapshot_into(before_.snapshots[g]);
    after_.panel.gauges()[g].host->snapshot_into(after_.snapshots[g]);
    const host::Snapshot &sb = before_.snapshots[g], &sa = after_.snapshots[g];
    GaugeRun& r = runs_[g];
    for (size_t i = 0; i < sb.elements.size(); ++i) {
        const ElementState &a = sb.elements[i], &b = sa.elements[i];
        // Element 0 is the background, which counts as drawn even when hidden.
        std::vector<FieldChange> changes = drawn_changes(a, b, r.drawn[i], i == 0);
        if (changes.empty()) continue;
        differs(g, r.slot[i], static_cast<int>(i), k, [&](ElementDifference& e) {
            // `changes` belongs to this pass of the loop and is not read again, so it can be
            // moved. In later updates differs skips this function, so an entry keeps the values of
            // its first differing update.
            e.changes = std::move(changes);
            e.before = shown_text(a);
            e.after = shown_text(b);
        });
    }
}

void Comparer::compare_pixels(size_t g, uint64_t k) {
    before_.panel.gauges()[g].host->snapshot_into(before_.snapshots[g]);
    after_.panel.gauges()[g].host->snapshot_into(after_.snapshots[g]);
    // A frame is valid only until its renderer's next call. The sides have separate renderers, so
    // both frames can be held at once.
    const Image& a = before_.renderers[g]->render(before_.snapshots[g]);
    const Image& b = after_.renderers[g]->render(after_.snapshots[g]);
    if (a.width == b.width && a.height == b.height && a.rgba == b.rgba) return;
    GaugeRun& r = runs_[g];
    differs(g, r.whole_slot, -1, k, [&](ElementDifference& e) {
        auto size = [](const Image& i) { return std::to_string(i.width) + "x" + std::to_string(i.height); };
        e.changes.push_back({"frame", size(a), size(b) + " (" + std::to_string(count_changed(a, b)) + " pixels differ)"});
        e.before = "drawn";
        e.after = "drawn";
    });
}

// Ends update k: counts it for the gauges and the flight, extends or opens a stretch, and clears
// the per-update state. Differences in updates 4, 5 and 9 give the stretches 4 to 5 and 9 to 9.
void Comparer::close_update(uint64_t k) {
    for (size_t g = 0; g < runs_.size(); ++g) {
        // A gauge counts once per update, however many of its elements differ.
        if (runs_[g].differs_now) ++out_.gauges[g].differing;
        runs_[g].differs_now = false;
    }
    if (now_.empty()) return;
    ++out_.differing;
    // The first test is needed because last_differing_ starts at 0: a first difference in update 1
    // would otherwise pass for the continuation of one in update 0, and back() below would be
    // called on an empty vector.
    bool starts = out_.stretch_count == 0 || last_differing_ + 1 != k;
    if (starts) {
        // Goes on counting past kMaxStretches, so the total is right even when the later stretches
        // are not stored.
        ++out_.stretch_count;
        if (out_.stretches.size() < kMaxStretches) out_.stretches.push_back({k, k, {}});
    }
    // Past the limit, back() is an older stretch that has already ended, and must not be extended.
    if (out_.stretch_count <= kMaxStretches) {  // the stretch going on is kept
        DifferingStretch& s = out_.stretches.back();
        s.last = k;
        for (size_t e : now_)
            if (std::find(s.elements.begin(), s.elements.end(), e) == s.elements.end()) s.elements.push_back(e);
    }
    // Records an update only when it has something new: a stretch begins, or an element differs
    // for the first time. now_ is copied here, before it is cleared below.
    if ((starts || first_now_) && out_.moments.size() < kMaxMoments)
        out_.moments.push_back({k, before_.panel.frame(), after_.panel.frame(), now_});
    last_differing_ = k;
    now_.clear();
    first_now_ = false;
}

FlightDiff Comparer::run() {
    // Both panels get their gauges in the order of pairs_, so index g means the same pair in every
    // per-gauge vector.
    for (const GaugePair& p : pairs_) {
        before_.panel.add(p.before.module, p.before.art);
        after_.panel.add(p.after.module, p.after.art);
    }
    for (Side* s : {&before_, &after_}) {
        // Sized before prepare runs, which assigns to renderers[g].
        s->snapshots.resize(pairs_.size());
        s->renderers.resize(pairs_.size());
        s->panel.start();
    }
    runs_.resize(pairs_.size());
    out_.gauges.resize(pairs_.size());
    for (size_t g = 0; g < pairs_.size(); ++g) prepare(g);
    // Each panel has its own player of the same scenario, so that both go through the same updates
    // side by side.
    Player before(before_.panel, scenario_), after(after_.panel, scenario_);
    for (uint64_t k = 0; k < before.update_count(); ++k) {
        // Both sides must have taken step k before anything is compared; otherwise each moving
        // needle would differ by one update.
        before.step();
        after.step();
        for (size_t g = 0; g < pairs_.size(); ++g) {
            if (out_.gauges[g].by_pixels) compare_pixels(g, k);
            else compare_elements(g, k);
        }
        close_update(k);
    }
    before_.panel.stop();
    after_.panel.stop();
    out_.updates = before.update_count();
    // A member is not moved implicitly on return, so without std::move the whole result would be
    // copied.
    return std::move(out_);
}

}  // namespace

FlightDiff diff_flight(const std::vector<GaugePair>& gauges, const Scenario& scenario) {
    return Comparer(gauges, scenario).run();
}

// The result is as large as the larger width and height. Changed pixels are magenta, the others a
// dark grey version of the picture, with a yellow frame around the changes. `changed` may be null.
Image marked_changes(const Image& before, const Image& after, int64_t* changed) {
    constexpr uint8_t kMark[3] = {255, 0, 255}, kFrame[3] = {255, 220, 0};
    int w = std::max(before.width, after.width), h = std::max(before.height, after.height);
    Image out(w, h);
    int64_t n = 0;
    // The bounds start inverted, so the first changed pixel sets all four.
    int x0 = w, y0 = h, x1 = -1, y1 = -1;  // bounds of the changed pixels
    auto inside = [](const Image& img, int x, int y) { return x < img.width && y < img.height; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* a = inside(before, x, y) ? before.at(x, y) : nullptr;
            const uint8_t* b = inside(after, x, y) ? after.at(x, y) : nullptr;
            // A pixel that only one image has counts as changed: between 10x10 and 12x10, columns
            // 10 and 11 do. Where both have it, the three colour bytes decide and alpha is left
            // out.
            bool differs = (a || b) && (!a || !b || memcmp(a, b, 3) != 0);
            uint8_t* o = out.at(x, y);
            o[3] = 255;
            if (differs) {
                memcpy(o, kMark, 3);
                ++n;
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                continue;
            }
            // Null where neither image reaches, as in the lower right corner of a 10x20 and a
            // 20x10 picture; that part becomes black.
            const uint8_t* p = b ? b : a;
            // The weights 3, 6 and 1 add up to 10, so dividing by 30 leaves a third: white gives
            // 2550 / 30 = 85.
            uint8_t grey = p ? static_cast<uint8_t>((p[0] * 3 + p[1] * 6 + p[2]) / 30) : 0;  // a third of the brightness
            o[0] = o[1] = o[2] = grey;
        }
    // A frame two pixels out from the changed ones, so that a few of them are found at a glance.
    for (int y = y0 - 2; n > 0 && y <= y1 + 2; ++y)
        for (int x = x0 - 2; x <= x1 + 2; ++x) {
            // The frame lies outside the bounds and so covers no marked pixel. Its parts beyond
            // the image are cut: for a single change at (0,0) it would run from -2 to 2, and only
            // its right and lower edges appear.
            bool edge = y == y0 - 2 || y == y1 + 2 || x == x0 - 2 || x == x1 + 2;
            if (edge && x >= 0 && y >= 0 && x < w && y < h) memcpy(out.at(x, y), kFrame, 3);
        }
    if (changed) *changed = n;
    return out;
}

}  // namespace sim
