// The bench's expensive work driven alone: one job at a time, the client addresses taking
// turns, at most kQueuedPerAddress waiting per address, the job of a client that has gone
// dropped unrun, and the answer a job fills in reaching the request that waits for it. A
// first job that holds the work's thread until the test lets it go makes the queue; the order
// the jobs must run in is worked out by hand from the turns.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "webbench/heavy_work.h"

namespace {

using namespace std::chrono_literals;
using webbench::HeavyWork;

// What ran, in order, and how many ran at once at most.
struct Journal {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> ran;
    int running = 0, most_at_once = 0;
    bool held = true;  // the first job waits while this holds
    int answered = 0;  // calls of the work's `answered`

    std::function<void(httpd::Response&)> job(const std::string& name, bool hold = false) {
        return [this, name, hold](httpd::Response& out) {
            std::unique_lock<std::mutex> lock(m);
            most_at_once = std::max(most_at_once, ++running);
            if (hold) cv.wait(lock, [this] { return !held; });
            ran.push_back(name);
            --running;
            out.text(200, name);
            cv.notify_all();
        };
    }
    void release() {
        std::lock_guard<std::mutex> lock(m);
        held = false;
        cv.notify_all();
    }
    // Waits until `n` jobs have run and been answered, or 5 s.
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, 5s, [&] { return ran.size() >= n && answered >= static_cast<int>(n); });
    }
    void on_answered() {
        std::lock_guard<std::mutex> lock(m);
        ++answered;
        cv.notify_all();
    }
};

// A request waiting for its job, as the server keeps it: the response, asked whether it is ready.
struct Waiting {
    httpd::Response res;
    bool ready() { return res.ready && res.ready(res, false); }
};

// The first job holds the thread: the rest queue behind it.
void hold_the_thread(HeavyWork& work, Journal& j, Waiting& first) {
    work.submit("127.0.0.9", j.job("first", true), first.res);
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> lock(j.m);
            if (j.running == 1) return;
        }
        std::this_thread::sleep_for(2ms);
    }
    FAIL() << "the first job did not start";
}

TEST(HeavyWork, AddressesTakeTurnsOneJobAtATime) {
    Journal j;
    HeavyWork work([&j] { j.on_answered(); });
    Waiting first;
    hold_the_thread(work, j, first);
    // Three of A, then two of B, then one of C: A's first, B's first, C's, A's second ...
    std::vector<std::pair<std::string, std::string>> asks = {
        {"A", "a1"}, {"A", "a2"}, {"A", "a3"}, {"B", "b1"}, {"B", "b2"}, {"C", "c1"}};
    std::vector<std::unique_ptr<Waiting>> waiting;
    for (const auto& [peer, name] : asks) {
        waiting.push_back(std::make_unique<Waiting>());
        work.submit(peer, j.job(name), waiting.back()->res);
    }
    EXPECT_FALSE(waiting[0]->ready()) << "answered before its job ran";
    j.release();
    ASSERT_TRUE(j.wait_for(1 + asks.size()));
    EXPECT_EQ(j.ran, (std::vector<std::string>{"first", "a1", "b1", "c1", "a2", "b2", "a3"}));
    EXPECT_EQ(j.most_at_once, 1);
    // Each request gets its own job's answer.
    for (size_t i = 0; i < asks.size(); ++i) {
        ASSERT_TRUE(waiting[i]->ready()) << asks[i].second;
        EXPECT_EQ(waiting[i]->res.status, 200);
        ASSERT_TRUE(waiting[i]->res.body);
        EXPECT_EQ(*waiting[i]->res.body, asks[i].second + "\n");
    }
}

TEST(HeavyWork, AGoneClientsJobIsDroppedUnrun) {
    Journal j;
    HeavyWork work([&j] { j.on_answered(); });
    Waiting first;
    hold_the_thread(work, j, first);
    auto stays = std::make_unique<Waiting>();
    {
        // Its connection closes: the server drops the waiting response.
        Waiting gone_a, gone_b;
        work.submit("A", j.job("gone a"), gone_a.res);
        work.submit("B", j.job("gone b"), gone_b.res);
        work.submit("A", j.job("stays"), stays->res);
    }
    j.release();
    ASSERT_TRUE(j.wait_for(2));
    std::this_thread::sleep_for(100ms);  // time for a dropped job to run, were it run
    std::lock_guard<std::mutex> lock(j.m);
    EXPECT_EQ(j.ran, (std::vector<std::string>{"first", "stays"}));
}

TEST(HeavyWork, AnAddressWithTooManyWaitingIsToldToComeBack) {
    Journal j;
    HeavyWork work([&j] { j.on_answered(); });
    Waiting first;
    hold_the_thread(work, j, first);
    std::vector<std::unique_ptr<Waiting>> waiting;
    for (size_t i = 0; i < HeavyWork::kQueuedPerAddress; ++i) {
        waiting.push_back(std::make_unique<Waiting>());
        work.submit("A", j.job("a" + std::to_string(i)), waiting.back()->res);
        EXPECT_TRUE(waiting.back()->res.ready) << "job " << i << " not queued";
    }
    // One more of A: 503 at once, unqueued; another address is still taken.
    Waiting over, other;
    work.submit("A", j.job("over"), over.res);
    EXPECT_FALSE(over.res.ready);
    EXPECT_EQ(over.res.status, 503);
    work.submit("B", j.job("b"), other.res);
    EXPECT_TRUE(other.res.ready);
    // A request still waiting at its deadline is told to come back.
    ASSERT_TRUE(other.res.ready(other.res, true));
    EXPECT_EQ(other.res.status, 503);
    // A job whose place a gone client left is taken again.
    waiting.front().reset();
    Waiting again;
    work.submit("A", j.job("again"), again.res);
    EXPECT_TRUE(again.res.ready);
    j.release();
    ASSERT_TRUE(j.wait_for(1 + HeavyWork::kQueuedPerAddress + 1));
    std::lock_guard<std::mutex> lock(j.m);
    EXPECT_EQ(std::count(j.ran.begin(), j.ran.end(), "over"), 0);
    EXPECT_EQ(std::count(j.ran.begin(), j.ran.end(), "a0"), 0);
    EXPECT_EQ(std::count(j.ran.begin(), j.ran.end(), "again"), 1);
}

}  // namespace
