// The gaugeview tool from the outside (exit codes, messages, the files it writes), the GIF
// writer read back with giflib, and the built-in flight played through the real gauges.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/native_module.h"
#include "host/panel_host.h"
#include "image/animation.h"
#include "image/contact_sheet.h"
#include "image/output.h"
#include "platform/linux_control.h"
#include "platform/shared_word.h"
#include "sim/flight.h"
#include "tests/tool_run.h"

namespace fs = std::filesystem;

namespace {

using tooltest::scratch;
using tooltest::png_size;
using tooltest::slurp;
using tooltest::ToolRun;

// Tests see the tool only through what this returns: the exit code, stdout and stderr. Files it
// writes are then checked on disk.
ToolRun gaugeview(const std::vector<std::string>& args) { return tooltest::run_tool(GAUGEVIEW, args); }

// An uncompressed 8-bit BMP of one colour with a second colour in its top-left pixel.
void write_bmp(const fs::path& p, int w, int h, std::array<uint8_t, 3> rgb) {
    // Rows of a BMP are padded to a multiple of four bytes: a width of 6 gives a stride of 8,
    // while 20 and 80 stay as they are.
    int stride = (w + 3) & ~3;
    // The file header takes 14 bytes, the info header 40 and the palette 1024 (256 entries of 4),
    // so pixels start at 1078; a 6 x 6 picture makes 1078 + 8 * 6 = 1126 bytes. Filling with zeros
    // also sets the fields not written below, among them the compression field, where 0 means
    // uncompressed.
    std::vector<uint8_t> b(14 + 40 + 1024 + static_cast<size_t>(stride) * h, 0);
    // Writes the low byte first whatever the byte order of the machine. Offsets count from the
    // start of the file, so a field of the info header lies at 14 plus its own offset.
    auto le32 = [&](size_t o, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[o + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    le32(2, static_cast<uint32_t>(b.size()));
    le32(10, 14 + 40 + 1024);
    le32(14, 40);
    le32(18, static_cast<uint32_t>(w));
    le32(22, static_cast<uint32_t>(h));
    // One plane and 8 bits a pixel; both are 16-bit fields whose high bytes stay zero.
    b[26] = 1, b[28] = 8;
    le32(46, 256);
    // Palette entries are stored blue, green, red, reserved, hence the reversed order. Entry 1
    // starts at byte 58, after the headers and entry 0.
    b[54 + 4] = rgb[2], b[54 + 5] = rgb[1], b[54 + 6] = rgb[0];  // palette entry 1
    // Every pixel takes palette index 1, so it does not matter here that a BMP with a positive
    // height stores its bottom row first.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b[14 + 40 + 1024 + static_cast<size_t>(y) * stride + x] = 1;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before the tool is started on it.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The fixture gauge's pictures: background 100 (80 x 90), needle 101, icon 200/203/206, 300.
fs::path fixture_art() {
    // The folder has a fixed name and its files are rewritten on each call, so every test that
    // needs the pictures can call this without regard to the others.
    fs::path d = scratch() / "fixture_art";
    fs::create_directories(d);
    write_bmp(d / "100.bmp", 80, 90, {0, 0, 90});
    write_bmp(d / "101.bmp", 20, 3, {0, 255, 0});
    // The ids go in steps of 3, as the fixture's icon numbers its pictures. The id is also the
    // blue value, so the three pictures differ in colour: 200, 203 and 206.
    for (int id : {200, 203, 206}) write_bmp(d / (std::to_string(id) + ".bmp"), 8, 8, {255, 255, uint8_t(id)});
    write_bmp(d / "300.bmp", 6, 6, {255, 0, 0});
    return d;
}

// One command line that must be refused. The name becomes part of the test's name, so it must be
// unique and made of letters and digits; says is a fragment of the message, not the whole of it.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};
// Found by GoogleTest through argument-dependent lookup; without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

// The scenario and module files named in these rows are not created here. Exit code 2, where a
// missing file gives 1, therefore shows that the arguments were judged before any file was looked
// for. A new row should keep to that and be wrong in one way only, or its fragment may lose to
// another message.
const UsageCase kUsageCases[] = {
    {"NoCommand", {}, "no command"},
    {"UnknownCommand", {"draw"}, "unknown command \"draw\""},
    {"UnknownOption", {"render", "--bogus", "-o", "x.png"}, "unknown option \"--bogus\""},
    {"OptionWithoutValue", {"render", "n1_1=3", "-o"}, "option -o needs a value"},
    {"ScaleZero", {"render", "--scale", "0", "-o", "x.png"}, "--scale needs a whole number from 1 to 16"},
    {"ScaleNotANumber", {"render", "--scale", "big", "-o", "x.png"}, "not \"big\""},
    {"UnknownInputName", {"render", "n1_3=5", "-o", "x.png"}, "input \"n1_3=5\": unknown input \"n1_3\""},
    {"InputNotANumber", {"render", "n1_1_pct=lots", "-o", "x.png"}, "\"lots\" of n1_1_pct is not a number"},
    {"InputVariableZero", {"render", "0=5", "-o", "x.png"}, "between 1 and 65535"},
    {"AtForPlay", {"play", "--flight", "--at", "5"}, "--at is for render, not play"},
    {"RenderStrayWord", {"render", "flight.csv", "-o", "x.png"}, "after --scenario"},
    {"PlayWithoutScenario", {"play"}, "play needs a scenario file or --flight"},
    {"PlayTwoScenarios", {"play", "a.csv", "b.csv"}, "one scenario file"},
    {"PlayFileAndFlight", {"play", "a.csv", "--flight"}, "not both"},
    {"InspectNothing", {"inspect"}, "inspect takes one module"},
    {"GaugeUnknown", {"render", "--gauge", "pfd", "-o", "x.png"}, "ewd, vsi or all, not \"pfd\""},
    {"AtWithoutScenario", {"render", "--at", "5", "-o", "x.png"}, "--at needs a scenario"},
    {"EveryZero", {"play", "--flight", "--every", "0"}, "--every needs"},
    {"SpeedNegative", {"play", "--flight", "--speed", "-2"}, "--speed needs"},
    {"ModuleWithGauge", {"render", "--module", "m.so", "--gauge", "ewd", "-o", "x.png"}, "one gauge alone"},
    {"ArtWithoutModule", {"render", "--art", "d", "-o", "x.png"}, "--art goes with --module"},
    {"SheetForRender", {"render", "--sheet", "s.png", "-o", "x.png"}, "for play"},
};

class Usage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(Usage, ExitsWithTwoAndSaysWhat) {
    ToolRun r = gaugeview(GetParam().args);
    EXPECT_EQ(r.code, 2) << r.err;
    // rfind with a start position of 0 can match only at the beginning, so this is a starts-with
    // test that does not search the rest of the text.
    EXPECT_EQ(r.err.rfind("gaugeview: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    // The complaint goes to stderr alone, so a redirected stdout receives nothing from a refused
    // command.
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Usage, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Gaugeview, HelpListsEveryColumnName) {
    ToolRun r = gaugeview({"--help"});
    EXPECT_EQ(r.code, 0);
    // A sample of the commands and input names, searched as plain substrings, so the layout of the
    // help text can change without breaking the test.
    for (const char* name : {"render", "play", "diff --before DIR", "inspect", "n1_1_pct", "egt_2_c", "vs_fpm",
                             "fuel_center_lb", "apu", "flap_lever", "tla_2_pct", "park_brake"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name;
}

// Failures of files and modules: exit 1, and the message names the file (and line).
TEST(Gaugeview, BadFilesFailWithOneAndNameThePlace) {
    fs::path d = scratch();
    fs::path art = fixture_art();
    std::ofstream(d / "bad.csv") << "time,11\n0,1\n5,x\n";
    // This file exists and can be read, so the failure comes from loading it, unlike nothing.so
    // below, which fails at reading.
    std::ofstream(d / "not_a_module.so") << "hello";
    // The cases depend on missing.csv, nothing.so, no_art and no_dir being absent from the scratch
    // folder, so no test that shares it may create those names.
    struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"play", (d / "missing.csv").string(), "--module", FIXTURE_MODULE, "--art", art.string()},
         (d / "missing.csv").string() + ": cannot read the scenario file: No such file or directory"},
        {{"play", (d / "bad.csv").string(), "--module", FIXTURE_MODULE, "--art", art.string()},
         (d / "bad.csv").string() + ":3:2: value \"x\""},
        {{"inspect", (d / "nothing.so").string()},
         (d / "nothing.so").string() + ": cannot read the module: No such file or directory"},
        {{"inspect", (d / "not_a_module.so").string()}, "cannot load"},
        {{"render", "--module", FIXTURE_MODULE, "--art", (d / "no_art").string(), "-o", (d / "x.png").string()},
         (d / "no_art").string() + " does not exist"},
        {{"render", "--module", FIXTURE_MODULE, "--art", art.string(), "-o", (d / "no_dir" / "x.png").string()},
         "cannot write " + (d / "no_dir" / "x.png").string() + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        ToolRun r = gaugeview(c.args);
        EXPECT_EQ(r.code, 1) << c.says << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // A failed render must not have created the missing folder of its output path on the way.
    EXPECT_FALSE(fs::exists(d / "no_dir"));
}

TEST(Gaugeview, InspectListsTheFixturesFiveElements) {
    ToolRun r = gaugeview({"inspect", FIXTURE_MODULE});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("gauge \"Fixture\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("5 elements"), std::string::npos) << r.out;
    // Each string can span several output lines, with their line breaks and indentation, which
    // ties a heading to the details right under it. The strings are searched one by one, so other
    // lines may stand between them.
    const char* lines[] = {"[ 0] static image, the background, at (0,0), flags 0x5 (draw options 0x5)\n     bitmap 100\n",
                           "[ 1] needle, below [0], at (40,40), flags 0x7 (draw options 0x7)\n     bitmap 101\n"
                           "     variables 10\n",
                           "[ 2] string, below [1], at (5,60), flags 0x6 (draw options 0x6)\n"
                           "     variables 11; 0 (none); 0 (none)\n",
                           "[ 3] icon, below [2], at (50,60), flags 0x7 (draw options 0x7)\n"
                           "     3 pictures, bitmaps 200 to 206 in steps of 3\n     variables 12\n",
                           "[ 4] icon, below [3], at (60,70), flags 0x7 (draw options 0x7)\n"
                           "     1 picture, bitmap 300\n     variables 0 (none)\n",
                           "max_step 6, points (10,40)=0 (40,10)=50 (70,40)=100",
                           "box 30x10, max_chars 5, font \"Small Fonts\" weight 400 charset 1, text_flags 0x25",
                           "colours text #00FF00 background #000000 highlight #00FF00",
                           "failures (key 1, action 2), callback present"};
    for (const char* l : lines) EXPECT_NE(r.out.find(l), std::string::npos) << l << "\n" << r.out;
    // Indexes start at 0, so five elements end at [ 4] and a [ 5] would be a sixth.
    EXPECT_EQ(r.out.find("[ 5]"), std::string::npos);

    ToolRun j = gaugeview({"inspect", FIXTURE_MODULE, "--json"});
    ASSERT_EQ(j.code, 0) << j.err;
    size_t count = 0;
    // Each search resumes one character after the last hit, so every occurrence of the key counts
    // once; one index key per element makes the total the number of elements.
    for (size_t p = j.out.find("\"index\": "); p != std::string::npos; p = j.out.find("\"index\": ", p + 1)) ++count;
    EXPECT_EQ(count, 5u);
    // The fragments fix the spacing and key order of the output as well as its values. The
    // pictures are listed one by one here, where the text form gives a range and a step.
    for (const char* s : {"\"gauge\": \"Fixture\"", "\"kind\": \"icon\"", "\"pictures\": [200, 203, 206]",
                          "\"below\": 2", "\"flag_names\": [\"draw options 0x7\"]",
                          "\"max_chars\": 5", "\"font\": {\"face\": \"Small Fonts\", \"weight\": 400, \"charset\": 1}",
                          "\"variables\": [{\"token\": 12, \"meaning\": \"\", \"names\": []}]",
                          "{\"x\": 70, \"y\": 40, \"value\": 100}", "\"colours\": {\"text\": \"#00FF00\"",
                          "\"size\": [30, 10]", "\"failures\": [[1, 2]]"})
        EXPECT_NE(j.out.find(s), std::string::npos) << s << "\n" << j.out;
    // A cheap check that every object is closed, without a JSON parser. It holds only while no
    // string value in the output contains a brace.
    EXPECT_EQ(std::count(j.out.begin(), j.out.end(), '{'), std::count(j.out.begin(), j.out.end(), '}'));
}

// A real .gau names each element's callback from its symbol table, and each variable by the
// inputs that set it.
TEST(Gaugeview, InspectNamesTheCallbacksOfAGaugeFile) {
    ToolRun r = gaugeview({"inspect", GAU_DIR "/Tolmar_EWD.gau"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Eleven pictures in steps of 3 from 8448 end at 8448 + 10 * 3 = 8478. Variable 136 can be set
    // by two inputs, in percent and raw, and both names must be listed.
    for (const char* l : {"[22] icon, below [21], at (125,84), flags 0x7 (draw options 0x7)\n"
                          "     11 pictures, bitmaps 8448 to 8478 in steps of 3\n",
                          "callback flap_label_callback\n", "callback n1_text_callback_1\n",
                          "variables 136 engine 1 N1 [n1_1_pct (%), n1_1 (raw)]"})
        EXPECT_NE(r.out.find(l), std::string::npos) << l << "\n" << r.out;
}

TEST(Gaugeview, RenderWritesAPngOfTheScaledSize) {
    fs::path d = scratch(), art = fixture_art();
    for (int scale : {1, 3}) {
        fs::path out = d / ("fixture" + std::to_string(scale) + ".png");
        // The fixture's variables have no input names, so they are set by number: 10 moves the
        // needle, 11 feeds the text and 12 chooses the icon's picture.
        ToolRun r = gaugeview({"render", "--module", FIXTURE_MODULE, "--art", art.string(), "10=30", "11=42", "12=1",
                           "--scale", std::to_string(scale), "-o", out.string()});
        ASSERT_EQ(r.code, 0) << r.err;
        // The gauge is as large as its background bitmap, 80 x 90, so scale 3 gives 240 x 270.
        // Only the size is judged here, not the pixels.
        EXPECT_EQ(png_size(out), (std::pair<int, int>{80 * scale, 90 * scale}));
    }
}

TEST(Gaugeview, PlayWritesAnimationSheetAndFrames) {
    fs::path d = scratch(), art = fixture_art();
    // Three key moments with captions, then rows at 0 and 3 seconds that move all three variables.
    // The last two moments are a tenth of a second apart so that their frame files compete for one
    // name.
    std::ofstream(d / "short.csv") << "#@ 1 one\n#@ 2.5 two\n#@ 2.6 three\ntime,10,11,12\n0,0,0,0\n3,90,300,2\n";
    ToolRun r = gaugeview({"play", (d / "short.csv").string(), "--module", FIXTURE_MODULE, "--art", art.string(), "-o",
                       (d / "short.gif").string(), "--frames", (d / "frames").string(), "--every", "6",
                       "--columns", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "") << "no progress bar when stderr is not a terminal";
    EXPECT_NE(r.out.find("played 55 updates"), std::string::npos) << r.out;  // 3 s at 18 a second, both ends
    int err = 0;
    GifFileType* gif = DGifOpenFileName((d / "short.gif").c_str(), &err);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    EXPECT_EQ(gif->SWidth, 160);  // scale 2 by default
    EXPECT_EQ(gif->SHeight, 180);
    // A frame equal to the one before lengthens it instead of being added, so the count may fall
    // short of the ten sampled updates (54 / 6 + 1), but the changing variables must leave at
    // least two.
    EXPECT_GE(gif->ImageCount, 2);
    EXPECT_LE(gif->ImageCount, 10);  // updates 0, 6, ..., 54: at most ten frames
    DGifCloseFile(gif, &err);
    // Three key moments, two to a row, each 160 x 180 with a caption row under it.
    auto [w, h] = png_size(d / "short-sheet.png");
    // One margin of 8 on the left and one after each cell: 8 + 2 * 168 = 344.
    EXPECT_EQ(w, 8 + 2 * (160 + 8));
    // Three moments at two columns make two rows, so the height must exceed 360 by the captions
    // and margins.
    EXPECT_GT(h, 2 * 180);
    EXPECT_TRUE(fs::exists(d / "frames" / "frame-0001.png"));
    EXPECT_TRUE(fs::exists(d / "frames" / "frame-0003.png"));    // 2.5 s: the first update at or after it
    // At 18 updates a second, 2.5 s is update 45 and 2.6 s is update 47 (46.8 rounded up). Both
    // round to second 3, and the suffix keeps the second picture from overwriting the first.
    EXPECT_TRUE(fs::exists(d / "frames" / "frame-0003-2.png"));  // 2.6 s, the same second
}

// ---- the GIF writer read back ----------------------------------------------------------

image::Image solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    image::Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Alpha is set to 255 because the round trip compares all four bytes of a pixel, and
            // decode_gif writes 255 for each pixel it draws.
            uint8_t* p = img.at(x, y);
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
    return img;
}

// Composes the frames as a viewer does (no disposal, transparent pixels keep what is there).
std::vector<image::Image> decode_gif(const std::string& path, std::vector<int>& delays) {
    int err = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
    EXPECT_NE(gif, nullptr);
    // The check above is an EXPECT because an ASSERT cannot be used in a function that returns a
    // value; the empty result then makes the callers' assertions on the frame count fail.
    if (!gif) return {};
    EXPECT_EQ(DGifSlurp(gif), GIF_OK);
    std::vector<image::Image> out;
    // One canvas serves all frames: a frame may cover only the rectangle that changed, and
    // whatever lies outside it must remain from the frames before.
    image::Image canvas(gif->SWidth, gif->SHeight);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& im = gif->SavedImages[i];
        GraphicsControlBlock gcb;
        DGifSavedExtensionToGCB(gif, i, &gcb);
        // Delays are in hundredths of a second and are appended, so the caller must pass an empty
        // vector.
        delays.push_back(gcb.DelayTime);
        // A frame's own colour map takes precedence over the one shared by the whole file.
        const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        for (int y = 0; y < im.ImageDesc.Height; ++y)
            for (int x = 0; x < im.ImageDesc.Width; ++x) {
                // The raster is indexed within the frame's rectangle, while the canvas position
                // below adds the rectangle's offset. Indexes are 0 to 255, so giflib's value of -1
                // for no transparent colour matches none of them.
                int c = im.RasterBits[y * im.ImageDesc.Width + x];
                if (c == gcb.TransparentColor) continue;
                uint8_t* p = canvas.at(im.ImageDesc.Left + x, im.ImageDesc.Top + y);
                p[0] = map->Colors[c].Red, p[1] = map->Colors[c].Green, p[2] = map->Colors[c].Blue, p[3] = 255;
            }
        // Stores a copy of the whole canvas, so drawing later frames does not alter this one.
        out.push_back(canvas);
    }
    DGifCloseFile(gif, &err);
    return out;
}

// At scale 1 and enlarged 3 times: every pixel of every frame as it was added.
TEST(GifAnimation, ReadsBackEveryFrameExactly) {
    image::Image a = solid(30, 20, 10, 20, 30), b = a, c = a;
    for (int x = 5; x < 9; ++x) {
        b.at(x, 7)[1] = 200;  // a small change in the middle
        c.at(x, 7)[1] = 200;
    }
    // Against b only this corner changes, while the four pixels in the middle stay changed. The
    // third frame is therefore right only if the second one's change survives beneath it.
    c.at(29, 19)[0] = 255;  // and one in the corner
    for (int scale : {1, 3}) {
        image::GifAnimation gif(30, 20, scale);
        gif.add(a, 5);
        gif.add(b, 5);
        // The 7 is added to the 5 of the frame before, which gives the delays 5, 12, 5 and three
        // frames from four calls.
        gif.add(b, 7);  // unchanged: lengthens the frame before
        gif.add(c, 5);
        EXPECT_EQ(gif.frame_count(), 3u);
        std::string path = (scratch() / ("roundtrip" + std::to_string(scale) + ".gif")).string();
        gif.write(path);
        std::vector<int> delays;
        auto frames = decode_gif(path, delays);
        ASSERT_EQ(frames.size(), 3u);
        const image::Image* want[] = {&a, &b, &c};
        for (int f = 0; f < 3; ++f) {
            ASSERT_EQ(frames[f].width, 30 * scale);
            ASSERT_EQ(frames[f].height, 20 * scale);
            // Counting the wrong pixels gives one message per frame instead of up to 90 * 60 =
            // 5400. Each enlarged pixel is compared with its source by whole division: at scale 3,
            // columns 15 to 26 must show source columns 5 to 8.
            int wrong = 0;
            for (int y = 0; y < 20 * scale; ++y)
                for (int x = 0; x < 30 * scale; ++x)
                    wrong += memcmp(frames[f].at(x, y), want[f]->at(x / scale, y / scale), 4) != 0;
            EXPECT_EQ(wrong, 0) << "frame " << f << " at scale " << scale;
        }
        EXPECT_EQ(delays, (std::vector<int>{5, 12, 5}));
    }
}

// More than 255 colours: each pixel is drawn with a palette colour close to its own.
TEST(GifAnimation, ManyColoursGetTheirNearest) {
    image::Image img(32, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            uint8_t* p = img.at(x, y);
            // The largest values are 248, 240 and 230, so nothing wraps. Red and green alone tell
            // every position apart, which makes 32 * 16 = 512 different colours.
            p[0] = uint8_t(x * 8), p[1] = uint8_t(y * 16), p[2] = uint8_t((x + y) * 5), p[3] = 255;  // 512 colours
        }
    image::GifAnimation gif(32, 16);
    gif.add(img, 10);
    // This counts the colours that were added, not the smaller palette the file is written with.
    EXPECT_EQ(gif.colour_count(), 512u);
    std::string path = (scratch() / "many.gif").string();
    gif.write(path);
    std::vector<int> delays;
    auto frames = decode_gif(path, delays);
    ASSERT_EQ(frames.size(), 1u);
    int worst = 0;
    // The largest error of any single channel over the whole picture. The limit of 24 equals three
    // steps of red or one and a half of green.
    for (size_t i = 0; i < img.rgba.size(); ++i) worst = std::max(worst, std::abs(int(img.rgba[i]) - int(frames[0].rgba[i])));
    EXPECT_LE(worst, 24);
}

TEST(GifAnimation, RefusesAFrameOfAnotherSize) {
    image::GifAnimation gif(10, 10);
    EXPECT_THROW(gif.add(solid(10, 11, 0, 0, 0), 5), image::ImageError);
    // The refused frame was not kept, so the animation is still empty, and one without frames
    // cannot be written.
    EXPECT_THROW(gif.write((scratch() / "empty.gif").string()), image::ImageError);
}

// ---- checked output --------------------------------------------------------------------

mode_t mode_of(const fs::path& p) {
    struct stat st;
    // The mask drops the file type and keeps the permission bits. stat follows links, and a path
    // that cannot be examined gives 0.
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted to be comparable with
    // a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WriteFile, WritesNewFilesReplacesOldOnesAndFollowsLinks) {
    fs::path d = scratch() / "write_file";
    // Starts from an empty folder, because the last check lists everything in it and files of an
    // earlier run would fail it.
    fs::remove_all(d);
    fs::create_directories(d);
    // The mask can be read only by setting it, so it is replaced and put back at once. A mask of
    // 022 makes the expected mode 0644.
    mode_t mask = umask(022);
    umask(mask);
    // The length is given explicitly; without it the string would end at the zero byte in the
    // middle.
    image::write_file((d / "new.bin").string(), std::string("a\0b", 3));
    EXPECT_EQ(slurp(d / "new.bin"), std::string("a\0b", 3));
    EXPECT_EQ(mode_of(d / "new.bin"), 0666 & ~mask) << "the usual permissions";

    std::ofstream(d / "old.txt") << "old contents, longer than the new";
    // 0600 differs from what a new file gets under a common mask, so the check below can tell kept
    // permissions from fresh ones.
    fs::permissions(d / "old.txt", fs::perms::owner_read | fs::perms::owner_write);
    image::write_file((d / "old.txt").string(), "new");
    EXPECT_EQ(slurp(d / "old.txt"), "new");
    EXPECT_EQ(mode_of(d / "old.txt"), 0600u) << "a replaced file keeps its permissions";

    // The target is relative and is resolved from the link's own folder. The write must reach
    // old.txt and leave the link a link; putting a new file in the link's place would fail the
    // first check and leave old.txt unchanged.
    fs::create_symlink("old.txt", d / "link.txt");
    image::write_file((d / "link.txt").string(), "through the link");
    EXPECT_TRUE(fs::is_symlink(d / "link.txt"));
    EXPECT_EQ(slurp(d / "old.txt"), "through the link");

    image::write_file("/dev/null", "nothing");  // a device is written in place
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"link.txt", "new.bin", "old.txt"})) << "no temporary file left";
}

// A path that cannot be written. The error's text must contain both the path and the reason.
struct WriteFailure {
    const char* name;
    std::string path;
    const char* reason;
};

TEST(WriteFile, FailuresNameThePathAndTheReason) {
    fs::path d = scratch() / "write_failures";
    fs::create_directories(d / "folder");
    // /dev/full can be opened but refuses every write, which stands for a full disk. The others
    // fail for want of a folder, because the target is a folder, or because there is no name at
    // all.
    const WriteFailure cases[] = {
        {"FullDisk", "/dev/full", "No space left on device"},
        {"MissingFolder", (d / "missing" / "x.png").string(), "No such file or directory"},
        {"AFolder", (d / "folder").string(), "Is a directory"},
        {"NoName", "", "without a name"},
    };
    for (const WriteFailure& c : cases) {
        try {
            image::write_file(c.path, std::string(100000, 'x'));
            // Reached only when the write returned without an error. The failure is recorded and
            // the loop goes on, so one bad case does not hide the rest.
            ADD_FAILURE() << c.name << ": written";
        } catch (const image::WriteError& e) {
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
        }
    }
    // Only the folder made above may be there: no temporary file, and no missing folder created
    // for the sake of the write.
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"folder"})) << "nothing left behind";
    // The PNG and GIF writers must pass on the same error type as write_file instead of reporting
    // success.
    EXPECT_THROW(image::write_png("/dev/full", solid(4, 4, 1, 2, 3)), image::WriteError);
    image::GifAnimation gif(4, 4);
    gif.add(solid(4, 4, 1, 2, 3), 10);
    EXPECT_THROW(gif.write("/dev/full"), image::WriteError);
}

// A caption longer than its cell is cut to the cell: "0:00 " is 17 pixels wide and each
// 'A' four more (three and the space before it), so a 60-pixel cell holds ten.
TEST(ContactSheet, CutsALongCaptionToItsCell) {
    // A sheet of a single cell 60 pixels wide, reduced to its pixel bytes so that two captions can
    // be compared by what they draw.
    auto sheet = [](const std::string& caption) {
        return image::contact_sheet({{0.0, caption, solid(60, 20, 9, 9, 9)}}, 1, 1).rgba;
    };
    // Ten letters take 17 + 10 * 4 = 57 pixels and an eleventh would need 61. Equality with ten
    // shows where the cut falls; the difference from nine shows that the tenth letter is really
    // drawn.
    std::vector<uint8_t> long_caption = sheet(std::string(4000, 'A'));
    EXPECT_TRUE(long_caption == sheet(std::string(10, 'A')));
    EXPECT_FALSE(long_caption == sheet(std::string(9, 'A')));
}

// The same command on the real .gau files (emulated x86, their own bitmap resources) draws
// the same picture as on the build's native modules and artwork, found beside the tool.
TEST(Gaugeview, GauFilesDrawWhatTheNativeModulesDraw) {
    std::string ewd = GAU_DIR "/Tolmar_EWD.gau", vsi = GAU_DIR "/Brenik_VSI.gau";
    fs::path d = scratch();
    std::vector<std::string> inputs = {"render", "n1_1_pct=95", "n1_2_pct=-3", "egt_1_c=1200", "tla_2_pct=-20",
                                       "flap_lever=9828", "flap_pos=5000", "vs_fpm=-6500", "apu=1", "park_brake=1",
                                       "fuel_left_lb=9000"};
    // Both runs start from the same inputs, so only the source of the gauges and the output name
    // differ between them.
    auto native = inputs, emulated = inputs;
    native.insert(native.end(), {"-o", (d / "native.png").string()});
    emulated.insert(emulated.end(), {"--ewd", ewd, "--vsi", vsi, "-o", (d / "emulated.png").string()});
    ToolRun a = gaugeview(native), b = gaugeview(emulated);
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    // Both gauges on the panel: 4 + 189 + 8 + 11 + 4 wide, 4 + 189 + 4 high, at the default
    // scale of 2.
    EXPECT_EQ(png_size(d / "native.png"), (std::pair<int, int>{432, 394}));
    // The files are compared byte for byte, which covers every pixel. A plain comparison inside
    // EXPECT_TRUE keeps a failure from printing two whole PNG files.
    EXPECT_TRUE(slurp(d / "native.png") == slurp(d / "emulated.png"));
}

// The built-in flight through both real gauges: every element goes through its states.
TEST(BuiltinFlight, ShowsEveryElementInEachOfItsStates) {
    // The process id in the namespace keeps runs at the same time from sharing a block. It must be
    // set before the word is opened and the gauges start, or they would meet under another name.
    ASSERT_TRUE(platform_set_namespace(("flight-test-" + std::to_string(getpid())).c_str()));
    // Held by pointer so that it can be closed before the block is removed at the end, earlier
    // than its scope would close it.
    auto word = std::make_unique<SharedWord>("VexoAPU");
    ASSERT_TRUE(word->is_open());
    // One table feeds both gauges, as on a panel. It is declared before the hosts and so outlives
    // them.
    host::VariableTable vars;
    host::PanelHost ewd(host::load_native_module(EWD_MODULE), vars), vsi(host::load_native_module(VSI_MODULE), vars);
    for (auto* h : {&ewd, &vsi}) h->load(), h->start();
    sim::Scenario flight = sim::builtin_flight();
    // For each element index, the set of values seen during the flight; the checks after the loop
    // ask which values occurred, not when.
    std::map<int, std::set<int>> ewd_pictures, vsi_pictures;
    std::map<int, std::set<uint32_t>> colours;
    std::map<int, std::set<bool>> ewd_hidden, vsi_hidden;
    for (uint64_t k = 0; k < flight.update_count(); ++k) {
        sim::ScenarioSample smp = flight.sample(flight.update_time(k));
        // Inputs come first, then one step of each gauge, then the snapshots, so each snapshot
        // shows the result of this update's inputs.
        for (auto [token, v] : smp.variables) vars.set(token, v);
        for (const auto& [block, w] : smp.words) word->set(w);  // the one block, VexoAPU
        ewd.step();
        vsi.step();
        auto e = ewd.snapshot(), v = vsi.snapshot();
        for (const auto& el : e.elements) {
            ewd_pictures[el.index].insert(el.picture);
            ewd_hidden[el.index].insert(el.hidden);
            if (el.record.type == ELEMENT_STRING) colours[el.index].insert(el.text_color);
        }
        for (const auto& el : v.elements) {
            vsi_pictures[el.index].insert(el.picture);
            vsi_hidden[el.index].insert(el.hidden);
        }
    }
    // Order matters here: the gauges stop and unload first, then the test closes its word, and
    // only then is the block removed, when neither side uses it any more.
    for (auto* h : {&ewd, &vsi}) h->stop(), h->unload();
    word.reset();
    platform_remove_block("VexoAPU");

    // Engine display, in drawing order: texts 4..11 both amber XX and green; EGT and N1
    // needles 16..19 hidden and shown; REV 12, 13 and PARK BRK 20 on and off.
    for (int i = 4; i <= 11; ++i) EXPECT_EQ(colours[i], (std::set<uint32_t>{0x008000, 0x0080FF})) << "text " << i;
    // Comparing the whole set demands that both states occur; for the icons below it also forbids
    // any other picture. The flap checks use count instead, because many pictures occur in
    // between.
    for (int i = 16; i <= 19; ++i) EXPECT_EQ(ewd_hidden[i], (std::set<bool>{false, true})) << "needle " << i;
    for (int i : {12, 13, 20}) EXPECT_EQ(ewd_pictures[i], (std::set<int>{-1, 0})) << "icon " << i;
    EXPECT_EQ(ewd_pictures[21], (std::set<int>{-1, 0, 1})) << "no memo, APU STARTING, APU AVAIL";
    // 9, 16, 28 and 36 are the pictures of the settled flap positions between clean and full; 42
    // is the last picture, which higher indexes also show.
    for (int p : {0, 9, 16, 28, 36, 42}) EXPECT_TRUE(ewd_pictures[2].count(p)) << "flap picture " << p;
    // Label pictures: extending 1, 1+F, 2, 3, FULL; retracting 1 and UP; none once settled.
    for (int p : {-1, 1, 2, 3, 4, 5, 8, 9}) EXPECT_TRUE(ewd_pictures[22].count(p)) << "flap label " << p;
    // Strip: pointer pictures at both ends of both directions; all four readouts shown.
    for (int p : {0, 1, 13, 25, 26, 27}) {
        EXPECT_TRUE(vsi_pictures[1].count(p)) << "descent picture " << p;
        EXPECT_TRUE(vsi_pictures[2].count(p)) << "climb picture " << p;
    }
    for (int i = 3; i <= 6; ++i) EXPECT_EQ(vsi_hidden[i], (std::set<bool>{false, true})) << "readout " << i;
}

}  // namespace
