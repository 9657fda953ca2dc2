// gaugeview diff as a user runs it, one row a comparison: a build against itself and the
// native modules against the real .gau files over the whole built-in flight (nothing differs),
// the fixture with one threshold changed, with one picture redrawn, and a gauge against
// another gauge's element tree (each naming what differs, first where), and missing or broken
// files (trouble). Exit status 0 nothing differs, 1 something differs, 2 trouble.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tool_run.h"
#include "webbench/tests/support.h"

namespace {

namespace fs = std::filesystem;
using tooltest::run_tool;
using tooltest::scratch;
using tooltest::ToolRun;

const fs::path kArt = ART_DIR;

// A folder of gauge files of one's own: each module as <name>.so with its bitmaps in <name>/.
fs::path gauge_folder(const fs::path& dir, const std::string& name, const fs::path& module, const fs::path& art) {
    fs::create_directories(dir);
    fs::copy_file(module, dir / (name + ".so"), fs::copy_options::overwrite_existing);
    fs::copy(art, dir / name, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return dir;
}

// The fixture's number rises from -10 (t 1 s) to -3 (t 2 s), holds, then rises to 2 (t 4 s);
// its icon shows picture 0, from 1 s picture 1, from 2 s picture 2 (it holds between rows).
fs::path fixture_scenario(const fs::path& dir) {
    fs::path p = dir / "ramp.csv";
    std::ofstream(p) << "time,fixture_number,fixture_icon\n0,-10,0\n1,-10,1\n2,-3,2\n3,-3,2\n4,2,2\n";
    return p;
}

// The vertical speed from level to a 4000 ft/min climb in 2 s.
fs::path vsi_scenario(const fs::path& dir) {
    fs::path p = dir / "climb.csv";
    std::ofstream(p) << "time,vs_fpm\n0,0\n2,4000\n";
    return p;
}

struct Expected {
    int index;             // the element that differs
    const char* element;   // its name: drawing order, kind, place, the input it shows
    uint64_t first;        // the first update where it does
    uint64_t updates;      // how many updates it differs in
    const char* field;     // what differs then
    const char* before;    // each side then
    const char* after;
};

struct DiffCase {
    const char* name;
    const char* tool;
    // Makes the row's files in its folder and gives the command line after "diff".
    std::function<std::vector<std::string>(const fs::path&)> args;
    int code;
    const char* says;                  // in what it prints, either stream
    std::vector<Expected> elements;    // with --json: every element that differs, in order
};

const DiffCase kCases[] = {
    {"BuildAgainstItself", GAUGEVIEW, [](const fs::path&) { return std::vector<std::string>{"--before", GAUGES_DIR}; },
     0, "nothing differs over the built-in flight: 13141 updates (12:10.00)", {}},
    {"NativeAgainstTheGauFiles", GAUGEVIEW, [](const fs::path&) { return std::vector<std::string>{"--before", GAU_DIR}; },
     0, "Brenik_VSI: " GAU_DIR "/Brenik_VSI.gau (emulated) against", {}},
    // The text turns red below 0 before and below -5 after. The number passes -5 between the
    // rows at 1 s (-10) and 2 s (-3): -10 + 7 (t - 1) >= -5 from t = 12/7 s, first at update
    // 31 (t = 31/18 s, -4.94, shown "   -4"); it stays below 0 until t = 3.6 s, last below
    // at update 64: updates 31 to 64 show red before and green after.
    {"FixtureThresholdMovedFrom0ToMinus5", GAUGEVIEW_WITH_FIXTURE,
     [](const fs::path& d) {
         gauge_folder(d / "after", "Fixture", FIXTURE_THRESHOLD_MODULE, kArt / "Fixture");
         return std::vector<std::string>{"--before", gauge_folder(d / "before", "Fixture", FIXTURE_MODULE, kArt / "Fixture"),
                                         "--after", d / "after", fixture_scenario(d), "--json", "-o", d / "sheet.png"};
     },
     1, "\"differing_updates\": 34",
     {{2, "[2] string at (5,60), fixture_number", 31, 34, "colour", "text \"   -4\" #FF0000", "text \"   -4\" #00FF00"}}},
    // The same in words: the element, its first update at 31/18 s = 0:01.72, and the stretch
    // to update 64 at 64/18 s = 0:03.56, of the 73 updates of 4 s.
    {"FixtureThresholdMovedInWords", GAUGEVIEW_WITH_FIXTURE,
     [](const fs::path& d) {
         gauge_folder(d / "after", "Fixture", FIXTURE_THRESHOLD_MODULE, kArt / "Fixture");
         return std::vector<std::string>{"--before", gauge_folder(d / "before", "Fixture", FIXTURE_MODULE, kArt / "Fixture"),
                                         "--after", d / "after", fixture_scenario(d).filename(), "-o", d / "sheet.png"};
     },
     1,
     "34 of 73 updates of ramp.csv differ, in 1 stretch; 1 element differs:\n"
     "  Fixture [2] string at (5,60), fixture_number\n"
     "    first at update 31 (0:01.72), 34 updates: colour #FF0000 before, #00FF00 after\n"
     "    before: text \"   -4\" #FF0000; after: text \"   -4\" #00FF00\n"
     "stretches:\n"
     "  0:01.72 to 0:03.56 (updates 31 to 64): Fixture [2]\n",
     {}},
    // Picture 1 of the icon (cyan) redrawn as picture 2 (red) before: the icon differs while
    // it shows picture 1, from 1 s (update 18) to before 2 s (update 35).
    {"FixturePictureRedrawn", GAUGEVIEW_WITH_FIXTURE,
     [](const fs::path& d) {
         fs::path before = gauge_folder(d / "before", "Fixture", FIXTURE_MODULE, kArt / "Fixture");
         fs::copy_file(kArt / "Fixture/206.bmp", before / "Fixture/203.bmp", fs::copy_options::overwrite_existing);
         return std::vector<std::string>{"--before", before, fixture_scenario(d), "--json", "-o", d / "sheet.png"};
     },
     1, "\"not_compared\": [\"Tolmar_EWD: only after\", \"Brenik_VSI: only after\"]",
     {{3, "[3] icon at (50,60), fixture_icon", 18, 18, "bitmap", "picture 1", "picture 1"}}},
    // Brenik_VSI before is the engine display: 23 elements against 7, compared by pixels.
    {"AnotherGaugesTree", GAUGEVIEW,
     [](const fs::path& d) {
         return std::vector<std::string>{"--before", gauge_folder(d, "Brenik_VSI", fs::path(GAUGES_DIR) / "Tolmar_EWD.so",
                                                                  kArt / "Tolmar_EWD"),
                                         "--gauge", "vsi", vsi_scenario(d), "-o", d / "sheet.png"};
     },
     1, "Brenik_VSI compared by its pixels: its element trees differ: 23 elements before, 7 after", {}},
    {"MissingFolder", GAUGEVIEW, [](const fs::path& d) { return std::vector<std::string>{"--before", d / "nowhere"}; },
     2, "/nowhere: no such folder", {}},
    {"BrokenGaugeFile", GAUGEVIEW,
     [](const fs::path& d) {
         std::ofstream(d / "Brenik_VSI.gau") << "no gauge at all";
         return std::vector<std::string>{"--before", d};
     },
     2, "Brenik_VSI.gau: not a PE file", {}},
    {"GaugeBreakingARule", GAUGEVIEW,
     [](const fs::path& d) {
         fs::copy_file(WIN32_BUILD_DIR "/tests/Broken_CALLER_POPS.gau", d / "Brenik_VSI.gau");
         return std::vector<std::string>{"--before", d, vsi_scenario(d)};
     },
     2, "Brenik_VSI.gau: updating the gauge: callback caller_pops_callback", {}},
    {"ModuleWithoutBitmaps", GAUGEVIEW,
     [](const fs::path& d) {
         fs::copy_file(fs::path(GAUGES_DIR) / "Brenik_VSI.so", d / "Brenik_VSI.so");
         return std::vector<std::string>{"--before", d};
     },
     2, "Brenik_VSI.so: no bitmaps beside it", {}},
    {"BrokenScenario", GAUGEVIEW,
     [](const fs::path& d) {
         std::ofstream(d / "bad.csv") << "time,vs_fpm\n0,1\n1,x\n";
         return std::vector<std::string>{"--before", GAU_DIR, d / "bad.csv"};
     },
     2, "bad.csv:3:", {}},
    {"NoBeforeFolder", GAUGEVIEW, [](const fs::path&) { return std::vector<std::string>{"--flight"}; }, 2,
     "diff needs --before DIR", {}},
};

void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class Diff : public ::testing::TestWithParam<DiffCase> {};

TEST_P(Diff, ExitsAndNamesWhatDiffers) {
    const DiffCase& c = GetParam();
    fs::path d = scratch() / c.name;
    fs::create_directories(d);
    std::vector<std::string> args = {"diff"};
    for (const std::string& a : c.args(d)) args.push_back(a);
    ToolRun r = run_tool(c.tool, args, d);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    if (c.elements.empty()) return;
    benchtest::JsonValue j = benchtest::parse_json(r.out);
    const auto& elements = j["elements"].items;
    ASSERT_EQ(elements.size(), c.elements.size()) << r.out;
    for (size_t i = 0; i < elements.size(); ++i) {
        const Expected& e = c.elements[i];
        const benchtest::JsonValue& got = elements[i];
        EXPECT_EQ(got["index"].n, e.index) << r.out;
        EXPECT_EQ(got["element"].s, e.element) << r.out;
        EXPECT_EQ(got["first_update"].n, static_cast<double>(e.first)) << r.out;
        EXPECT_EQ(got["updates"].n, static_cast<double>(e.updates)) << r.out;
        ASSERT_EQ(got["changes"].items.size(), 1u) << r.out;
        EXPECT_EQ(got["changes"][0]["field"].s, e.field) << r.out;
        EXPECT_EQ(got["before"].s, e.before) << r.out;
        EXPECT_EQ(got["after"].s, e.after) << r.out;
    }
    EXPECT_EQ(j["sheet"].s, (d / "sheet.png").string());
    // Each row's elements differ in one stretch from their first update on: the sheet draws
    // that update alone.
    ASSERT_EQ(j["sheet_moments"].items.size(), 1u) << r.out;
    EXPECT_EQ(j["sheet_moments"][0].n, static_cast<double>(c.elements.front().first)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Gaugeview, Diff, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DiffCase>& i) { return std::string(i.param.name); });

}  // namespace

// The sheet of the threshold's change: its one moment drawn before, after, and with the
// changed pixels marked, all of them inside the text's 30 x 10 box at (5,60).
TEST(GaugeviewDiff, SheetMarksOnlyTheChangedText) {
    fs::path d = scratch() / "sheet";
    gauge_folder(d / "after", "Fixture", FIXTURE_THRESHOLD_MODULE, kArt / "Fixture");
    gauge_folder(d / "before", "Fixture", FIXTURE_MODULE, kArt / "Fixture");
    ToolRun r = run_tool(GAUGEVIEW_WITH_FIXTURE, {"diff", "--before", d / "before", "--after", d / "after",
                                                  fixture_scenario(d), "--scale", "1", "-o", d / "sheet.png"});
    ASSERT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("wrote " + (d / "sheet.png").string() + ": 1 moment,"), std::string::npos) << r.out;
    benchtest::Rgba sheet = benchtest::decode_png(tooltest::slurp(d / "sheet.png"));
    int x0 = sheet.width, y0 = sheet.height, x1 = -1, y1 = -1, marked = 0;
    for (int y = 0; y < sheet.height; ++y)
        for (int x = 0; x < sheet.width; ++x) {
            const uint8_t* p = sheet.at(x, y);
            if (p[0] != 255 || p[1] != 0 || p[2] != 255) continue;
            ++marked;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    EXPECT_GT(marked, 0);
    EXPECT_LE(x1 - x0 + 1, 30);
    EXPECT_LE(y1 - y0 + 1, 10);
}
