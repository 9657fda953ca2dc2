// Brenik_VSI, the vertical speed strip, driven through the panel host: its records, its
// pointer pictures band by band, its four readouts, and what bad values show. Variable 65
// is the vertical speed in metres per second times 256; the rate in ft/min is
// value x 0.7689468503937007.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "contract/gauge.h"
#include "host/native_module.h"
#include "host/panel_host.h"
#include "pe/pe_file.h"

using host::LogEntry;
using host::PanelHost;
using host::Routine;
using host::Snapshot;
using host::VariableTable;

namespace {

// The chain, root first.
enum Chain {
    // These values index both the snapshot's elements and kChainNames, so their order is the order
    // of the chain itself. The down icon really does come before the up icon; swapping two entries
    // would make every later check read the wrong record.
    kBackground,
    kDownIcon,
    kUpIcon,
    kClimbGreen,
    kClimbAmber,
    kDescentGreen,
    kDescentAmber,
    kChainLength
};
const char* const kChainNames[kChainLength] = {
    "vs_background",       "vs_down_icon",          "vs_up_icon",           "vs_climb_green_text",
    "vs_climb_amber_text", "vs_descent_green_text", "vs_descent_amber_text"};

constexpr int kVerticalSpeed = 65;
// Derived from the units: 60 seconds a minute / 0.3048 metres a foot / 256 = 0.76894685. A raw
// value of 256, which is 1 m/s, gives about 196.85 ft/min.
constexpr double kFpmPerUnit = 0.7689468503937007;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

// Raw value of a rate in ft/min, near enough for values away from any band edge.
double raw(double fpm) { return fpm / kFpmPerUnit; }

// The rate in whole ft/min, truncated toward zero, for finite moderate values.
int64_t whole_fpm(double v) { return static_cast<int64_t>(std::trunc(v * kFpmPerUnit)); }

// The two neighbouring raw values (64-bit doubles) where the truncated rate steps from a
// to a + 1 ft/min, found by stepping from the quotient.
struct Crossing {
    double below;  // largest value with rate a
    double at;     // smallest value with rate a + 1
};
// For a = 9 the search starts at product 10 and returns the last value of rate 9 and the first of
// rate 10. For a = -10 it starts at product -10, because everything just above that already
// truncates to -9.
Crossing crossing(int64_t a) {
    // Truncation toward zero: the rate reaches a + 1 > 0 at product a + 1, and leaves
    // a < 0 just above product a.
    double threshold = static_cast<double>(a + 1 > 0 ? a + 1 : a);
    // The division rounds, so v can land on either side of the step. The first loop backs off
    // until the rate is a or less, and the second climbs to the first value above it. Without the
    // first loop a start beyond the step would be taken for the step itself.
    double v = threshold / kFpmPerUnit;
    while (whole_fpm(v) > a) v = std::nextafter(v, -kInf);
    while (whole_fpm(v) <= a) v = std::nextafter(v, kInf);
    // v is now the first value past the step, so its direct neighbour below is the last one before
    // it, with no double in between.
    return {std::nextafter(v, -kInf), v};
}

// The band table of the pointer pictures, written out by hand: per picture, the climb icon's
// band and the descent icon's band of whole ft/min, both ends included.
struct Band {
    // The two columns are not mirror images near zero: climb picture 1 spans -9 to 9, while
    // descent picture 1 stops at -1 and leaves 0 and every climb to picture 0.
    int picture;
    int64_t climb_low, climb_high;
    int64_t descent_low, descent_high;
};
// Stand for the open ends of the outermost bands, so that a saturated or very large rate still
// falls into picture 0 or 27.
constexpr int64_t kLow = std::numeric_limits<int64_t>::min();
constexpr int64_t kHigh = std::numeric_limits<int64_t>::max();
// Rows are in picture order, with climb bands rising and descent bands falling; the coverage test
// and band_edges() both index neighbours and depend on it. A rate of 200 gives climb picture 3 and
// descent picture 0, and a rate of -200 gives climb picture 0 and descent picture 3.
const Band kBands[28] = {
    {0, kLow, -10, 0, kHigh},          {1, -9, 9, -9, -1},
    {2, 10, 165, -165, -10},           {3, 166, 249, -249, -166},
    {4, 250, 332, -332, -250},         {5, 333, 416, -416, -333},
    {6, 417, 499, -499, -417},         {7, 500, 582, -582, -500},
    {8, 583, 665, -665, -583},         {9, 666, 749, -749, -666},
    {10, 750, 832, -832, -750},        {11, 833, 915, -915, -833},
    {12, 916, 999, -999, -916},        {13, 1000, 1165, -1165, -1000},
    {14, 1166, 1332, -1332, -1166},    {15, 1333, 1499, -1499, -1333},
    {16, 1500, 1665, -1665, -1500},    {17, 1666, 1832, -1832, -1666},
    {18, 1833, 1999, -1999, -1833},    {19, 2000, 2165, -2165, -2000},
    {20, 2166, 2332, -2332, -2166},    {21, 2333, 2499, -2499, -2333},
    {22, 2500, 2665, -2665, -2500},    {23, 2666, 2832, -2832, -2666},
    {24, 2833, 2999, -2999, -2833},    {25, 3000, 3099, -3099, -3000},
    {26, 3100, 5999, -5999, -3100},    {27, 6000, kHigh, kLow, -6000},
};

int expected_climb_picture(int64_t m) {
    for (const Band& b : kBands)
        if (b.climb_low <= m && m <= b.climb_high) return b.picture;
    // No picture has this number, so a rate that fell into a gap of the table would fail the
    // comparison rather than match by accident.
    return -100;
}
int expected_descent_picture(int64_t m) {
    for (const Band& b : kBands)
        if (b.descent_low <= m && m <= b.descent_high) return b.picture;
    return -100;
}

// Guards the expectations before they judge the gauge. Each band must start right where its
// neighbour ends: climb picture 2 starts at 10 = 9 + 1, and descent picture 2 ends at -10 = -9 -
// 1. With the open outer ends this leaves neither gap nor overlap.
TEST(VsiBandTable, TheTestsOwnTableCoversEveryRateOnce) {
    for (int k = 1; k < 28; ++k) {
        EXPECT_EQ(kBands[k].picture, k);
        EXPECT_EQ(kBands[k].climb_low, kBands[k - 1].climb_high + 1) << "climb picture " << k;
        EXPECT_EQ(kBands[k].descent_high, kBands[k - 1].descent_low - 1) << "descent picture " << k;
    }
}

// SetUp only builds the host and runs no gauge routine, so a test can still see the records as
// declared, or call load() alone to stop short of install. vars is declared before host and
// therefore outlives it.
struct VsiHost : ::testing::Test {
    VariableTable vars;
    std::unique_ptr<PanelHost> host;
    void SetUp() override { host = std::make_unique<PanelHost>(host::load_native_module(VSI_MODULE), vars); }
    // The 9 is an arbitrary install argument that PlainRoutinesForwardTheTopElement looks for
    // again in the log.
    void start() {
        host->load();
        host->start(9);
    }
    // Needs start() first if texts are to appear, since the text buffers arrive at install.
    // Repeated calls act on the same running gauge, so what one value leaves behind is still there
    // for the next; the tests of readouts over time rely on that.
    Snapshot show(double value) {
        vars.set(kVerticalSpeed, value);
        host->step(2);
        return host->snapshot();
    }
};

// ---------------------------------------------------------------------------------------
// Records

struct ElementRow {
    Chain at;
    int32_t type, resource_id, x, y;
    uint32_t flags;
    // True for the six elements that point at one common failure list; the background has none.
    bool shares_failures;
    int32_t token;
    uint32_t color;  // readouts
};
void PrintTo(const ElementRow& r, std::ostream* os) { *os << kChainNames[r.at]; }
// The green and amber readouts of a direction have the same position, so they would overprint each
// other if both were shown. Colours hold red in the lowest byte: 0x0080FF is red 255, green 128,
// blue 0.
const ElementRow kElementRows[] = {
    {kBackground, 0, 4096, 0, 0, 0x5, false, 0, 0},
    {kDownIcon, 4, 12285, 0, 59, 0x4, true, 65, 0},
    {kUpIcon, 4, 8189, 0, 1, 0x4, true, 65, 0},
    {kClimbGreen, 2, -1, 0, -1, 0x6, true, 65, 0x00FF00},
    {kClimbAmber, 2, -1, 0, -1, 0x6, true, 65, 0x0080FF},
    {kDescentGreen, 2, -1, 0, 109, 0x6, true, 65, 0x00FF00},
    {kDescentAmber, 2, -1, 0, 109, 0x6, true, 65, 0x0080FF},
};

struct VsiElement : VsiHost, ::testing::WithParamInterface<ElementRow> {};

// Runs once per element of the chain and compares its record with the row, then checks the parts
// that belong to its type only.
TEST_P(VsiElement, DeclaredFields) {
    const ElementRow& row = GetParam();
    Snapshot s = host->snapshot();  // before any routine: the declared data
    ASSERT_EQ(s.elements.size(), size_t{kChainLength}) << "a chain of seven from the one top element";
    const host::ElementRecord& r = s.at(row.at).record;
    EXPECT_EQ(r.type, row.type);
    EXPECT_EQ(r.resource_id, row.resource_id);
    EXPECT_EQ(r.x, row.x);
    EXPECT_EQ(r.y, row.y);
    EXPECT_EQ(r.origin_x, 0);
    EXPECT_EQ(r.origin_y, 0);
    EXPECT_EQ(r.flags, row.flags) << "not hidden at start";
    EXPECT_EQ(r.special_flags, 0u);
    EXPECT_EQ(r.reserved, 0u);
    EXPECT_EQ(r.gauge, host->module().header);
    // Each element's children list names the next element of the chain, the last none.
    if (row.at + 1 < kChainLength) {
        // Comparing the whole list with a single entry also shows that no element has a second
        // child, so the chain never branches.
        std::vector<host::Ref> list = host->backend().read_list(r.children, 4);
        EXPECT_EQ(list, std::vector<host::Ref>{s.at(row.at + 1).record.ref});
    } else {
        EXPECT_EQ(r.children, 0u);
    }
    if (row.shares_failures) {
        // Compares the address, not the contents: six equal copies of the list would fail here.
        EXPECT_EQ(r.failures, s.at(kDownIcon).record.failures) << "one shared list";
        // The size counts the all-zero last record too, so three real entries make 4.
        ASSERT_EQ(r.failure_list.size(), 4u);
        const int expected[4][3] = {{1, 3, 0}, {3, 1, 0}, {19, 1, 0}, {0, 0, 0}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(r.failure_list[i].key, expected[i][0]) << i;
            EXPECT_EQ(r.failure_list[i].action, expected[i][1]) << i;
            EXPECT_EQ(r.failure_list[i].reserved, expected[i][2]) << i;
        }
    } else {
        EXPECT_EQ(r.failures, 0u);
    }
    if (row.type == ELEMENT_STATIC_IMAGE) {
        EXPECT_EQ(r.callback, 0u);
        // The reference can be cast to a pointer because the module is loaded natively, into the
        // test's own process. This reaches fields that the host's record does not carry.
        auto* image = reinterpret_cast<const StaticImageElement*>(r.ref);
        EXPECT_TRUE(image->image == nullptr);
    } else {
        EXPECT_NE(r.callback, 0u);
        EXPECT_EQ(r.tokens[0], row.token);
    }
    if (row.type == ELEMENT_ICON) {
        // One picture for each row of kBands.
        EXPECT_EQ(r.picture_count, 28);
        auto* icon = reinterpret_cast<const IconElement*>(r.ref);
        // Packed records: compare copies, not references to unaligned fields.
        EXPECT_TRUE(icon->source.var_ptr == nullptr);
        EXPECT_TRUE(icon->source.var_type == 0);
        EXPECT_TRUE(icon->source.value == 0.0 && icon->source.old_value == 0.0);
    }
    if (row.type == ELEMENT_STRING) {
        // Three variable slots are declared but only the first names a variable; the other two
        // tokens are 0.
        EXPECT_EQ(r.var_count, 3);
        EXPECT_EQ(r.tokens[1], 0);
        EXPECT_EQ(r.tokens[2], 0);
        EXPECT_EQ(r.width, 11);
        EXPECT_EQ(r.height, 11);
        EXPECT_EQ(r.text_color, row.color);
        EXPECT_EQ(r.highlight_color, row.color);
        EXPECT_EQ(r.background_color, 0u);
        EXPECT_EQ(r.font_face, "Arial");
        EXPECT_EQ(r.font_weight, 400);
        EXPECT_EQ(r.font_charset, 1);
        EXPECT_EQ(r.text_flags, 0x25u);
        // Two characters are enough because the readouts stop at 99.
        EXPECT_EQ(r.max_chars, 2);
        auto* text = reinterpret_cast<const StringElement*>(r.ref);
        EXPECT_TRUE(text->text == nullptr) << "the host's buffer, stored at install";
        char zeros[32] = {};
        // "Arial" and its terminator take 6 bytes, and the other 26 fill up the 32-byte field. The
        // string comparison above stops at the terminator and would miss leftover bytes behind it.
        EXPECT_EQ(std::memcmp(text->font_face + 6, zeros, 26), 0) << "zero-filled face name";
    }
    // Host-owned fields of the header are zero.
    auto* header = reinterpret_cast<const ElementHeader*>(r.ref);
    EXPECT_TRUE(header->previous_position.x == 0 && header->previous_position.y == 0);
    EXPECT_TRUE(header->previous == nullptr);
}

INSTANTIATE_TEST_SUITE_P(Chain, VsiElement, ::testing::ValuesIn(kElementRows),
                         [](const auto& info) { return std::string(kChainNames[info.param.at]); });

// The first half reads the records before any routine has run, which is why the import services
// are still 0. The mouse list is looked at only after start(), as the host learns of it during
// install.
TEST_F(VsiHost, ModuleRecordsHeaderAndMouseList) {
    const host::ModuleRecords& m = host->module();
    EXPECT_EQ(m.module_id, 0x13u);
    EXPECT_EQ(m.module_init, m.module_deinit) << "one empty routine named as both";
    EXPECT_NE(m.module_init, 0u);
    // Values joined with | are 0 only if each of them is 0, so one check covers them all; the
    // mouse records below use the same form.
    EXPECT_EQ(m.linkage_unnamed[0] | m.linkage_unnamed[1] | m.linkage_unnamed[2], 0u);
    EXPECT_EQ(m.gauge_headers.size(), 1u);
    EXPECT_EQ(m.import_entry_id[0], 0xFu);
    EXPECT_EQ(m.import_services[0], 0u) << "filled by the host at load";
    EXPECT_EQ(m.import_entry_id[1], 0u);
    EXPECT_EQ(m.import_services[1], 0u);
    EXPECT_EQ(m.version, 610u);
    EXPECT_EQ(m.name, "Brenik_strip");
    EXPECT_EQ(m.default_size, 11);
    EXPECT_TRUE(m.header_zero_words);
    for (host::Ref r : m.routines) EXPECT_NE(r, 0u);
    EXPECT_EQ(host->backend().read_list(m.elements, 4), std::vector<host::Ref>{host->top()});

    start();
    host::Ref first = host->mouse().first;
    ASSERT_NE(first, 0u);
    auto mouse = host->backend().read_mouse_list(first, 8);
    // The count includes the closing record of type 0, so there are two real areas.
    ASSERT_EQ(mouse.size(), 3u);
    const int32_t types[3] = {1, 3, 0};
    const int32_t help[3] = {0xA505, 0, 0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mouse[i].rect_type, types[i]) << i;
        EXPECT_EQ(mouse[i].box[0] | mouse[i].box[1] | mouse[i].box[2] | mouse[i].box[3], 0) << i;
        EXPECT_EQ(mouse[i].cursor, -1) << i;
        EXPECT_EQ(mouse[i].help_id, help[i]) << i;
        EXPECT_EQ(mouse[i].mouse_flags | mouse[i].event_id, 0u) << i;
        EXPECT_EQ(mouse[i].handler | mouse[i].handler_data, 0u) << i;
    }
}

// Takes the gauge through its whole life and compares the complete log, so a missing, extra or
// reordered call fails.
TEST_F(VsiHost, PlainRoutinesForwardTheTopElement) {
    start();
    host->step(4);
    host->stop();
    host->unload();
    host->call(Routine::ModuleInit);  // the empty routine, any number of times
    host->call(Routine::ModuleDeinit);
    std::vector<std::string> ops;
    for (const LogEntry& e : host->log()) ops.push_back(e.op);
    const std::vector<std::string> expected = {
        "routine:entry", "routine:module_init", "routine:query", "list_query", "routine:install",
        "list_install", "mouse_install", "mouse_register", "routine:initialize", "list_initialize",
        "routine:update", "list_update", "callback", "callback", "callback", "callback", "callback",
        "callback", "routine:generate", "list_generate", "routine:draw", "list_plot", "routine:kill",
        "mouse_unregister", "list_kill", "routine:module_deinit", "routine:module_init",
        "routine:module_deinit"};
    // One step gives six callbacks for seven elements because the background has no callback. The
    // last three entries are the deinit made by unload() and the two calls made by hand after it.
    EXPECT_EQ(ops, expected);
    for (const LogEntry& e : host->log()) {
        // rfind with position 0 tests whether the name starts with the prefix.
        if (e.op.rfind("list_", 0) == 0) {
            EXPECT_EQ(e.args.at(0), host->top()) << e.op;
        }
        if (e.op == "list_install") {
            EXPECT_EQ(e.args.at(1), 9u) << "install argument handed on";
        }
        if (e.op == "list_generate") {
            EXPECT_EQ(e.args.at(1), 4u) << "phase handed on";
        }
        if (e.op == "mouse_install") {
            EXPECT_EQ(e.args.at(1), host->module().header);
            EXPECT_EQ(e.args.at(2), host->backend().image(host->top()) + 4) << "image record + 4";
        }
        if (e.op.rfind("mouse_", 0) == 0) {
            EXPECT_EQ(e.args.at(0), host->mouse().first) << e.op;
        }
    }
}

// Reads the built Windows file without running it, unlike the other tests here, which drive the
// native module.
TEST(VsiGaugeFile, ExportsTheTwoRecordsAndImportsOnlyWsprintf) {
    pe::PeFile pe = pe::PeFile::load(std::string(GAUGE_DIST_DIR) + "/Brenik_VSI.gau");
    // 0x14C is the PE machine number of 32-bit x86, and 0x2000 below is the flag that marks a DLL.
    EXPECT_EQ(pe.machine(), 0x14C);
    EXPECT_TRUE(pe.characteristics() & 0x2000) << "a DLL";
    std::set<std::string> exports;
    for (auto& e : pe.exports()) exports.insert(e.name);
    // Whole sets are compared, so an additional export or import fails just as a missing one does.
    EXPECT_EQ(exports, (std::set<std::string>{"ImportTable", "Linkage"}));
    std::set<std::string> imports;
    for (auto& i : pe.imports()) imports.insert(i.dll + ":" + i.name);
    EXPECT_EQ(imports, (std::set<std::string>{"USER32.dll:wsprintfA"}));
    // Without relocations Windows could not move the DLL when its preferred address is already
    // taken.
    EXPECT_FALSE(pe.relocations().empty());
}

// ---------------------------------------------------------------------------------------
// Pointer pictures, every band edge of both columns

struct EdgeCase {
    std::string name;
    double value;
    int64_t m;  // truncated rate, from the search
};
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

// Test names may hold only letters, digits and underscores, so a minus sign is spelled out: rate
// -9 in the climb column gives "climb_minus9_at".
std::string edge_name(const char* column, int64_t m, const char* side) {
    return std::string(column) + "_" + (m < 0 ? "minus" + std::to_string(-m) : std::to_string(m)) +
           "_" + side;
}

// Makes 2 columns x 27 edges x 2 sides = 108 cases. Both sides are named after the upper rate, so
// "climb_10_below" holds the last value whose rate is 9.
std::vector<EdgeCase> band_edges() {
    std::vector<EdgeCase> out;
    auto add = [&](const char* column, int64_t a) {
        Crossing c = crossing(a);
        out.push_back({edge_name(column, a + 1, "below"), c.below, a});
        out.push_back({edge_name(column, a + 1, "at"), c.at, a + 1});
    };
    // Climb bands rise, so the rate before an edge is one less than the band's low end: picture 2
    // starts at 10 and gives a = 9.
    for (int k = 1; k < 28; ++k) add("climb", kBands[k].climb_low - 1);
    // Descent bands fall, so the band's own high end is already the lower side of the edge:
    // picture 2 ends at -10, and the rate -9 above it belongs to picture 1.
    for (int k = 1; k < 28; ++k) add("descent", kBands[k].descent_high);
    return out;
}

struct VsiBandEdge : VsiHost, ::testing::WithParamInterface<EdgeCase> {};

// Both icons are checked at each edge, so the one whose band does not change there must hold
// still.
TEST_P(VsiBandEdge, BothIconsShowTheBandOfTheTruncatedRate) {
    const EdgeCase& c = GetParam();
    ASSERT_EQ(whole_fpm(c.value), c.m) << "search found the neighbour pair";
    start();
    Snapshot s = show(c.value);
    EXPECT_EQ(s.at(kUpIcon).result, expected_climb_picture(c.m)) << "value " << c.value << " rate " << c.m;
    EXPECT_EQ(s.at(kDownIcon).result, expected_descent_picture(c.m)) << "value " << c.value << " rate " << c.m;
    EXPECT_EQ(s.at(kUpIcon).source_values[0], c.value) << "icons write nothing";
    EXPECT_EQ(s.at(kUpIcon).flags, 0x4u);
    EXPECT_EQ(s.at(kDownIcon).flags, 0x4u);
}

INSTANTIATE_TEST_SUITE_P(Edges, VsiBandEdge, ::testing::ValuesIn(band_edges()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// What the strip shows at the values that matter, bad values included

constexpr const char* kHiddenText = nullptr;

struct Reading {
    std::string name;
    double value;
    int up, down;               // pictures
    // Entries left out of an initializer are null, so {} means that all four are hidden and {"31"}
    // that only climb green shows.
    const char* texts[4];       // climb green, climb amber, descent green, descent amber; null: hidden
    // Checked for hidden readouts as well. The descent pair has the opposite sign of the climb
    // pair, and only the amber ones stop at 99.
    int64_t results[4];         // the readouts' results
};
void PrintTo(const Reading& r, std::ostream* os) { *os << r.name; }

std::vector<Reading> readings() {
    // Raw values either side of the rates that switch the readouts.
    Crossing r3000 = crossing(2999), r3100 = crossing(3099), r6000 = crossing(5999);
    const int64_t max = kMax32, min = kMin32;
    // The smallest positive double. Negated it is below zero, yet its rate truncates to 0, so the
    // descent icon must stay on picture 0 and not move to 1.
    const double denormal = std::numeric_limits<double>::denorm_min();
    return {
        {"zero", 0.0, 1, 0, {}, {0, 0, 0, 0}},
        {"plus6", 6.0, 1, 0, {}, {0, 0, 0, 0}},
        {"plus13_rate9", 13.0, 1, 0, {}, {0, 0, 0, 0}},
        {"minus6", -6.0, 1, 1, {}, {0, 0, 0, 0}},
        {"minus13", -13.0, 1, 1, {}, {0, 0, 0, 0}},
        {"minus14_rate_minus10", -14.0, 0, 2, {}, {0, 0, 0, 0}},
        {"first_3000", r3000.at, 25, 0, {}, {30, 30, -30, -30}},
        {"last_below_3100", r3100.below, 25, 0, {}, {30, 30, -30, -30}},
        {"first_3100", r3100.at, 26, 0, {"31", kHiddenText}, {31, 31, -31, -31}},
        {"last_below_6000", r6000.below, 26, 0, {"59", kHiddenText}, {59, 59, -59, -59}},
        {"first_6000", r6000.at, 27, 0, {kHiddenText, "60"}, {60, 60, -60, -60}},
        {"first_3000_down", -r3000.at, 0, 25, {}, {-30, -30, 30, 30}},
        {"last_below_3100_down", -r3100.below, 0, 25, {}, {-30, -30, 30, 30}},
        {"first_3100_down", -r3100.at, 0, 26, {kHiddenText, kHiddenText, "31"}, {-31, -31, 31, 31}},
        {"last_below_6000_down", -r6000.below, 0, 26, {kHiddenText, kHiddenText, "59"}, {-59, -59, 59, 59}},
        {"first_6000_down", -r6000.at, 0, 27, {kHiddenText, kHiddenText, kHiddenText, "60"}, {-60, -60, 60, 60}},
        {"climb_12345", raw(12345.5), 27, 0, {kHiddenText, "99"}, {123, 99, -123, -123}},
        {"descent_12345", raw(-12345.5), 0, 27, {kHiddenText, kHiddenText, kHiddenText, "99"}, {-123, -123, 123, 99}},
        {"climb_9899", raw(9899.5), 27, 0, {kHiddenText, "98"}, {98, 98, -98, -98}},
        {"climb_9900", raw(9900.5), 27, 0, {kHiddenText, "99"}, {99, 99, -99, -99}},
        // Bad values: NaN is rate 0 (zero line, nothing else), beyond 32 bits saturates.
        {"nan", std::nan(""), 1, 0, {}, {0, 0, 0, 0}},
        {"minus_nan", -std::nan(""), 1, 0, {}, {0, 0, 0, 0}},
        {"plus_infinity", kInf, 27, 0, {kHiddenText, "99"}, {max, 99, min, min}},
        {"minus_infinity", -kInf, 0, 27, {kHiddenText, kHiddenText, kHiddenText, "99"}, {min, min, max, 99}},
        {"largest", DBL_MAX, 27, 0, {kHiddenText, "99"}, {max, 99, min, min}},
        {"most_negative", -DBL_MAX, 0, 27, {kHiddenText, kHiddenText, kHiddenText, "99"}, {min, min, max, 99}},
        {"huge_1e12", 1e12, 27, 0, {kHiddenText, "99"}, {max, 99, min, min}},
        {"denormal", denormal, 1, 0, {}, {0, 0, 0, 0}},
        {"minus_denormal", -denormal, 1, 0, {}, {0, 0, 0, 0}},
        {"minus_zero", -0.0, 1, 0, {}, {0, 0, 0, 0}},
    };
}

struct VsiReading : VsiHost, ::testing::WithParamInterface<Reading> {};

TEST_P(VsiReading, PicturesReadoutsAndResults) {
    const Reading& c = GetParam();
    start();
    Snapshot s = show(c.value);
    EXPECT_EQ(s.at(kUpIcon).result, c.up);
    EXPECT_EQ(s.at(kDownIcon).result, c.down);
    const Chain readouts[4] = {kClimbGreen, kClimbAmber, kDescentGreen, kDescentAmber};
    for (int i = 0; i < 4; ++i) {
        const host::ElementState& e = s.at(readouts[i]);
        SCOPED_TRACE(kChainNames[readouts[i]]);
        EXPECT_EQ(e.hidden, c.texts[i] == nullptr);
        EXPECT_EQ(e.flags & ~ELEMENT_HIDDEN, 0x6u) << "only the hidden bit changes";
        // A hidden readout may hold an older text, so its content is compared only while it shows.
        if (c.texts[i]) {
            EXPECT_EQ(e.text, c.texts[i]);
        }
        EXPECT_LE(e.text.size(), 2u);
        // Results are doubles, which hold both 32-bit limits exactly, so plain equality is right.
        EXPECT_EQ(e.result, static_cast<double>(c.results[i]));
        EXPECT_EQ(e.text_color, e.record.text_color) << "the colour never changes";
    }
}

INSTANTIATE_TEST_SUITE_P(Values, VsiReading, ::testing::ValuesIn(readings()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// Readouts over time

struct KeepCase {
    const char* name;
    Chain readout;
    // hidden_fpm is a rate at which this readout is off, though its partner may be on: 7550 shows
    // climb amber, and 4550 hides it and shows climb green.
    double shown_fpm, hidden_fpm;
    const char* text;
};
void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }
const KeepCase kKeepCases[] = {
    {"climb_green", kClimbGreen, 4550, 1000, "45"},
    {"climb_amber", kClimbAmber, 7550, 4550, "75"},
    {"descent_green", kDescentGreen, -4550, -3050, "45"},
    {"descent_amber", kDescentAmber, -7550, -5999.5, "75"},
};

struct VsiKeepsText : VsiHost, ::testing::WithParamInterface<KeepCase> {};

// The text must survive two different ways of being hidden, an ordinary rate and NaN, so hiding
// may not clear or rewrite the buffer.
TEST_P(VsiKeepsText, AHiddenReadoutKeepsItsLastText) {
    const KeepCase& c = GetParam();
    start();
    Snapshot s = show(raw(c.shown_fpm));
    EXPECT_FALSE(s.at(c.readout).hidden);
    EXPECT_EQ(s.at(c.readout).text, c.text);
    s = show(raw(c.hidden_fpm));
    EXPECT_TRUE(s.at(c.readout).hidden);
    EXPECT_EQ(s.at(c.readout).text, c.text);
    s = show(std::nan(""));
    EXPECT_TRUE(s.at(c.readout).hidden);
    EXPECT_EQ(s.at(c.readout).text, c.text);
    s = show(raw(c.shown_fpm));
    EXPECT_FALSE(s.at(c.readout).hidden) << "shown again at once";
    EXPECT_EQ(s.at(c.readout).flags, 0x6u);
}

INSTANTIATE_TEST_SUITE_P(Readouts, VsiKeepsText, ::testing::ValuesIn(kKeepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The hidden bit is changed alone: bits the host may have set in a readout's flags stay.
TEST_F(VsiHost, ReadoutsChangeOnlyTheHiddenBit) {
    start();
    const Chain readouts[4] = {kClimbGreen, kClimbAmber, kDescentGreen, kDescentAmber};
    const uint32_t other = 0x6u | 0x1u | 0x100u;
    // The snapshot is only used to find the address; the write goes through the reference into the
    // gauge's live record, where the next update finds it.
    for (Chain c : readouts) reinterpret_cast<ElementHeader*>(host->snapshot().at(c).record.ref)->flags = other;
    // The first four rates show each readout in turn and 0 hides all of them, so the extra bits
    // are seen to survive both setting and clearing of the hidden bit.
    for (double fpm : {4550.0, 7550.0, -4550.0, -7550.0, 0.0}) {
        Snapshot s = show(raw(fpm));
        for (Chain c : readouts) EXPECT_EQ(s.at(c).flags & ~ELEMENT_HIDDEN, other) << kChainNames[c] << " at " << fpm;
    }
}

TEST_F(VsiHost, BeforeInstallTheReadoutsWriteNoTextButStillHide) {
    host->load();
    vars.set(kVerticalSpeed, raw(4550));
    host->call(Routine::Update);  // no install yet: every text address is null
    Snapshot s = host->snapshot();
    EXPECT_FALSE(s.at(kClimbGreen).hidden);
    EXPECT_TRUE(s.at(kClimbAmber).hidden);
    EXPECT_TRUE(s.at(kDescentGreen).hidden);
    EXPECT_EQ(s.at(kClimbGreen).text, "") << "no buffer yet";
    host->start();
    // The value is the same as in the update before install, but the text must appear now that
    // there is a buffer to write to.
    s = show(raw(4550));
    EXPECT_EQ(s.at(kClimbGreen).text, "45");
}

// Over a sweep of rates: at each readout place at most one readout shows, and what shows
// follows the rate table (floor of the rate in hundreds, 99 at most); the icons follow the
// band table.
TEST_F(VsiHost, SweepAtMostOneReadoutPerPlace) {
    start();
    int shown[4] = {0, 0, 0, 0};
    // About 11,800 steps, all on one running gauge, so each reading also follows on from the state
    // of the one before.
    for (double fpm = -16000.25; fpm <= 16000; fpm += 2.71) {
        double v = raw(fpm);
        Snapshot s = show(v);
        double r = v * kFpmPerUnit;
        // Floor and truncation differ only for negative rates, where the result is far below 31
        // and the place is empty either way. At 3050, up is 30 and down is -31, and nothing shows.
        int64_t up = static_cast<int64_t>(std::floor(r / 100));
        int64_t down = static_cast<int64_t>(std::floor(-r / 100));
        auto expect_place = [&](Chain green, Chain amber, int64_t h, int* count) {
            const host::ElementState& g = s.at(green);
            const host::ElementState& a = s.at(amber);
            // A failed ASSERT leaves only this lambda, not the test: the place is not counted and
            // the sweep goes on.
            ASSERT_FALSE(!g.hidden && !a.hidden) << "both readouts at rate " << r;
            std::string want = h > 99 ? "99" : std::to_string(h);
            if (h >= 31 && h <= 59) {
                EXPECT_FALSE(g.hidden) << r;
                EXPECT_EQ(g.text, want) << r;
            } else if (h >= 60) {
                EXPECT_FALSE(a.hidden) << r;
                EXPECT_EQ(a.text, want) << r;
            } else {
                EXPECT_TRUE(g.hidden && a.hidden) << r;
            }
            count[0] += !g.hidden;
            count[1] += !a.hidden;
        };
        // Each call gets the first of two neighbouring counters, green then amber, so the descent
        // pair starts at shown[2].
        expect_place(kClimbGreen, kClimbAmber, up, &shown[0]);
        expect_place(kDescentGreen, kDescentAmber, down, &shown[2]);
        int64_t m = whole_fpm(v);
        ASSERT_EQ(s.at(kUpIcon).result, expected_climb_picture(m)) << "rate " << r;
        ASSERT_EQ(s.at(kDownIcon).result, expected_descent_picture(m)) << "rate " << r;
    }
    // Keeps the sweep from passing without having tested anything. Green covers 2900 ft/min,
    // roughly 1070 steps, and amber 10000 ft/min, roughly 3690, so 100 leaves a wide margin.
    for (int n : shown) EXPECT_GT(n, 100) << "the sweep shows every readout";
}

}  // namespace
