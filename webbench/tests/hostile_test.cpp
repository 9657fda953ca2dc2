// gaugeview serve against hostile clients on the loopback address, each row against a fresh
// server: the flood is refused with its 4xx before it is read, the held connections are
// ended by the server's deadlines or answered, the server's peak memory grows by less than
// 48 MiB, and a page's ordinary request is answered meanwhile.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "webbench/tests/hostile.h"
#include "webbench/tests/support.h"

using namespace benchtest;
using namespace std::chrono_literals;

namespace {

enum class Hold { None, LongPolls, Idle, Trickle };

struct Hostile {
    const char* name;
    bool token;                               // the server needs the access token; the attack has none
    Flood (*flood)(const std::string& host);  // one connection's flood, or
    int status;                               // ... the answer it must get
    Hold hold;                                // many held connections
    int count;
};

const Hostile kHostile[] = {
    {"chunked body of 64 MiB", false, chunked_body, 411, Hold::None, 0},
    {"gzip body of 200 MiB expanded", false, compressed_body, 415, Hold::None, 0},
    {"request line of 64 MiB without end", false, endless_request_line, 414, Hold::None, 0},
    {"64 MiB of blank lines", false, blank_lines, 400, Hold::None, 0},
    {"64 MiB of 8 KB header lines", false, header_flood, 431, Hold::None, 0},
    {"64 MiB of 8 KB header lines without the token", true, header_flood, 431, Hold::None, 0},
    {"request line of 64 MiB without the token", true, endless_request_line, 414, Hold::None, 0},
    {"50 long polls", false, nullptr, 0, Hold::LongPolls, 50},
    {"64 idle connections", false, nullptr, 0, Hold::Idle, 64},
    {"20 heads trickling a byte a second", false, nullptr, 0, Hold::Trickle, 20},
};

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

// A peak this much above the server's before the attack is memory the attack made it keep.
constexpr long kPeakGrowthKb = 48 * 1024;

class HostileTest : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileTest, RefusedOrEndedWithMemoryBoundedAndTheServerAnswering) {
    const Hostile& row = GetParam();
    // No allocator quarantine, so that the peak shows what the server holds.
    Server server(row.token ? std::vector<std::string>{"--token"} : std::vector<std::string>{},
                  {"ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0:detect_leaks=1"});
    std::string host = "127.0.0.1:" + std::to_string(server.port);
    size_t at = server.url.find("?token=");
    std::string token = at == std::string::npos ? "" : server.url.substr(at + 7);
    ASSERT_GE(normal_request_ms(server.port, host, token), 0) << "the server answers before the attack";
    long peak_before = peak_kb(server.child->pid);

    double normal_ms = -2;  // -1: not answered; -2: not asked
    auto meanwhile = [&] { normal_ms = normal_request_ms(server.port, host, token); };
    const std::string far_future = "GET /api/frame?after=1000000000000 HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    switch (row.hold) {
    case Hold::None: {
        Flood flood = row.flood(host);
        FloodResult r;
        std::thread t([&] { r = send_flood(server.port, flood); });
        std::this_thread::sleep_for(50ms);
        meanwhile();
        t.join();
        EXPECT_EQ(r.status, row.status) << "after " << r.sent << " bytes: " << r.answer.substr(0, 300);
        break;
    }
    case Hold::LongPolls: {
        // Each asks again as soon as it is answered.
        Held polls(server.port, row.count, far_future, "", far_future);
        polls.pump(500ms);
        meanwhile();
        polls.pump(3000ms);
        // Each was answered with a frame within its 2 s, or closed: beyond the connections
        // one address may hold, the longest waiting gives way.
        for (const Held::One& o : polls.all) {
            EXPECT_TRUE(!o.statuses.empty() || o.closed) << "a long poll neither answered within its 2 s nor closed";
            for (int s : o.statuses) EXPECT_EQ(s, 200);
        }
        break;
    }
    case Hold::Idle: {
        Held idle(server.port, row.count, "");
        idle.pump(300ms);
        meanwhile();
        idle.pump(8000ms);  // the idle time is 5 s
        EXPECT_EQ(idle.open_count(), 0) << "idle connections the server kept open";
        for (const Held::One& o : idle.all) EXPECT_TRUE(o.statuses.empty()) << "an answer to no request";
        break;
    }
    case Hold::Trickle: {
        Held slow(server.port, row.count, "", "GET /api/meta HTTP/1.1\r\nHost: " + host + "\r\nX-Slow: " + std::string(100, 's'));
        slow.pump(2200ms);
        meanwhile();
        // The first byte goes after 1 s; the head must be whole 5 s later; the server reads
        // what follows its answer for at most 1 s more.
        slow.pump(9000ms);
        EXPECT_EQ(slow.open_count(), 0) << "trickling connections the server kept open";
        for (const Held::One& o : slow.all)
            for (int s : o.statuses) EXPECT_EQ(s, 408);
        break;
    }
    }
    long growth = peak_kb(server.child->pid) - peak_before;
    EXPECT_LT(growth, kPeakGrowthKb) << "the server's peak memory grew by " << growth << " KiB";
    EXPECT_GE(normal_ms, 0) << "a normal request was not answered within 3 s during the attack";
    printf("    %s: peak memory %+ld KiB, a normal request %.1f ms\n", row.name, growth, normal_ms);
    EXPECT_GE(normal_request_ms(server.port, host, token), 0) << "the server answers after the attack";
    EXPECT_TRUE(server.alive());
}

// Ctrl-C while heads trickle in and long polls wait: the server stops within a second, with
// status 0.
TEST(HostileStop, CtrlCWhileConnectionsAreHeld) {
    Server server;
    std::string host = "127.0.0.1:" + std::to_string(server.port);
    std::string poll = "GET /api/frame?after=1000000000000 HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    Held polls(server.port, 10, poll, "", poll);
    Held slow(server.port, 20, "", "GET /api/meta HTTP/1.1\r\nHost: " + host + "\r\n");
    polls.pump(200ms);
    slow.pump(1200ms);  // each has sent its first byte
    ASSERT_EQ(polls.open_count() + slow.open_count(), 30);
    int st = 0;
    double ms = 0;
    ASSERT_TRUE(stop_within(*server.child, SIGINT, 1s, &st, &ms)) << "still running a second after Ctrl-C";
    ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    EXPECT_EQ(WEXITSTATUS(st), 0);
    printf("    stopped %.1f ms after Ctrl-C\n", ms);
}

INSTANTIATE_TEST_SUITE_P(Clients, HostileTest, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<Hostile>& i) {
                             std::string n;
                             for (char c : std::string(i.param.name)) n += isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

}  // namespace
