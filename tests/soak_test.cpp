// Soak: both gauges in one panel host process, updated many times with every variable
// moving through its range (and past it), and Tolmar_EWD killed and initialized many times
// over. Memory, file descriptors and the platform's open handles and views must stay flat,
// the APU memo must follow the word and the gauge must never write the word.
//
// Sizes: GAUGE_SOAK_UPDATES (default 30000) and GAUGE_SOAK_CYCLES (default 2000); the full
// soak is 1000000 updates and 10000 cycles.
#include <dirent.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux_control.h"
#include "platform/shared_word.h"
#include "platform/win32.h"
#include "host/native_module.h"
#include "host/panel_host.h"

// Freed memory is reused at once instead of waiting in AddressSanitizer's quarantine, so
// that the resident size shows what the host and gauges really hold.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=1:thread_local_quarantine_size_kb=64"; }

namespace {

constexpr int kApuIcon = 21;  // chain position of apu_icon in Tolmar_EWD

size_t env_size(const char* name, size_t fallback) {
    const char* v = getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    unsigned long long n = strtoull(v, &end, 10);
    return (*end || n == 0) ? fallback : static_cast<size_t>(n);
}

long rss_kb() {
    long pages = 0, resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return -1;
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int open_fds() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    int n = 0;
    while (readdir(d)) ++n;
    closedir(d);
    return n - 3;  // ".", ".." and the directory's own descriptor
}

// A triangle wave from lo to hi and back over `period` updates.
double sweep(size_t i, size_t period, double lo, double hi) {
    double t = static_cast<double>(i % period) / static_cast<double>(period);
    double u = t < 0.5 ? 2 * t : 2 - 2 * t;
    return lo + (hi - lo) * u;
}

struct Sample {
    size_t at;
    long rss_kb;
    int fds, handles, views;
};

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        std::string ns = "test.soak." + std::to_string(getpid());
        ASSERT_TRUE(platform_set_namespace(ns.c_str()));
        platform_remove_block("VexoAPU");
        // This test also plays the other gauge that publishes the APU word.
        word_ = std::make_unique<SharedWord>("VexoAPU");
        ASSERT_TRUE(word_->is_open());
        handles_ = platform_open_handles();
        views_ = platform_open_views();
        ewd_ = std::make_unique<host::PanelHost>(host::load_native_module(EWD_MODULE), vars_);
        vsi_ = std::make_unique<host::PanelHost>(host::load_native_module(VSI_MODULE), vars_);
        for (auto* h : {ewd_.get(), vsi_.get()}) {
            h->load();
            h->start();
        }
    }
    void TearDown() override {
        for (auto* h : {ewd_.get(), vsi_.get()})
            if (h) {
                h->stop();
                h->unload();
            }
        ewd_.reset();
        vsi_.reset();
        word_.reset();
        platform_remove_block("VexoAPU");
    }

    // Every variable both gauges read, each on its own period so that their combinations vary.
    void set_variables(size_t i) {
        static const int kLever[] = {0, 3276, 3279, 6552, 6555, 9828, 9831, 13104, 13107, 16383, 5000};
        for (int engine = 0; engine < 2; ++engine) {
            int o = 35 * engine;
            size_t p = 3 * static_cast<size_t>(engine);
            vars_.set(136 + o, sweep(i, 7001 + p, -500, 19000));   // N1
            vars_.set(135 + o, sweep(i, 6007 + p, -500, 19000));   // N2
            vars_.set(144 + o, sweep(i, 9001 + p, -200, 21000));   // EGT
            vars_.set(138 + o, sweep(i, 5003 + p, -10, 120000));   // fuel flow
            vars_.set(128 + o, sweep(i, 4001 + p, -5000, 16384));  // thrust lever
        }
        for (int t = 303; t <= 305; ++t) vars_.set(t, sweep(i, 8009 + static_cast<size_t>(t), -100, 40000));
        vars_.set(323, (i / 333) % 2 ? 1.0 : 0.0);
        vars_.set(328, kLever[(i / 250) % 11]);
        vars_.set(329, sweep(i, 5000, -10, 16400));
        vars_.set(1, static_cast<double>(i));
        vars_.set(65, sweep(i, 3001, -15000, 15000));  // about -11500 to 11500 ft/min
    }

    Sample sample(size_t at) const {
        return {at, rss_kb(), open_fds(), platform_open_handles() - handles_, platform_open_views() - views_};
    }

    static int memo_for(uint32_t word) { return word == 1 ? 0 : word == 2 ? 1 : -1; }

    host::VariableTable vars_;
    std::unique_ptr<host::PanelHost> ewd_, vsi_;
    std::unique_ptr<SharedWord> word_;
    int handles_ = 0, views_ = 0;
};

void expect_flat(const std::vector<Sample>& s, const char* phase) {
    ASSERT_GE(s.size(), 3u);
    // The first quarter warms up (allocator pools, the host's maps); from there on nothing
    // may grow but by allocator noise.
    const Sample& base = s[s.size() / 4];
    long peak = base.rss_kb;
    for (size_t k = s.size() / 4; k < s.size(); ++k) {
        peak = std::max(peak, s[k].rss_kb);
        EXPECT_EQ(s[k].fds, base.fds) << phase << " at " << s[k].at;
        EXPECT_EQ(s[k].handles, s.front().handles) << phase << " at " << s[k].at;
        EXPECT_EQ(s[k].views, s.front().views) << phase << " at " << s[k].at;
    }
    EXPECT_LE(peak - base.rss_kb, 2048) << phase << ": resident size grew from " << base.rss_kb << " kB at "
                                        << base.at << " to " << peak << " kB";
    printf("%s: rss %ld kB at %zu, peak after it %ld kB, last %ld kB at %zu; fds %d; gauge handles %d, views %d\n",
           phase, base.rss_kb, base.at, peak, s.back().rss_kb, s.back().at, s.back().fds, s.back().handles,
           s.back().views);
}

TEST_F(Soak, UpdatesAndKillInitializeCyclesHoldNothingBack) {
    const size_t updates = env_size("GAUGE_SOAK_UPDATES", 30000);
    const size_t cycles = env_size("GAUGE_SOAK_CYCLES", 2000);
    const size_t every = std::max<size_t>(updates / 40, 1);
    auto t0 = std::chrono::steady_clock::now();

    std::vector<Sample> run;
    uint32_t word = 0;
    size_t memo_checks = 0;
    for (size_t i = 0; i < updates; ++i) {
        if (i % 1000 == 0) {
            ASSERT_EQ(word_->get(), word) << "the gauge wrote the APU word before update " << i;
            word = static_cast<uint32_t>((i / 1000) % 5);  // 0 none, 1 starting, 2 avail, 3 and 4 none
            word_->set(word);
        }
        set_variables(i);
        ewd_->step();
        vsi_->step();
        ewd_->clear_log();
        vsi_->clear_log();
        if (i % 97 == 0) {
            ASSERT_EQ(ewd_->snapshot().at(kApuIcon).picture, memo_for(word)) << "update " << i << ", word " << word;
            ++memo_checks;
        }
        if (i % every == 0) run.push_back(sample(i));
    }
    run.push_back(sample(updates));
    ASSERT_EQ(word_->get(), word);
    EXPECT_EQ(run.front().handles, 1) << "the gauge holds its one handle while running";
    EXPECT_EQ(run.front().views, 1);
    expect_flat(run, "updates");
    auto t1 = std::chrono::steady_clock::now();

    std::vector<Sample> cyc;
    const size_t cevery = std::max<size_t>(cycles / 40, 1);
    word_->set(2);
    for (size_t c = 0; c < cycles; ++c) {
        ewd_->stop();
        ASSERT_EQ(platform_open_handles(), handles_) << "kill " << c << " left a handle";
        ASSERT_EQ(platform_open_views(), views_) << "kill " << c << " left a view";
        ewd_->call(host::Routine::Initialize);
        ASSERT_EQ(platform_open_handles(), handles_ + 1) << "initialize " << c;
        ASSERT_EQ(platform_open_views(), views_ + 1) << "initialize " << c;
        set_variables(c);
        ewd_->step();
        vsi_->step();
        ewd_->clear_log();
        vsi_->clear_log();
        if (c % 13 == 0) {
            ASSERT_EQ(ewd_->snapshot().at(kApuIcon).picture, 1) << "cycle " << c;
        }
        if (c % cevery == 0) cyc.push_back(sample(c));
    }
    cyc.push_back(sample(cycles));
    EXPECT_EQ(word_->get(), 2u) << "the gauge wrote the APU word during the cycles";
    expect_flat(cyc, "kill/initialize cycles");
    auto t2 = std::chrono::steady_clock::now();

    auto ms = [](auto a, auto b) { return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count(); };
    printf("%zu updates of both gauges in %lld ms, %zu kill/initialize cycles in %lld ms, %zu memo checks\n",
           updates, static_cast<long long>(ms(t0, t1)), cycles, static_cast<long long>(ms(t1, t2)), memo_checks);
    RecordProperty("updates", static_cast<int>(updates));
    RecordProperty("cycles", static_cast<int>(cycles));
    RecordProperty("rss_kb_end", static_cast<int>(cyc.back().rss_kb));
}

}  // namespace
