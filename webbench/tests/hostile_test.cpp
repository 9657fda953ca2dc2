// gaugeview serve against hostile clients on the loopback address, each row against a fresh
// server: the flood is refused with its 4xx before it is read, the held connections are
// ended by the server's deadlines or answered, connections that never read give way to a
// normal client of their address or of another, expensive pictures leave the cheap requests
// answered, the server's peak memory grows by less than 48 MiB, and a page's ordinary request
// is answered meanwhile and after. Then single hostile requests: HEAD, parameters that are
// not what they seem.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "webbench/tests/hostile.h"
#include "webbench/tests/support.h"

using namespace benchtest;
using namespace std::chrono_literals;

namespace {

enum class Hold { None, LongPolls, Idle, Trickle, Pipelining, Stills, StillsGone };

struct Hostile {
    const char* name;
    bool token;                               // the server needs the access token; the attack has none
    Flood (*flood)(const std::string& host);  // one connection's flood, or
    int status;                               // ... the answer it must get
    Hold hold;                                // many held connections
    int count;
    const char* target = "";  // what pipelining connections ask for
    int addresses = 0;        // they come from 127.0.0.2 onward, so many addresses; 0: from 127.0.0.1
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
    {"32 connections asking for the script again and again, never reading", false, nullptr, 0, Hold::Pipelining, 32,
     "/bench.js"},
    {"32 connections asking for frames again and again, never reading", false, nullptr, 0, Hold::Pipelining, 32,
     "/api/frame"},
    {"32 connections asking for the script, never reading, with the token", true, nullptr, 0, Hold::Pipelining, 32,
     "/bench.js"},
    {"256 connections from 8 other addresses asking for the script, never reading", false, nullptr, 0,
     Hold::Pipelining, 256, "/bench.js", 8},
    {"16 clients asking for stills at scale 16 again and again", false, nullptr, 0, Hold::Stills, 16},
    {"32 clients asking for a still and going without reading", false, nullptr, 0, Hold::StillsGone, 32},
};

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

// A peak this much above the server's before the attack is memory the attack made it keep.
constexpr long kPeakGrowthKb = 48 * 1024;
// Normal requests made during an attack, one after another, each answered within 3 s.
constexpr int kNormalRequests = 12;

struct Attacked {
    Server& server;
    std::string host, token;
    int answered = 0;   // normal requests answered during the attack
    double worst = 0;   // the slowest of them, ms

    // `kNormalRequests` normal requests while `attack` goes on, called again and again.
    void meanwhile(const std::function<void(std::chrono::milliseconds)>& attack) {
        for (int i = 0; i < kNormalRequests; ++i) {
            std::atomic<double> ms{-2};  // -2: waiting; -1: not answered
            std::thread ask([&] { ms = normal_request_ms(server.port, host, token); });
            while (ms == -2) attack(20ms);
            ask.join();
            answered += ms >= 0;
            worst = std::max(worst, ms.load());
        }
    }
};

void flood(const Hostile& row, Attacked& a) {
    Flood f = row.flood(a.host);
    FloodResult r;
    std::thread t([&] { r = send_flood(a.server.port, f); });
    std::this_thread::sleep_for(50ms);
    a.meanwhile([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    t.join();
    EXPECT_EQ(r.status, row.status) << "after " << r.sent << " bytes: " << r.answer.substr(0, 300);
}

void long_polls(const Hostile& row, Attacked& a) {
    // Each asks again as soon as it is answered.
    const std::string poll = "GET /api/frame?after=1000000000000 HTTP/1.1\r\nHost: " + a.host + "\r\n\r\n";
    Held polls(a.server.port, row.count, poll, "", poll);
    polls.pump(500ms);
    a.meanwhile([&](std::chrono::milliseconds d) { polls.pump(d); });
    polls.pump(3000ms);
    // Each was answered with a frame within its 2 s, or closed: beyond the connections one
    // address may hold, the longest waiting gives way.
    for (const Held::One& o : polls.all) {
        EXPECT_TRUE(!o.statuses.empty() || o.closed) << "a long poll neither answered within its 2 s nor closed";
        for (int s : o.statuses) EXPECT_EQ(s, 200);
    }
}

void idle(const Hostile& row, Attacked& a) {
    Held idle(a.server.port, row.count, "");
    idle.pump(300ms);
    a.meanwhile([&](std::chrono::milliseconds d) { idle.pump(d); });
    idle.pump(8000ms);  // the idle time is 5 s
    EXPECT_EQ(idle.open_count(), 0) << "idle connections the server kept open";
    for (const Held::One& o : idle.all) EXPECT_TRUE(o.statuses.empty()) << "an answer to no request";
}

void trickle(const Hostile& row, Attacked& a) {
    Held slow(a.server.port, row.count, "", "GET /api/meta HTTP/1.1\r\nHost: " + a.host + "\r\nX-Slow: " + std::string(100, 's'));
    slow.pump(2200ms);
    a.meanwhile([&](std::chrono::milliseconds d) { slow.pump(d); });
    // The first byte goes after 1 s; the head must be whole 5 s later; the server reads what
    // follows its answer for at most 1 s more.
    slow.pump(9000ms);
    EXPECT_EQ(slow.open_count(), 0) << "trickling connections the server kept open";
    for (const Held::One& o : slow.all)
        for (int s : o.statuses) EXPECT_EQ(s, 408);
}

void pipelining(const Hostile& row, Attacked& a) {
    std::vector<std::string> from;
    for (int i = 0; i < std::max(1, row.addresses); ++i) from.push_back("127.0.0." + std::to_string(row.addresses ? 2 + i : 1));
    Pipelining p(a.server.port, row.count, "GET " + std::string(row.target) + " HTTP/1.1\r\nHost: " + a.host + "\r\n\r\n", from);
    p.pump(2000ms);  // every answer the sockets hold is written; the rest wait
    a.meanwhile([&](std::chrono::milliseconds d) { p.pump(d); });
    printf("    connections the attack opened again: %d\n", p.reopened);
}

std::string still_request(const std::string& host, int scale) {
    return "GET /api/still.png?scale=" + std::to_string(scale) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

void stills(const Hostile& row, Attacked& a) {
    // Each asks again as soon as it is answered.
    Held stills(a.server.port, row.count, still_request(a.host, 16), "", still_request(a.host, 16));
    stills.pump(500ms);
    a.meanwhile([&](std::chrono::milliseconds d) { stills.pump(d); });
    int pictures = 0;
    for (const Held::One& o : stills.all)
        for (int s : o.statuses) {
            EXPECT_TRUE(s == 200 || s == 503) << s;  // a picture, or come back later
            pictures += s == 200;
        }
    EXPECT_GT(pictures, 0);
}

void stills_gone(const Hostile& row, Attacked& a) {
    {
        // Scales that differ, so that no picture is made once for all.
        std::vector<std::unique_ptr<Held>> gone;
        for (int i = 0; i < row.count; ++i)
            gone.push_back(std::make_unique<Held>(a.server.port, 1, still_request(a.host, 1 + i % 16)));
    }
    a.meanwhile([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    Held still(a.server.port, 1, still_request(a.host, 16) );
    still.pump(3000ms);
    ASSERT_EQ(still.all[0].statuses.size(), 1u) << "a client's still not answered within 3 s after the others went";
    EXPECT_EQ(still.all[0].statuses[0], 200);
}

class HostileTest : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileTest, RefusedOrEndedWithMemoryBoundedAndTheServerAnswering) {
    const Hostile& row = GetParam();
    // No allocator quarantine, so that the peak shows what the server holds.
    Server server(row.token ? std::vector<std::string>{"--token"} : std::vector<std::string>{},
                  {"ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0:detect_leaks=1"});
    size_t at = server.url.find("?token=");
    Attacked a{server, "127.0.0.1:" + std::to_string(server.port), at == std::string::npos ? "" : server.url.substr(at + 7)};
    ASSERT_GE(normal_request_ms(server.port, a.host, a.token), 0) << "the server answers before the attack";
    long peak_before = peak_kb(server.child->pid);
    switch (row.hold) {
    case Hold::None: flood(row, a); break;
    case Hold::LongPolls: long_polls(row, a); break;
    case Hold::Idle: idle(row, a); break;
    case Hold::Trickle: trickle(row, a); break;
    case Hold::Pipelining: pipelining(row, a); break;
    case Hold::Stills: stills(row, a); break;
    case Hold::StillsGone: stills_gone(row, a); break;
    }
    long growth = peak_kb(server.child->pid) - peak_before;
    EXPECT_LT(growth, kPeakGrowthKb) << "the server's peak memory grew by " << growth << " KiB";
    EXPECT_EQ(a.answered, kNormalRequests) << "normal requests answered within 3 s during the attack";
    printf("    %s: peak memory %+ld KiB, normal requests %d of %d, the slowest %.1f ms\n", row.name, growth, a.answered,
           kNormalRequests, a.worst);
    EXPECT_GE(normal_request_ms(server.port, a.host, a.token), 0) << "the server answers after the attack";
    EXPECT_TRUE(server.alive());
}

// Ctrl-C while heads trickle in and long polls wait: the server stops, with status 0. It
// stops in milliseconds (the time is printed); the bound is generous so that a machine busy
// with other work fails no test.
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
    ASSERT_TRUE(stop_within(*server.child, SIGINT, 10s, &st, &ms)) << "still running 10 s after Ctrl-C";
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

// ---- single requests -----------------------------------------------------------------------

// Every answer on one connection to `request` (requests in one piece, the last asking the
// server to close), until the server closes or 5 s pass.
std::string answers_to(int port, const std::string& request) {
    int fd = connect_loopback(port);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    auto until = HostileClock::now() + 5s;
    while (HostileClock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return got;
}

struct Single {
    const char* name;
    const char* request;  // METHOD TARGET; the head follows
    int status;
    const char* says;     // in the answer's body
};

const Single kSingles[] = {
    {"a seek's time with an escaped NUL and more after it", "POST /api/seek?t=5%00junk", 400, "parameter t must be a number"},
    {"a frame number ending in an escaped NUL", "GET /api/frame?after=1%00", 400, "parameter after must be a number"},
    {"a frame number with a fraction", "GET /api/frame?after=1.5", 400, "parameter after must be a whole number"},
    {"a request number with a fraction", "POST /api/inputs?n1_1_pct=5&client=2.5", 400, "parameter client must be a whole number"},
    {"a seek's time given twice", "POST /api/seek?t=5&t=6", 400, "parameter \"t\" given twice"},
    {"an input given twice", "POST /api/inputs?n1_1_pct=5&n1_1_pct=6", 400, "parameter \"n1_1_pct\" given twice"},
    {"a still's scale given twice", "GET /api/still.png?scale=2&scale=16", 400, "parameter \"scale\" given twice"},
    {"an unknown parameter", "GET /api/still.png?scale=2&file=x", 400, "unknown parameter \"file\""},
    {"a number with text after it", "POST /api/speed?x=2x", 400, "parameter x must be a number"},
    {"a number with a space before it", "POST /api/speed?x=%202", 400, "parameter x must be a number"},
    {"a number with its sign", "POST /api/speed?x=%2B2", 200, "ok"},
    {"a number in hexadecimal", "POST /api/speed?x=0x2", 400, "parameter x must be a number"},
    {"an input value with an escaped NUL", "POST /api/inputs?n1_1_pct=5%00", 400, "is not a number"},
};

void PrintTo(const Single& s, std::ostream* os) { *os << s.name; }

class HostileRequest : public ::testing::TestWithParam<Single> {
protected:
    static void SetUpTestSuite() { server_ = new Server(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static Server* server_;
};
Server* HostileRequest::server_ = nullptr;

TEST_P(HostileRequest, RefusedNamingWhatIsWrong) {
    const Single& row = GetParam();
    std::string host = "127.0.0.1:" + std::to_string(server_->port);
    std::string answer = answers_to(server_->port, std::string(row.request) + " HTTP/1.1\r\nHost: " + host +
                                                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer_status(answer), row.status) << answer;
    EXPECT_NE(answer.find(row.says), std::string::npos) << answer;
}

INSTANTIATE_TEST_SUITE_P(Requests, HostileRequest, ::testing::ValuesIn(kSingles),
                         [](const ::testing::TestParamInfo<Single>& i) {
                             std::string n;
                             for (char c : std::string(i.param.name)) n += isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

// HEAD is answered as GET is, head alone: the same status and Content-Length, no body, so the
// next answer on the connection is read as itself. On a route that takes no GET, 404 and no body.
TEST(HostileHead, TheHeadAloneAndTheNextAnswerReadAsItself) {
    Server server;
    std::string host = "127.0.0.1:" + std::to_string(server.port);
    auto req = [&](const char* method, const char* target, const char* extra = "") {
        return std::string(method) + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
    };
    const char* last = "Connection: close\r\n";
    for (const char* target : {"/", "/bench.js", "/api/meta", "/api/still.png?scale=2"}) {
        SCOPED_TRACE(target);
        std::string got = answers_to(server.port, req("GET", target) + req("HEAD", target) + req("GET", "/api/meta", last));
        std::string get_head = got.substr(0, got.find("\r\n\r\n"));
        ASSERT_EQ(take_answer(got), 200);
        std::string head = got.substr(0, got.find("\r\n\r\n") + 4);
        ASSERT_EQ(answer_status(head), 200);
        size_t length = get_head.find("Content-Length: ");
        ASSERT_NE(length, std::string::npos);
        std::string announced = get_head.substr(length, get_head.find("\r\n", length) - length);
        EXPECT_NE(head.find(announced + "\r\n"), std::string::npos) << "HEAD announces another length: " << head;
        got.erase(0, head.size());
        EXPECT_EQ(answer_status(got), 200) << "the answer after HEAD's begins: " << got.substr(0, 40);
        EXPECT_NE(got.find("\"controls\""), std::string::npos);
    }
    std::string got = answers_to(server.port, req("HEAD", "/api/seek?t=1") + req("GET", "/api/meta", last));
    std::string head = got.substr(0, got.find("\r\n\r\n") + 4);
    EXPECT_EQ(answer_status(head), 404);
    got.erase(0, head.size());
    EXPECT_EQ(answer_status(got), 200) << "the answer after HEAD's begins: " << got.substr(0, 40);
}

}  // namespace
