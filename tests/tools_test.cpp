// The tools from the outside, as a user meets them: what each command line answers (exit
// status and message), one table of inputs for gaugeview and gaurun, rendered moments equal
// to played frames, the animation's length at each speed, default file names, and the
// download archive read back.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tool_run.h"

namespace {

using tooltest::scratch;
using tooltest::png_size;
using tooltest::slurp;
using tooltest::ToolRun;
namespace fs = std::filesystem;

// Starts the command-line tools as separate processes and checks their exit codes, messages and
// output files. The build supplies the tool and folder paths as string macros. Command lines come
// from tables whose placeholders expand() fills in, using input files that files() creates on
// first use; the other tests write their scenarios into subfolders of the process's scratch
// folder. Results are then examined independently of the tools: PNG files byte for byte or by
// size, GIF files through giflib, and the archive through a small ZIP reader with zlib.
const std::string kEwdGau = GAU_DIR "/Tolmar_EWD.gau";

// The temporary stream closes at the end of the statement, so the text has left its buffer before
// a tool is started to read it.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The files the command lines below read, made once.
struct Files {
    fs::path dir = scratch() / "files";
    std::string bom_csv;  // a scenario saved with a byte-order mark and CR LF line ends
    Files() {
        fs::create_directories(dir);
        bom_csv = "\xEF\xBB\xBF# saved by Notepad\r\ntime,vs_fpm,flap_lever\r\n0,0,up\r\n5,2000,1\r\n";
        write(dir / "bom.csv", bom_csv);
        write(dir / "late.csv", "#@ 9 after the end\ntime,vs_fpm\n0,0\n5,100\n");
        write(dir / "short.gau", slurp(kEwdGau).substr(0, 376));  // ends inside the section table
        fs::create_directories(dir / "folder");
    }
};

const Files& files() {
    // Built at the first call, so the files exist whichever test runs first and also when a single
    // test is selected.
    static Files f;
    return f;
}

// {d}: the folder of the files above; {gau}: the real Tolmar_EWD.gau; {dist}: its folder;
// {win32}: the cross build, with the deliberately broken gauges.
std::string expand(std::string s) {
    const std::pair<std::string, std::string> keys[] = {
        {"{d}", files().dir.string()}, {"{gau}", kEwdGau}, {"{dist}", GAU_DIR}, {"{win32}", WIN32_BUILD_DIR}};
    // The search starts again from the beginning after a replacement, so a value must not contain
    // its own key, or the loop would not end. Arguments and expected messages both pass through
    // here, which keeps their paths identical.
    for (const auto& [key, value] : keys)
        for (size_t p; (p = s.find(key)) != std::string::npos;) s.replace(p, key.size(), value);
    return s;
}

enum Tool { kGaugeview, kGaurun, kGaugepack, kApuPublisher };
const char* tool_path(Tool t) {
    switch (t) {
        case kGaugeview: return GAUGEVIEW;
        case kGaurun: return GAURUN;
        case kGaugepack: return GAUGEPACK;
        case kApuPublisher: return APU_PUBLISHER;
    }
    // The switch has no default, so a compiler can warn when a new Tool lacks a case. This line
    // answers for values outside the enum.
    return "";
}
// The name a tool puts in front of its error messages, which need not match the file name in
// tool_path. The command-line test expects it, with a colon and a space, at the very start of
// stderr.
const char* tool_name(Tool t) {
    switch (t) {
        case kGaugeview: return "gaugeview";
        case kGaurun: return "gaurun";
        case kGaugepack: return "gaugepack";
        case kApuPublisher: return "apu_publisher";
    }
    return "";
}

// One command line and its answer. The name becomes part of the test's name, so it must be unique
// and free of spaces and punctuation. Both args and says may hold the placeholders of expand(),
// and says needs to be just a part of the message.
struct CommandCase {
    const char* name;
    Tool tool;
    std::vector<std::string> args;
    int code;
    const char* says;  // on stdout for exit 0, else on stderr after "<tool>: "
};
// GoogleTest finds this function by the argument's type and uses it to describe a parameter;
// without it the struct would be printed as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

// Several rows sit right at a limit: 4294967296 is one more than the largest word accepted, and
// 99999999999 does not fit 32 bits, so it must be refused and not wrapped to a valid number. The
// count of 91 updates is 5 s at 18 updates a second plus the one at 0. The rows share one folder,
// so those that play or render successfully name an output under {d}/out, away from the inputs.
const CommandCase kCommands[] = {
    // Help: the usage, the options and their defaults, on stdout.
    {"GaugeviewHelp", kGaugeview, {"--help"}, 0, "--speed X              the animation runs X times faster"},
    {"GaugeviewHelpStatesTheLimits", kGaugeview, {"--help"}, 0, "lines of at most 4096 characters, 100000 rows"},
    {"GaugeviewCommandHelp", kGaugeview, {"render", "--help"}, 0, "usage:"},
    {"GaurunHelp", kGaurun, {"--help"}, 0, "-u UPDATES             updates to run (1 to 100000, default 1)"},
    {"GaugepackHelp", kGaugepack, {"--help"}, 0, "usage:"},
    {"ApuPublisherHelp", kApuPublisher, {"--help"}, 0, "--remove"},
    // Bad options and values: exit 2, naming the option or the value.
    {"GaugeviewBadOption", kGaugeview, {"render", "--bogus"}, 2, "unknown option \"--bogus\" for render"},
    {"GaurunBadOption", kGaurun, {"{gau}", "--bogus"}, 2, "unknown option \"--bogus\""},
    {"GaugepackBadOption", kGaugepack, {"--bogus"}, 2, "unknown option \"--bogus\""},
    {"ApuPublisherBadOption", kApuPublisher, {"--bogus"}, 2, "unknown option \"--bogus\""},
    {"GaurunNoFile", kGaurun, {}, 2, "no .gau file given"},
    {"GaurunVariableZero", kGaurun, {"{gau}", "-v", "0=5"}, 2, "variable number \"0\" is not between 1 and 65535"},
    {"GaurunVariableNegative", kGaurun, {"{gau}", "-v", "-5=5"}, 2, "unknown input \"-5\""},
    {"GaurunVariableHuge", kGaurun, {"{gau}", "-v", "99999999999=5"}, 2, "is not between 1 and 65535"},
    {"GaurunUnknownDetent", kGaurun, {"{gau}", "flap_lever=half"}, 2, "nor one of up, 1, 1+f, 2, 3, full"},
    {"GaurunNoUpdates", kGaurun, {"{gau}", "-u", "0"}, 2, "-u needs a whole number from 1 to 100000, not \"0\""},
    {"GaurunBlockWordTooLarge", kGaurun, {"{gau}", "-b", "X=4294967296"}, 2, "from -2147483648 to 4294967295"},
    {"GaurunApuTwice", kGaurun, {"{gau}", "apu=avail", "-b", "VexoAPU=1"}, 2, "the block VexoAPU is given twice"},
    {"SpeedZero", kGaugeview, {"play", "{d}/bom.csv", "--speed", "0"}, 2, "--speed needs a number from 0.01 to 1000"},
    {"AtBeyondTheEnd", kGaugeview, {"render", "--scenario", "{d}/bom.csv", "--at", "6"}, 2,
     "--at 6 is outside the scenario, which runs from 0 to 5 s"},
    {"AtBeforeTheStart", kGaugeview, {"render", "--flight", "--at", "-1"}, 2,
     "--at -1 is outside the scenario, which runs from 0 to 730 s"},
    // Missing files and folders: exit 1 with the file and the system's reason.
    {"GaugeviewMissingScenario", kGaugeview, {"play", "{d}/missing.csv"}, 1,
     "{d}/missing.csv: cannot read the scenario file: No such file or directory"},
    {"GaugeviewScenarioIsAFolder", kGaugeview, {"render", "--scenario", "{d}/folder"}, 1,
     "{d}/folder: cannot read the scenario file: Is a directory"},
    {"GaugeviewMissingModule", kGaugeview, {"inspect", "{d}/missing.so"}, 1,
     "{d}/missing.so: cannot read the module: No such file or directory"},
    {"GaugeviewModuleIsAFolder", kGaugeview, {"render", "--ewd", "{d}/folder"}, 1,
     "{d}/folder: cannot read the module: Is a directory"},
    {"GaurunMissingFile", kGaurun, {"{d}/missing.gau"}, 1,
     "{d}/missing.gau: cannot read the gauge file: No such file or directory"},
    {"GaurunFolder", kGaurun, {"{d}/folder"}, 1, "{d}/folder: cannot read the gauge file: Is a directory"},
    {"GaurunShortFile", kGaurun, {"{d}/short.gau"}, 1, "{d}/short.gau: headers of 0x400 bytes past the end of the file"},
    {"GaugepackMissingFolder", kGaugepack, {"{d}/missing"}, 1,
     "{d}/missing/Tolmar_EWD.gau: cannot read the gauge file: No such file or directory"},
    {"GaugeviewBrokenGauge", kGaugeview, {"render", "--module", "{win32}/tests/Broken_NULL_READ.gau"}, 1,
     "{win32}/tests/Broken_NULL_READ.gau: updating the gauge: callback null_read_callback"},
    {"GaurunBrokenGauge", kGaurun, {"{win32}/tests/Broken_NULL_READ.gau"}, 1,
     "{win32}/tests/Broken_NULL_READ.gau: callback null_read_callback"},
    {"KeyMomentAfterTheEnd", kGaugeview, {"play", "{d}/late.csv"}, 1,
     "{d}/late.csv:1: key moment at 9 s is outside the scenario, which runs from 0 to 5 s"},
    // Outputs that cannot be written: exit 1 with the reason.
    {"RenderIntoMissingFolder", kGaugeview, {"render", "-o", "/nonexistent/dir/x.png"}, 1,
     "cannot write /nonexistent/dir/x.png: No such file or directory"},
    {"RenderOntoAFolder", kGaugeview, {"render", "-o", "{d}/folder"}, 1, "cannot write {d}/folder: Is a directory"},
    {"RenderToAFullDisk", kGaugeview, {"render", "-o", "/dev/full"}, 1, "cannot write /dev/full: No space left on device"},
    {"PlayToAFullDisk", kGaugeview, {"play", "{d}/bom.csv", "-o", "/dev/full", "--sheet", "{d}/out/s.png"}, 1,
     "cannot write /dev/full: No space left on device"},
    {"GaurunBitmapsOntoAFile", kGaurun, {"{gau}", "--bitmaps", "{d}/bom.csv/bitmaps"}, 1,
     "cannot create the folder {d}/bom.csv/bitmaps: "},
    {"GaugepackToAFullDisk", kGaugepack, {"{dist}", "-o", "/dev/full"}, 1, "cannot write /dev/full: No space left on device"},
    // An output that would replace an input or another output: refused before anything runs.
    {"PlayOverItsScenario", kGaugeview, {"play", "{d}/bom.csv", "-o", "{d}/bom.csv"}, 2,
     "animation \"{d}/bom.csv\" is the scenario file \"{d}/bom.csv\", which this run reads"},
    {"PlayOverItsScenarioByAnotherPath", kGaugeview, {"play", "{d}/bom.csv", "--sheet", "{d}/folder/../bom.csv"}, 2,
     "is the scenario file"},
    {"SheetOverTheAnimation", kGaugeview, {"play", "{d}/bom.csv", "-o", "{d}/out/x.gif", "--sheet", "{d}/out/x.gif"}, 2,
     "contact sheet \"{d}/out/x.gif\" is also the animation"},
    {"FrameOverTheSheet", kGaugeview,
     {"play", "{d}/bom.csv", "-o", "{d}/out/y.gif", "--sheet", "{d}/out/f/frame-0005.png", "--frames", "{d}/out/f"}, 2,
     "key moment frame \"{d}/out/f/frame-0005.png\" is also the contact sheet"},
    {"RenderOverItsScenario", kGaugeview, {"render", "--scenario", "{d}/bom.csv", "-o", "{d}/bom.csv"}, 2,
     "is the scenario file"},
    {"RenderIntoItsArtFolder", kGaugeview,
     {"render", "--gauge", "ewd", "--ewd-art", "{d}", "-o", "{d}/x.png"}, 2,
     "lies in the bitmap folder"},
    {"GaugepackOverAGauge", kGaugepack, {"{dist}", "-o", "{dist}/Tolmar_EWD.gau"}, 2, "is the gauge file"},
    // Files as Notepad saves them.
    {"PlayReadsAByteOrderMark", kGaugeview, {"play", "{d}/bom.csv", "-o", "{d}/out/bom.gif"}, 0, "played 91 updates"},
    {"RenderReadsAByteOrderMark", kGaugeview, {"render", "--scenario", "{d}/bom.csv", "--at", "5", "-o", "{d}/out/bom.png"},
     0, "after 91 updates"},
};

// The plain test further down uses the same suite name. GoogleTest keeps them apart, because the
// parameterized one is listed with its prefix, as Tools/CommandLine.
class CommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, ExitsAndSaysWhat) {
    const CommandCase& c = GetParam();
    // files() does not make this folder, and the rows that write to {d}/out need it. The call does
    // nothing when the folder already exists.
    fs::create_directories(files().dir / "out");
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a));
    ToolRun r = tooltest::run_tool(tool_path(c.tool), args);
    // run_tool reports -1 for a tool ended by a signal, which matches no row, so a crash cannot
    // pass for an expected error. Both streams are printed on failure because the explanation may
    // be on either.
    EXPECT_EQ(r.code, c.code) << r.err << r.out;
    if (c.code == 0) {
        EXPECT_NE(r.out.find(expand(c.says)), std::string::npos) << r.out;
    } else {
        std::string prefix = std::string(tool_name(c.tool)) + ": ";
        // rfind with position 0 can match only at the start, so this tests for a prefix without
        // searching the rest of the text.
        EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(expand(c.says)), std::string::npos) << r.err;
        // Texts such as "std::bad_alloc", "vector::_M_range_check" or "basic_string::substr" come
        // from the C++ library's own exceptions. Finding a piece of one means an exception reached
        // the user without being turned into a message about the file or option.
        EXPECT_EQ(r.err.find("std::"), std::string::npos) << "a C++ library message: " << r.err;
        EXPECT_EQ(r.err.find("_M_"), std::string::npos) << "a C++ library message: " << r.err;
        EXPECT_EQ(r.err.find("basic_"), std::string::npos) << "a C++ library message: " << r.err;
        // Exit 2 stands for a wrong command line, where the usage helps; for exit 1, a file or
        // output that failed, the hint is not required.
        if (c.code == 2) {
            EXPECT_NE(r.err.find("--help shows the usage"), std::string::npos) << r.err;
        }
    }
    // Some rows name bom.csv as their output and must be refused before it is opened for writing.
    // Comparing it after every row ties the damage to the row that did it.
    EXPECT_EQ(slurp(files().dir / "bom.csv"), files().bom_csv) << "an input was changed";
}

INSTANTIATE_TEST_SUITE_P(Tools, CommandLine, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.name); });

// What a tool prints is checked too: a standard output on a full disk is a failure.
TEST(CommandLine, StandardOutputOnAFullDiskFails) {
    const std::vector<std::vector<std::string>> commands = {
        {GAUGEVIEW, "--help"}, {GAUGEVIEW, "list-inputs"}, {GAURUN, "--list-inputs"}, {GAURUN, kEwdGau, "--json"}};
    for (const auto& c : commands) {
        // run_tool sends stdout to a file of its own, so the command is put together here to
        // direct it to /dev/full, where writes fail with "No space left on device".
        std::string cmd = "ASAN_OPTIONS=detect_leaks=0";
        for (const std::string& a : c) cmd += " " + tooltest::shell_quote(a);
        fs::path err = scratch() / "full_disk_err";
        int status = system((cmd + " >/dev/full 2>" + tooltest::shell_quote(err.string())).c_str());
        // Short output can sit in the stream's buffer until it is flushed, so a tool notices the
        // full disk only if it checks the stream after flushing. WIFEXITED comes first because the
        // exit status has a meaning only for a process that ended normally.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << cmd;
        EXPECT_NE(slurp(err).find("cannot write the standard output: No space left on device"), std::string::npos)
            << cmd << ": " << slurp(err);
    }
}

// ---- one table of inputs ---------------------------------------------------------------

TEST(Inputs, BothToolsListTheSameTable) {
    ToolRun a = tooltest::run_tool(GAUGEVIEW, {"list-inputs"}), b = tooltest::run_tool(GAURUN, {"--list-inputs"});
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(a.out, b.out);
    // These rows fix the column spacing as well as the values, so changing the table's layout
    // means changing them too. The detents step by 3276 up to 13104 for 3; full is 16383, not the
    // 16380 that another equal step would give.
    for (const char* row : {"n1_1_pct        136      %       0 to 120", "vs_fpm          65       ft/min  -10000 to 10000",
                            "flap lever (Tolmar_EWD); up 0, 1 3276, 1+f 6552, 2 9828, 3 13104, full 16383"})
        EXPECT_NE(a.out.find(row), std::string::npos) << row << "\n" << a.out;
}

// gaurun reads names, units and detents as gaugeview does; what the engine display shows
// for each, worked out from the gauge's formulas by hand.
struct GaurunInputCase {
    // The inputs are added to the command line as they stand, so an option and its value are two
    // entries, as in "-v" and "136=13926".
    const char* name;
    std::vector<std::string> inputs;
    const char* line;  // a line of the report, from the element index on
};
void PrintTo(const GaurunInputCase& c, std::ostream* os) { *os << c.name; }

// N1InPercent and N1Raw set the same variable, 136, once as a percentage and once as its raw
// number, and must give the same text. Some lines end in a space on purpose: "needle 85 " does not
// match 850, and "picture 5 " does not match 50.
const GaurunInputCase kGaurunInputs[] = {
    {"N1InPercent", {"n1_1_pct=85"}, " 11 string res    -1 text \" 85.0\" colour #008000"},
    {"N1Raw", {"-v", "136=13926"}, " 11 string res    -1 text \" 85.0\" colour #008000"},  // 13926 x 0.006103515 = 84.998
    {"N1NeedleInPercent", {"n1_1_pct=85"}, " 19 needle res  4112 needle 85 "},
    {"EgtNotANumber", {"egt_1_c=nan"}, "  9 string res    -1 text \" XX \" colour #FF8000"},
    {"FuelFlowUnscaled", {"ff_1=3000"}, "  5 string res    -1 text \" 3000\" colour #008000"},
    {"FlapsFullWhileTravelling", {"flap_lever=full"}, " 22 icon   res  8448 picture 5 "},
    {"ParkBrakeOn", {"park_brake=ON"}, " 20 icon   res  4192 picture 0 "},
    {"ApuAvailable", {"apu=avail"}, " 21 icon   res  4176 picture 1 "},
    {"ApuStartingAsAWord", {"-b", "VexoAPU=1"}, " 21 icon   res  4176 picture 0 "},
    {"ReverseThrust", {"tla_1_pct=-25"}, " 13 icon   res  4144 picture 0 "},
};

class GaurunInput : public ::testing::TestWithParam<GaurunInputCase> {};

TEST_P(GaurunInput, ShowsWhatTheGaugeShows) {
    // Two updates run instead of the default one, so the reported state is that of a gauge which
    // already has an update behind it.
    std::vector<std::string> args = {kEwdGau, "-u", "2"};
    args.insert(args.end(), GetParam().inputs.begin(), GetParam().inputs.end());
    ToolRun r = tooltest::run_tool(GAURUN, args);
    ASSERT_EQ(r.code, 0) << r.err;
    // The newline in front ties the match to the start of a line, so the spaces that align the
    // element index are checked as well.
    EXPECT_NE(r.out.find("\n" + std::string(GetParam().line)), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Table, GaurunInput, ::testing::ValuesIn(kGaurunInputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Gaurun, JsonReportAndBitmapsInANewFolder) {
    // Neither folder in this path has been made, so the tool has to create both levels itself.
    fs::path dir = scratch() / "gaurun_bitmaps" / "nested";
    ToolRun r = tooltest::run_tool(GAURUN, {kEwdGau, "n1_1_pct=85", "--json", "--bitmaps", dir.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    // The fragments fix the order of the keys and the spacing. The needle's fragment stops after
    // its value, so keys may follow there, while the string's fragment is a whole object up to its
    // closing brace.
    for (const char* s : {"\"gauge\": \"Tolmar_EWD\"", "\"updates\": 1",
                          "{\"index\": 11, \"kind\": \"string\", \"bitmap\": -1, \"hidden\": false, \"text\": \" 85.0\", "
                          "\"colour\": \"#008000\", \"callback\": \"n1_text_callback_1\"}",
                          "{\"index\": 19, \"kind\": \"needle\", \"bitmap\": 4112, \"hidden\": false, \"needle\": 85"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    // A simple test that the report was closed properly, without a JSON parser. It counts
    // characters inside strings too, so it relies on the texts and names having no unpaired braces
    // or brackets.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '{'), std::count(r.out.begin(), r.out.end(), '}'));
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '['), std::count(r.out.begin(), r.out.end(), ']'));
    // Bitmap files take the resource number as their name; 4112 is the one reported for element 19
    // above.
    EXPECT_TRUE(fs::exists(dir / "4112.png")) << "the N1 needle's bitmap";
}

// ---- rendered moments are played frames ------------------------------------------------

// Flaps 1 selected at 2.5 s, the surfaces travelling until 4 s, the APU starting at 1 s and
// available at 5 s, the lever back to UP at the end. At 4 s the surfaces have just arrived:
// the label still shows, as the gauge compares the lever with the position of the update
// before; two updates at 4 s alone would show none.
const char kTravel[] =
    "#@ 0 start\n#@ 1 APU starting\n#@ 2.5 lever to 1\n#@ 3.5 travelling\n#@ 4 arrived\n#@ 4.6 settled\n#@ 6 UP\n"
    "time,apu,flap_lever,flap_pos,n1_1_pct,vs_fpm\n"
    "0,0,up,0,20,0\n1,starting,up,0,20,0\n2.5,1,1,0,20,100\n4,1,1,3276,40,1500\n5,avail,1,3276,40,1500\n"
    "6,2,up,3276,40,1500\n";

// What the gauge shows depends on earlier updates, so render --at has to run the scenario up to
// the moment, as play does. Setting the inputs of that moment alone would give another picture at
// 4 s. Both commands also have to use the same gauges and scale by default for the files to be
// equal.
TEST(RenderAndPlay, DrawTheSameFrameAtEveryMoment) {
    fs::path d = scratch() / "render_play";
    fs::create_directories(d);
    write(d / "travel.csv", kTravel);
    // The scenario and the frames folder are relative names, resolved in d, which run_tool makes
    // the current folder.
    ToolRun play = tooltest::run_tool(GAUGEVIEW, {"play", "travel.csv", "--frames", "frames"}, d);
    ASSERT_EQ(play.code, 0) << play.err;
    // Each moment's frame file: seconds of its update rounded, the second in a second "-2".
    const std::pair<const char*, const char*> moments[] = {
        {"0", "frame-0000"}, {"1", "frame-0001"},   {"2.5", "frame-0003"}, {"3.5", "frame-0004"},
        {"4", "frame-0004-2"}, {"4.6", "frame-0005"}, {"6", "frame-0006"}};
    std::map<std::string, std::string> pictures;
    // 2.5 and 3.5 round up to 3 and 4. The moment at 4 s is therefore the second to claim
    // frame-0004 and takes the "-2".
    for (const auto& [at, frame] : moments) {
        ToolRun r = tooltest::run_tool(GAUGEVIEW, {"render", "--scenario", "travel.csv", "--at", at}, d);
        ASSERT_EQ(r.code, 0) << r.err;
        // The default file name carries the --at value as it is written in the table, so "2.5"
        // gives travel-at-2.5.png.
        std::string rendered = slurp(d / ("travel-at-" + std::string(at) + ".png"));
        std::string played = slurp(d / "frames" / (std::string(frame) + ".png"));
        // slurp returns an empty string for a file that does not exist, so without this line two
        // absent files would count as equal.
        ASSERT_FALSE(played.empty()) << frame;
        // A plain comparison inside EXPECT_TRUE keeps the bytes of two PNG files out of the
        // failure message.
        EXPECT_TRUE(rendered == played) << "render --at " << at << " differs from play's " << frame;
        pictures[at] = rendered;
    }
    // Equality alone would also hold if both commands drew one unchanging picture, so two moments
    // with different states have to differ.
    EXPECT_NE(pictures["3.5"], pictures["4.6"]) << "the moments show different states";
    EXPECT_NE(pictures["4"], pictures["4.6"]) << "the label at 4 s goes one update later";
}

// ---- the animation lasts the flight's length divided by the speed -----------------------

struct DurationCase {
    // The name also serves as the name of the GIF file, which keeps the cases from overwriting one
    // another in their shared folder.
    const char* name;
    const char* speed;
    const char* every;
    int64_t cs;  // 361 updates (20 s and the update at 0) / 18 / speed, in hundredths of a second
};
void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.name; }

// The totals are rounded to the nearest hundredth: at speed 3, 361 / 18 / 3 is 6.6852 s, giving
// 669. A GIF delay is a 16-bit number of hundredths, at most 65535, so the 200556 of the last case
// must be spread over at least four images although they show one frame.
const DurationCase kDurations[] = {
    {"RealTime", "1", "9", 2006},            // 20.0556 s
    {"TenTimesEveryUpdate", "10", "1", 201},  // 2.00556 s: frames closer than 2 cs are left out
    {"TenTimesHalfSeconds", "10", "9", 201},
    {"HundredTimes", "100", "9", 20},
    {"ThousandTimes", "1000", "1", 2},        // one frame, the shortest a browser shows
    {"ThreeTimesEveryFive", "3", "5", 669},   // 6.6852 s
    {"SlowerThanAGifFrameHolds", "0.01", "1080", 200556},  // one frame of 2005.56 s
};

class GifDuration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(GifDuration, IsTheLengthOverTheSpeed) {
    const DurationCase& c = GetParam();
    fs::path d = scratch() / "durations";
    fs::create_directories(d);
    // Both rows are needed for the length: the scenario ends with its last row, at 20 s, and 20 *
    // 18 updates plus the one at 0 make 361.
    write(d / "climb.csv", "time,vs_fpm\n0,0\n20,4000\n");
    std::string gif_path = (d / (std::string(c.name) + ".gif")).string();
    ToolRun r = tooltest::run_tool(GAUGEVIEW, {"play", "climb.csv", "--gauge", "vsi", "--speed", c.speed, "--every",
                                               c.every, "-o", gif_path, "--sheet", gif_path + ".png"}, d);
    ASSERT_EQ(r.code, 0) << r.err;
    int err = 0;
    GifFileType* gif = DGifOpenFileName(gif_path.c_str(), &err);
    ASSERT_NE(gif, nullptr);
    // Reads the whole file into memory, which the loop needs for ImageCount and the extension
    // blocks saved with each image.
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    int64_t total = 0;
    for (int i = 0; i < gif->ImageCount; ++i) {
        GraphicsControlBlock gcb;
        // The delay is kept in the graphics control block in front of an image. The assertion
        // stops the test if an image has none, since gcb would then hold no value to add.
        ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &gcb), GIF_OK);
        // Browsers commonly replace a delay of 0 or 1 with a longer one, which would make the
        // animation run slower than the file says.
        EXPECT_GE(gcb.DelayTime, 2) << "frame " << i;
        total += gcb.DelayTime;
    }
    DGifCloseFile(gif, &err);
    // The sum has to be exact, so rounding must not build up from frame to frame. At speed 3 with
    // every fifth update a frame lasts 9.26 hundredths; rounding each to 9 would end near 650, not
    // 669.
    EXPECT_EQ(total, c.cs);
}

INSTANTIATE_TEST_SUITE_P(Speeds, GifDuration, ::testing::ValuesIn(kDurations),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- default file names and scale ------------------------------------------------------

TEST(Defaults, RenderAndPlayNameTheirFilesAndDrawAtScaleTwo) {
    fs::path d = scratch() / "defaults";
    fs::create_directories(d);
    write(d / "climb.csv", "time,vs_fpm\n0,0\n3,4000\n");
    // No output is named in these three runs, so the tools choose the names, and the folder d
    // shows which ones they chose.
    ToolRun a = tooltest::run_tool(GAUGEVIEW, {"render", "vs_fpm=-1500"}, d);
    ToolRun b = tooltest::run_tool(GAUGEVIEW, {"render", "--scenario", "climb.csv", "--at", "2.5"}, d);
    ToolRun c = tooltest::run_tool(GAUGEVIEW, {"play", "climb.csv"}, d);
    for (const ToolRun* r : {&a, &b, &c}) EXPECT_EQ(r->code, 0) << r->err;
    // Both gauges on the panel: 4 + 189 + 8 + 11 + 4 wide, 4 + 189 + 4 high, twice.
    EXPECT_EQ(png_size(d / "gauges.png"), (std::pair<int, int>{432, 394}));
    EXPECT_EQ(png_size(d / "climb-at-2.5.png"), (std::pair<int, int>{432, 394}));
    EXPECT_TRUE(fs::exists(d / "climb.gif"));
    // climb.csv has no "#@" lines, so its two rows serve as the key moments. The sheet puts the
    // two pictures side by side with 8 pixels before, between and after them: 8 + 2 * 440 = 888.
    EXPECT_EQ(png_size(d / "climb-sheet.png").first, 8 + 2 * (432 + 8)) << "two rows, the file's two key moments";
}

// The README's first render command makes the README's picture.
TEST(Readme, FirstRenderCommandMakesItsPicture) {
    std::ifstream readme(SOURCE_DIR "/README.md");
    std::string line, command;
    while (std::getline(readme, line)) {
        // Lines are skipped until the first one with the command. After that command is no longer
        // empty, so continuation lines are added whatever they contain.
        if (command.empty() && line.find("gaugeview render") == std::string::npos) continue;
        bool more = !line.empty() && line.back() == '\\';
        // The backslash at the end of a line is dropped and a space put in its place, so the words
        // of two lines do not run together.
        command += line.substr(0, more ? line.size() - 1 : std::string::npos) + " ";
        if (!more) break;
    }
    ASSERT_FALSE(command.empty()) << "no gaugeview render command in the README";
    // Cuts off whatever stands before the command, such as a path or a prompt, and the word
    // gaugeview itself. The first word left is "render", as run_tool takes the tool separately.
    std::istringstream words(command.substr(command.find("gaugeview render") + std::string("gaugeview").size()));
    std::vector<std::string> args;
    // Words are split at white space with no regard for quotes, so the README's command must not
    // contain quoted arguments with spaces.
    for (std::string w; words >> w;) args.push_back(w);
    auto o = std::find(args.begin(), args.end(), "-o");
    // The output name is taken from the command, so the README may choose it freely but has to
    // give one, with a value after -o.
    ASSERT_NE(o, args.end()) << command;
    ASSERT_NE(o + 1, args.end()) << command;
    fs::path d = scratch() / "readme";
    fs::create_directories(d);
    ToolRun r = tooltest::run_tool(GAUGEVIEW, args, d);
    ASSERT_EQ(r.code, 0) << command << "\n" << r.err;
    // The files must match byte for byte, so a change in drawing, fonts or PNG compression calls
    // for a new picture in docs as well.
    EXPECT_TRUE(slurp(d / *(o + 1)) == slurp(SOURCE_DIR "/docs/n1-95-flaps-2-descent-1500.png"))
        << command << "\nmakes another picture than docs/n1-95-flaps-2-descent-1500.png";
}

// ---- the download ----------------------------------------------------------------------

uint32_t le(const std::string& b, size_t at, int bytes) {
    // ZIP numbers have their lowest byte first, so the loop starts at the last byte and shifts: 50
    // 4B 03 04 becomes 0x04034b50. at() throws when a position lies past the end, which fails the
    // test on a short archive instead of reading other memory.
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(b.at(at + static_cast<size_t>(i)));
    return v;
}

// The date and time stay in the packed MS-DOS form that the archive stores.
struct ZipEntry {
    std::string name, bytes;
    uint32_t date = 0, time = 0;
};

// Reads an archive through its central directory, checking each local header against it.
std::vector<ZipEntry> read_zip(const std::string& z) {
    std::vector<ZipEntry> out;
    size_t end = z.size() - 22;  // the end record, without a comment
    EXPECT_EQ(le(z, end, 4), 0x06054b50u);
    // The end record holds the number of entries at offset 10 and the start of the central
    // directory at offset 16. From here on, at walks through that directory.
    size_t count = le(z, end + 10, 2), at = le(z, end + 16, 4);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(le(z, at, 4), 0x02014b50u);
        ZipEntry e;
        // The checksum and both sizes are taken from the central header. A local header may hold
        // zeros for them when the values follow the data.
        uint32_t method = le(z, at + 10, 2), crc = le(z, at + 16, 4);
        e.time = le(z, at + 12, 2);
        e.date = le(z, at + 14, 2);
        size_t packed = le(z, at + 20, 4), size = le(z, at + 24, 4), name_len = le(z, at + 28, 2);
        size_t extra = le(z, at + 30, 2), comment = le(z, at + 32, 2), local = le(z, at + 42, 4);
        e.name = z.substr(at + 46, name_len);
        EXPECT_EQ(le(z, local, 4), 0x04034b50u) << e.name;
        EXPECT_EQ(z.substr(local + 30, name_len), e.name);
        // The extra field's length is read again from the local header, because it may differ from
        // the one in the central directory. Using the central length could start the data at the
        // wrong byte.
        size_t data = local + 30 + name_len + le(z, local + 28, 2);
        // Method 0 is stored data, copied as it is. Method 8 is deflate, the one other method this
        // reader accepts.
        if (method == 0) {
            e.bytes = z.substr(data, packed);
        } else {
            EXPECT_EQ(method, 8u) << e.name;
            // The string gets its final size before its address is handed to zlib, since inflate
            // writes straight into it and cannot make it grow.
            e.bytes.resize(size);
            z_stream s = {};
            // A negative window size selects raw deflate data, which is what ZIP holds. With a
            // positive one zlib would expect its own header and reject the entry.
            inflateInit2(&s, -15);
            s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data() + data));
            s.avail_in = static_cast<uInt>(packed);
            s.next_out = reinterpret_cast<Bytef*>(e.bytes.data());
            s.avail_out = static_cast<uInt>(size);
            // Z_FINISH asks for the whole stream in one call. Z_STREAM_END then proves that the
            // data was complete and fitted the size promised in the header.
            EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END) << e.name;
            inflateEnd(&s);
        }
        // For a deflated entry the string already has this size, so the check matters for a stored
        // one, where it compares the packed length with the original length.
        EXPECT_EQ(e.bytes.size(), size) << e.name;
        EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(e.bytes.data()), static_cast<uInt>(e.bytes.size())), crc)
            << e.name;
        out.push_back(e);
        // A central header has 46 fixed bytes and then the name, the extra field and the comment.
        // Leaving one of them out would miss the next header's signature.
        at += 46 + name_len + extra + comment;
    }
    return out;
}

TEST(Download, IsTheSameBytesEachTimeAndHoldsWhatSimmersExpect) {
    fs::path d = scratch() / "download";
    fs::create_directories(d);
    // Both runs pack the same folder under different output names, so an output name that found
    // its way into the archive would also make them differ.
    ToolRun a = tooltest::run_tool(GAUGEPACK, {GAU_DIR, "-o", (d / "a.zip").string()});
    ToolRun b = tooltest::run_tool(GAUGEPACK, {GAU_DIR, "-o", (d / "b.zip").string()});
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    std::string zip = slurp(d / "a.zip");
    EXPECT_TRUE(zip == slurp(d / "b.zip")) << "two archives of the same files differ";

    std::vector<ZipEntry> entries = read_zip(zip);
    std::vector<std::string> names;
    for (const ZipEntry& e : entries) names.push_back(e.name);
    // The order matters as well as the names: the checks below pick the gauges as entries 1 and 2
    // and the text files as 3 and 4.
    EXPECT_EQ(names, (std::vector<std::string>{"Gauges/", "Gauges/Tolmar_EWD.gau", "Gauges/Brenik_VSI.gau",
                                               "panel_cfg_excerpt.txt", "Install.txt"}));
    // The comparison above lets the test go on after a mismatch, so this one has to stop it before
    // an index runs past the end.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_TRUE(entries[1].bytes == slurp(GAU_DIR "/Tolmar_EWD.gau"));
    EXPECT_TRUE(entries[2].bytes == slurp(GAU_DIR "/Brenik_VSI.gau"));
    for (const ZipEntry& e : entries) {
        // An MS-DOS date keeps the years since 1980 from bit 9, the month from bit 5 and the day
        // below: 20 * 512 + 32 + 1 = 10273. The fixed date is checked on its own because the time
        // field counts in steps of two seconds, so two quick runs could agree even if they stored
        // the current time.
        EXPECT_EQ(e.date, (2000u - 1980u) << 9 | 1u << 5 | 1u) << e.name << ": 2000-01-01";
        EXPECT_EQ(e.time, 0u) << e.name;
    }
    for (size_t i : {3u, 4u}) {
        const std::string& t = entries[i].bytes;
        size_t lf = std::count(t.begin(), t.end(), '\n');
        EXPECT_GT(lf, 2u);
        // The first line feed must come right after the first carriage return, which catches a
        // wrong line end at the top of the text.
        EXPECT_EQ(t.find("\n"), t.find("\r\n") + 1) << entries[i].name;
        size_t crlf = 0;
        // Counts the CR LF pairs, moving past both characters after a match. When the count equals
        // the number of line feeds, no line feed stands without its carriage return.
        for (size_t p = t.find("\r\n"); p != std::string::npos; p = t.find("\r\n", p + 2)) ++crlf;
        EXPECT_EQ(crlf, lf) << entries[i].name << ": every line ends in CR LF";
    }
    // The part before the exclamation mark is the packed file's name without .gau, so renaming a
    // gauge file means changing this text too. Including the CR LF fixes the end of the line, so
    // nothing may follow the last number.
    EXPECT_NE(entries[3].bytes.find("gauge00=Tolmar_EWD!Tolmar_EWD, 420, 300, 189\r\n"), std::string::npos);
    EXPECT_NE(entries[3].bytes.find("gauge01=Brenik_VSI!Brenik_strip, 640, 310, 11\r\n"), std::string::npos);
}

}  // namespace
