// The engine and warning display as the host sees it: its records (header, mouse list,
// failure list, the 23-element chain with calibration tables and text styles), the frame's
// calls to the host, hostile variable values through every callback, and the cross-built
// Tolmar_EWD.gau.
#include <map>
#include <set>

#include "ewd_harness.h"
#include "pe/pe_file.h"

namespace ewd_test {
namespace {

// ---------------------------------------------------------------------------------------
// Layout, written out from the display's element table.

struct Expected {
    // Serves only as a label in failure messages; no test compares it with what the display
    // declares.
    const char* name;
    // In this table 0 is the static background, 1 a needle, 2 a text and 4 an icon.
    int type;
    // Texts draw no bitmap and hold -1. An icon gives the id of its picture 0, so apu_icon with
    // two pictures uses 4176 and 4179.
    int resource_id;
    int x, y;
    uint32_t flags;
    // Only the first var_count entries are compared with the record, so the zeros beyond that
    // count just fill the row.
    int tokens[3];
};

// A row's index is the element's place in the snapshot, and position constants such as
// kFlapLabelIcon index both. A new element therefore has to be entered here at its drawing
// position, or the rows after it are compared with the wrong records.
const Expected kChain[kElementCount] = {
    {"ewd_background", 0, 255, 0, 0, 0x5, {0, 0, 0}},
    {"thrust_limit_text", 2, -1, 132, 24, 0x6, {0, 0, 0}},
    {"flap_picture_icon", 4, 8192, 125, 84, 0x7, {329, 0, 0}},
    {"fob_text", 2, -1, 140, 55, 0x6, {303, 304, 305}},
    {"ff_text_2", 2, -1, 75, 111, 0x6, {173, 0, 0}},
    {"ff_text_1", 2, -1, 6, 111, 0x6, {138, 0, 0}},
    {"n2_text_2", 2, -1, 75, 91, 0x6, {170, 0, 0}},
    {"n2_text_1", 2, -1, 6, 91, 0x6, {135, 0, 0}},
    {"egt_text_2", 2, -1, 78, 72, 0x6, {179, 0, 0}},
    {"egt_text_1", 2, -1, 22, 72, 0x6, {144, 0, 0}},
    {"n1_text_2", 2, -1, 73, 31, 0x6, {171, 0, 0}},
    {"n1_text_1", 2, -1, 17, 31, 0x6, {136, 0, 0}},
    {"rev_icon_2", 4, 4144, 85, 19, 0x7, {163, 0, 0}},
    {"rev_icon_1", 4, 4144, 29, 19, 0x7, {128, 0, 0}},
    {"tla_needle_2", 1, 4160, 84, 24, 0x7, {163, 0, 0}},
    {"tla_needle_1", 1, 4160, 28, 24, 0x7, {128, 0, 0}},
    {"egt_needle_2", 1, 4128, 84, 66, 0x7, {179, 0, 0}},
    {"egt_needle_1", 1, 4128, 29, 66, 0x7, {144, 0, 0}},
    {"n1_needle_2", 1, 4112, 84, 27, 0x7, {171, 0, 0}},
    {"n1_needle_1", 1, 4112, 28, 27, 0x7, {136, 0, 0}},
    {"park_brake_icon", 4, 4192, 123, 134, 0x7, {323, 0, 0}},
    {"apu_icon", 4, 4176, 123, 142, 0x7, {0, 0, 0}},
    {"flap_label_icon", 4, 8448, 125, 84, 0x7, {328, 0, 0}},
};

// Walks the snapshot and kChain side by side. The size is asserted first because the loop indexes
// both up to kElementCount.
TEST_F(EwdTest, ChainInDrawingOrder) {
    auto s = host->snapshot();
    ASSERT_EQ(s.elements.size(), static_cast<size_t>(kElementCount));
    EXPECT_EQ(s.gauge_name, "Tolmar_EWD");
    // The background's list reference is the yardstick: each element must hold this same
    // reference, not an equal copy of the list.
    host::Ref failures = s.at(kBackground).record.failures;
    ASSERT_NE(failures, 0u);
    std::set<host::Ref> callbacks;
    for (int i = 0; i < kElementCount; ++i) {
        const Expected& x = kChain[i];
        const host::ElementRecord& r = s.at(i).record;
        SCOPED_TRACE(x.name);
        EXPECT_EQ(r.type, x.type);
        EXPECT_EQ(r.resource_id, x.resource_id);
        EXPECT_EQ(r.x, x.x);
        EXPECT_EQ(r.y, x.y);
        EXPECT_EQ(r.flags, x.flags);
        EXPECT_EQ(r.special_flags, 0u);
        EXPECT_EQ(r.reserved, 0u);
        EXPECT_EQ(r.gauge, host->module().header);
        EXPECT_EQ(r.failures, failures) << "one shared list";
        bool tla = i == kTlaNeedle1 || i == kTlaNeedle2;
        EXPECT_EQ(r.origin_x, 0);
        EXPECT_EQ(r.origin_y, tla ? 3 : 0);
        // Comparing two booleans checks both directions: the last element must have no child, and
        // an element before it must have one, so the chain can't break off early.
        EXPECT_EQ(r.children == 0, i == kFlapLabelIcon) << "only the last ends the chain";
        for (int k = 0; k < r.var_count; ++k) EXPECT_EQ(r.tokens[k], x.tokens[k]) << k;
        if (i != kBackground) {
            EXPECT_NE(r.callback, 0u);
            // insert() reports false in second when the reference is already in the set, which is
            // how two elements sharing a callback would show up.
            EXPECT_TRUE(callbacks.insert(r.callback).second) << "one routine per element";
        }
    }
    // Two entries are expected: key 1 with action 2, then one of zeros. The size is asserted
    // before f[1] is touched.
    ASSERT_EQ(s.at(kBackground).record.failure_list.size(), 2u);
    const auto& f = s.at(kBackground).record.failure_list;
    EXPECT_EQ(std::vector<int>({f[0].key, f[0].action, f[0].reserved, f[1].key, f[1].action, f[1].reserved}),
              std::vector<int>({1, 2, 0, 0, 0, 0}));
}

TEST_F(EwdTest, NeedlesAndCalibration) {
    // Each point is a bitmap position and the value that belongs to it. The engine 2 curves are
    // the engine 1 curves moved 56 pixels right: the N1 points at x 13, 18, 42 and 45 become 69,
    // 74, 98 and 101, with the same y and value.
    struct Needle {
        int pos;
        int max_step;
        std::vector<host::PointRec> points;
    } needles[] = {
        {kTlaNeedle2, 10, {{65, 20, 0.0}, {78, 7, 50.0}, {98, 13, 90.0}, {101, 25, 100.0}}},
        {kTlaNeedle1, 10, {{9, 20, 0.0}, {22, 7, 50.0}, {42, 13, 90.0}, {45, 25, 100.0}}},
        {kEgtNeedle2, 6, {{74, 79, 0.0}, {73, 56, 500.0}, {99, 61, 1000.0}}},
        {kEgtNeedle1, 6, {{18, 79, 0.0}, {17, 56, 500.0}, {43, 61, 1000.0}}},
        {kN1Needle2, 6, {{69, 33, 0.0}, {74, 10, 50.0}, {98, 13, 100.0}, {101, 25, 112.0}}},
        {kN1Needle1, 6, {{13, 33, 0.0}, {18, 10, 50.0}, {42, 13, 100.0}, {45, 25, 112.0}}},
    };
    auto s = host->snapshot();
    for (const Needle& n : needles) {
        const host::ElementRecord& r = s.at(n.pos).record;
        SCOPED_TRACE(kChain[n.pos].name);
        // The record holds the x position twice, and the two must agree; a needle that is moved in
        // the declaration needs both changed.
        EXPECT_EQ(r.position_x_copy, r.x);
        EXPECT_EQ(r.max_step, n.max_step);
        // point_count is the number the record declares and points is the list as read. Both must
        // match the table before the loop below may index them.
        ASSERT_EQ(r.point_count, static_cast<int>(n.points.size()));
        ASSERT_EQ(r.points.size(), n.points.size());
        for (size_t k = 0; k < n.points.size(); ++k) {
            EXPECT_EQ(r.points[k].x, n.points[k].x) << k;
            EXPECT_EQ(r.points[k].y, n.points[k].y) << k;
            // Exact comparison of doubles is fine here, since the calibration values are whole
            // numbers that a double holds without rounding.
            EXPECT_EQ(r.points[k].value, n.points[k].value) << k;
        }
    }
}

TEST_F(EwdTest, TextStylesAndIcons) {
    // Only the box and the character limit differ from text to text; the font, flags and
    // background checked in the loop are common to all ten.
    struct Text {
        int pos, width, height, max_chars;
    } texts[] = {{kThrustLimitText, 20, 9, 4}, {kFobText, 25, 9, 5},  {kFfText1, 28, 10, 5},
                 {kFfText2, 28, 10, 5},        {kN2Text1, 28, 10, 5}, {kN2Text2, 28, 10, 5},
                 {kEgtText1, 21, 10, 4},       {kEgtText2, 21, 10, 4}, {kN1Text1, 28, 10, 5},
                 {kN1Text2, 28, 10, 5}};
    auto s = host->snapshot();
    for (const Text& t : texts) {
        const host::ElementRecord& r = s.at(t.pos).record;
        SCOPED_TRACE(kChain[t.pos].name);
        EXPECT_EQ(r.width, t.width);
        EXPECT_EQ(r.height, t.height);
        EXPECT_EQ(r.max_chars, t.max_chars);
        EXPECT_EQ(r.font_face, "Small Fonts");
        EXPECT_EQ(r.font_weight, 400);
        EXPECT_EQ(r.font_charset, 1);
        EXPECT_EQ(r.text_flags, 0x25u);
        EXPECT_EQ(r.text_color, kGreen);
        EXPECT_EQ(r.background_color, 0x080808u);
        // n1_text_1 is the one text with a green highlight; the other nine share the grey.
        EXPECT_EQ(r.highlight_color, t.pos == kN1Text1 ? kGreen : 0x5C5C5Cu);
    }
    // Both reverser icons use resource 4144, so their single picture is one bitmap in the gauge
    // file although it is counted here for each icon.
    struct Icon {
        int pos, pictures;
    } icons[] = {{kFlapPictureIcon, 43}, {kFlapLabelIcon, 11}, {kApuIcon, 2},
                 {kParkBrakeIcon, 1},    {kRevIcon1, 1},       {kRevIcon2, 1}};
    for (const Icon& i : icons) EXPECT_EQ(s.at(i.pos).record.picture_count, i.pictures) << kChain[i.pos].name;
}

// Checks the fixed module records first, then the mouse list. The fixture has already started the
// gauge, so the mouse list is registered at this point.
TEST_F(EwdTest, ModuleRecordsAndMouseList) {
    const host::ModuleRecords& m = host->module();
    EXPECT_EQ(m.module_id, 0x13u);
    EXPECT_NE(m.module_init, 0u);
    EXPECT_NE(m.module_deinit, 0u);
    EXPECT_NE(m.module_init, m.module_deinit) << "two separate empty routines";
    EXPECT_EQ(std::vector<uint32_t>(m.linkage_unnamed, m.linkage_unnamed + 3), std::vector<uint32_t>(3, 0));
    EXPECT_EQ(m.gauge_headers.size(), 1u);
    EXPECT_EQ(m.import_entry_id[0], 0xFu);
    EXPECT_EQ(m.import_entry_id[1], 0u);
    EXPECT_EQ(m.version, 610u);
    EXPECT_EQ(m.default_size, 100);
    EXPECT_TRUE(m.header_zero_words);
    for (host::Ref r : m.routines) EXPECT_NE(r, 0u);
    // The element list must read back as one entry, the top of the chain; the remaining elements
    // are reached through children, not through this list.
    EXPECT_EQ(host->backend().read_list(m.elements, 8), std::vector<host::Ref>{host->top()});

    auto mouse = host->backend().read_mouse_list(host->mouse().first, 8);
    ASSERT_EQ(mouse.size(), 3u);
    // The three entries differ in rect_type alone. The loop expects the same empty box, cursor -1
    // and no handler in each of them.
    int types[] = {1, 3, 0};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mouse[i].rect_type, types[i]);
        EXPECT_EQ(std::vector<int>(mouse[i].box, mouse[i].box + 4), std::vector<int>(4, 0));
        EXPECT_EQ(mouse[i].cursor, -1);
        EXPECT_EQ(mouse[i].help_id, 0);
        EXPECT_EQ(mouse[i].mouse_flags, 0u);
        EXPECT_EQ(mouse[i].event_id, 0u);
        EXPECT_EQ(mouse[i].handler, 0u);
        EXPECT_EQ(mouse[i].handler_data, 0u);
    }
    EXPECT_TRUE(host->mouse().registered);
}

// ---------------------------------------------------------------------------------------
// The frame: module-level variables bound after list_initialize and looked up after the
// element callbacks; the APU memo looks variable 1 up itself during the update.

TEST_F(EwdTest, FrameCallsTheHostInOrder) {
    // A var_ log entry carries a reference to the variable as its first argument, so the backend
    // has to turn it back into a token number.
    auto token_of = [&](const host::LogEntry& e) { return host->backend().var_token(e.args.at(0)); };
    // Returns the host calls since the last trace and empties the log, so each expectation below
    // covers one routine only. Callback entries are left out here and counted separately.
    auto trace = [&] {
        std::vector<std::string> out;
        for (const host::LogEntry& e : host->log()) {
            if (e.op == "callback") continue;
            std::string op = e.op;
            if (op.rfind("var_", 0) == 0) op += "(" + std::to_string(token_of(e)) + ")";
            out.push_back(op);
        }
        host->clear_log();
        return out;
    };
    // Throws away what the fixture's own start has logged, so that the next trace begins with the
    // initialize call.
    trace();
    host->call(host::Routine::Initialize);
    EXPECT_EQ(trace(), (std::vector<std::string>{"routine:initialize", "list_initialize",
                                                 "var_initialize(1)", "var_initialize(329)"}));
    host->call(host::Routine::Update);
    std::vector<std::string> ops;
    // Copies the raw operations, callbacks included, before trace() below clears the log. The
    // expected 27 entries are routine:update and list_update, 22 callbacks, the memo's lookup and
    // the two module-level lookups.
    for (const host::LogEntry& e : host->log()) ops.push_back(e.op);
    // 22 callbacks (the background has none); the APU memo's own lookup among them.
    ASSERT_EQ(ops.size(), 2u + 22u + 1u + 2u);
    EXPECT_EQ(ops.back(), "var_lookup");
    // With 27 entries this is index 24, the one just before the two closing lookups at 25 and 26.
    EXPECT_EQ(ops[ops.size() - 3], "callback") << "module-level lookups follow every callback";
    // The first var_lookup(1) is made by the APU memo inside its callback; the second, with 329,
    // belongs to the module-level pair.
    EXPECT_EQ(trace(), (std::vector<std::string>{"routine:update", "list_update", "var_lookup(1)",
                                                 "var_lookup(1)", "var_lookup(329)"}));
    // The mouse list has to be unregistered before the element list is killed.
    host->call(host::Routine::Kill);
    EXPECT_EQ(trace(), (std::vector<std::string>{"routine:kill", "mouse_unregister", "list_kill"}));
    EXPECT_FALSE(host->mouse().registered);
    host->call(host::Routine::Initialize);  // TearDown kills once more
}

// var_initialize stores a first value: at the first update the flap label already compares
// with it, instead of the declared 0.
TEST_F(EwdUnstarted, FirstUpdateSeesTheBoundSurfacesPosition) {
    // Both variables are set before start(), because binding takes the first value during
    // initialize. Set afterwards, they would reach the gauge only through a later lookup.
    vars.set(kFlapSurfaces, 3276);
    vars.set(kFlapLever, 3276);
    start();
    // A result of -1 shows no picture. Surfaces and lever agree at 3276, so nothing is moving;
    // measured against 0 the flaps would seem to have just extended.
    EXPECT_EQ(step().at(kFlapLabelIcon).result, -1.0);
}

// Before install no text buffer exists: the callbacks run, write their colours and no text.
TEST_F(EwdUnstarted, CallbacksBeforeInstallWriteNoText) {
    // One engine is given a value that turns its text amber and the other one that leaves it
    // green, so the colours prove that the callbacks ran and read their own variables.
    vars.set(kN1_1, 0);
    vars.set(kN1_2, 8192);
    // The routines are called directly instead of through start(), which is what leaves the texts
    // without buffers.
    host->call(host::Routine::Initialize);
    host->call(host::Routine::Update);
    auto s = host->snapshot();
    EXPECT_EQ(s.at(kN1Text1).text_color, kAmber);
    EXPECT_EQ(s.at(kN1Text2).text_color, kGreen);
    for (int i = 0; i < kElementCount; ++i)
        if (s.at(i).record.type == ELEMENT_STRING) {
            // The callback must have been called even though the element has no buffer; otherwise
            // a missing text would prove nothing.
            EXPECT_TRUE(s.at(i).called) << kChain[i].name;
            EXPECT_EQ(host->backend().text_buffer(s.at(i).record.ref), 0u) << kChain[i].name;
        }
    host->call(host::Routine::Kill);
}

// ---------------------------------------------------------------------------------------
// Hostile values: every variable gets values far outside its range. No callback crashes
// (the sanitizers watch), writes past its text, hands a needle or icon NaN, changes a flag
// other than ELEMENT_HIDDEN, a colour other than green or amber, or any record field but
// its run-time ones.

const double kHostile[] = {
    kNaN, -kNaN, kInf, -kInf, 0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308,
    std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), 1e300, -1e300,
    2147483648.0, -2147483649.0, 4294967296.0, 1e15, -1e15, 99999.5, -999.5, 9999.95, 999.95,
    16384, -4096, 3280, 0.5, -0.5, 1.0, 123456789.0,
};
// These are the variables named in kChain plus 1, which the APU memo reads on its own. A variable
// newly read by the display must be added here or it gets no hostile value.
const int kTokens[] = {1, 128, 135, 136, 138, 144, 163, 170, 171, 173, 179, 303, 304, 305, 323, 328, 329};

TEST_F(EwdTest, HostileValuesThroughEveryCallback) {
    // Taken before any hostile value is set, as the reference that each later record is compared
    // with.
    const auto declared = host->snapshot();
    const size_t n = std::size(kHostile);
    auto check = [&](const host::Snapshot& s, const std::string& what) {
        for (int i = 0; i < kElementCount; ++i) {
            const host::ElementState& e = s.at(i);
            SCOPED_TRACE(what + " " + kChain[i].name);
            const host::ElementRecord& was = declared.at(i).record;
            // Reads the record again through its reference, so a stray write by any callback
            // shows, including one made into another element's record.
            host::ElementRecord now = host->backend().read_element(was.ref);
            // Masking out ELEMENT_HIDDEN lets a callback hide its element, while a change to any
            // other flag bit still fails.
            EXPECT_EQ(e.flags & ~ELEMENT_HIDDEN, was.flags);
            EXPECT_EQ(now.resource_id, was.resource_id);
            EXPECT_EQ(now.x, was.x);
            EXPECT_EQ(now.children, was.children);
            EXPECT_EQ(now.callback, was.callback);
            EXPECT_EQ(now.max_chars, was.max_chars);
            for (int k = 0; k < was.var_count; ++k) EXPECT_EQ(now.tokens[k], was.tokens[k]);
            if (was.type == ELEMENT_NEEDLE || was.type == ELEMENT_ICON) {
                EXPECT_FALSE(std::isnan(e.result));
            }
            if (was.type == ELEMENT_NEEDLE) {
                ASSERT_EQ(now.points.size(), was.points.size());
                for (size_t k = 0; k < was.points.size(); ++k) EXPECT_EQ(now.points[k].value, was.points[k].value);
            }
            if (was.type == ELEMENT_ICON) {
                EXPECT_FALSE(e.hidden) << "icons hide by their result";
                EXPECT_TRUE(e.result == -1.0 || (e.result >= 0.0 && e.result <= 45.0)) << e.result;
                // NaN and the infinities already fail the range check above, so this line is left
                // to catch fractions such as 2.5.
                EXPECT_EQ(e.result, std::trunc(e.result)) << "a whole picture number";
            }
            if (was.type == ELEMENT_STRING) {
                EXPECT_FALSE(e.hidden);
                EXPECT_LE(e.text.size(), static_cast<size_t>(was.max_chars)) << e.text;
                EXPECT_FALSE(e.text.empty());
                for (char ch : e.text) EXPECT_TRUE(ch >= ' ' && ch <= '~') << e.text;
                // Relies on the drawing order: rows 4 to 11 of kChain are the eight fuel flow, N2,
                // EGT and N1 texts, which may turn amber. The thrust limit and fuel texts must
                // stay green.
                bool engine = i >= kFfText2 && i <= kN1Text1;
                if (engine) EXPECT_TRUE(e.text_color == kGreen || e.text_color == kAmber);
                else EXPECT_EQ(e.text_color, kGreen);
            }
        }
    };
    // The 29 values outnumber the 17 variables, so within one rotation no two variables get the
    // same entry. At shift 0 variable 1 gets entry 0 and 329 gets entry 16; at shift 28 variable 1
    // gets entry 28 and 128 wraps round to entry 0.
    for (size_t shift = 0; shift < n; ++shift) {
        // Every variable a different hostile value, rotating, so each meets each callback.
        for (size_t t = 0; t < std::size(kTokens); ++t) vars.set(kTokens[t], kHostile[(t + shift) % n]);
        check(step(), "rotation " + std::to_string(shift));
        for (int token : kTokens) vars.set(token, kHostile[shift]);
        // Module-level variables are looked up after the callbacks, so during this step the flap
        // label still sees the old 329. Only the second step runs the callbacks with the new value
        // in both places.
        step();  // the module-level 329 now holds it too
        check(step(), "all " + std::to_string(kHostile[shift]));
    }
}

// ---------------------------------------------------------------------------------------
// The cross-built gauge file.

TEST(EwdGaugeFile, ExportsAndImports) {
    pe::PeFile pe = pe::PeFile::load(EWD_GAU_FILE);
    // 0x14C is the PE machine number of 32-bit x86, and 0x2000 in the characteristics marks a DLL.
    EXPECT_EQ(pe.machine(), 0x14C);
    EXPECT_TRUE(pe.characteristics() & 0x2000) << "a DLL";
    std::set<std::string> exports;
    for (auto& e : pe.exports()) exports.insert(e.name);
    EXPECT_EQ(exports, (std::set<std::string>{"ImportTable", "Linkage"}));
    std::set<std::string> imports;
    for (auto& i : pe.imports()) imports.insert(i.dll + ":" + i.name);
    // The whole set is compared, so an extra import fails as well as a missing one.
    EXPECT_EQ(imports, (std::set<std::string>{"KERNEL32.dll:CreateFileMappingA", "KERNEL32.dll:MapViewOfFile",
                                              "KERNEL32.dll:UnmapViewOfFile", "KERNEL32.dll:CloseHandle",
                                              "USER32.dll:wsprintfA"}));
}

// Every bitmap the element tree names is in the file, and nothing else: picture k of an
// icon is resource_id + 3k.
TEST_F(EwdTest, GaugeFileHoldsEveryBitmapTheTreeNames) {
    pe::PeFile pe = pe::PeFile::load(EWD_GAU_FILE);
    std::set<uint32_t> bitmaps;
    for (const pe::PeResource& r : pe.resources()) {
        // Windows numbers the bitmap resource type 2, the same number as ELEMENT_STRING, so this
        // comparison keeps the bitmaps.
        if (r.type != ELEMENT_STRING) continue;  // bitmaps
        bitmaps.insert(r.id);
        EXPECT_EQ(r.language, 1033u) << r.id;
    }
    std::set<uint32_t> named;
    for (const host::ElementState& e : host->snapshot().elements) {
        const host::ElementRecord& r = e.record;
        if (r.type == ELEMENT_STRING) continue;
        // Texts were skipped above; the background and the needles name one bitmap each, and only
        // icons have a picture count.
        int pictures = r.type == ELEMENT_ICON ? r.picture_count : 1;
        for (int k = 0; k < pictures; ++k) named.insert(static_cast<uint32_t>(icon_picture_resource(r.resource_id, k)));
    }
    // Shared bitmaps count once in the set: 43 + 11 + 2 + 1 icon pictures, 1 for both reversers, 3
    // for the six needles and 1 background make 62.
    EXPECT_EQ(named.size(), 62u);
    EXPECT_EQ(bitmaps, named);
}

}  // namespace
}  // namespace ewd_test
