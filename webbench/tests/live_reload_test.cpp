// gaugeview serve --watch on a copy of the sources: a gauges-only native tree and its cross
// tree, built once here (the checkout is left as it was). With the page open in headless
// Chromium on a moment of the built-in flight that depends on the update before it, a text colour
// changed in the copy reaches the pixels of /api/frame and the page says "reloaded"; the
// other gauge and the moment stay as they were. Showing the emulated backend then builds the
// .gau the change left behind. A broken source shows its error (file:line:column) on the page
// while the last good gauge answers; the mended source reloads and clears it. A still picture
// asked for again and again while the gauge is rebuilt is the last good gauge, never a refusal.
#include <gtest/gtest.h>

#include "webbench/tests/live_support.h"
#include "webbench/tests/webdriver.h"

using namespace benchtest;

namespace {

const LiveTrees kTrees(fs::path(OUT_DIR) / "live-reload");

constexpr uint32_t kGreen = 0x00FF00, kMagenta = 0xFF00FF;  // the readout's colour before and after

// Still pictures asked for one after another until it goes: how many, and the answers that
// were no picture.
class StillsMeanwhile {
public:
    explicit StillsMeanwhile(int port)
        : thread_([this, port] {
              httplib::Client c("127.0.0.1", port);
              c.set_read_timeout(30, 0);
              while (!stop_) {
                  auto r = c.Get("/api/still.png?scale=2");
                  ++asked;
                  if (!r || r->status != 200 || r->body.rfind("\x89PNG", 0) != 0)
                      refused.push_back(r ? std::to_string(r->status) + " " + r->body : "no answer");
              }
          }) {}
    ~StillsMeanwhile() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int asked = 0;
    std::vector<std::string> refused;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Broken: the error on the page, the last good gauge still answering, its stills too; mended,
// back to the first colour: the panel of `before`, the error gone.
void broken_then_mended(Bench& bench, Browser& b, Server& server, const fs::path& rules, const std::string& broken,
                        const std::string& original, const Shot& emulated, const Shot& before) {
    double seen = emulated.live_count();
    StillsMeanwhile stills(server.port);
    save(rules, broken);
    Shot failed = bench.build_ended(seen);
    stills.stop();
    EXPECT_GT(stills.asked, 0);
    EXPECT_TRUE(stills.refused.empty()) << stills.refused.size() << " of " << stills.asked << " stills refused while the "
                                        << "broken source was built, the first: " << stills.refused[0];
    ASSERT_EQ(failed.st["live"]["state"].s, "failed");
    const JsonValue& error = failed.st["live"]["failure"]["errors"][0];
    EXPECT_EQ(error["file"].s, "vsi/rules.h");
    EXPECT_EQ(error["line"].n, 1);
    EXPECT_EQ(error["column"].n, 14);  // "int broken = " is 13 characters
    EXPECT_NE(error["message"].s.find("undeclared_name"), std::string::npos) << error["message"].s;
    EXPECT_TRUE(b.wait_for("!document.getElementById('build-errors').hidden && document.getElementById('build-errors')"
                           ".textContent.includes('vsi/rules.h:1:14: error: ')"))
        << b.eval("document.getElementById('build-errors').textContent").s;
    ASSERT_EQ(bench.post("/api/inputs?vs_fpm=-7000"), 200);  // amber "70" below the strip
    Shot answering = bench.settled();
    EXPECT_EQ(answering.st["backend"].s, "emulated");
    EXPECT_FALSE(answering.st["gauges"][1]["stopped"].b);
    EXPECT_TRUE(answering.gauge(1) != emulated.gauge(1)) << "the strip no longer follows its input";
    EXPECT_EQ(answering.count(1, kMagenta), 0);
    EXPECT_GT(answering.count(1, 0xFF8000), 0) << "the amber readout";

    ASSERT_EQ(bench.post("/api/inputs?vs_fpm=4500"), 200);
    bench.settled();
    ASSERT_EQ(bench.post("/api/seek?t=220"), 200);  // the moment as the first frame had it
    seen = bench.settled().live_count();
    save(rules, original);
    Shot mended = bench.build_ended(seen);
    ASSERT_EQ(mended.st["live"]["state"].s, "reloaded") << mended.st["live"]["failure"]["summary"].s;
    EXPECT_EQ(mended.st["live"]["failure"].kind, JsonValue::Null);
    mended = bench.settled();
    EXPECT_TRUE(mended.img.px == before.img.px) << "the mended gauges differ from the first frame";
    EXPECT_TRUE(b.wait_for("document.getElementById('build-errors').hidden"));
}

TEST(LiveReload, SavedChangesReachTheRunningBench) {
    copy_sources(kTrees);
    // Without sanitizers or optimisation: this setup and each rebuild take seconds.
    build_trees(kTrees, {"-DGAUGE_SANITIZE=OFF", "-DCMAKE_BUILD_TYPE="});
    const fs::path rules = kTrees.source / "vsi/rules.h";  // where the readouts' colours live
    const std::string original = slurp(rules);
    const std::string magenta = replaced(original, "VS_READOUT_GREEN = 0x00FF00;", "VS_READOUT_GREEN = 0xFF00FF;");

    Server server({"--watch", "--build-tree", kTrees.native.string()});
    Bench bench(server);
    fs::remove_all(fs::path(OUT_DIR) / "live-chromium-profile");
    Browser b((fs::path(OUT_DIR) / "live-chromium-profile").string());
    b.go(server.url + "#backend=native&scale=2");
    ASSERT_TRUE(b.wait_for("meta && status && status.live && status.live.state === 'watching'"))
        << "the page shows no watch";
    EXPECT_NE(b.eval("document.getElementById('live-state').textContent").s.find("watching ewd/, ewd/art/, vsi/, vsi/art/, contract/, platform/, art/"),
              std::string::npos);

    // 3:40 of the flight, the update at which the flaps, retracting, reach 1: the lever label
    // shows "retracting", as the surfaces were above 1 at the update before. Held at these
    // inputs (no timeline) the label is off; a panel started at this moment would show
    // "extending". The strip reads a 4500 ft/min climb: its green readout "45".
    ASSERT_EQ(bench.post("/api/timeline?source=flight"), 200);
    ASSERT_EQ(bench.post("/api/seek?t=220"), 200);
    Shot played = bench.settled();
    ASSERT_EQ(bench.post("/api/timeline?source=none"), 200);
    ASSERT_TRUE(bench.settled().gauge(0) != played.gauge(0)) << "3:40 does not depend on the update before";
    ASSERT_EQ(bench.post("/api/timeline?source=flight"), 200);
    ASSERT_EQ(bench.post("/api/inputs?vs_fpm=4500"), 200);
    bench.settled();
    ASSERT_EQ(bench.post("/api/seek?t=220"), 200);
    Shot before = bench.settled();
    ASSERT_TRUE(before.gauge(0) == played.gauge(0));
    const int green = before.count(1, kGreen);
    ASSERT_GT(green, 0) << "the readout shows in its green";
    ASSERT_EQ(before.count(1, kMagenta), 0);

    // A text colour changed: the readout turns magenta, pixel for pixel where it was green.
    // Stills asked for meanwhile are pictures, of the gauge before or after.
    StillsMeanwhile stills(server.port);
    save(rules, magenta);
    Shot after = bench.build_ended(before.live_count());
    stills.stop();
    EXPECT_GT(stills.asked, 0);
    EXPECT_TRUE(stills.refused.empty()) << stills.refused.size() << " of " << stills.asked
                                        << " stills refused during the rebuild, the first: " << stills.refused[0];
    ASSERT_EQ(after.st["live"]["state"].s, "reloaded") << after.st["live"]["failure"]["summary"].s;
    EXPECT_EQ(after.st["live"]["modules"][0].s, "Brenik_VSI");
    after = bench.settled();
    EXPECT_EQ(after.count(1, kGreen), 0);
    EXPECT_EQ(after.count(1, kMagenta), green);
    EXPECT_TRUE(after.gauge(0) == before.gauge(0)) << "Tolmar_EWD differs: the flap label of the update before";
    EXPECT_EQ(after.st["backend"].s, "native");
    EXPECT_EQ(after.st["timeline"]["k"].n, before.st["timeline"]["k"].n);
    EXPECT_EQ(after.st["values"]["vs_fpm"].s, "4500");
    EXPECT_TRUE(b.wait_for("document.getElementById('live-state').textContent.startsWith('reloaded Brenik_VSI at ')"))
        << b.eval("document.getElementById('live-state').textContent").s;
    EXPECT_TRUE(b.wait_for("/rebuilt in [0-9.]+ s/.test(document.getElementById('live-state').textContent)"));
    EXPECT_TRUE(b.eval("document.getElementById('scale').value === '2' && location.hash.includes('scale=2')").b);

    // The emulated backend shown: its .gau, older than the change, is built and swapped in,
    // and draws what the native module draws.
    double seen = after.live_count();
    ASSERT_EQ(bench.post("/api/backend?to=emulated"), 200);
    Shot emulated = bench.build_ended(seen);
    ASSERT_EQ(emulated.st["live"]["state"].s, "reloaded") << emulated.st["live"]["failure"]["summary"].s;
    emulated = bench.settled();
    EXPECT_EQ(emulated.st["backend"].s, "emulated");
    EXPECT_TRUE(emulated.img.px == after.img.px) << "the emulated panel differs from the native one";

    broken_then_mended(bench, b, server, rules, "int broken = undeclared_name;\n" + magenta, original, emulated, before);
    ASSERT_EQ(bench.post("/api/backend?to=native"), 200);
    EXPECT_TRUE(bench.settled().img.px == before.img.px) << "the native modules of the mended source";
    EXPECT_TRUE(server.alive());
}

}  // namespace
