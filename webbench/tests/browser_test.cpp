// The bench in a real browser (headless Chromium through chromedriver): controls moved by
// clicks and keys give the pixels gaugeview render draws for the same inputs; the built-in
// flight plays; the emulated backend draws what render draws from the .gau files; the
// inspector describes an element as gaugeview inspect does; a bad scenario file shows the
// error the command line gives. The steps share one server and one browser, in order.
#include <gtest/gtest.h>

#include "webbench/tests/webdriver.h"

using namespace benchtest;

namespace {

const std::string kOut = OUT_DIR;

// The state the page shows once its inputs have reached the server and the updates after
// them have stopped.
const char kSettled[] =
    "status && Object.keys(pending).length === 0 && !sending && status.applied >= clientSeq && "
    "benchStats.frames.length > 0 && performance.now() - benchStats.frames[benchStats.frames.length - 1] > 400";

class BrowserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new Server();
        run({"rm", "-rf", kOut + "/chromium-profile"});
        browser_ = new Browser(kOut + "/chromium-profile");
    }
    static void TearDownTestSuite() {
        delete browser_;
        delete server_;
    }
    Browser& b() { return *browser_; }

    // The gauges on the page, pixel for pixel, against a picture of gaugeview render.
    void expect_canvas_equals(const Rgba& expected) {
        // The whole window at the top of the page, cut where the canvas lies.
        JsonValue r = b().eval("(() => { window.scrollTo(0, 0); const r = document.getElementById('gauges')"
                               ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })()");
        Rgba window = decode_png(b().window_png());
        Rgba shown;
        int left = static_cast<int>(r[0].n + 0.5), top = static_cast<int>(r[1].n + 0.5);
        shown.width = static_cast<int>(r[2].n + 0.5), shown.height = static_cast<int>(r[3].n + 0.5);
        ASSERT_LE(left + shown.width, window.width);
        ASSERT_LE(top + shown.height, window.height);
        for (int y = 0; y < shown.height; ++y)
            shown.px.insert(shown.px.end(), window.at(left, top + y), window.at(left, top + y) + 4 * shown.width);
        ASSERT_EQ(shown.width, expected.width);
        ASSERT_EQ(shown.height, expected.height);
        int differ = 0, first_x = -1, first_y = -1;
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < shown.width; ++x)
                if (memcmp(shown.at(x, y), expected.at(x, y), 3) != 0 && differ++ == 0) first_x = x, first_y = y;
        EXPECT_EQ(differ, 0) << "pixels differ from gaugeview render's, the first at (" << first_x << ", " << first_y << ")";
        if (differ) write_file(kOut + "/page-window.png", b().window_png());
    }
    // NAME=VALUE for every input, as the page's last frame states them.
    std::vector<std::string> page_inputs() {
        JsonValue values = b().eval("status.values");
        std::vector<std::string> args;
        for (const auto& [name, v] : values.members) args.push_back(name + "=" + v.s);
        return args;
    }

    static Server* server_;
    static Browser* browser_;
};
Server* BrowserTest::server_ = nullptr;
Browser* BrowserTest::browser_ = nullptr;

TEST_F(BrowserTest, ControlsGiveThePixelsOfGaugeviewRender) {
    b().go(server_->url + "#backend=native&scale=3");
    ASSERT_TRUE(b().wait_for("meta && benchStats.frames.length > 0")) << "the page drew no frame";
    b().click("#detent-flap_lever-2");
    b().type_over("#value-n1_1_pct", std::string("95") + kEnter);  // engine 2 follows: the engines move together
    b().type_over("#value-flap_pos", std::string("9829") + kEnter);
    b().type_over("#value-fuel_left_lb", std::string("9118.7631687") + kEnter);
    std::string keys = kShift;
    for (int i = 0; i < 15; ++i) keys += kArrowDown;  // 15 large steps of 100 ft/min
    b().type("#slider-vs_fpm", keys + kRelease);
    b().type("#slider-egt_1_c", std::string(kArrowUp) + kArrowUp);  // 2 small steps of 5 deg C
    ASSERT_TRUE(b().wait_for(kSettled));
    JsonValue v = b().eval("status.values");
    EXPECT_EQ(v["n1_1_pct"].s, "95");
    EXPECT_EQ(v["n1_2_pct"].s, "95");
    EXPECT_EQ(v["flap_lever"].s, "2");
    EXPECT_EQ(v["flap_pos"].s, "9829");
    EXPECT_EQ(v["vs_fpm"].s, "-1500");
    EXPECT_EQ(v["egt_1_c"].s, "10");
    EXPECT_EQ(v["egt_2_c"].s, "10");
    // A number box shows its value to the precision its control steps in (fuel in steps of
    // 10 lb: whole pounds, N1 in steps of 0.5 %: tenths); the address keeps the exact value.
    EXPECT_EQ(b().eval("document.getElementById('value-fuel_left_lb').value").s, "9119");
    EXPECT_EQ(b().eval("document.getElementById('value-n1_1_pct').value").s, "95.0");
    EXPECT_NE(v["fuel_left_lb"].s.find("9118.76"), std::string::npos) << v["fuel_left_lb"].s;
    std::vector<std::string> args = page_inputs();
    args.insert(args.end(), {"--scale", "3"});
    expect_canvas_equals(decode_png(render_png(args, kOut + "/browser-expected.png")));
    // The address holds the state: a fresh load of it shows the same values.
    ASSERT_TRUE(b().wait_for("location.hash.includes('n1_1_pct=95') && location.hash.includes('vs_fpm=-1500')"));
}

TEST_F(BrowserTest, PlaysTheBuiltInFlight) {
    b().click("#source option[value=flight]");
    ASSERT_TRUE(b().wait_for("status.timeline.source === 'flight'"));
    b().click("#play");
    ASSERT_TRUE(b().wait_for("status.timeline.playing"));
    double k0 = b().eval("status.timeline.k").n, f0 = b().eval("benchStats.frames.length").n;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double k1 = b().eval("status.timeline.k").n, f1 = b().eval("benchStats.frames.length").n;
    b().click("#play");
    ASSERT_TRUE(b().wait_for("!status.timeline.playing"));
    // 3 seconds at 18 updates a second: 54 updates, drawn as they come.
    EXPECT_GT(k1 - k0, 30) << "the timeline hardly moved";
    EXPECT_LT(k1 - k0, 80) << "the timeline ran faster than the simulator";
    EXPECT_GT(f1 - f0, 20) << "few frames reached the page";
    ASSERT_TRUE(b().wait_for(kSettled));
    write_file(kOut + "/bench-page.png", b().window_png());
}

TEST_F(BrowserTest, EmulatedBackendDrawsWhatRenderDrawsFromTheGauFiles) {
    b().click("input[name=backend][value=emulated]");
    ASSERT_TRUE(b().wait_for("status.backend === 'emulated' && status.gauges[0].calls && status.gauges[0].calls.length > 0"));
    ASSERT_TRUE(b().wait_for(kSettled));
    EXPECT_NE(b().script("return document.getElementById('call-list').textContent;").s.find("callback"), std::string::npos);
    double t = b().eval("status.timeline.t").n;
    char at[40];
    snprintf(at, sizeof at, "%.17g", t);
    expect_canvas_equals(decode_png(render_png({"--flight", "--at", at, "--ewd", std::string(GAU_DIR) + "/Tolmar_EWD.gau",
                                                "--vsi", std::string(GAU_DIR) + "/Brenik_VSI.gau", "--scale", "3"},
                                               kOut + "/browser-expected.png")));
}

TEST_F(BrowserTest, InspectorDescribesThePixelAsGaugeviewInspect) {
    // A pixel of the engine 1 N1 readout's box, pointed at with the mouse.
    b().script(
        "const c = document.getElementById('gauges'), r = c.getBoundingClientRect();"
        "const x = status.gauges[0].x + 30, y = status.gauges[0].y + 62;"
        "c.dispatchEvent(new MouseEvent('mousemove', {clientX: r.left + (x + 0.5) * scale, clientY: r.top + (y + 0.5) * scale, bubbles: true}));");
    ASSERT_TRUE(b().wait_for("document.getElementById('inspect').textContent.includes('drawn by')"));
    std::string shown = b().script("return document.getElementById('inspect').textContent;").s;
    size_t at = shown.find("drawn by [");
    ASSERT_NE(at, std::string::npos) << shown;
    int index = atoi(shown.c_str() + at + 10);
    std::string described;
    ASSERT_EQ(run({GAUGEVIEW, "inspect", std::string(GAU_DIR) + "/Tolmar_EWD.gau"}, &described), 0);
    char head[16];
    snprintf(head, sizeof head, "[%2d] ", index);
    size_t from = described.find(head);
    ASSERT_NE(from, std::string::npos);
    size_t to = described.find("\n[", from + 1);
    std::string block = described.substr(from, to == std::string::npos ? std::string::npos : to - from + 1);
    block.pop_back();
    EXPECT_NE(shown.find(block), std::string::npos) << "page:\n" << shown << "\ngaugeview inspect:\n" << block;
}

TEST_F(BrowserTest, BadScenarioShowsTheErrorTheCommandLineGives) {
    std::string path = kOut + "/bad.csv";
    write_file(path, "time,n1_1_pct,flap_lever\n0,20,up\n5,fast,1\n");
    std::string cli;
    ASSERT_NE(run({GAUGEVIEW, "play", path, "-o", kOut + "/bad.gif"}, &cli), 0);
    ASSERT_NE(cli.find(path + ":3:"), std::string::npos) << cli;
    std::string expected = "bad.csv" + cli.substr(cli.find(path) + path.size());
    expected = expected.substr(0, expected.find('\n'));
    b().type("#upload", path);
    ASSERT_TRUE(b().wait_for("!document.getElementById('scenario-error').hidden"));
    EXPECT_EQ(b().script("return document.getElementById('scenario-error').textContent;").s, expected);
}

}  // namespace
