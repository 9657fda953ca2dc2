// The real Fixture.gau through the emulated host: the lifecycle as the simulator drives it,
// the arguments of every service and import call, modules side by side in one machine,
// and deterministic instruction counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "emu_support.h"
#include "pe/pe_file.h"
#include "render/gau_bitmaps.h"

namespace {

using emu_test::Driven;

// Reduces the log to its operation names, in call order. Arguments are dropped because they hold
// addresses, which differ between the emulated and the native build, while the sequence of names
// can be compared directly.
std::vector<std::string> ops(const host::PanelHost& h) {
    std::vector<std::string> out;
    for (const host::LogEntry& e : h.log()) out.push_back(e.op);
    return out;
}

// Gives the first entry with this name, so for an operation logged several times the later calls
// are not looked at.
const host::LogEntry& find(const host::PanelHost& h, const std::string& op) {
    for (const host::LogEntry& e : h.log())
        if (e.op == op) return e;
    // ADD_FAILURE records the failure but does not leave the function, so a reference must still
    // be returned. The entry is static so that it outlives the call.
    static host::LogEntry none;
    ADD_FAILURE() << op << " never called";
    return none;
}

struct EmuLifecycle : ::testing::Test {
    std::unique_ptr<Driven> d;
    // The position is the log's size at the moment of the import, so the entry at position - 1 is
    // the last thing the host logged before it.
    std::vector<std::pair<size_t, std::string>> imports;  // (host log position, call)
    void SetUp() override {
        emu_test::private_blocks();
        std::string path = emu_test::win32_gau("Fixture");
        // A fatal failure in SetUp keeps the test body from running, so no test uses d while it is
        // still null.
        ASSERT_TRUE(emu_test::file_exists(path)) << path << " missing: build the cross tree";
        d = std::make_unique<Driven>(emu::load_emulated_module(path));
        d->emulator()->on_import = [this](const std::string& name, const std::vector<uint32_t>&) {
            imports.push_back({d->host->log().size(), name});
        };
    }
};

TEST_F(EmuLifecycle, ServicesInTheHostsOrderWithTheirArguments) {
    d->vars.set(11, 12);
    d->host->load();
    d->host->start(77);
    d->host->step(3);
    d->host->stop();
    d->host->unload();
    // Each routine is followed by the services it calls. The four callbacks run inside
    // list_update, and kill unregisters the mouse rectangles before it ends the element list.
    std::vector<std::string> expected = {
        "routine:entry", "routine:module_init", "routine:query", "list_query", "routine:install",
        "list_install", "mouse_install", "mouse_register", "routine:initialize", "list_initialize",
        "routine:update", "list_update", "callback", "callback", "callback", "callback",
        "routine:generate", "list_generate", "routine:draw", "list_plot", "routine:kill",
        "mouse_unregister", "list_kill", "routine:module_deinit"};
    EXPECT_EQ(ops(*d->host), expected);

    // The same order as the native build of the same gauge.
    Driven native(host::load_native_module(FIXTURE_MODULE));
    // The native run gets the same variable, start argument and step argument, so a difference in
    // the sequence can only come from how the gauge is hosted.
    native.vars.set(11, 12);
    native.host->load();
    native.host->start(77);
    native.host->step(3);
    native.host->stop();
    native.host->unload();
    EXPECT_EQ(ops(*d->host), ops(*native.host));

    const host::PanelHost& h = *d->host;
    for (const host::LogEntry& e : h.log()) {
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test. The mouse services are left out because their first argument is the
        // rectangle list.
        if (e.op.rfind("list_", 0) == 0) {
            EXPECT_EQ(e.args.at(0), h.top()) << e.op << ": the top element";
        }
    }
    EXPECT_EQ(find(h, "list_install").args.at(1), 77u) << "install argument handed on";
    EXPECT_EQ(find(h, "list_generate").args.at(1), 3u) << "phase handed on";

    // mouse_install: the first MouseRect, the header, and the background's image + 4.
    const host::LogEntry& mi = find(h, "mouse_install");
    // The size is asserted before the arguments are indexed, so a missing call ends the test here.
    ASSERT_EQ(mi.args.size(), 3u);
    EXPECT_EQ(mi.args[1], h.module().header);
    uint64_t image = d->host->backend().image(h.top());
    ASSERT_NE(image, 0u);
    EXPECT_EQ(mi.args[2], image + 4);
    // Three records come back although 8 is passed: the list ends with the record whose rect_type
    // is 0, and that record is included.
    auto mouse = d->host->backend().read_mouse_list(mi.args[0], 8);
    ASSERT_EQ(mouse.size(), 3u);
    EXPECT_EQ(mouse[0].rect_type, 1);
    EXPECT_EQ(mouse[0].help_id, 0x1234);
    EXPECT_EQ(mouse[2].rect_type, 0);
    for (const char* op : {"mouse_register", "mouse_unregister"}) {
        EXPECT_EQ(find(h, op).args.at(0), mi.args[0]) << op;
        EXPECT_EQ(find(h, op).args.at(1), h.module().header) << op;
    }
    // The text callback's one import call happens inside list_update, after the needle's callback.
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0].second, "wsprintfA");
    // With the sequence above, list_update is entry 11 and the callbacks are 12 to 15. The import
    // comes at log size 14, so entry 13 is the text's callback, 12 the needle's and 11
    // list_update.
    EXPECT_EQ(h.log().at(imports[0].first - 1).op, "callback");
    EXPECT_EQ(h.log().at(imports[0].first - 2).op, "callback");
    EXPECT_EQ(h.log().at(imports[0].first - 3).op, "list_update");
}

TEST_F(EmuLifecycle, ServiceTableAndRecordsAtTheir32BitOffsets) {
    d->host->load();
    const host::ModuleRecords& m = d->host->module();
    EXPECT_EQ(m.module_id, 0x13u);
    EXPECT_EQ(m.name, "Fixture");
    EXPECT_EQ(m.version, 610u);
    EXPECT_EQ(m.default_size, 50);
    EXPECT_TRUE(m.header_zero_words);
    EXPECT_EQ(m.module_init, m.module_deinit) << "one empty routine named twice";
    // The service table address went into ImportTable word 1 once the host attached.
    host::ModuleRecords after = d->host->backend().read_module();
    ASSERT_NE(after.import_services[0], 0u);
    EXPECT_EQ(after.import_entry_id[0], 0xFu);
    emu::Emulator& emu = *d->emulator();
    uint32_t table = static_cast<uint32_t>(after.import_services[0]);
    // Twelve of the 41 slots from 0 to 0xA0 are filled. The loop also requires zero in all the
    // others, so a service added to the table must be added here too.
    std::vector<uint32_t> used = {0x60, 0x64, 0x68, 0x6C, 0x70, 0x74, 0x7C, 0x80, 0x84, 0x88, 0x98, 0xA0};
    for (uint32_t slot = 0; slot < 0xA4; slot += 4) {
        bool is_used = std::find(used.begin(), used.end(), slot) != used.end();
        EXPECT_EQ(emu.read32(table + slot) != 0, is_used) << "slot 0x" << std::hex << slot;
    }
    auto s = d->host->snapshot();
    ASSERT_EQ(s.elements.size(), 5u);
    const host::ElementRecord& needle = s.at(1).record;
    EXPECT_EQ(needle.x, 40);
    EXPECT_EQ(needle.position_x_copy, 40);
    ASSERT_EQ(needle.points.size(), 3u);
    EXPECT_EQ(needle.points[1].value, 50.0);
    EXPECT_EQ(needle.points[2].x, 70);
    const host::ElementRecord& text = s.at(2).record;
    EXPECT_EQ(text.font_face, "Small Fonts");
    EXPECT_EQ(text.max_chars, 5);
    EXPECT_EQ(text.text_flags, 0x25u);
    EXPECT_EQ(text.width, 30);
    EXPECT_EQ(s.at(3).record.picture_count, 3);
    EXPECT_EQ(s.at(1).record.failure_list.size(), 2u);
}

// Two copies of one gauge in one machine: the second is relocated, and each shows its own
// variables. Expected values by hand: needle twice the variable, text "%5d".
TEST(EmuMachine, TwoModulesShareOneMachineAtDifferentBases) {
    auto emu = std::make_shared<emu::Emulator>();
    std::string path = emu_test::win32_gau("Fixture");
    Driven a(emu::load_emulated_module(path, emu));
    Driven b(emu::load_emulated_module(path, emu));
    // Both modules are loaded before either base is read, so the first still holds its place when
    // the second needs one.
    uint32_t base_a = emu::emulated_base(a.host->backend()), base_b = emu::emulated_base(b.host->backend());
    EXPECT_NE(base_a, base_b);
    a.vars.set(10, 1.25);
    a.vars.set(11, 345);
    a.vars.set(12, 2);
    b.vars.set(10, -3);
    b.vars.set(11, -9999);
    b.vars.set(12, 7);
    for (Driven* d : {&a, &b}) {
        d->host->load();
        d->host->start();
    }
    // The steps are interleaved: a runs again after b, so anything b's update left behind in the
    // shared machine would show in a's values.
    a.host->step();
    b.host->step();
    a.host->step();
    auto sa = a.host->snapshot(), sb = b.host->snapshot();
    EXPECT_EQ(sa.at(1).result, 2.5);
    EXPECT_FALSE(sa.at(1).hidden);
    EXPECT_EQ(sa.at(2).text, "  345");
    EXPECT_EQ(sa.at(2).text_color, 0x00FF00u);
    EXPECT_EQ(sa.at(3).picture, 2);
    // Module a was stepped twice, yet the count is 1 and not 2, because each update refreshes the
    // source value before the callback adds to it.
    EXPECT_EQ(sa.at(4).source_values[0], 1.0) << "refreshed to 0, then counted once";
    EXPECT_EQ(sb.at(1).result, -6.0);
    EXPECT_TRUE(sb.at(1).hidden);
    EXPECT_EQ(sb.at(1).flags, 0x40000007u);
    // Five characters fill the "%5d" field exactly, so there is no padding here, unlike "  345"
    // above.
    EXPECT_EQ(sb.at(2).text, "-9999");
    EXPECT_EQ(sb.at(2).text_color, 0x0000FFu);
    // The icon has 3 pictures, numbered 0 to 2, so the input 7 ends at 2.
    EXPECT_EQ(sb.at(3).picture, 2) << "beyond the last picture shows the last";
    EXPECT_EQ(sb.at(4).source_values[0], 1.0);
}

// The instruction count of an update is the same every time for the same inputs, and
// counts only code inside the module.
TEST(EmuMachine, InstructionCountsAreDeterministic) {
    // Each call builds its own machine and module, so the second count cannot be influenced by the
    // first.
    auto count = [] {
        Driven d(emu::load_emulated_module(emu_test::win32_gau("Fixture")));
        d.vars.set(10, 30);
        d.vars.set(11, 123);
        d.host->load();
        d.host->start();
        emu::Emulator& emu = *d.emulator();
        // Read after load and start, so that the difference covers the update alone. Calling the
        // routine directly instead of step also keeps generate and draw out of the count.
        uint64_t before = emu.module_instructions();
        d.host->call(host::Routine::Update);
        return emu.module_instructions() - before;
    };
    uint64_t first = count();
    EXPECT_EQ(first, count());
    // update (plain routine) + four callbacks: a few dozen instructions, never thousands.
    EXPECT_GT(first, 20u);
    EXPECT_LT(first, 400u);
}

}  // namespace

namespace {

// A module unloaded from a shared machine leaves it: its place is free for the next one.
TEST(EmuMachine, UnloadedModuleFreesItsPlace) {
    auto emu = std::make_shared<emu::Emulator>();
    std::string path = emu_test::win32_gau("Fixture");
    // Held by pointer so that this module can be destroyed while the machine and the other module
    // live on.
    auto first = std::make_unique<Driven>(emu::load_emulated_module(path, emu));
    uint32_t preferred = emu::emulated_base(first->host->backend());
    // This module stays loaded throughout, so the place is freed in a machine that is still in
    // use.
    Driven other(emu::load_emulated_module(path, emu));
    first.reset();
    Driven again(emu::load_emulated_module(path, emu));
    EXPECT_EQ(emu::emulated_base(again.host->backend()), preferred);
    // Getting the old base back is not enough: the new module must also run there, doubling 4 to
    // 8.
    again.vars.set(10, 4);
    again.host->load();
    again.host->start();
    again.host->step();
    EXPECT_EQ(again.host->snapshot().at(1).result, 8.0);
}

// Every picture the records name is a bitmap resource inside the .gau: the background and
// needles by resource_id, icon picture k by resource_id + 3k.
void expect_pictures_inside(const std::string& so, const std::string& gau) {
    // A fatal assertion in this helper returns from the helper only, and the calling test then
    // goes on with its own checks.
    ASSERT_TRUE(emu_test::file_exists(gau)) << gau;
    std::map<int, image::Image> bitmaps = render::load_gau_bitmaps(gau);
    ASSERT_FALSE(bitmaps.empty()) << gau << " was built without its artwork";
    // The records come from the native build and the bitmaps from the .gau, so the two builds are
    // checked against each other. The module is neither loaded nor started, as the records can be
    // read without that.
    Driven d(host::load_native_module(so));
    // A set, because several elements may name the same bitmap and it must count once in the final
    // comparison.
    std::set<int> named;
    for (const host::ElementState& e : d.host->snapshot().elements) {
        const host::ElementRecord& r = e.record;
        // An icon has picture_count pictures, a string none, and every other element type exactly
        // one.
        int pictures = r.type == ELEMENT_ICON ? r.picture_count : r.type == ELEMENT_STRING ? 0 : 1;
        for (int k = 0; k < pictures; ++k) {
            // For k = 0 this is resource_id itself, so the same call serves elements with one
            // picture. An icon with resource_id 100 and 3 pictures would need bitmaps 100, 103 and
            // 106.
            int id = static_cast<int>(icon_picture_resource(r.resource_id, k));
            named.insert(id);
            auto it = bitmaps.find(id);
            ASSERT_NE(it, bitmaps.end()) << "element " << e.index << " picture " << k << ": bitmap " << id;
            EXPECT_GT(it->second.width, 0);
            // Four bytes per pixel. The cast comes first so that the whole product is computed as
            // size_t.
            EXPECT_EQ(it->second.rgba.size(), size_t(it->second.width) * it->second.height * 4);
        }
    }
    // Each named id was found in the file above, so equal sizes mean that the two sets are the
    // same and no bitmap is left over.
    EXPECT_EQ(named.size(), bitmaps.size()) << "every bitmap in the file is one that a record names";
}

TEST(EmuGauBitmaps, EngineDisplayCarriesEveryPicture) {
    expect_pictures_inside(EWD_MODULE, emu_test::dist_gau("Tolmar_EWD"));
    auto bitmaps = render::load_gau_bitmaps(emu_test::dist_gau("Tolmar_EWD"));
    // The exact count and the size of one bitmap pin the artwork itself, which the helper compares
    // only with the records. Both change when pictures are added or redrawn.
    EXPECT_EQ(bitmaps.size(), 62u);
    EXPECT_EQ(bitmaps.at(255).width, 189);
    EXPECT_EQ(bitmaps.at(255).height, 189);
}

TEST(EmuGauBitmaps, VerticalSpeedStripCarriesEveryPicture) {
    expect_pictures_inside(VSI_MODULE, emu_test::dist_gau("Brenik_VSI"));
    auto bitmaps = render::load_gau_bitmaps(emu_test::dist_gau("Brenik_VSI"));
    EXPECT_EQ(bitmaps.size(), 57u);
    EXPECT_EQ(bitmaps.at(4096).width, 11);
    EXPECT_EQ(bitmaps.at(4096).height, 119);
}

TEST(EmuGauBitmaps, FileWithoutBitmapsGivesNone) {
    // A readable file without bitmaps is not an error and gives an empty map, which is why the
    // helper above asserts that its map is not empty. A file that cannot be opened throws instead.
    EXPECT_TRUE(render::load_gau_bitmaps(emu_test::win32_gau("Fixture")).empty());
    EXPECT_THROW(render::load_gau_bitmaps("/nonexistent.gau"), pe::PeError);
}

}  // namespace
