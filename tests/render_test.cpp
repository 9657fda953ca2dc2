// The renderer: drawing order, hiding, icon pictures, needle geometry, texts, transparency,
// picture sources and golden frames of the fixture gauge and of the two real gauges.
//
// Golden frames live in tests/golden/. GAUGE_RECORD_GOLDEN=1 rewrites them; on a mismatch the
// actual frame and a diff (changed pixels red over a dimmed expected frame) are written to
// the test's output folder and named in the failure message.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "host/native_module.h"
#include "host/panel_host.h"
#include "render/bitmaps.h"
#include "render/render.h"
#include "sim/flight.h"

#include "platform/linux_control.h"
#include "platform/shared_word.h"

using host::ElementState;
using image::Image;
using render::ImageSet;
using host::Snapshot;

namespace {


// ---------------------------------------------------------------------------------------
// Small picture helpers

struct Px {
    uint8_t r, g, b;
    bool operator==(const Px&) const = default;
};

Image filled(int w, int h, Px c) {
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.at(x, y);
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
        }
    return img;
}

void set(Image& img, int x, int y, Px c) {
    uint8_t* p = img.at(x, y);
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
}

Px get(const Image& img, int x, int y) {
    const uint8_t* p = img.at(x, y);
    return {p[0], p[1], p[2]};
}

std::string px_text(Px p) {
    return "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + ")";
}

// An 8-bit palette BMP file of an image with at most 256 colours.
std::vector<uint8_t> encode_bmp(const Image& img) {
    std::vector<Px> palette;
    std::vector<uint8_t> index;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            Px c = get(img, x, y);
            auto it = std::find(palette.begin(), palette.end(), c);
            if (it == palette.end()) palette.push_back(c), it = palette.end() - 1;
            index.push_back(static_cast<uint8_t>(it - palette.begin()));
        }
    palette.resize(256, Px{0, 0, 0});
    int stride = (img.width + 3) & ~3;
    uint32_t pixels_at = 14 + 40 + 1024, size = pixels_at + stride * img.height;
    std::vector<uint8_t> b(size, 0);
    auto w32 = [&](size_t o, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[o + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    w32(2, size), w32(10, pixels_at), w32(14, 40), w32(18, img.width), w32(22, img.height);
    b[26] = 1, b[28] = 8;
    w32(46, 256);
    for (int i = 0; i < 256; ++i) {
        b[54 + 4 * i] = palette[i].b, b[55 + 4 * i] = palette[i].g, b[56 + 4 * i] = palette[i].r;
    }
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            b[pixels_at + static_cast<size_t>(img.height - 1 - y) * stride + x] = index[y * img.width + x];
    return b;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool read_png(const std::string& path, Image& out) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    png.format = PNG_FORMAT_RGBA;
    out = Image(static_cast<int>(png.width), static_cast<int>(png.height));
    bool ok = png_image_finish_read(&png, nullptr, out.rgba.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return ok;
}

// Compares a frame with tests/golden/<name>.png pixel for pixel, or rewrites the golden in
// record mode.
void expect_golden(const std::string& name, const Image& actual) {
    std::string golden = std::string(GOLDEN_DIR) + "/" + name + ".png";
    const char* record = std::getenv("GAUGE_RECORD_GOLDEN");
    if (record && std::string(record) == "1") {
        image::write_png(golden, actual);
        return;
    }
    Image expected;
    std::filesystem::create_directories(RENDER_OUT_DIR);
    std::string actual_path = std::string(RENDER_OUT_DIR) + "/" + name + ".actual.png";
    if (!read_png(golden, expected)) {
        image::write_png(actual_path, actual);
        ADD_FAILURE() << "no golden " << golden << " (record with GAUGE_RECORD_GOLDEN=1); actual: "
                      << actual_path;
        return;
    }
    if (expected.width != actual.width || expected.height != actual.height) {
        image::write_png(actual_path, actual);
        ADD_FAILURE() << name << ": size " << actual.width << "x" << actual.height << ", golden "
                      << expected.width << "x" << expected.height << "; actual: " << actual_path;
        return;
    }
    Image diff(actual.width, actual.height);
    int changed = 0, first_x = -1, first_y = -1;
    for (int y = 0; y < actual.height; ++y)
        for (int x = 0; x < actual.width; ++x) {
            const uint8_t* a = actual.at(x, y);
            const uint8_t* e = expected.at(x, y);
            uint8_t* d = diff.at(x, y);
            if (std::equal(a, a + 4, e)) {
                d[0] = e[0] / 4, d[1] = e[1] / 4, d[2] = e[2] / 4, d[3] = 255;
                continue;
            }
            if (changed++ == 0) first_x = x, first_y = y;
            d[0] = 255, d[1] = 0, d[2] = 0, d[3] = 255;
        }
    if (changed == 0) return;
    std::string diff_path = std::string(RENDER_OUT_DIR) + "/" + name + ".diff.png";
    image::write_png(actual_path, actual);
    image::write_png(diff_path, diff);
    ADD_FAILURE() << name << ": " << changed << " pixels differ from " << golden << ", first at ("
                  << first_x << "," << first_y << "); actual: " << actual_path
                  << "; diff: " << diff_path;
}

// Lit pixels of a frame: those that differ from a reference frame.
struct Box {
    int x0, y0, x1, y1;  // right and bottom exclusive
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

std::vector<std::pair<int, int>> changed_pixels(const Image& a, const Image& b) {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (!std::equal(a.at(x, y), a.at(x, y) + 4, b.at(x, y))) out.push_back({x, y});
    return out;
}

// ---------------------------------------------------------------------------------------
// Snapshots written by hand: the renderer sees nothing else.

ElementState element(int type, int resource_id, int x, int y) {
    ElementState e;
    e.record.type = type;
    e.record.resource_id = resource_id;
    e.record.x = x;
    e.record.y = y;
    e.called = true;
    return e;
}

ElementState text_element(int x, int y, int w, int h, const std::string& face, int max_chars,
                          const std::string& text, uint32_t colour) {
    ElementState e = element(2, -1, x, y);
    e.record.width = w, e.record.height = h, e.record.font_face = face;
    e.record.max_chars = max_chars, e.record.text_flags = 0x25;
    e.text = text, e.text_color = colour;
    return e;
}

Snapshot snapshot_of(std::vector<ElementState> elements) {
    Snapshot s;
    s.gauge_name = "hand";
    for (size_t i = 0; i < elements.size(); ++i) elements[i].index = static_cast<int>(i);
    s.elements = std::move(elements);
    return s;
}

// Any picture source, not a picture set: pictures as given, alpha included.
struct PlainSource : render::BitmapSource {
    std::map<int, Image> images;
    const Image* find(int id) const override {
        auto it = images.find(id);
        return it == images.end() ? nullptr : &it->second;
    }
};

TEST(RenderPictures, PureBlackIsTransparentNearBlackIsNot) {
    Image bg = filled(6, 4, {200, 0, 0});
    Image icon = filled(3, 2, {0, 0, 0});
    set(icon, 1, 0, {1, 1, 1});
    set(icon, 2, 1, {0, 0, 1});
    ImageSet set_source;
    set_source.add(1, bg);
    set_source.add(7, icon);
    // The same pictures with alpha 0 everywhere, from a source that is not a picture set.
    PlainSource plain;
    for (Image* img : {&bg, &icon})
        for (size_t i = 3; i < img->rgba.size(); i += 4) img->rgba[i] = 0;
    plain.images[1] = bg;
    plain.images[7] = icon;
    ElementState ic = element(4, 7, 2, 1);
    ic.record.picture_count = 1, ic.picture = 0;
    for (const render::BitmapSource* source : {static_cast<const render::BitmapSource*>(&set_source),
                                             static_cast<const render::BitmapSource*>(&plain)}) {
        const char* which = source == &plain ? "plain source" : "picture set";
        Image out = render::render_gauge(snapshot_of({element(0, 1, 0, 0), ic}), *source);
        ASSERT_EQ(out.width, 6);
        ASSERT_EQ(out.height, 4);
        EXPECT_EQ(get(out, 2, 1), (Px{200, 0, 0})) << which << ": pure black shows the background";
        EXPECT_EQ(get(out, 3, 1), (Px{1, 1, 1})) << which << ": near-black is drawn";
        EXPECT_EQ(get(out, 4, 2), (Px{0, 0, 1})) << which;
        EXPECT_EQ(get(out, 5, 3), (Px{200, 0, 0})) << which << ": outside the icon";
        for (size_t i = 3; i < out.rgba.size(); i += 4) ASSERT_EQ(out.rgba[i], 255) << which << ": opaque frame";
    }
}

// Elements drawn root first; hidden ones left out while later elements still draw; icon
// pictures at resource_id + 3k; pictures clipped at the frame's edges.
TEST(RenderPictures, DrawingOrderHidingAndIconPictures) {
    ImageSet bm;
    bm.add(1, filled(10, 10, {10, 10, 10}));
    bm.add(20, filled(4, 4, {0, 200, 0}));   // icon A picture 0
    bm.add(23, filled(4, 4, {0, 0, 200}));   // icon A picture 1
    bm.add(30, filled(4, 4, {200, 200, 0})); // icon B picture 0, overlaps A
    auto icon = [](int id, int x, int y, int picture) {
        ElementState e = element(4, id, x, y);
        e.record.picture_count = 2, e.picture = picture;
        return e;
    };
    struct Row {
        const char* name;
        int a_picture;
        bool a_hidden, b_hidden;
        Px at_overlap, at_a_only;
    } rows[] = {
        {"later over earlier", 0, false, false, {200, 200, 0}, {0, 200, 0}},
        {"second picture", 1, false, false, {200, 200, 0}, {0, 0, 200}},
        {"later hidden", 0, false, true, {0, 200, 0}, {0, 200, 0}},
        {"earlier hidden, later drawn", 0, true, false, {200, 200, 0}, {10, 10, 10}},
        {"no picture", -1, false, false, {200, 200, 0}, {10, 10, 10}},
    };
    for (const Row& r : rows) {
        ElementState a = icon(20, 1, 1, r.a_picture), b = icon(30, 3, 3, 0);
        a.hidden = r.a_hidden, b.hidden = r.b_hidden;
        Image out = render::render_gauge(snapshot_of({element(0, 1, 0, 0), a, b}), bm);
        EXPECT_EQ(get(out, 4, 4), r.at_overlap) << r.name << ": " << px_text(get(out, 4, 4));
        EXPECT_EQ(get(out, 1, 1), r.at_a_only) << r.name << ": " << px_text(get(out, 1, 1));
        EXPECT_EQ(get(out, 0, 0), (Px{10, 10, 10})) << r.name;
    }
    // Partly and wholly outside the frame, negative positions included.
    Image out = render::render_gauge(
        snapshot_of({element(0, 1, 0, 0), icon(20, -2, 8, 0), icon(30, 2000000000, -2000000000, 0)}), bm);
    EXPECT_EQ(get(out, 0, 8), (Px{0, 200, 0}));
    EXPECT_EQ(get(out, 1, 9), (Px{0, 200, 0}));
    EXPECT_EQ(get(out, 2, 8), (Px{10, 10, 10}));
}

TEST(RenderPictures, MissingBackgroundIsAClearError) {
    ImageSet bm;
    try {
        render::render_gauge(snapshot_of({element(0, 255, 0, 0)}), bm);
        FAIL() << "no error";
    } catch (const image::ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("255"), std::string::npos) << e.what();
    }
    EXPECT_THROW(render::render_gauge(Snapshot{}, bm), image::ImageError);
}

// Records no gauge should hold: the frame is still the background's size, nothing is drawn
// outside it (the sanitizers watch), and a sane element after them still shows.
TEST(RenderPictures, HostileRecordsDrawNothingOutOfBounds) {
    ImageSet bm;
    bm.add(1, filled(20, 12, {5, 5, 5}));
    bm.add(2, filled(4, 2, {90, 90, 90}));
    constexpr int kMax = INT32_MAX, kMin = INT32_MIN;
    const double kNan = std::nan("");
    std::vector<ElementState> hostile;
    auto add = [&](ElementState e) { hostile.push_back(std::move(e)); };
    for (auto [x, y] : {std::pair{kMax, kMax}, {kMin, kMin}, {kMax, kMin}, {-3, -1}}) {
        ElementState icon = element(4, 2, x, y);
        icon.record.picture_count = 1, icon.picture = 0;
        add(icon);
        ElementState needle = element(1, 2, x, y);
        needle.record.points = {{kMax, kMin, 0.0}, {kMin, kMax, kNan}, {0, 0, 1e308}};
        needle.result = kNan;
        add(needle);
        add(text_element(x, y, kMax, kMax, "Arial", kMax, "12", 0x00FF00));
        add(text_element(x, y, 5, 5, "Small Fonts", -1, std::string(3000, '8'), 0x00FF00));
    }
    ElementState far_picture = element(4, kMax, 0, 0);
    far_picture.record.picture_count = kMax, far_picture.picture = kMax - 1;
    add(far_picture);
    ElementState needle_origin = element(1, 2, 5, 5);
    needle_origin.record.origin_x = kMin, needle_origin.record.origin_y = kMax;
    add(needle_origin);
    add(element(7, 2, 0, 0));                                            // unknown kind
    add(text_element(0, 0, -5, -5, "Arial", 2, "99", 0x00FF00));           // negative box
    add(text_element(0, 0, 20, 12, "Courier", 2, "99", 0x00FF00));         // other face
    add(text_element(0, 0, 20, 12, "Arial", 2, std::string("\xff\x01", 2), 0x00FF00));
    ElementState sane = element(4, 2, 8, 5);
    sane.record.picture_count = 1, sane.picture = 0;
    std::vector<ElementState> all = {element(0, 1, 0, 0)};
    all.insert(all.end(), hostile.begin(), hostile.end());
    all.push_back(sane);
    Image out = render::render_gauge(snapshot_of(all), bm);
    ASSERT_EQ(out.width, 20);
    ASSERT_EQ(out.height, 12);
    EXPECT_EQ(get(out, 9, 6), (Px{90, 90, 90})) << "the element after them";
}

// ---------------------------------------------------------------------------------------
// Needles: the needle's top row (a 15-pixel line from its origin pixel) must lie on the ray
// from the pivot toward the angle worked out by hand for each value.

struct NeedleCase {
    const char* name;
    std::vector<host::PointRec> points;
    int pivot_x, pivot_y, origin_y;
    double value;
    double degrees;  // expected direction in the frame (y downward), worked out by hand
};

std::ostream& operator<<(std::ostream& os, const NeedleCase& c) { return os << c.name; }

class NeedleGeometry : public ::testing::TestWithParam<NeedleCase> {};

TEST_P(NeedleGeometry, LineLiesOnTheRayToTheCalibratedAngle) {
    const NeedleCase& c = GetParam();
    constexpr int kLength = 15;
    const Px white{255, 255, 255}, grey{40, 40, 40};
    ImageSet bm;
    bm.add(1, filled(60, 60, grey));
    Image needle = filled(kLength, 8, {0, 0, 0});
    for (int x = 0; x < kLength; ++x) set(needle, x, c.origin_y, white);
    bm.add(2, needle);
    ElementState n = element(1, 2, c.pivot_x, c.pivot_y);
    n.record.origin_y = c.origin_y;
    n.record.points = c.points;
    n.record.point_count = static_cast<int>(c.points.size());
    n.result = c.value;
    Image out = render::render_gauge(snapshot_of({element(0, 1, 0, 0), n}), bm);

    double a = c.degrees * std::numbers::pi / 180.0;
    double ux = std::cos(a), uy = std::sin(a);
    double cx = c.pivot_x + 0.5, cy = c.pivot_y + 0.5;
    EXPECT_EQ(get(out, c.pivot_x, c.pivot_y), white) << "the origin pixel sits on the pivot";
    double reach = 0;
    int lit = 0;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            if (get(out, x, y) != white) continue;
            ++lit;
            double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            double along = dx * ux + dy * uy, across = -dx * uy + dy * ux;
            EXPECT_LE(std::fabs(across), 0.75) << "pixel (" << x << "," << y << ") off the ray";
            EXPECT_GE(along, -0.75) << "pixel (" << x << "," << y << ") behind the pivot";
            reach = std::max(reach, along);
        }
    EXPECT_NEAR(reach, kLength - 1, 1.0) << "the tip";
    // Nearest-neighbour sampling keeps one pixel per step along the line's major axis.
    int steps = static_cast<int>((kLength - 1) * std::max(std::fabs(ux), std::fabs(uy)));
    EXPECT_GE(lit, steps) << "the line is drawn whole";
}

// Pivot (30,30); the fixture's dial: 0 to the left, 50 up, 100 to the right.
const std::vector<host::PointRec> kHalfDial = {{10, 30, 0.0}, {30, 10, 50.0}, {50, 30, 100.0}};
// A dial whose first step crosses the left (180 degrees): 177.1 to 182.9 degrees.
const std::vector<host::PointRec> kAcrossLeft = {{10, 31, 0.0}, {10, 29, 10.0}, {30, 10, 20.0}};
// Four points a quarter turn apart with uneven value steps: down, left, up, right.
const std::vector<host::PointRec> kUneven = {{30, 50, 0.0}, {10, 30, 10.0}, {30, 10, 100.0}, {50, 30, 112.0}};

const NeedleCase kNeedleCases[] = {
    {"first_point", kHalfDial, 30, 30, 0, 0.0, 180.0},
    {"below_first_clamps", kHalfDial, 30, 30, 0, -40.0, 180.0},
    {"quarter", kHalfDial, 30, 30, 0, 25.0, 225.0},
    {"middle_point", kHalfDial, 30, 30, 0, 50.0, 270.0},
    {"three_quarters", kHalfDial, 30, 30, 0, 75.0, 315.0},
    {"last_point", kHalfDial, 30, 30, 0, 100.0, 360.0},
    {"beyond_last_clamps", kHalfDial, 30, 30, 0, 1e9, 360.0},
    {"not_a_number_rests_at_first", kHalfDial, 30, 30, 0, std::nan(""), 180.0},
    {"short_way_across_the_left", kAcrossLeft, 30, 30, 0, 5.0, 180.0},
    {"after_crossing", kAcrossLeft, 30, 30, 0, 20.0, 270.0},
    {"uneven_first_step", kUneven, 30, 30, 0, 5.0, 135.0},
    {"uneven_long_step", kUneven, 30, 30, 0, 55.0, 225.0},
    {"uneven_last_step", kUneven, 30, 30, 0, 106.0, 315.0},
    {"origin_three_rows_down", kHalfDial, 30, 30, 3, 25.0, 225.0},
};
INSTANTIATE_TEST_SUITE_P(Table, NeedleGeometry, ::testing::ValuesIn(kNeedleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Texts: one line centred both ways in the box, clipped to it, in the element's colour.

struct InkBox {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1, count = 0;
};

InkBox ink_of(const Image& img, Px colour) {
    InkBox b;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (get(img, x, y) == colour) {
                b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x + 1), b.y1 = std::max(b.y1, y + 1);
                ++b.count;
            }
    return b;
}

struct TextCase {
    const char* name;
    std::string face;
    int box_x, box_y, box_w, box_h, max_chars;
    std::string text;
    bool fits;  // the whole text fits the box (then it must be centred)
};

std::ostream& operator<<(std::ostream& os, const TextCase& c) { return os << c.name; }

class TextPlacement : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextPlacement, InsideTheBoxAndCentred) {
    const TextCase& c = GetParam();
    const Px amber{255, 128, 0};  // colour word 0x0080FF
    ImageSet bm;
    bm.add(1, filled(40, 30, {0, 0, 60}));
    Image out = render::render_gauge(
        snapshot_of({element(0, 1, 0, 0),
                     text_element(c.box_x, c.box_y, c.box_w, c.box_h, c.face, c.max_chars, c.text,
                                  0x0080FF)}),
        bm);
    InkBox ink = ink_of(out, amber);
    ASSERT_GT(ink.count, 0) << "nothing drawn";
    Box box{c.box_x, c.box_y, c.box_x + c.box_w, c.box_y + c.box_h};
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            Px p = get(out, x, y);
            if (p != (Px{0, 0, 60})) {
                ASSERT_EQ(p, amber) << "only the text colour is drawn, at (" << x << "," << y << ")";
                ASSERT_TRUE(box.contains(x, y)) << "ink outside the box at (" << x << "," << y << ")";
            }
        }
    if (!c.fits) return;
    // Centred: the ink's margins left and right differ by at most one pixel (glyph side
    // bearings aside, a pixel of rounding), and the ink sits within the box's middle rows.
    int left = ink.x0 - box.x0, right = box.x1 - ink.x1;
    EXPECT_LE(std::abs(left - right), 2) << "margins " << left << " and " << right;
    int top = ink.y0 - std::max(box.y0, 0), bottom = box.y1 - ink.y1;
    EXPECT_LE(std::abs(top - bottom), 2) << "margins " << top << " and " << bottom;
}

const TextCase kTextCases[] = {
    {"small_fonts_number", "Small Fonts", 4, 5, 28, 10, 5, "93.5", true},
    {"small_fonts_xx", "Small Fonts", 4, 5, 28, 10, 5, "  XX ", false},
    {"small_fonts_too_wide_is_clipped", "Small Fonts", 4, 5, 8, 10, 5, "88888", false},
    {"arial_two_digits", "Arial", 0, 9, 11, 11, 2, "99", true},
    {"arial_eleven", "Arial", 0, 9, 11, 11, 2, "31", true},
    {"arial_box_above_the_frame", "Arial", 0, -1, 11, 11, 2, "60", false},
    {"arial_longer_than_max_chars", "Arial", 0, 9, 11, 11, 2, "123456", false},
};
INSTANTIATE_TEST_SUITE_P(Table, TextPlacement, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RenderText, ShowsNoMoreThanMaxChars) {
    ImageSet bm;
    bm.add(1, filled(40, 20, {0, 0, 0}));
    auto frame = [&](const std::string& face, const std::string& text, int max_chars) {
        return render::render_gauge(
            snapshot_of({element(0, 1, 0, 0), text_element(2, 2, 30, 11, face, max_chars, text, 0x00FF00)}), bm);
    };
    for (const char* face : {"Small Fonts", "Arial"}) {
        EXPECT_EQ(frame(face, "12345", 2).rgba, frame(face, "12", 2).rgba) << face;
        EXPECT_NE(frame(face, "12", 2).rgba, frame(face, "13", 2).rgba) << face << ": digits differ";
    }
}

// ---------------------------------------------------------------------------------------
// Scaling and blitting.

TEST(RenderFrames, ScaleNearestRepeatsEveryPixel) {
    Image img(2, 2);
    set(img, 0, 0, {1, 2, 3}), set(img, 1, 0, {4, 5, 6}), set(img, 0, 1, {7, 8, 9});
    img.at(1, 1)[3] = 0;
    Image big = image::scale_nearest(img, 3);
    ASSERT_EQ(big.width, 6);
    ASSERT_EQ(big.height, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_TRUE(std::equal(big.at(x, y), big.at(x, y) + 4, img.at(x / 3, y / 3))) << x << "," << y;
    EXPECT_EQ(image::scale_nearest(img, 1).rgba, img.rgba);
    EXPECT_THROW(image::scale_nearest(img, 0), image::ImageError);
}

TEST(RenderFrames, BlitSkipsClearPixelsAndClips) {
    Image dst = filled(4, 3, {9, 9, 9});
    Image src = filled(3, 2, {100, 0, 0});
    src.at(1, 0)[3] = 0;
    image::blit(dst, src, 2, 2);   // only its top row lands, and only two columns
    image::blit(dst, src, -2, -1); // only its bottom-right pixel lands at (0,0)
    image::blit(dst, src, 50, 50);
    const Px b{9, 9, 9}, r{100, 0, 0};
    Px expect[3][4] = {{r, b, b, b}, {b, b, b, b}, {b, b, r, b}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(get(dst, x, y), expect[y][x]) << x << "," << y;
    // The clear pixel (1,0) of src fell on (3,2) and left it as it was.
    EXPECT_EQ(get(dst, 3, 2), b);
}

// ---------------------------------------------------------------------------------------
// Picture sources.

struct TempDir {
    std::string path;
    TempDir() {
        path = std::filesystem::temp_directory_path() / ("render_test_" + std::to_string(::getpid()) + "_" +
                                                         std::to_string(counter()++));
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    static int& counter() {
        static int n = 0;
        return n;
    }
};

TEST(RenderSources, FolderReadsNumberedBitmapsOnly) {
    TempDir dir;
    Image a = filled(3, 2, {10, 20, 30});
    set(a, 2, 1, {0, 0, 0});
    write_file(dir.path + "/255.bmp", encode_bmp(a));
    write_file(dir.path + "/8192.bmp", encode_bmp(filled(1, 1, {1, 2, 3})));
    write_file(dir.path + "/notes.bmp", {'x'});
    write_file(dir.path + "/12.txt", {'x'});
    auto src = render::folder_bitmaps(dir.path);
    const Image* got = src->find(255);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->rgba, a.rgba);
    ASSERT_NE(src->find(8192), nullptr);
    EXPECT_EQ(src->find(12), nullptr);
    EXPECT_EQ(src->find(8195), nullptr);
}

TEST(RenderSources, DamagedInputNamesTheFile) {
    TempDir dir;
    write_file(dir.path + "/4096.bmp", {'B', 'M', 1, 2, 3});
    struct Row {
        const char* name;
        std::function<void()> load;
        std::string must_name;
    } rows[] = {
        {"damaged bmp", [&] { render::folder_bitmaps(dir.path); }, dir.path + "/4096.bmp"},
        {"no folder", [&] { render::folder_bitmaps(dir.path + "/none"); }, dir.path + "/none"},
        {"not a gau", [&] { render::gau_bitmaps(dir.path + "/4096.bmp"); }, dir.path + "/4096.bmp"},
        {"no gau", [&] { render::gau_bitmaps(dir.path + "/none.gau"); }, dir.path + "/none.gau"},
    };
    for (const Row& r : rows) {
        try {
            r.load();
            ADD_FAILURE() << r.name << ": no error";
        } catch (const image::ImageError& e) {
            EXPECT_NE(std::string(e.what()).find(r.must_name), std::string::npos) << r.name << ": " << e.what();
        }
    }
}

// ---------------------------------------------------------------------------------------
// The fixture gauge through the panel host, with pictures this test draws: background 100,
// needle 101, icon 200/203/206, counter icon 300.

ImageSet fixture_pictures() {
    ImageSet bm;
    Image bg = filled(80, 80, {24, 24, 32});
    for (int i = 0; i < 80; i += 8)
        for (int k = 0; k < 80; ++k) set(bg, i, k, {48, 48, 64}), set(bg, k, i, {48, 48, 64});
    for (int k = 0; k < 80; ++k) set(bg, k, 79 - k / 2, {0, 0, 0});  // pure black stays in the background
    bm.add(100, bg);
    Image needle = filled(26, 3, {0, 0, 0});
    for (int x = 0; x < 26; ++x) set(needle, x, 0, {60, 252, 60});
    set(needle, 25, 1, {255, 255, 255});
    bm.add(101, needle);
    const Px icon_colours[3] = {{200, 0, 0}, {0, 200, 200}, {200, 200, 0}};
    for (int k = 0; k < 3; ++k) {
        Image icon = filled(12, 8, {0, 0, 0});
        for (int i = 0; i <= k; ++i)
            for (int y = 1; y < 7; ++y) set(icon, 1 + 4 * i, y, icon_colours[k]), set(icon, 2 + 4 * i, y, icon_colours[k]);
        set(icon, 0, 0, {2, 2, 2});  // near-black corner stays opaque
        bm.add(200 + 3 * k, icon);
    }
    Image counter = filled(6, 6, {0, 0, 0});
    for (int i = 0; i < 6; ++i) set(counter, i, i, {255, 128, 0});
    bm.add(300, counter);
    return bm;
}

struct FixtureGauge : ::testing::Test {
    host::VariableTable vars;
    std::unique_ptr<host::PanelHost> host;
    ImageSet pictures = fixture_pictures();
    void SetUp() override {
        host = std::make_unique<host::PanelHost>(host::load_native_module(FIXTURE_MODULE), vars);
        host->load();
        host->start();
    }
    Image frame(double needle, double text, double icon) {
        vars.set(10, needle), vars.set(11, text), vars.set(12, icon);
        host->step();
        return render::render_gauge(host->snapshot(), pictures);
    }
};

struct FixtureFrame {
    const char* name;
    double needle, text, icon;
};

// Each frame shows one rule: the needle at each end of its table and past it, hidden (the
// text and icons after it still drawn), the icon's pictures with a result beyond the last one
// and a negative one, the text's colours.
TEST_F(FixtureGauge, GoldenFrames) {
    const FixtureFrame frames[] = {
        {"fixture_rest", 0, 0, 0},
        {"fixture_needle_middle_icon_second", 25, 123, 1},
        {"fixture_needle_last_point", 50, 45678, 2},
        {"fixture_needle_past_last_icon_beyond_last", 90, 7, 9},
        {"fixture_needle_hidden_text_negative_icon_none", -3, -42, -1},
    };
    for (const FixtureFrame& f : frames) {
        SCOPED_TRACE(f.name);
        expect_golden(f.name, frame(f.needle, f.text, f.icon));
    }
}

// A frame changes where, and only where, the element that changed is drawn.
TEST_F(FixtureGauge, FrameChangesOnlyInsideTheChangedElement) {
    struct Row {
        const char* name;
        FixtureFrame before, after;
        Box region;
    } rows[] = {
        {"icon picture", {"", 10, 5, 0}, {"", 10, 5, 2}, {50, 60, 62, 68}},
        {"icon hidden", {"", 10, 5, 1}, {"", 10, 5, -1}, {50, 60, 62, 68}},
        {"text value", {"", 10, 5, 0}, {"", 10, 321, 0}, {5, 60, 35, 70}},
        {"text colour", {"", 10, 5, 0}, {"", 10, -5, 0}, {5, 60, 35, 70}},
        // The needle (26 pixels with its pivot at (40,40)) stays within 26 pixels of it.
        {"needle turn", {"", 0, 5, 0}, {"", 20, 5, 0}, {14, 14, 67, 67}},
        {"needle hidden", {"", 30, 5, 0}, {"", -1, 5, 0}, {14, 14, 67, 67}},
    };
    for (const Row& r : rows) {
        Image a = frame(r.before.needle, r.before.text, r.before.icon);
        Image b = frame(r.after.needle, r.after.text, r.after.icon);
        auto changed = changed_pixels(a, b);
        EXPECT_FALSE(changed.empty()) << r.name << ": nothing changed";
        for (auto [x, y] : changed)
            EXPECT_TRUE(r.region.contains(x, y)) << r.name << ": pixel (" << x << "," << y << ") changed";
    }
}

// ---------------------------------------------------------------------------------------
// The two real gauges with the artwork generator's pictures. Each frame shows one rule.

struct GaugeFrame {
    const char* name;
    std::vector<std::pair<int, double>> vars;  // raw values
    int32_t apu = 0;
};

std::ostream& operator<<(std::ostream& os, const GaugeFrame& f) { return os << f.name; }

Image render_real(const char* module, const std::string& art, const GaugeFrame& f) {
    SharedWord apu("VexoAPU");  // another gauge publishing the APU state word
    apu.set(static_cast<uint32_t>(f.apu));
    host::VariableTable vars;
    for (auto [token, value] : f.vars) vars.set(token, value);
    host::PanelHost panel(host::load_native_module(module), vars);
    panel.load();
    panel.start();
    panel.step();
    panel.step();  // the flap label compares with the surfaces' position of the update before
    Image out = render::render_gauge(panel.snapshot(), *render::folder_bitmaps(art));
    panel.stop();
    panel.unload();
    return out;
}

class RealGauge : public ::testing::TestWithParam<GaugeFrame> {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(platform_set_namespace(("rendertest" + std::to_string(getpid())).c_str()));
        platform_remove_block("VexoAPU");
    }
    static void TearDownTestSuite() { platform_remove_block("VexoAPU"); }
};

class EwdFrame : public RealGauge {};
class VsiFrame : public RealGauge {};

TEST_P(EwdFrame, MatchesGolden) {
    expect_golden(GetParam().name, render_real(EWD_MODULE, ART_DIR "/Tolmar_EWD", GetParam()));
}
TEST_P(VsiFrame, MatchesGolden) {
    expect_golden(GetParam().name, render_real(VSI_MODULE, ART_DIR "/Brenik_VSI", GetParam()));
}

// Engine variables: N1 136/171, N2 135/170, fuel flow 138/173, EGT 144/179, thrust lever
// 128/163; fuel 303-305, parking brake 323, flap lever 328, surfaces 329.
const GaugeFrame kEwdFrames[] = {
    // Every engine value 0: amber XX texts, N1 and EGT needles hidden, lever marker at 0.
    {"ewd_engines_off", {{303, 500}, {304, 250}, {305, 250}}},
    // Take-off thrust, flaps travelling to 2: the cyan label drawn over the flap picture.
    {"ewd_takeoff_flaps_travelling",
     {{136, 15000}, {171, 15100}, {135, 16000}, {170, 16100}, {138, 5000}, {173, 5100},
      {144, 12000}, {179, 12100}, {128, 14000}, {163, 14000}, {303, 9000}, {304, 4000},
      {305, 4000}, {328, 9828}, {329, 5000}},
     2},
    // Reverse on both engines (REV symbols, markers folded to the top of the scale); engine 1
    // N1 and EGT past the ends of their tables, engine 2 just above the hiding thresholds;
    // flaps full, picture index beyond the last picture; parking brake, APU starting.
    {"ewd_reverse_needles_at_ends_flaps_full",
     {{136, 20000}, {171, 2000}, {135, 9000}, {170, 8000}, {138, 900}, {173, 800},
      {144, 30000}, {179, 2900}, {128, -4096}, {163, -1000}, {303, 9000}, {304, 4000},
      {305, 4000}, {328, 16383}, {329, 16383}, {323, 1}},
     1},
};
INSTANTIATE_TEST_SUITE_P(Golden, EwdFrame, ::testing::ValuesIn(kEwdFrames),
                         [](const auto& info) { return std::string(info.param.name); });

// Variable 65 is metres per second x 256; one unit is 0.76895 ft/min.
const GaugeFrame kVsiFrames[] = {
    {"vsi_climb_pointer_only", {{65, 1000}}},        //   769 ft/min
    {"vsi_climb_green_45", {{65, 5853}}},            //  4500 ft/min
    {"vsi_climb_amber_69", {{65, 9000}}},            //  6920 ft/min
    {"vsi_descent_green_38", {{65, -5000}}},         // -3844 ft/min
    {"vsi_descent_amber_99", {{65, -20000}}},        // -15378 ft/min, held at 99
};
// ---------------------------------------------------------------------------------------
// A renderer that keeps its frame from update to update (as play and the live bench draw)
// puts back only what the last frame drew: every frame must still equal the one drawn afresh
// from the background, over the built-in flight and over random states that jump from update
// to update (values past every end, nan and infinities, elements hidden and shown again).

// The same pictures, seen through a source that is not a picture set (its pictures are not
// made opaque in advance).
struct ForwardingSource : render::BitmapSource {
    explicit ForwardingSource(const render::BitmapSource& inner) : inner(inner) {}
    const Image* find(int id) const override { return inner.find(id); }
    const render::BitmapSource& inner;
};

struct KeptCase {
    const char* name;
    const char* module;
    const char* art;
    std::vector<int> tokens;  // the variables the gauge reads
    bool through_plain_source;
};

std::ostream& operator<<(std::ostream& os, const KeptCase& c) { return os << c.name; }

class KeptFrames : public ::testing::TestWithParam<KeptCase> {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(platform_set_namespace(("keptframes" + std::to_string(getpid())).c_str()));
        platform_remove_block("VexoAPU");
    }
    static void TearDownTestSuite() { platform_remove_block("VexoAPU"); }
};

TEST_P(KeptFrames, EqualFreshFramesUpdateAfterUpdate) {
    const KeptCase& c = GetParam();
    auto folder = render::folder_bitmaps(c.art);
    ForwardingSource plain(*folder);
    const render::BitmapSource& source = c.through_plain_source ? static_cast<const render::BitmapSource&>(plain) : *folder;
    SharedWord apu("VexoAPU");
    host::VariableTable vars;
    host::PanelHost panel(host::load_native_module(c.module), vars);
    panel.load();
    panel.start();
    render::GaugeRenderer kept(source);
    int mismatches = 0;
    auto check = [&](const std::string& what) {
        panel.step();
        Snapshot shot = panel.snapshot();
        const Image& a = kept.render(shot);
        Image b = render::render_gauge(shot, source);
        if (a.rgba != b.rgba && ++mismatches <= 3) ADD_FAILURE() << c.name << ": " << what << " differs";
    };
    // The built-in flight, every third update (history-dependent labels change along it).
    sim::Scenario flight = sim::builtin_flight();
    for (uint64_t k = 0; k < flight.update_count(); k += 3) {
        sim::ScenarioSample smp = flight.sample(flight.update_time(k));
        for (auto [token, v] : smp.variables) vars.set(token, v);
        for (const auto& [block, word] : smp.words) apu.set(word);  // the one block, VexoAPU
        check("flight update " + std::to_string(k));
    }
    // Random raw values, each state far from the one before.
    const double special[] = {0, -0.0, NAN, INFINITY, -INFINITY, 1e300, -1e300, 16383, 16384, -1, 1e9};
    uint64_t seed = 0x9E3779B97F4A7C15u;
    auto next = [&] {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed;
    };
    for (int i = 0; i < 1500; ++i) {
        for (int token : c.tokens) {
            uint64_t r = next();
            double v = r % 4 == 0 ? special[(r >> 8) % std::size(special)]
                                  : static_cast<double>(static_cast<int64_t>(r >> 20) % 70000) - 20000;
            vars.set(token, v);
        }
        apu.set(static_cast<uint32_t>(next() % 5));
        check("random state " + std::to_string(i));
    }
    EXPECT_EQ(mismatches, 0);
    panel.stop();
    panel.unload();
}

const std::vector<int> kEwdTokens = {136, 171, 135, 170, 138, 173, 144, 179, 128, 163, 303, 304, 305, 323, 328, 329};
const KeptCase kKeptCases[] = {
    {"ewd", EWD_MODULE, ART_DIR "/Tolmar_EWD", kEwdTokens, false},
    {"ewd_plain_source", EWD_MODULE, ART_DIR "/Tolmar_EWD", kEwdTokens, true},
    {"vsi", VSI_MODULE, ART_DIR "/Brenik_VSI", {65}, false},
    {"vsi_plain_source", VSI_MODULE, ART_DIR "/Brenik_VSI", {65}, true},
};
INSTANTIATE_TEST_SUITE_P(Gauges, KeptFrames, ::testing::ValuesIn(kKeptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The pictures linked into each .gau (cross build) are those of the artwork folder, pixel
// for pixel.
TEST(RenderSources, GauResourcesMatchTheArtworkFolder) {
    for (const char* gauge : {"Tolmar_EWD", "Brenik_VSI"}) {
        std::string gau = std::string(GAUGE_DIST_DIR) + "/" + gauge + ".gau";
        auto from_gau = render::gau_bitmaps(gau);
        auto from_folder = render::folder_bitmaps(std::string(ART_DIR) + "/" + gauge);
        auto& gau_set = dynamic_cast<const ImageSet&>(*from_gau);
        auto& folder_set = dynamic_cast<const ImageSet&>(*from_folder);
        EXPECT_EQ(gau_set.ids(), folder_set.ids()) << gauge;
        for (int id : folder_set.ids()) {
            const Image* a = gau_set.find(id);
            ASSERT_NE(a, nullptr) << gauge << " " << id;
            EXPECT_EQ(a->rgba, folder_set.find(id)->rgba) << gauge << " bitmap " << id;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Golden, VsiFrame, ::testing::ValuesIn(kVsiFrames),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
