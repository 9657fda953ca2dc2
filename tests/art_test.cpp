// The artwork: the bitmap writer and the pixel font, and the pictures as the built .gau
// files hold them (bitmap resources, type 2): the identifiers, languages and formats of the
// inventories, and the pixel facts the displays rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include "art/bmp_writer.h"
#include "art/canvas.h"
#include "art/linked_bitmaps.h"
#include "image/image.h"
#include "image/pixel_font.h"
#include "pe/pe_file.h"

namespace {

// ---------------------------------------------------------------------------------------
// The bitmap writer.

art::Canvas sample_canvas(int w, int h) {
    // For the widest canvas used here, 57 by 7, a third of the pixels is coloured: 19 a row, 133
    // in all. With the background and the white corner that makes at most 135 colours, so the
    // canvas stays within the 256 the encoder takes. Raise the sizes with that limit in mind.
    art::Canvas c(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x + 2 * y) % 3 == 0) c.pixel(x, y, {uint8_t(10 * x), uint8_t(7 * y), 200});
    // One white pixel in the last column of the last row, set after the pattern so that nothing
    // overwrites it. It makes a picture decoded upside down or mirrored differ from its source.
    c.pixel(w - 1, h - 1, {255, 255, 255});
    return c;
}

// Little-endian read without a bounds check: the caller makes sure that off + 3 lies inside the
// vector. The top byte is widened to uint32_t before its shift, since a byte of 128 or more
// shifted by 24 would not fit a signed int.
uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | uint32_t(b[off + 3]) << 24;
}

// The widths cover each remainder of a division by 4, so rows with 0, 1, 2 and 3 bytes of padding
// are all written and read back.
TEST(BmpWriter, RoundTripsThroughTheHostDecoderAtEveryRowPadding) {
    for (int w : {1, 2, 3, 4, 5, 11, 57}) {
        const art::Canvas c = sample_canvas(w, 7);
        const std::vector<uint8_t> bytes = art::encode_bmp(c);
        // File header 14, info header 40, palette 256 times 4, then rows of one byte a pixel
        // rounded up to a multiple of 4. Width 5 gives rows of 8 bytes: 14 + 40 + 1024 + 8 * 7 =
        // 1134.
        ASSERT_EQ(bytes.size(), 14u + 40 + 1024 + ((w + 3) / 4 * 4) * 7) << "width " << w;
        EXPECT_EQ(bytes[0], 'B');
        EXPECT_EQ(bytes[1], 'M');
        EXPECT_EQ(le32(bytes, 2), bytes.size()) << "file size field, width " << w;
        const image::Image img = image::decode_bmp(bytes);
        ASSERT_EQ(img.width, w);
        ASSERT_EQ(img.height, 7);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < w; ++x) {
                const art::Rgb want = c.get(x, y);
                const uint8_t* got = img.at(x, y);
                ASSERT_EQ((art::Rgb{got[0], got[1], got[2]}), want)
                    << "width " << w << " pixel " << x << "," << y;
            }
    }
}

TEST(BmpWriter, SameCanvasSameBytesWithBlackFirstInThePalette) {
    art::Canvas a = sample_canvas(9, 4), b = sample_canvas(9, 4);
    // Two canvases built separately must encode to equal bytes, so the palette order may depend on
    // nothing but the pixels.
    EXPECT_EQ(art::encode_bmp(a), art::encode_bmp(b));
    // A canvas without black still has black as entry 0 (the transparent colour).
    art::Canvas red(3, 3, {200, 0, 0});
    const auto bytes = art::encode_bmp(red);
    const size_t palette = 14 + 40;
    EXPECT_EQ(bytes[palette + 0], 0);
    EXPECT_EQ(bytes[palette + 1], 0);
    EXPECT_EQ(bytes[palette + 2], 0);
    // A palette entry takes four bytes, so entry 1 starts at palette + 4 and its red byte is the
    // third one, at + 2.
    EXPECT_EQ(bytes[palette + 4 + 2], 200) << "red is entry 1 (blue, green, red, 0)";
}

// 20 by 13 is 260 pixels, each of its own colour: i runs to 259, its low byte goes to red and the
// carry to green, so i = 256 becomes {0, 1, 1} and not a second {0, 0, 1}. That is four colours
// more than a palette holds.
TEST(BmpWriter, RefusesAPictureOfMoreThan256Colours) {
    art::Canvas c(20, 13);
    for (int i = 0; i < 20 * 13; ++i) c.pixel(i % 20, i / 20, {uint8_t(i), uint8_t(i >> 8), 1});
    EXPECT_THROW(art::encode_bmp(c), art::BmpError);
}

// ---------------------------------------------------------------------------------------
// The pixel font.

std::set<std::pair<int, int>> lit(std::string_view text) {
    // Collects the pixels the font reports through its callback, with the text's origin at 0, 0. A
    // set lets two texts be compared whatever order the pixels come in.
    std::set<std::pair<int, int>> out;
    image::pixel_text(text, 0, 0, [&](int x, int y) { out.insert({x, y}); });
    return out;
}

TEST(PixelFont, EveryPrintableCharacterAndTheDegreeSignHasItsOwnGlyphInsideItsCell) {
    // What a control character draws stands for the look of a character without a glyph; the loop
    // below compares each character against it.
    const auto missing = lit("\x01");
    std::vector<int> codes;
    for (int c = 33; c <= 126; ++c) codes.push_back(c);
    // The degree sign is passed as the single byte 0xB0, not as a two-byte UTF-8 sequence, so the
    // font has to look characters up byte by byte.
    codes.push_back(0xB0);
    for (int code : codes) {
        const std::string s(1, static_cast<char>(code));
        const auto pixels = lit(s);
        EXPECT_FALSE(pixels.empty()) << "character " << code;
        EXPECT_NE(pixels, missing) << "character " << code << " has no glyph";
        for (auto [x, y] : pixels) {
            EXPECT_TRUE(x >= 0 && x < image::pixel_text_width(s)) << "character " << code;
            EXPECT_TRUE(y >= 0 && y < image::pixel_font_height()) << "character " << code;
        }
    }
    // The space is left out of the loop, which starts at 33, because it must draw nothing and yet
    // take up width.
    EXPECT_TRUE(lit(" ").empty());
    EXPECT_GT(image::pixel_text_width(" "), 0);
}

TEST(PixelFont, WidthCountsOnePixelBetweenGlyphsAndNoneAfterTheLast) {
    EXPECT_EQ(image::pixel_text_width(""), 0);
    const int a = image::pixel_text_width("A"), one = image::pixel_text_width("1");
    EXPECT_EQ(image::pixel_text_width("A1"), a + 1 + one);
    EXPECT_EQ(image::pixel_text_width("A1A"), 2 * a + one + 2);
    // The second glyph starts one pixel after the first one's cell.
    for (auto [x, y] : lit("A1")) {
        // Columns 0 to a - 1 belong to the first glyph and column a is the gap. With a = 3 the
        // second glyph starts at column 4, which the shift x - a - 1 brings back to column 0 of a
        // lone "1".
        if (x > a) {
            EXPECT_TRUE(lit("1").count({x - a - 1, y})) << x << "," << y;
        }
    }
}

// How much of a text fits a width: glyph widths from the font's rows (A and 1 three pixels,
// M five), one pixel between glyphs.
struct FitCase {
    const char* name;
    const char* text;
    int width;
    size_t fits;
};
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

// "A1" needs 3 + 1 + 3 = 7 pixels, so a width of 6 holds one character and 7 holds two. "MMM"
// needs 17, so 16 holds two, which take 11. A negative width counts as no room.
const FitCase kFits[] = {
    {"Empty", "", 0, 0},           {"NoRoom", "A", 2, 0},        {"OneGlyphExactly", "A", 3, 1},
    {"SpacingDoesNotFit", "A1", 6, 1}, {"TwoGlyphsExactly", "A1", 7, 2}, {"WideGlyphs", "MMM", 16, 2},
    {"AllOfIt", "A1M", 100, 3},    {"NegativeWidth", "A", -1, 0},
};

class PixelTextFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(PixelTextFit, CountsTheCharactersThatFit) {
    EXPECT_EQ(image::pixel_text_fit(GetParam().text, GetParam().width), GetParam().fits);
}

// The row names become part of the test names, so they have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Font, PixelTextFit, ::testing::ValuesIn(kFits),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The bitmaps a gauge links: its element tree's, its resource script's and its art's, each
// one missing on a side named.

// A small tree: background 100, a needle 300, a text, an icon of three pictures 200, 203, 206.
struct SmallTree {
    // The elements form one chain, each being the single child of the one before, so a walk that
    // stops at the first level or passes over a text's children misses the icon. The lists end
    // with a null pointer.
    StaticImageElement background{};
    NeedleElement needle{};
    StringElement text{};
    IconElement icon{};
    ElementHeader* after_background[2] = {&needle.header, nullptr};
    ElementHeader* after_needle[2] = {&text.header, nullptr};
    ElementHeader* after_text[2] = {&icon.header, nullptr};
    ElementHeader* elements[2] = {&background.header, nullptr};
    GaugeHeader header{};
    // The children lists and the header point at members of this same object. A copied SmallTree
    // would still point into its source, so build one in place and keep it alive while its header
    // is in use.
    SmallTree() {
        background.header = {.type = ELEMENT_STATIC_IMAGE, .resource_id = 100, .children = after_background};
        needle.header = {.type = ELEMENT_NEEDLE, .resource_id = 300, .position = {20, 30}, .children = after_needle};
        // The text has -1 as its resource and no row expects a finding about it: an element
        // without a bitmap is to be passed over, while its children are still visited.
        text.header = {.type = ELEMENT_STRING, .resource_id = -1, .children = after_text};
        icon.header = {.type = ELEMENT_ICON, .resource_id = 200, .position = {4, 5}};
        // The pictures of an icon lie three identifiers apart: picture k is 200 + 3 * k, so three
        // pictures name 200, 203 and 206.
        icon.picture_count = 3;
        header.elements = elements;
    }
};

const char kScript[] = "// pictures\nLANGUAGE 9, 1\n\n100 BITMAP \"100.bmp\"\n200 BITMAP \"200.bmp\"  // icon\n"
                       "203 BITMAP \"203.bmp\"\n206 BITMAP \"206.bmp\"\r\n300 BITMAP \"300.bmp\"\n";

struct LinkedRow {
    const char* name;
    std::string script;                 // the resource script's text
    std::set<int64_t> drawn;            // what the art draws
    std::vector<std::string> findings;  // each line expected, in order; none when all agree
    std::string error;                  // or the script refused with this
};
void PrintTo(const LinkedRow& r, std::ostream* os) { *os << r.name; }

// Removes the first occurrence of the line, which must be given with its line ending. A line that
// is not in the text makes erase throw out_of_range, and as the table below is built at start-up,
// that would end the program before any test runs.
std::string without(std::string text, const std::string& line) { return text.erase(text.find(line), line.size()); }

// The five bitmaps SmallTree names. It has to stay above kLinkedRows, which copies it during
// initialization; objects of one file are initialized in the order they are defined.
const std::set<int64_t> kAllDrawn = {100, 200, 203, 206, 300};

// Both the tree and the art are compared with the script. A bitmap missing from the script
// therefore gives two findings, the tree's first, while one missing from the art alone gives one.
// Rows with an error leave the findings empty, because a refused script is not compared at all.
const LinkedRow kLinkedRows[] = {
    {"AllThreeAgree", kScript, kAllDrawn, {}, ""},
    {"ScriptMissesAnIconPicture", without(kScript, "206 BITMAP \"206.bmp\"\r\n"), kAllDrawn,
     {"element 3 (icon at 4, 5), picture 2 names bitmap 206, which t.rc does not link",
      "the art draws bitmap 206, which t.rc does not link"}, ""},
    {"ScriptLinksABitmapNoElementNames", std::string(kScript) + "209 BITMAP \"209.bmp\"\n", kAllDrawn,
     {"t.rc links bitmap 209 (209.bmp), which no element names",
      "t.rc links bitmap 209 (209.bmp), which the art does not draw"}, ""},
    {"ArtMissesTheNeedle", kScript, {100, 200, 203, 206},
     {"t.rc links bitmap 300 (300.bmp), which the art does not draw"}, ""},
    {"ArtDrawsOneMore", kScript, {100, 200, 203, 206, 300, 400},
     {"the art draws bitmap 400, which t.rc does not link"}, ""},
    {"FileOfAnotherBitmap", "100 BITMAP \"100.bmp\"\n300 BITMAP \"200.bmp\"\n", kAllDrawn, {},
     "t.rc line 2: links 200.bmp as bitmap 300, but the art writes bitmap 300 to 300.bmp"},
    {"BitmapLinkedTwice", std::string(kScript) + "100 BITMAP \"100.bmp\"\n", kAllDrawn, {},
     "t.rc line 9: links bitmap 100 a second time"},
    {"LineItDoesNotRead", "100 BITMAP \"100.bmp\"\n300 ICON \"300.ico\"\n", kAllDrawn, {},
     "t.rc line 2: expected <id> BITMAP \"<id>.bmp\""},
    {"UnquotedFile", "100 BITMAP 100.bmp\n", kAllDrawn, {}, "t.rc line 1: expected a quoted file name"},
};

class LinkedBitmaps : public ::testing::TestWithParam<LinkedRow> {};

TEST_P(LinkedBitmaps, NameEveryBitmapMissingOnASide) {
    const LinkedRow& row = GetParam();
    const SmallTree tree;
    std::map<int64_t, std::string> linked;
    try {
        linked = art::resource_bitmaps(row.script, "t.rc");
    } catch (const std::runtime_error& e) {
        // A refusal in a row that expects none fails here. The next check would not notice it,
        // since any message starts with an empty text.
        EXPECT_NE(row.error, "") << "refused: " << e.what();
        // rfind with position 0 tests whether the message starts with the expected text; the
        // message may go on after it.
        EXPECT_EQ(std::string(e.what()).rfind(row.error, 0), 0u) << e.what();
        return;
    }
    // Getting this far means the script was read without an error, so a row that expects a refusal
    // has failed and there is nothing to compare.
    ASSERT_EQ(row.error, "") << "the script was taken";
    const std::string found = art::bitmap_disagreements(art::tree_bitmaps(tree.header), linked, row.drawn, "t.rc");
    std::string want;
    for (const std::string& line : row.findings) want += line + "\n";
    // One string comparison covers the wording, the number and the order of the findings. When all
    // sides agree both strings are empty.
    EXPECT_EQ(found, want);
}

INSTANTIATE_TEST_SUITE_P(Art, LinkedBitmaps, ::testing::ValuesIn(kLinkedRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The pictures inside the gauge files.

struct Size {
    int w, h;
};

struct GaugeRow {
    const char* name;
    uint32_t language;
    std::map<int, Size> bitmaps;  // identifier -> size, from the displays' inventories
};

// Eight single pictures and two series whose identifiers step by 3: 43 pictures from 8192 to 8318
// and 11 from 8448 to 8478. The ranges do not meet, so no entry overwrites another and the map
// holds 62.
std::map<int, Size> ewd_inventory() {
    std::map<int, Size> m = {{255, {189, 189}}, {4112, {23, 8}},  {4128, {20, 8}},
                             {4160, {30, 8}},   {4144, {17, 10}}, {4176, {51, 5}},
                             {4179, {38, 5}},   {4192, {37, 5}}};
    for (int k = 0; k <= 42; ++k) m[8192 + 3 * k] = {57, 35};
    for (int k = 0; k <= 10; ++k) m[8448 + 3 * k] = {57, 35};
    return m;
}

// The strip and two series of 28 pictures, climb from 8189 to 8270 and descent from 12285 to
// 12366, 57 entries in all. Picture k of a series is its first identifier plus 3 * k.
std::map<int, Size> vsi_inventory() {
    std::map<int, Size> m = {{4096, {11, 119}}};
    for (int k = 0; k <= 27; ++k) {
        m[8189 + 3 * k] = {11, 59};
        m[12285 + 3 * k] = {11, 59};
    }
    return m;
}

std::string gau_path(const std::string& name) { return std::string(GAUGE_DIST_DIR) + "/" + name + ".gau"; }

// The gauge file, or a test failure telling that the cross build has not made it.
std::optional<pe::PeFile> load_gau(const std::string& name) {
    const std::string path = gau_path(name);
    // ADD_FAILURE records the failure but does not leave the test, so callers must check for an
    // empty result and return. Errors other than PeError pass through to the test framework.
    try {
        return pe::PeFile::load(path);
    } catch (const pe::PeError& e) {
        ADD_FAILURE() << path << " cannot be read (" << e.what()
                      << "); the cross build writes it: run scripts/build.sh or ./test";
        return std::nullopt;
    }
}

struct Bitmap {
    uint32_t language;
    std::vector<uint8_t> dib;  // bare device-independent bitmap, as stored
};

// Keyed by identifier alone: if a file held one bitmap in two languages, the later one in the
// resource list would replace the earlier.
std::map<int, Bitmap> bitmaps_of(const pe::PeFile& pe) {
    std::map<int, Bitmap> out;
    for (const pe::PeResource& r : pe.resources())
        if (r.type == pe::kResourceBitmap) out[static_cast<int>(r.id)] = {r.language, pe.read(r.rva, r.size)};
    return out;
}

void PrintTo(const GaugeRow& row, std::ostream* os) { *os << row.name; }

class GaugeBitmaps : public ::testing::TestWithParam<GaugeRow> {};

TEST_P(GaugeBitmaps, HoldExactlyTheInventoryAs8BitUncompressedPaletteBitmaps) {
    const GaugeRow& row = GetParam();
    const auto pe = load_gau(row.name);
    if (!pe) return;
    const auto bitmaps = bitmaps_of(*pe);
    std::set<int> want, got;
    for (auto& [id, size] : row.bitmaps) want.insert(id);
    for (auto& [id, bmp] : bitmaps) got.insert(id);
    EXPECT_EQ(got, want);
    for (auto& [id, bmp] : bitmaps) {
        // An identifier outside the inventory was already reported by the comparison of the two
        // sets, and at() would throw for it.
        if (!row.bitmaps.count(id)) continue;
        const Size size = row.bitmaps.at(id);
        const auto& d = bmp.dib;
        EXPECT_EQ(bmp.language, row.language) << id;
        // Fatal on purpose: the reads below reach up to byte 35 of the header, and le32 does not
        // check bounds.
        ASSERT_GE(d.size(), 40u) << id;
        EXPECT_EQ(le32(d, 0), 40u) << id << ": header size";
        EXPECT_EQ(static_cast<int32_t>(le32(d, 4)), size.w) << id;
        // The height has to be positive, which in this format means that the rows are stored from
        // the bottom up.
        EXPECT_EQ(static_cast<int32_t>(le32(d, 8)), size.h) << id;
        EXPECT_EQ(d[14] | d[15] << 8, 8) << id << ": bits per pixel";
        EXPECT_EQ(le32(d, 16), 0u) << id << ": compression";
        EXPECT_EQ(le32(d, 32), 256u) << id << ": palette entries";
        // At least header, palette and padded rows; more is allowed, as a resource may carry
        // padding. A 57 by 35 picture needs 40 + 1024 + 60 * 35 = 3164 bytes.
        EXPECT_GE(d.size(), 40u + 256 * 4 + size_t((size.w + 3) / 4 * 4) * size.h) << id;
    }
}

// Black, transparent where a picture lies over another, is the commonest colour. The strip
// is the one exception: its grey scale fills the full width over half its height.
TEST_P(GaugeBitmaps, BlackIsTheCommonestColourOfEveryPicture) {
    const GaugeRow& row = GetParam();
    const auto pe = load_gau(row.name);
    if (!pe) return;
    for (auto& [id, bmp] : bitmaps_of(*pe)) {
        if (id == 4096 && std::string(row.name) == "Brenik_VSI") continue;
        // These bytes have no 14-byte file header, unlike the output of encode_bmp, so decode_bmp
        // must accept both forms.
        const image::Image img = image::decode_bmp(bmp.dib);
        std::map<uint32_t, int> count;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const uint8_t* p = img.at(x, y);
                ++count[p[0] << 16 | p[1] << 8 | p[2]];
            }
        // max_element returns the first of equal maxima and the map is ordered by colour with
        // black, 0, in front, so a tie counts in favour of black.
        const auto top = std::max_element(count.begin(), count.end(),
                                          [](auto& a, auto& b) { return a.second < b.second; });
        EXPECT_EQ(top->first, 0u) << row.name << " bitmap " << id;
    }
}

INSTANTIATE_TEST_SUITE_P(Gauges, GaugeBitmaps,
                         ::testing::Values(GaugeRow{"Tolmar_EWD", 1033, ewd_inventory()},
                                           GaugeRow{"Brenik_VSI", 1031, vsi_inventory()}),
                         [](const auto& info) { return std::string(info.param.name); });

// Decoded pictures of one gauge by identifier.
struct Pictures {
    std::map<int, image::Image> by_id;
    // Stays false when the file could not be read. That failure is already recorded by then, so
    // tests simply return when it is not set.
    bool ok = false;
    explicit Pictures(const char* gauge) {
        const auto pe = load_gau(gauge);
        if (!pe) return;
        for (auto& [id, bmp] : bitmaps_of(*pe)) by_id[id] = image::decode_bmp(bmp.dib);
        ok = true;
    }
    // Throws out_of_range for an identifier the file does not hold, which fails the test that
    // asked for it.
    const image::Image& at(int id) const { return by_id.at(id); }
};

art::Rgb px(const image::Image& img, int x, int y) {
    const uint8_t* p = img.at(x, y);
    return {p[0], p[1], p[2]};
}

constexpr art::Rgb kBlack{0, 0, 0};

// ---------------------------------------------------------------------------------------
// The vertical speed strip.

TEST(VsiPictures, StripMarksStartAtTheLeftEdgeWithTheirLengths) {
    Pictures p("Brenik_VSI");
    if (!p.ok) return;
    const image::Image& strip = p.at(4096);
    const art::Rgb mark{203, 203, 203}, scale{81, 81, 81};
    struct Row {
        // The marks lie 24 rows apart for the first 1000 ft/min and 12 rows for the second: 1000
        // is at 24 and 2000 at 36.
        int rows_from_zero, length;
    };
    // 500 ft/min steps: the zero, 1000 and 2000 marks are 3 long, the others 2.
    const Row marks[] = {{0, 3}, {12, 2}, {24, 3}, {30, 2}, {36, 3}, {42, 2}};
    for (const Row& m : marks)
        for (int y : {59 - m.rows_from_zero, 59 + m.rows_from_zero}) {
            for (int x = 0; x < m.length; ++x) EXPECT_EQ(px(strip, x, y), mark) << "row " << y;
            // The pixel right after the mark must already be scale grey, which fixes the length
            // from above as well.
            EXPECT_EQ(px(strip, m.length, y), scale) << "row " << y << " ends at " << m.length;
        }
    // Full width on rows 30 to 88, black above row 10 and below row 108.
    for (int y : {30, 58, 60, 88}) EXPECT_EQ(px(strip, 10, y), scale) << "row " << y;
    for (int y : {0, 9, 109, 118})
        for (int x = 0; x < 11; ++x) EXPECT_EQ(px(strip, x, y), kBlack) << x << "," << y;
    // Rows 10 and 108 are the first and last of the grey scale, each 49 rows from zero.
    EXPECT_EQ(px(strip, 0, 10), scale);
    EXPECT_EQ(px(strip, 0, 108), scale);
}

TEST(VsiPictures, ClimbPictureOneIsTheGreenZeroLineAndPictureZeroIsEmpty) {
    Pictures p("Brenik_VSI");
    if (!p.ok) return;
    const image::Image& one = p.at(8192);
    for (int y = 0; y < 59; ++y)
        for (int x = 0; x < 11; ++x)
            EXPECT_EQ(px(one, x, y), (y == 58 ? art::Rgb{60, 252, 60} : kBlack)) << x << "," << y;
    // Picture 0 of both series is black throughout, and black is transparent over another picture,
    // so it shows no pointer.
    for (int id : {8189, 12285}) {
        const image::Image& zero = p.at(id);
        for (int y = 0; y < 59; ++y)
            for (int x = 0; x < 11; ++x) EXPECT_EQ(px(zero, x, y), kBlack) << id;
    }
}

TEST(VsiPictures, PointerEndsAndColoursFollowThePictureNumber) {
    Pictures p("Brenik_VSI");
    if (!p.ok) return;
    const art::Rgb green{60, 252, 60}, amber{224, 112, 0};
    // Picture 2 ends on row 56 and picture 25 on row 10. The formula stops there: it would put
    // picture 26 on row 8, but 26 and 27 both end on row 9 and differ in colour.
    for (int k = 2; k <= 25; ++k)  // left end 2(k - 1) rows above the zero row (58)
        EXPECT_EQ(px(p.at(8189 + 3 * k), 0, 58 - 2 * (k - 1)), green) << "climb picture " << k;
    EXPECT_EQ(px(p.at(8189 + 3 * 26), 0, 58 - 49), green);
    EXPECT_EQ(px(p.at(8189 + 3 * 27), 0, 58 - 49), amber);
}

// Descent picture k is climb picture k upside down, except that the label inside it reads
// the same way.
TEST(VsiPictures, DescentPictureMirrorsTheClimbPictureWithTheLabelUpright) {
    Pictures p("Brenik_VSI");
    if (!p.ok) return;
    // The label green differs slightly from the pointer green {60, 252, 60}, which is how the
    // digits are found among the pointer's pixels.
    const art::Rgb label{55, 231, 55};
    for (int k = 0; k < 28; ++k) {
        const image::Image& up = p.at(8189 + 3 * k);
        const image::Image& down = p.at(12285 + 3 * k);
        // These starting values form an empty range. For a picture without a label no row counts
        // as a label row, so the whole picture is compared mirrored, and the last loop does not
        // run.
        int top = 59, bottom = -1;  // rows of the label digits in the climb picture
        for (int y = 0; y < 59; ++y)
            for (int x = 0; x < 11; ++x)
                if (px(up, x, y) == label) top = std::min(top, y), bottom = std::max(bottom, y);
        EXPECT_EQ(bottom >= 0, k >= 3 && k <= 25) << "picture " << k << " has a label";
        for (int y = 0; y < 59; ++y)
            for (int x = 0; x < 11; ++x) {
                // Row y of the descent picture mirrors row 58 - y of the climb picture. The
                // exception covers whole rows, so pointer pixels beside the digits also have to
                // match the upright copy.
                const bool in_label = 58 - y >= top && 58 - y <= bottom;
                if (!in_label) {
                    EXPECT_EQ(px(down, x, y), px(up, x, 58 - y)) << "picture " << k << " " << x << "," << y;
                }
            }
        // The label rows: the same digits, the same way up, at the mirrored place.
        for (int y = top; y <= bottom; ++y)
            for (int x = 0; x < 11; ++x)
                EXPECT_EQ(px(down, x, (58 - bottom) + (y - top)), px(up, x, y))
                    << "picture " << k << " label " << x << "," << y;
    }
}

// ---------------------------------------------------------------------------------------
// The engine and warning display.

TEST(EwdPictures, DialArcsPassThroughEveryCalibrationPoint) {
    Pictures p("Tolmar_EWD");
    if (!p.ok) return;
    const image::Image& bg = p.at(255);
    struct Point {
        const char* table;
        int x, y;
    };
    // The points of the second engine are those of the first moved 56 pixels right, as 13 to 69
    // and 43 to 99. Any colour but black passes, so this checks the course of the arcs and not
    // their colours.
    const Point points[] = {
        {"n1_1", 13, 33}, {"n1_1", 18, 10}, {"n1_1", 42, 13}, {"n1_1", 45, 25},
        {"n1_2", 69, 33}, {"n1_2", 74, 10}, {"n1_2", 98, 13}, {"n1_2", 101, 25},
        {"egt_1", 18, 79}, {"egt_1", 17, 56}, {"egt_1", 43, 61},
        {"egt_2", 74, 79}, {"egt_2", 73, 56}, {"egt_2", 99, 61},
    };
    for (const Point& q : points)
        EXPECT_NE(px(bg, q.x, q.y), kBlack) << q.table << " point " << q.x << "," << q.y;
}

TEST(EwdPictures, N1AndEgtBoxesAreFramedInWhiteAndEmptyInside) {
    Pictures p("Tolmar_EWD");
    if (!p.ok) return;
    const image::Image& bg = p.at(255);
    struct Box {
        const char* name;
        int x, y, w, h;
    };
    // The sizes are those of the inside; the frame lies one pixel further out. The first box
    // covers x 17 to 44 and y 31 to 40, with its frame on columns 16 and 45 and rows 30 and 41.
    const Box boxes[] = {{"n1_text_1", 17, 31, 28, 10}, {"n1_text_2", 73, 31, 28, 10},
                         {"egt_text_1", 22, 72, 21, 10}, {"egt_text_2", 78, 72, 21, 10}};
    const art::Rgb white{255, 255, 255};
    for (const Box& b : boxes) {
        for (int x = b.x - 1; x <= b.x + b.w; ++x) {
            EXPECT_EQ(px(bg, x, b.y - 1), white) << b.name << " top " << x;
            EXPECT_EQ(px(bg, x, b.y + b.h), white) << b.name << " bottom " << x;
        }
        for (int y = b.y; y < b.y + b.h; ++y) {
            EXPECT_EQ(px(bg, b.x - 1, y), white) << b.name << " left " << y;
            EXPECT_EQ(px(bg, b.x + b.w, y), white) << b.name << " right " << y;
            for (int x = b.x; x < b.x + b.w; ++x) EXPECT_EQ(px(bg, x, y), kBlack) << b.name;
        }
    }
}

TEST(EwdPictures, NeedlesRunAlongTheTopRowAndTheMarkerRingSitsOnRows2To5) {
    Pictures p("Tolmar_EWD");
    if (!p.ok) return;
    for (int id : {4112, 4128}) {
        const image::Image& n = p.at(id);
        EXPECT_NE(px(n, 0, 0), kBlack) << id << ": the line starts at the origin pixel";
        for (int y = 1; y < n.height; ++y)
            for (int x = 0; x < n.width; ++x) EXPECT_EQ(px(n, x, y), kBlack) << id;
        const art::Rgb c = px(n, 0, 0);
        EXPECT_GT(c.g, c.r) << id << ": green";
        EXPECT_GT(c.g, c.b) << id << ": green";
    }
    const image::Image& tla = p.at(4160);
    int lit = 0;
    for (int y = 0; y < tla.height; ++y)
        for (int x = 0; x < tla.width; ++x) {
            // The ring has to fit a square of 4 by 4 pixels. Its outline has 12 pixels, or 8
            // without the corners, which is the least the count below accepts.
            const bool in_ring = y >= 2 && y <= 5 && x >= 21 && x <= 24;
            if (!in_ring) {
                EXPECT_EQ(px(tla, x, y), kBlack) << x << "," << y;
            }
            lit += px(tla, x, y) != kBlack;
        }
    EXPECT_GE(lit, 8) << "a ring, not a dot";
    EXPECT_EQ(px(tla, 22, 3), kBlack) << "hollow";
}

// Label pictures: the label in a near-black box at x 18 to 35 (36 for label 2, pictures 3
// and 10), y 24 to 30; outside it only the cyan target symbols on pure black.
TEST(EwdPictures, LabelPicturesCoverOnlyTheirBoxAndAreBlackOrCyanOutside) {
    Pictures p("Tolmar_EWD");
    if (!p.ok) return;
    // Nearly black but not the transparent black, so the box hides what lies beneath it. A pure
    // black pixel inside would let the old label show through, hence the check for holes.
    const art::Rgb cover{2, 2, 2};
    for (int k = 0; k <= 10; ++k) {
        const image::Image& img = p.at(8448 + 3 * k);
        const int right = (k == 3 || k == 10) ? 36 : 35;
        std::set<uint32_t> outside, label;
        for (int y = 0; y < 35; ++y)
            for (int x = 0; x < 57; ++x) {
                const art::Rgb c = px(img, x, y);
                const uint32_t rgb = c.r << 16 | c.g << 8 | c.b;
                if (x >= 18 && x <= right && y >= 24 && y <= 30) {
                    EXPECT_NE(c, kBlack) << "picture " << k << " box hole at " << x << "," << y;
                    if (c != cover) label.insert(rgb);
                } else if (c != kBlack) {
                    outside.insert(rgb);
                }
            }
        EXPECT_EQ(label.size(), 1u) << "picture " << k << ": one label colour";
        // Equal sets also demand that targets are there: a picture with a label but nothing drawn
        // outside its box fails.
        EXPECT_EQ(outside, label) << "picture " << k << ": only targets in the label's cyan";
        // An empty set has been reported above, and taking its first element would be undefined.
        if (!label.empty()) {
            const uint32_t c = *label.begin();
            EXPECT_TRUE((c >> 16) < ((c >> 8) & 0xFF) && (c >> 16) < (c & 0xFF)) << "cyan";
        }
    }
}

TEST(EwdPictures, OnlyTheSettledFlapPicturesCarryAGreenLabel) {
    Pictures p("Tolmar_EWD");
    if (!p.ok) return;
    // The comparison below works both ways: these five pictures must have a green pixel in the
    // label area, and the other 38 must have none.
    const std::set<int> labelled = {9, 16, 28, 36, 42};
    for (int k = 0; k <= 42; ++k) {
        const image::Image& img = p.at(8192 + 3 * k);
        bool any = false;
        for (int y = 24; y <= 30; ++y)
            for (int x = 18; x <= 36; ++x) {
                const art::Rgb c = px(img, x, y);
                // The limits accept a range of greens, while white, grey and cyan fail on red or
                // blue. One such pixel is enough; the shape of the text is not checked.
                any |= c.g > 100 && c.r < 100 && c.b < 100;
            }
        EXPECT_EQ(any, labelled.count(k) == 1) << "flap picture " << k;
    }
}

}  // namespace
