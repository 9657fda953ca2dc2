// The pixel font's glyphs, one string per pixel row, '#' lit. A glyph is as wide as its
// rows; glyphs are drawn one pixel apart. Lower-case letters sit on a three-row body with
// the descenders folded into the bottom row, as the 5-pixel cell leaves no room below.
#include "image/pixel_font.h"

#include <array>
#include <cstring>

namespace image {
namespace {

// Turns text into lit pixels from a table of drawn glyphs, and measures text without drawing it.
// While compiling, the drawings are checked for even rows, indexed by byte value and packed into
// rows of bits. At run time a byte reaches its glyph by one array lookup. Drawing and fitting read
// the string rows, while measuring and the bit access for callers read the packed copy, so both
// forms must come from the same table. The tables are constant and nothing is kept between calls.
constexpr int kRows = 5;
// Must equal kPixelGlyphSpacing, which callers that draw from the bits use; the static_assert
// below stops the build if the two drift apart.
constexpr int kSpacing = 1;

// The rows run from top to bottom and must have equal length, because only rows[0] is measured for
// the width of the whole glyph.
struct Glyph {
    unsigned char code;
    const char* rows[kRows];
};

// The order of entries is free, as make_index places each one by its code; of two entries with one
// code the later would win. Text is taken byte by byte, so a degree sign in UTF-8 (0xC2 0xB0)
// shows the missing glyph and then the degree sign.
constexpr Glyph kGlyphs[] = {
    {' ',  {"...", "...", "...", "...", "..."}},
    {'!',  {"#", "#", "#", ".", "#"}},
    {'"',  {"#.#", "#.#", "...", "...", "..."}},
    {'#',  {"#.#", "###", "#.#", "###", "#.#"}},
    {'$',  {".##", "##.", ".#.", ".##", "##."}},
    {'%',  {"#.#", "..#", ".#.", "#..", "#.#"}},
    {'&',  {".#.", "#.#", ".#.", "#.#", ".##"}},
    {'\'', {"#", "#", ".", ".", "."}},
    {'(',  {".#", "#.", "#.", "#.", ".#"}},
    {')',  {"#.", ".#", ".#", ".#", "#."}},
    {'*',  {"...", "#.#", ".#.", "#.#", "..."}},
    {'+',  {"...", ".#.", "###", ".#.", "..."}},
    {',',  {"..", "..", "..", ".#", "#."}},
    {'-',  {"...", "...", "###", "...", "..."}},
    {'.',  {".", ".", ".", ".", "#"}},
    {'/',  {"..#", "..#", ".#.", "#..", "#.."}},
    {'0',  {"###", "#.#", "#.#", "#.#", "###"}},
    {'1',  {".#.", "##.", ".#.", ".#.", "###"}},
    {'2',  {"###", "..#", "###", "#..", "###"}},
    {'3',  {"###", "..#", ".##", "..#", "###"}},
    {'4',  {"#.#", "#.#", "###", "..#", "..#"}},
    {'5',  {"###", "#..", "###", "..#", "###"}},
    {'6',  {"###", "#..", "###", "#.#", "###"}},
    {'7',  {"###", "..#", ".#.", ".#.", ".#."}},
    {'8',  {"###", "#.#", "###", "#.#", "###"}},
    {'9',  {"###", "#.#", "###", "..#", "###"}},
    {':',  {".", "#", ".", "#", "."}},
    {';',  {"..", ".#", "..", ".#", "#."}},
    {'<',  {"..#", ".#.", "#..", ".#.", "..#"}},
    {'=',  {"...", "###", "...", "###", "..."}},
    {'>',  {"#..", ".#.", "..#", ".#.", "#.."}},
    {'?',  {"###", "..#", ".##", "...", ".#."}},
    {'@',  {"###", "#.#", "#.#", "#..", "###"}},
    {'A',  {".#.", "#.#", "###", "#.#", "#.#"}},
    {'B',  {"##.", "#.#", "##.", "#.#", "##."}},
    {'C',  {".##", "#..", "#..", "#..", ".##"}},
    {'D',  {"##.", "#.#", "#.#", "#.#", "##."}},
    {'E',  {"###", "#..", "##.", "#..", "###"}},
    {'F',  {"###", "#..", "##.", "#..", "#.."}},
    {'G',  {".##", "#..", "#.#", "#.#", ".##"}},
    {'H',  {"#.#", "#.#", "###", "#.#", "#.#"}},
    {'I',  {"###", ".#.", ".#.", ".#.", "###"}},
    {'J',  {"..#", "..#", "..#", "#.#", ".#."}},
    {'K',  {"#.#", "#.#", "##.", "#.#", "#.#"}},
    {'L',  {"#..", "#..", "#..", "#..", "###"}},
    {'M',  {"#...#", "##.##", "#.#.#", "#...#", "#...#"}},
    {'N',  {"#..#", "##.#", "#.##", "#..#", "#..#"}},
    {'O',  {".#.", "#.#", "#.#", "#.#", ".#."}},
    {'P',  {"##.", "#.#", "##.", "#..", "#.."}},
    {'Q',  {".#.", "#.#", "#.#", "##.", ".##"}},
    {'R',  {"##.", "#.#", "##.", "#.#", "#.#"}},
    {'S',  {".##", "#..", ".#.", "..#", "##."}},
    {'T',  {"###", ".#.", ".#.", ".#.", ".#."}},
    {'U',  {"#.#", "#.#", "#.#", "#.#", "###"}},
    {'V',  {"#.#", "#.#", "#.#", "#.#", ".#."}},
    {'W',  {"#...#", "#...#", "#.#.#", "##.##", "#...#"}},
    {'X',  {"#.#", "#.#", ".#.", "#.#", "#.#"}},
    {'Y',  {"#.#", "#.#", ".#.", ".#.", ".#."}},
    {'Z',  {"###", "..#", ".#.", "#..", "###"}},
    {'[',  {"##", "#.", "#.", "#.", "##"}},
    {'\\', {"#..", "#..", ".#.", "..#", "..#"}},
    {']',  {"##", ".#", ".#", ".#", "##"}},
    {'^',  {".#.", "#.#", "...", "...", "..."}},
    {'_',  {"...", "...", "...", "...", "###"}},
    {'`',  {"#.", ".#", "..", "..", ".."}},
    {'a',  {"...", "##.", ".##", "#.#", "###"}},
    {'b',  {"#..", "#..", "##.", "#.#", "##."}},
    {'c',  {"...", "...", ".##", "#..", ".##"}},
    {'d',  {"..#", "..#", ".##", "#.#", ".##"}},
    {'e',  {"...", ".#.", "###", "#..", ".##"}},
    {'f',  {"..#", ".#.", "###", ".#.", ".#."}},
    {'g',  {"...", ".##", "#.#", ".##", "##."}},
    {'h',  {"#..", "#..", "##.", "#.#", "#.#"}},
    {'i',  {"#", ".", "#", "#", "#"}},
    {'j',  {".#", "..", ".#", ".#", "#."}},
    {'k',  {"#..", "#.#", "##.", "##.", "#.#"}},
    {'l',  {"#.", "#.", "#.", "#.", ".#"}},
    {'m',  {".....", ".....", "####.", "#.#.#", "#.#.#"}},
    {'n',  {"...", "...", "##.", "#.#", "#.#"}},
    {'o',  {"...", "...", ".#.", "#.#", ".#."}},
    {'p',  {"...", "##.", "#.#", "##.", "#.."}},
    {'q',  {"...", ".##", "#.#", ".##", "..#"}},
    {'r',  {"...", "...", "#.#", "##.", "#.."}},
    {'s',  {"...", ".##", ".#.", "..#", "##."}},
    {'t',  {".#.", "###", ".#.", ".#.", ".##"}},
    {'u',  {"...", "...", "#.#", "#.#", ".##"}},
    {'v',  {"...", "...", "#.#", "#.#", ".#."}},
    {'w',  {".....", ".....", "#.#.#", "#.#.#", ".#.#."}},
    {'x',  {"...", "...", "#.#", ".#.", "#.#"}},
    {'y',  {"...", "#.#", "#.#", ".##", "##."}},
    {'z',  {"...", "...", "##.", ".#.", ".##"}},
    {'{',  {".##", ".#.", "#..", ".#.", ".##"}},
    {'|',  {"#", "#", "#", "#", "#"}},
    {'}',  {"##.", ".#.", "..#", ".#.", "##."}},
    {'~',  {"...", ".##", "##.", "...", "..."}},
    {0xB0, {".#.", "#.#", ".#.", "...", "..."}},  // degree sign
};

// Shown for any byte the font has no glyph for, so that a bad text stays visible.
constexpr Glyph kMissing = {0, {"#.#", ".#.", "#.#", ".#.", "#.#"}};

// Compares rows 1 to 4 with row 0. A shorter row would let the drawing loops, which run to the
// width of row 0, read past its end.
constexpr bool rows_even(const Glyph& g) {
    auto len = [](const char* s) { int n = 0; while (s[n]) ++n; return n; };
    for (int row = 1; row < kRows; ++row)
        if (len(g.rows[row]) != len(g.rows[0])) return false;
    return true;
}

// kMissing stands outside the table and so needs its own check.
constexpr bool all_rows_even() {
    for (const Glyph& g : kGlyphs)
        if (!rows_even(g)) return false;
    return rows_even(kMissing);
}
static_assert(all_rows_even(), "every row of a glyph has the glyph's width");

constexpr std::array<const Glyph*, 256> make_index() {
    std::array<const Glyph*, 256> index{};
    // Filling comes first, so that a byte without an entry still points at a glyph and no lookup
    // has to test for null.
    for (auto& slot : index) slot = &kMissing;
    for (const Glyph& g : kGlyphs) index[g.code] = &g;
    return index;
}

constexpr std::array<const Glyph*, 256> kIndex = make_index();

// The cast matters where char is signed: 0xB0 would otherwise index at -80 instead of 176.
const Glyph& glyph_for(char c) { return *kIndex[static_cast<unsigned char>(c)]; }

int glyph_width(const Glyph& g) { return static_cast<int>(std::strlen(g.rows[0])); }

// Packs a drawing with column 0 in the lowest bit, so the bits run opposite to the way the row
// reads: "#.." becomes 1, "..#" becomes 4 and "##." becomes 3. 'L' gives width 3 and the rows 1,
// 1, 1, 1, 7.
constexpr PixelGlyphBits bits_of(const Glyph& g) {
    PixelGlyphBits b{0, {0, 0, 0, 0, 0}};
    while (g.rows[0][b.width]) ++b.width;
    for (int row = 0; row < kRows; ++row)
        for (int col = 0; col < b.width; ++col)
            if (g.rows[row][col] == '#') b.rows[row] = static_cast<uint16_t>(b.rows[row] | 1u << col);
    return b;
}

// A column past 15 would be cut off by the cast to uint16_t in bits_of, and its pixel lost without
// notice.
constexpr bool widths_fit() {
    for (const Glyph& g : kGlyphs)
        if (bits_of(g).width > 16) return false;
    return true;
}
static_assert(widths_fit(), "a glyph's row fits the 16 bits of PixelGlyphBits");
static_assert(kSpacing == kPixelGlyphSpacing);

constexpr std::array<PixelGlyphBits, 256> make_bits() {
    std::array<PixelGlyphBits, 256> bits{};
    // Going through kIndex gives bytes without a glyph the bits of kMissing, so both ways of
    // drawing show the same.
    for (size_t c = 0; c < 256; ++c) bits[c] = bits_of(*kIndex[c]);
    return bits;
}

constexpr std::array<PixelGlyphBits, 256> kBits = make_bits();

}  // namespace

int pixel_font_height() { return kRows; }

// The reference points into a constant table and stays valid for the whole run.
const PixelGlyphBits& pixel_glyph_bits(char c) { return kBits[static_cast<unsigned char>(c)]; }

// Adds a gap after each glyph and takes the last one off again: "Hi" is (3 + 1) + (1 + 1) - 1 = 5
// pixels. Empty text has no gap to take off, hence its own case.
int pixel_text_width(std::string_view text) {
    int width = 0;
    for (char c : text) width += kBits[static_cast<unsigned char>(c)].width + kSpacing;
    return text.empty() ? 0 : width - kSpacing;
}

size_t pixel_text_fit(std::string_view text, int max_width) {
    // Starting one gap below zero cancels the gap before the first glyph. For "Hi" in 4 pixels the
    // width goes -1, 3, 5; 5 is too wide at n = 1, so one character fits.
    int width = -kSpacing;
    for (size_t n = 0; n < text.size(); ++n) {
        width += glyph_width(glyph_for(text[n])) + kSpacing;
        if (width > max_width) return n;
    }
    return text.size();
}

// Moves x along by glyph width and gap, and reports lit pixels only, so the background stays as it
// was. Nothing is clipped: set_pixel gets coordinates outside the target too, and has to deal with
// them.
void pixel_text(std::string_view text, int x, int y,
                const std::function<void(int, int)>& set_pixel) {
    for (char c : text) {
        const Glyph& g = glyph_for(c);
        const int w = glyph_width(g);
        for (int row = 0; row < kRows; ++row)
            for (int col = 0; col < w; ++col)
                if (g.rows[row][col] == '#') set_pixel(x + col, y + row);
        x += w + kSpacing;
    }
}

}  // namespace image
