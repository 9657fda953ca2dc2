// gaugeview diff compares elements, not pixels: what they show, and what they are drawn from
// (their records' places, boxes, fonts and calibrations, and their pictures' pixels), judged
// once per pair of builds. Held here to the pixels themselves over generated pairs: the element
// trees of the real gauges with random states and pictures, one thing changed on one side;
// whenever the two frames differ, some element must differ. And the marks on the sheet.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "contract/gauge.h"
#include "host/native_module.h"
#include "host/panel_host.h"
#include "render/bitmaps.h"
#include "render/render.h"
#include "sim/flight_diff.h"

namespace {

using host::ElementState;
using host::Snapshot;
using image::Image;
using Pictures = std::map<int, Image>;

// A snapshot of the module's real element tree after one update.
Snapshot real_tree(const char* module) {
    host::VariableTable vars;
    host::PanelHost h(host::load_native_module(module), vars);
    h.load();
    h.start();
    h.step();
    Snapshot s = h.snapshot();
    h.stop();
    h.unload();
    return s;
}

// A picture of random pixels, a quarter of them pure black (transparent over what lies below).
Image random_picture(std::mt19937& rng, int w, int h) {
    const uint8_t colours[][3] = {{0, 0, 0}, {255, 255, 255}, {0, 255, 0}, {255, 128, 0}, {40, 40, 200}};
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* c = colours[rng() % 5];
            uint8_t* p = img.at(x, y);
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    return img;
}

// Every picture the elements of `s` can draw over `background`, small ones of random sizes.
Pictures random_pictures(const Snapshot& s, const Image& background, std::mt19937& rng) {
    Pictures p;
    p[s.elements[0].record.resource_id] = background;
    for (size_t i = 1; i < s.elements.size(); ++i) {
        const host::ElementRecord& r = s.elements[i].record;
        int count = r.type == ELEMENT_ICON ? std::min(r.picture_count, 64) : 1;
        for (int k = 0; k < count; ++k) {
            int id = r.type == ELEMENT_ICON ? static_cast<int>(icon_picture_resource(r.resource_id, k)) : r.resource_id;
            p[id] = random_picture(rng, 1 + static_cast<int>(rng() % 24), 1 + static_cast<int>(rng() % 24));
        }
    }
    return p;
}

render::ImageSet image_set(const Pictures& p) {
    render::ImageSet set;
    for (const auto& [id, img] : p) set.add(id, img);
    return set;
}

// What a callback may leave: hidden or not, a needle value about its calibration, a picture
// or none, a text of digits and letters up to the element's length, one of a few colours.
void random_state(ElementState& e, std::mt19937& rng) {
    const host::ElementRecord& r = e.record;
    e.hidden = rng() % 4 == 0;
    if (r.type == ELEMENT_NEEDLE && !r.points.empty()) {
        std::uniform_real_distribution<double> v(r.points.front().value - 10, r.points.back().value + 10);
        e.result = v(rng);
    }
    if (r.type == ELEMENT_ICON) e.picture = static_cast<int>(rng() % (std::max(r.picture_count, 1) + 1)) - 1;
    if (r.type == ELEMENT_STRING) {
        const char chars[] = "0123456789 -.XAPU";
        e.text.clear();
        for (int n = static_cast<int>(rng() % (std::max(r.max_chars, 0) + 1)); n > 0; --n)
            e.text += chars[rng() % (sizeof chars - 1)];
        const uint32_t colours[] = {0x00FF00, 0x0080FF, 0xFFFF00, 0xFFFFFF};
        e.text_color = colours[rng() % 4];
    }
}

// One change on the after side: an element's state, a field of its record, or a picture.
void change_one_thing(Snapshot& s, Pictures& p, std::mt19937& rng) {
    ElementState& e = s.elements[1 + rng() % (s.elements.size() - 1)];
    host::ElementRecord& r = e.record;
    int step = 1 + static_cast<int>(rng() % 4);
    switch (rng() % 8) {
    case 0: random_state(e, rng); break;
    case 1: e.hidden = !e.hidden; break;
    case 2: (rng() % 2 ? r.x : r.y) += step; break;
    case 3: (rng() % 2 ? r.origin_x : r.origin_y) += step; break;
    case 4: (rng() % 2 ? r.width : r.height) -= step; break;
    case 5:
        if (r.type == ELEMENT_STRING) r.font_face = r.font_face == "Arial" ? "Small Fonts" : "Arial";
        if (r.type == ELEMENT_NEEDLE && !r.points.empty()) r.points[rng() % r.points.size()].value += step;
        break;
    default: {
        auto it = std::next(p.begin(), static_cast<long>(rng() % p.size()));
        it->second = random_picture(rng, it->second.width, it->second.height);
        break;
    }
    }
}

bool same_frame(const Image& a, const Image& b) { return a.width == b.width && a.height == b.height && a.rgba == b.rgba; }

class DrawnChanges : public ::testing::TestWithParam<const char*> {};

TEST_P(DrawnChanges, NameAnElementWheneverTheFramesDiffer) {
    const Snapshot tree = real_tree(GetParam());
    std::mt19937 rng(33);
    const Image background = random_picture(rng, 200, 200);
    int trials = 0, pixels_differ = 0;
    for (; trials < 400; ++trials) {
        Snapshot before = tree;
        for (size_t i = 1; i < before.elements.size(); ++i) random_state(before.elements[i], rng);
        Pictures before_pictures = random_pictures(before, background, rng), after_pictures = before_pictures;
        Snapshot after = before;
        change_one_thing(after, after_pictures, rng);
        render::ImageSet a = image_set(before_pictures), b = image_set(after_pictures);
        if (same_frame(render::render_gauge(before, a), render::render_gauge(after, b))) continue;
        ++pixels_differ;
        bool named = false;
        for (size_t i = 0; i < before.elements.size() && !named; ++i) {
            sim::DrawnFrom from = sim::drawn_from(before.elements[i].record, a, after.elements[i].record, b);
            named = !sim::drawn_changes(before.elements[i], after.elements[i], from, i == 0).empty();
        }
        ASSERT_TRUE(named) << "trial " << trials << ": the frames differ and no element does";
    }
    // The changes are such that most of them show.
    EXPECT_GT(pixels_differ, trials / 3);
}

INSTANTIATE_TEST_SUITE_P(RealTrees, DrawnChanges, ::testing::Values(EWD_MODULE, VSI_MODULE, FIXTURE_MODULE));

// The marks: changed pixels magenta, the rest a third of its brightness in grey, a yellow frame
// two pixels out from the changed ones; pictures of two sizes compared over the larger.
TEST(MarkedChanges, MarksWhatDiffersAndFramesIt) {
    Image before(10, 8), after(10, 9);
    for (Image* img : {&before, &after})
        for (size_t i = 0; i < img->rgba.size(); i += 4) img->rgba[i] = 90, img->rgba[i + 3] = 255;  // red 90
    after.at(5, 4)[1] = 200;
    int64_t changed = -1;
    Image m = sim::marked_changes(before, after, &changed);
    ASSERT_EQ(m.width, 10);
    ASSERT_EQ(m.height, 9);
    EXPECT_EQ(changed, 1 + 10);  // (5,4) and the after picture's last row, which before lacks
    auto rgb = [&](int x, int y) { return std::vector<int>{m.at(x, y)[0], m.at(x, y)[1], m.at(x, y)[2]}; };
    EXPECT_EQ(rgb(5, 4), (std::vector<int>{255, 0, 255}));
    EXPECT_EQ(rgb(3, 8), (std::vector<int>{255, 0, 255}));
    EXPECT_EQ(rgb(1, 1), (std::vector<int>{9, 9, 9}));  // red 90: (90 * 3 + 0 * 6 + 0) / 30
    // The changed pixels span (0,4) to (9,8): the frame's top edge is row 2, its other edges
    // (x -2 and 11, y 10) lie outside the picture.
    EXPECT_EQ(rgb(0, 2), (std::vector<int>{255, 220, 0}));
    EXPECT_EQ(rgb(9, 2), (std::vector<int>{255, 220, 0}));
    EXPECT_EQ(rgb(0, 3), (std::vector<int>{9, 9, 9}));
}

}  // namespace
