// The panel host and the gauge contract, on the fixture gauge: variables 10 (needle),
// 11 (text), 12 (icon); the counter icon binds nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/native_module.h"
#include "host/panel_host.h"

using host::LogEntry;
using host::PanelHost;
using host::Routine;
using host::VariableTable;

namespace {

enum { kBackground, kNeedle, kText, kIcon, kCounter };

struct Fixture : ::testing::Test {
    VariableTable vars;
    std::unique_ptr<PanelHost> host;
    void SetUp() override {
        host = std::make_unique<PanelHost>(host::load_native_module(FIXTURE_MODULE), vars);
        host->load();
        host->start(77);
    }
    host::Snapshot step() {
        host->step(3);
        return host->snapshot();
    }
    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const LogEntry& e : host->log()) out.push_back(e.op);
        return out;
    }
};

TEST_F(Fixture, WalksTheChainInDrawingOrder) {
    auto s = step();
    ASSERT_EQ(s.elements.size(), 5u);
    int types[] = {0, 1, 2, 4, 4};
    int resources[] = {100, 101, -1, 200, 300};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s.at(i).record.type, types[i]) << i;
        EXPECT_EQ(s.at(i).record.resource_id, resources[i]) << i;
    }
    EXPECT_EQ(s.at(kCounter).record.children, 0u);
    EXPECT_EQ(s.at(kBackground).record.failures, 0u);
    EXPECT_EQ(s.at(kNeedle).record.failures, s.at(kIcon).record.failures) << "one shared list";
    ASSERT_EQ(s.at(kNeedle).record.failure_list.size(), 2u);
    EXPECT_EQ(s.at(kNeedle).record.failure_list[0].key, 1);
    EXPECT_EQ(s.at(kNeedle).record.failure_list[1].key, 0);
    EXPECT_EQ(s.gauge_name, "Fixture");
}

TEST_F(Fixture, LifecycleCallsServicesInOrderWithTheTopElement) {
    host->step(3);
    host->stop();
    host->unload();
    std::vector<std::string> expected = {
        "routine:entry", "routine:module_init", "routine:query", "list_query", "routine:install",
        "list_install", "mouse_install", "mouse_register", "routine:initialize", "list_initialize",
        "routine:update", "list_update", "callback", "callback", "callback", "callback",
        "routine:generate", "list_generate", "routine:draw", "list_plot", "routine:kill",
        "mouse_unregister", "list_kill", "routine:module_deinit"};
    EXPECT_EQ(ops(), expected);
    const auto& log = host->log();
    uint64_t top = host->top();
    for (const LogEntry& e : log) {
        if (e.op.rfind("list_", 0) == 0) {
            EXPECT_EQ(e.args.at(0), top) << e.op;
        }
    }
    auto find = [&](const std::string& op) {
        for (const LogEntry& e : log)
            if (e.op == op) return e;
        return LogEntry{};
    };
    EXPECT_EQ(find("list_install").args.at(1), 77u) << "install argument handed on";
    EXPECT_EQ(find("list_generate").args.at(1), 3u) << "phase handed on";
    // mouse_install gets the image record list_install stored, plus 4 bytes.
    uint64_t image = host->backend().image(top);
    ASSERT_NE(image, 0u);
    EXPECT_EQ(find("mouse_install").args.at(2), image + 4);
    EXPECT_EQ(find("mouse_install").args.at(1), host->module().header);
    EXPECT_EQ(find("mouse_register").args, (std::vector<uint64_t>{find("mouse_install").args[0], host->module().header}));
    EXPECT_FALSE(host->mouse().registered);
    auto mouse = host->backend().read_mouse_list(find("mouse_install").args[0], 8);
    ASSERT_EQ(mouse.size(), 3u);
    EXPECT_EQ(mouse[0].rect_type, 1);
    EXPECT_EQ(mouse[1].rect_type, 3);
    EXPECT_EQ(mouse[2].rect_type, 0);
}

TEST_F(Fixture, ModuleRecordsAndServiceTable) {
    const auto& m = host->module();
    EXPECT_EQ(m.module_id, 0x13u);
    EXPECT_EQ(m.import_entry_id[0], 0xFu);
    EXPECT_EQ(m.import_entry_id[1], 0u);
    EXPECT_EQ(m.version, 610u);
    EXPECT_EQ(m.gauge_headers.size(), 1u);
    EXPECT_NE(host->backend().read_module().import_services[0], 0u) << "table stored by load";
    EXPECT_EQ(m.module_init, m.module_deinit);
    EXPECT_TRUE(m.header_zero_words);
}

TEST_F(Fixture, HiddenElementKeepsOtherFlagsAndItsChildrenRun) {
    vars.set(10, -5);
    vars.set(11, 42);
    vars.set(12, 1);
    auto s = step();
    EXPECT_TRUE(s.at(kNeedle).hidden);
    EXPECT_EQ(s.at(kNeedle).flags, 0x7u | ELEMENT_HIDDEN);
    EXPECT_TRUE(s.at(kText).called);
    EXPECT_EQ(s.at(kText).text, "   42");
    EXPECT_EQ(s.at(kIcon).picture, 1);
    vars.set(10, 5);
    s = step();
    EXPECT_FALSE(s.at(kNeedle).hidden);
    EXPECT_EQ(s.at(kNeedle).flags, 0x7u);
    EXPECT_EQ(s.at(kNeedle).result, 10.0);
}

TEST_F(Fixture, IconPictureRule) {
    struct {
        double v;
        int picture;
    } cases[] = {{-1, -1}, {0, 0}, {1, 1}, {2, 2}, {3, 2}, {45, 2}, {1.7, 1}, {NAN, -1}, {-0.5, -1}};
    for (auto& c : cases) {
        vars.set(12, c.v);
        EXPECT_EQ(step().at(kIcon).picture, c.picture) << c.v;
    }
}

TEST_F(Fixture, CallbacksOfElementsWithoutVariablesStillRun) {
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(step().at(kCounter).source_values[0], 0.0 + 1.0)
        << "the host refreshes token 0 to 0 before every call";
    int calls = 0;
    for (const LogEntry& e : host->log()) calls += e.op == "callback";
    EXPECT_EQ(calls, 12);
}

TEST_F(Fixture, TextStaysInItsBuffer) {
    struct {
        double v;
        const char* text;
    } cases[] = {{7, "    7"}, {-42, "  -42"}, {1234567, "99999"}, {-1234567, "-9999"}, {1e300, "99999"}, {NAN, "    0"}};
    for (auto& c : cases) {
        vars.set(11, c.v);
        EXPECT_EQ(step().at(kText).text, c.text) << c.v;
    }
}

TEST_F(Fixture, ValueCanBeBoundAndLookedUpFreeStanding) {
    vars.set(11, 3.5);
    host->step();
    host::Ref var = host->snapshot().at(kText).record.vars[0];
    vars.set(11, 9.25);
    host->var_lookup(var);
    EXPECT_EQ(host->backend().var_value(var), 9.25);
}

}  // namespace
