// The bench's timeline driven alone, on a clock of the test's own: the updates each action
// runs, in order, on a scenario from 10 s to 210 s (update k at 10 + k / 18 s, the last
// 3600), worked out by hand from the rules: a seek runs the 10 s (180 updates) before its
// target, or only those between when it moves less forward; an input change owes three
// updates at the moment, 1/18 s apart; play runs the updates its clock has reached, at most a
// minute's at once; a panel loaded afresh catches up as a seek does, and repeats the moment
// as often as it had been.
#include <gtest/gtest.h>

#include <functional>

#include "webbench/timeline.h"

namespace {

using webbench::Timeline;
using Clock = Timeline::Clock;
using std::chrono::milliseconds;

const Clock::time_point t0{std::chrono::hours(1)};

struct Row {
    const char* name;
    std::function<void(Timeline&)> before;  // not recorded
    std::function<void(Timeline&)> act;
    std::vector<std::pair<uint64_t, uint64_t>> runs;  // the updates run, as ranges of k, in order
    uint64_t k;                                       // shown after
    bool playing;
};

const Row kRows[] = {
    {"a scenario loaded: its start, twice", [](Timeline& t) { t.seek(60, t0); },
     [](Timeline& t) { t.load(t.shared_scenario(), "again", t0); }, {{0, 0}, {0, 0}}, 0, false},
    {"a seek far ahead: the 10 s before it", nullptr,
     [](Timeline& t) { t.seek(60, t0); }, {{720, 900}}, 900, false},
    {"a seek a little ahead: the updates between", [](Timeline& t) { t.seek(60, t0); },
     [](Timeline& t) { t.seek(61, t0); }, {{901, 918}}, 918, false},
    {"a seek back: from 10 s before it", [](Timeline& t) { t.seek(60, t0); },
     [](Timeline& t) { t.seek(15, t0); }, {{0, 90}}, 90, false},
    {"a seek past the end: the last update", nullptr,
     [](Timeline& t) { t.seek(1000, t0); }, {{3420, 3600}}, 3600, false},
    {"a seek before the start: the first", nullptr,
     [](Timeline& t) { t.seek(-5, t0); }, {{0, 0}}, 0, false},
    {"a step", [](Timeline& t) { t.seek(60, t0); },
     [](Timeline& t) { t.step(t0); }, {{901, 901}}, 901, false},
    {"a step at the end: the last update again", [](Timeline& t) { t.seek(1000, t0); },
     [](Timeline& t) { t.step(t0); }, {{3600, 3600}}, 3600, false},
    {"an input change: three updates at the moment, a period apart", [](Timeline& t) { t.seek(60, t0); },
     [](Timeline& t) {
         t.inputs_changed();
         for (int i = 0; i <= 8; ++i) t.tick(t0 + milliseconds(28 * i));  // every half period
     },
     {{900, 900}, {900, 900}, {900, 900}}, 900, false},
    {"the updates owed run at once when asked", [](Timeline& t) { t.seek(60, t0); },
     [](Timeline& t) {
         t.inputs_changed();
         t.settle_now(t0);
         t.tick(t0 + std::chrono::seconds(5));
     },
     {{900, 900}, {900, 900}, {900, 900}}, 900, false},
    {"a seek after an input change owes nothing", [](Timeline& t) { t.inputs_changed(); },
     [](Timeline& t) {
         t.seek(60, t0);
         t.tick(t0 + std::chrono::seconds(5));
     },
     {{720, 900}}, 900, false},
    {"play at twice the speed, a second", nullptr,
     [](Timeline& t) {
         t.play(2, t0);
         t.tick(t0 + std::chrono::seconds(1));
     },
     {{1, 36}}, 36, true},
    {"play to the end stops there", [](Timeline& t) { t.seek(209, t0); },
     [](Timeline& t) {
         t.play(1, t0);
         t.tick(t0 + std::chrono::seconds(3));
     },
     {{3583, 3600}}, 3600, false},
    {"play at the end starts again", [](Timeline& t) { t.seek(1000, t0); },
     [](Timeline& t) { t.play(1, t0); }, {{0, 0}}, 0, true},
    {"play far behind: a minute's updates at once, then on from there", nullptr,
     [](Timeline& t) {
         t.play(1, t0);
         t.tick(t0 + std::chrono::seconds(100));
         t.tick(t0 + std::chrono::seconds(101));
     },
     {{1, 1080}, {1081, 1098}}, 1098, true},
    {"an update owed is not run while playing", [](Timeline& t) { t.play(1, t0); },
     [](Timeline& t) {
         t.inputs_changed();
         t.settle_now(t0);
     },
     {}, 0, true},
    {"caught up after three updates at the moment", [](Timeline& t) {
         t.seek(60, t0);
         t.inputs_changed();
         t.settle_now(t0);
     },
     [](Timeline& t) { t.catch_up(t0); }, {{720, 900}, {900, 900}, {900, 900}, {900, 900}}, 900, false},
    {"caught up after a seek", [](Timeline& t) { t.seek(60, t0); },
     [](Timeline& t) { t.catch_up(t0); }, {{720, 900}}, 900, false},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class TimelineTest : public ::testing::TestWithParam<Row> {};

TEST_P(TimelineTest, RunsTheUpdatesItShould) {
    const Row& row = GetParam();
    std::vector<uint64_t> ran;
    std::vector<double> times;
    bool recording = false;
    Timeline* self = nullptr;
    Timeline t([&] {
        if (!recording) return;
        ran.push_back(self->k());
        times.push_back(self->time());
    });
    self = &t;
    t.load(std::make_shared<const sim::Scenario>(sim::Scenario::parse("time,n1_1_pct\n10,0\n210,100\n")), "test", t0);
    if (row.before) row.before(t);
    recording = true;
    row.act(t);
    std::vector<uint64_t> expected;
    for (auto [from, to] : row.runs)
        for (uint64_t k = from; k <= to; ++k) expected.push_back(k);
    EXPECT_EQ(ran, expected);
    for (size_t i = 0; i < ran.size(); ++i) ASSERT_DOUBLE_EQ(times[i], 10.0 + static_cast<double>(ran[i]) / 18.0);
    EXPECT_EQ(t.k(), row.k);
    EXPECT_EQ(t.playing(), row.playing);
}

INSTANTIATE_TEST_SUITE_P(Actions, TimelineTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) {
                             std::string n;
                             for (char c : std::string(i.param.name)) n += isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

// Without a scenario there is nothing to move on: 409, and nothing runs; an input change
// still owes its updates at the moment.
TEST(Timeline, WithoutAScenario) {
    int updates = 0;
    Timeline t([&] { ++updates; });
    t.load(nullptr, "ignored", t0);
    EXPECT_EQ(updates, 2);
    EXPECT_EQ(t.label(), "");
    for (auto act : std::vector<std::function<void()>>{[&] { t.seek(5, t0); }, [&] { t.step(t0); }, [&] { t.play(1, t0); }}) {
        try {
            act();
            ADD_FAILURE() << "not refused";
        } catch (const webbench::Refused& e) {
            EXPECT_EQ(e.status, 409);
        }
    }
    EXPECT_EQ(updates, 2);
    EXPECT_FALSE(t.due());
    t.inputs_changed();
    EXPECT_TRUE(t.settle_now(t0));
    EXPECT_EQ(updates, 5);
    EXPECT_THROW(t.set_speed(0.01, t0), webbench::Refused);
}

}  // namespace
