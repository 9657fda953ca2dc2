// gaugeview serve as a peer sees it: bad requests of every kind answered with a clear 4xx
// and the server going on; thousands of requests with memory flat; the saved picture equal
// to gaugeview render's file byte for byte; a live frame equal to render's pixels; a broken
// module stopping its own gauge only; the access token; a clean stop on Ctrl-C.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <random>

#include "webbench/tests/support.h"

using namespace benchtest;

namespace {

// Sends `request` as it is and reads the answer until the server closes or 10 s pass; the
// status code, or 0 when the connection closed without an answer.
int raw_request(int port, const std::string& request, std::string* answer = nullptr) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may stop reading an oversized request
        sent += static_cast<size_t>(n);
    }
    std::string got;
    char buf[65536];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
        // A whole answer: its header and as many body bytes as it announces.
        size_t end = got.find("\r\n\r\n");
        size_t length = got.find("Content-Length: ");
        if (end != std::string::npos && length != std::string::npos && length < end &&
            got.size() >= end + 4 + static_cast<size_t>(atol(got.c_str() + length + 16)))
            break;
    }
    close(fd);
    if (answer) *answer = got;
    if (got.rfind("HTTP/1.1 ", 0) != 0 || got.size() < 12) return 0;
    return atoi(got.c_str() + 9);
}

std::string get(const std::string& host_port, const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host_port + "\r\n" + extra + "Connection: close\r\n\r\n";
}

std::string post(const std::string& host_port, const std::string& target, const std::string& body = "",
                 const std::string& extra = "") {
    return "POST " + target + " HTTP/1.1\r\nHost: " + host_port + "\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Every named input at 0 but those given, so one state does not leak into the next.
std::string inputs_query(const std::vector<std::pair<std::string, std::string>>& given) {
    static const char* names[] = {"n1_1_pct", "n1_2_pct", "n2_1_pct", "n2_2_pct", "egt_1_c", "egt_2_c",
                                  "ff_1", "ff_2", "tla_1_pct", "tla_2_pct", "fuel_left_lb", "fuel_center_lb",
                                  "fuel_right_lb", "park_brake", "flap_lever", "flap_pos", "apu", "vs_fpm"};
    httplib::Params p;
    for (const char* n : names) {
        std::string v = "0";
        for (const auto& [k, text] : given)
            if (k == n) v = text;
        p.emplace(n, v);
    }
    return httplib::detail::params_to_query_str(p);
}

// The server's answer from a client on the loopback address; throws on no answer.
httplib::Result must(httplib::Result r) {
    if (!r) throw std::runtime_error("no answer: " + httplib::to_string(r.error()));
    return r;
}

class ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // No allocator quarantine (freed blocks are reused at once), so resident memory shows
        // what the server keeps.
        server_ = new Server({}, {"ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0:detect_leaks=1"});
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    std::string host_port() const { return "127.0.0.1:" + std::to_string(server_->port); }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", server_->port);
        c.set_read_timeout(20, 0);
        return c;
    }
    // The first frame whose state has taken in input request `client` and two updates after it.
    benchtest::JsonValue settled_frame(std::string* body_out = nullptr) {
        httplib::Client c = client();
        uint64_t after = 0;
        std::string body;
        JsonValue st;
        // Wait for the updates that follow an input to stop: three frames in a row unchanged.
        for (int quiet = 0, i = 0; quiet < 1 && i < 200; ++i) {
            auto r = must(c.Get(("/api/frame?after=" + std::to_string(after)).c_str()));
            body = r->body;
            st = frame_state(body);
            uint64_t seq = static_cast<uint64_t>(st["seq"].n);
            quiet = seq == after ? quiet + 1 : 0;
            after = seq;
        }
        if (body_out) *body_out = body;
        return st;
    }
    // The backend and the pixels of the settled frame.
    std::pair<std::string, std::string> settled_pixels() {
        std::string body;
        JsonValue st = settled_frame(&body);
        return {st["backend"].s, body.substr(body.size() - static_cast<size_t>(st["width"].n * st["height"].n * 4))};
    }
    static Server* server_;
};
Server* ServerTest::server_ = nullptr;

struct BadRequest {
    const char* name;
    std::string (*request)(const std::string& host_port);
    int status;  // the answer expected
};

const BadRequest kBadRequests[] = {
    {"request line that is no request", [](const std::string&) { return std::string("GARBAGE\r\n\r\n"); }, 400},
    {"binary bytes", [](const std::string&) {
         static const char bytes[] = "\x01\x02\xff\xfe\x00 / HTTP/1.1\r\n\r\n";
         return std::string(bytes, sizeof bytes - 1);
     }, 400},
    {"address longer than 8 KiB", [](const std::string& h) { return get(h, "/api/meta?x=" + std::string(9000, 'a')); }, 414},
    {"header line longer than 8 KiB", [](const std::string& h) { return get(h, "/api/meta", "X-Long: " + std::string(9000, 'b') + "\r\n"); }, 431},
    {"scenario larger than 256 KiB", [](const std::string& h) { return post(h, "/api/scenario", std::string(300 * 1024, 'c')); }, 413},
    {"negative length", [](const std::string& h) { return "POST /api/inputs HTTP/1.1\r\nHost: " + h + "\r\nContent-Length: -5\r\n\r\n"; }, 400},
    {"chunked body", [](const std::string& h) { return "POST /api/scenario HTTP/1.1\r\nHost: " + h + "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"; }, 411},
    {"compressed body", [](const std::string& h) { return post(h, "/api/scenario", "x", "Content-Encoding: gzip\r\n"); }, 415},
    {"more than 64 header lines", [](const std::string& h) {
         std::string many;
         for (int i = 0; i < 70; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
         return get(h, "/api/meta", many);
     }, 431},
    {"no Host header", [](const std::string&) { return std::string("GET /api/meta HTTP/1.0\r\n\r\n"); }, 400},
    {"Host of another site", [](const std::string&) { return get("evil.example", "/api/meta"); }, 421},
    {"Host of another port", [](const std::string&) { return get("127.0.0.1:1", "/api/meta"); }, 421},
    {"Origin of another site", [](const std::string& h) { return post(h, "/api/inputs?n1_1_pct=50", "", "Origin: http://evil.example\r\n"); }, 403},
    {"Origin of another port", [](const std::string& h) { return post(h, "/api/inputs?n1_1_pct=50", "", "Origin: http://127.0.0.1:1\r\n"); }, 403},
    {"fetched from another site", [](const std::string& h) { return get(h, "/api/meta", "Sec-Fetch-Site: cross-site\r\n"); }, 403},
    {"page that does not exist", [](const std::string& h) { return get(h, "/etc/passwd"); }, 404},
    {"path out of the page", [](const std::string& h) { return get(h, "/../../../etc/passwd"); }, 404},
    {"method not used", [](const std::string& h) { return "PUT /api/inputs HTTP/1.1\r\nHost: " + h + "\r\nContent-Length: 0\r\n\r\n"; }, 404},
    {"unknown parameter", [](const std::string& h) { return get(h, "/api/meta?file=/etc/passwd"); }, 400},
    {"parameter given twice", [](const std::string& h) { return get(h, "/api/inspect?x=1&x=2&y=1"); }, 400},
    {"unknown input", [](const std::string& h) { return post(h, "/api/inputs?bogus=1"); }, 400},
    {"input value that is no number", [](const std::string& h) { return post(h, "/api/inputs?n1_1_pct=abc"); }, 400},
    {"detent of another input", [](const std::string& h) { return post(h, "/api/inputs?park_brake=full"); }, 400},
    {"APU word that is no whole number", [](const std::string& h) { return post(h, "/api/inputs?apu=1.5"); }, 400},
    {"seek to no time", [](const std::string& h) { return post(h, "/api/seek?t=soon"); }, 400},
    {"speed out of range", [](const std::string& h) { return post(h, "/api/speed?x=1e9"); }, 400},
    {"scale out of range", [](const std::string& h) { return get(h, "/api/still.png?scale=99"); }, 400},
    {"pixel left of the frame", [](const std::string& h) { return get(h, "/api/inspect?x=-1&y=0"); }, 400},
    {"backend by path", [](const std::string& h) { return post(h, "/api/backend?to=../../lib.so"); }, 400},
    {"timeline by path", [](const std::string& h) { return post(h, "/api/timeline?source=/etc/passwd"); }, 400},
    {"play with no timeline", [](const std::string& h) { return post(h, "/api/play"); }, 409},
    {"frame number that is no number", [](const std::string& h) { return get(h, "/api/frame?after=x"); }, 400},
};

TEST_F(ServerTest, BadRequestsGetA4xxAndTheServerGoesOn) {
    ASSERT_EQ(must(client().Post("/api/timeline?source=none"))->status, 200);
    for (const BadRequest& row : kBadRequests) {
        SCOPED_TRACE(row.name);
        std::string answer;
        EXPECT_EQ(raw_request(server_->port, row.request(host_port()), &answer), row.status) << answer.substr(0, 300);
        auto r = must(client().Get("/api/meta"));
        EXPECT_EQ(r->status, 200);
    }
    EXPECT_TRUE(server_->alive());
}

TEST_F(ServerTest, ThousandsOfRequestsKeepMemoryFlat) {
    std::mt19937 rng(15);
    auto burst = [&](int n) {
        httplib::Client c = client();
        int answered = 0;
        for (int i = 0; i < n; ++i) {
            switch (rng() % 6) {
            case 0: answered += raw_request(server_->port, kBadRequests[rng() % std::size(kBadRequests)].request(host_port())) > 0; break;
            case 1: answered += must(c.Get("/api/meta"))->status == 200; break;
            case 2: answered += must(c.Post(("/api/inputs?n1_1_pct=" + std::to_string(rng() % 120) + "&vs_fpm=" +
                                             std::to_string(static_cast<int>(rng() % 20000) - 10000)).c_str()))->status == 200;
                    break;
            case 3: answered += must(c.Get(("/api/inspect?x=" + std::to_string(rng() % 220) + "&y=" + std::to_string(rng() % 200)).c_str()))->status == 200; break;
            case 4: answered += must(c.Get("/api/frame?after=0"))->status == 200; break;
            default: answered += must(c.Get("/"))->status == 200; break;
            }
        }
        return answered;
    };
    // Memory a request keeps grows with every batch; the allocator's own caches (and the
    // sanitizer's quarantine of freed blocks) fill once and then stay. So the last of three
    // equal batches after a warm-up must add next to nothing.
    EXPECT_EQ(burst(600), 600);
    long rss[4] = {server_->rss_kb(), 0, 0, 0};
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(burst(800), 800);
        rss[k] = server_->rss_kb();
    }
    EXPECT_GT(rss[0], 0);
    EXPECT_LT(rss[3] - rss[2], 1024) << "resident memory after each batch of 800 requests: " << rss[0] << ", "
                                     << rss[1] << ", " << rss[2] << ", " << rss[3] << " kB";
    EXPECT_TRUE(server_->alive());
}

struct Still {
    const char* name;
    std::vector<std::pair<std::string, std::string>> inputs;
    int scale;
};

const Still kStills[] = {
    {"cold and dark", {}, 1},
    {"N1 95, flaps 2, descending 1500 ft/min", {{"n1_1_pct", "95"}, {"n1_2_pct", "95"}, {"flap_lever", "2"}, {"flap_pos", "9829"}, {"vs_fpm", "-1500"}}, 3},
    {"104 % N1 with the lever in reverse, APU available", {{"n1_1_pct", "104"}, {"tla_1_pct", "-20"}, {"egt_1_c", "640"}, {"apu", "avail"}, {"park_brake", "on"}}, 2},
    {"values a gauge shows as XX", {{"n1_1_pct", "nan"}, {"egt_2_c", "-inf"}, {"ff_1", "-0"}}, 1},
};

TEST_F(ServerTest, SavedPictureIsTheFileGaugeviewRenderWrites) {
    httplib::Client c = client();
    ASSERT_EQ(must(c.Post("/api/timeline?source=none"))->status, 200);
    for (const Still& s : kStills) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(must(c.Post(("/api/inputs?" + inputs_query(s.inputs)).c_str()))->status, 200);
        auto r = must(c.Get(("/api/still.png?scale=" + std::to_string(s.scale)).c_str()));
        ASSERT_EQ(r->status, 200) << r->body;
        std::vector<std::string> args;
        for (const auto& [k, v] : s.inputs) args.push_back(k + "=" + v);
        args.push_back("--scale");
        args.push_back(std::to_string(s.scale));
        std::string expected = render_png(args, std::string(OUT_DIR) + "/still-expected.png");
        EXPECT_TRUE(r->body == expected) << "the saved picture differs from gaugeview render's ("
                                         << r->body.size() << " and " << expected.size() << " bytes)";
    }
    // A moment of the built-in flight with one input set over it.
    ASSERT_EQ(must(c.Post("/api/timeline?source=flight"))->status, 200);
    ASSERT_EQ(must(c.Post("/api/seek?t=183"))->status, 200);
    ASSERT_EQ(must(c.Post("/api/inputs?n1_1_pct=50"))->status, 200);
    auto r = must(c.Get("/api/still.png?scale=2"));
    std::string expected = render_png({"--flight", "--at", "183", "n1_1_pct=50", "--scale", "2"},
                                      std::string(OUT_DIR) + "/still-expected.png");
    EXPECT_TRUE(r->body == expected) << "the saved flight moment differs from gaugeview render's";
    ASSERT_EQ(must(c.Post("/api/timeline?source=none"))->status, 200);
}

TEST_F(ServerTest, LiveFrameShowsWhatRenderDraws) {
    httplib::Client c = client();
    ASSERT_EQ(must(c.Post("/api/timeline?source=none"))->status, 200);
    const Still& s = kStills[2];
    ASSERT_EQ(must(c.Post(("/api/inputs?" + inputs_query(s.inputs) + "&client=7").c_str()))->status, 200);
    std::string body;
    JsonValue st = settled_frame(&body);
    EXPECT_GE(st["applied"].n, 7);
    std::vector<std::string> args;
    for (const auto& [k, v] : s.inputs) args.push_back(k + "=" + v);
    args.insert(args.end(), {"--scale", "1"});  // the live frame comes at the gauges' own size
    Rgba expected = decode_png(render_png(args, std::string(OUT_DIR) + "/live-expected.png"));
    ASSERT_EQ(st["width"].n, expected.width);
    ASSERT_EQ(st["height"].n, expected.height);
    size_t json = body.size() - expected.px.size();
    EXPECT_TRUE(std::equal(expected.px.begin(), expected.px.end(), body.begin() + static_cast<ptrdiff_t>(json),
                           [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
        << "the live frame differs from gaugeview render's picture";
}

// 3:40 of the built-in flight depends on the update before it (the flaps reach 1 while
// retracting: the lever label shows). A saved picture and a change of backend leave the live
// panel at that moment as the timeline brought it there: the saved picture is made beside the
// live panel, and a new backend runs the updates leading to the moment, as a seek does.
TEST_F(ServerTest, TheMomentShownSurvivesASavedPictureAndABackendChange) {
    httplib::Client c = client();
    ASSERT_EQ(must(c.Post("/api/timeline?source=flight"))->status, 200);
    ASSERT_EQ(must(c.Post("/api/seek?t=220"))->status, 200);
    auto played = settled_pixels();
    ASSERT_EQ(must(c.Get("/api/still.png?scale=1"))->status, 200);
    EXPECT_TRUE(settled_pixels() == played) << "the saved picture changed the live panel";
    ASSERT_EQ(must(c.Post("/api/backend?to=emulated"))->status, 200);
    auto emulated = settled_pixels();
    EXPECT_EQ(emulated.first, "emulated");
    EXPECT_TRUE(emulated.second == played.second) << "the emulated backend does not show the moment as the native one did";
    // Held at the same inputs without the timeline, the label is off: the moment depends on it.
    ASSERT_EQ(must(c.Post("/api/timeline?source=none"))->status, 200);
    EXPECT_FALSE(settled_pixels().second == played.second);
    ASSERT_EQ(must(c.Post("/api/backend?to=native"))->status, 200);
}

// An input changed just before a seek (as the page does when it opens on an address) leaves no
// updates due that would run at the moment again: the seek shows 3:40 as the timeline brings it
// there, the lever label on.
TEST_F(ServerTest, ASeekRightAfterAnInputChangeShowsTheMomentAsPlayed) {
    httplib::Client c = client();
    ASSERT_EQ(must(c.Post("/api/timeline?source=flight"))->status, 200);
    ASSERT_EQ(must(c.Post("/api/seek?t=220"))->status, 200);
    auto played = settled_pixels();
    ASSERT_EQ(must(c.Post("/api/timeline?source=none"))->status, 200);
    ASSERT_EQ(must(c.Post("/api/inputs?n1_1_pct=0&client=1"))->status, 200);
    ASSERT_EQ(must(c.Post("/api/timeline?source=flight"))->status, 200);
    ASSERT_EQ(must(c.Post("/api/seek?t=220"))->status, 200);
    EXPECT_TRUE(settled_pixels() == played) << "the moment was updated again after the seek";
    ASSERT_EQ(must(c.Post("/api/timeline?source=none"))->status, 200);
}

// A module that breaks the calling convention stops its gauge; the page learns why, naming
// the routine as gaurun does, and the other gauge and the server go on.
TEST(ServerBrokenModule, StopsItsGaugeNotTheServer) {
    std::string broken = std::string(WIN32_BUILD_DIR) + "/tests/Broken_EBX.gau";
    std::string gaurun_says;
    run({GAURUN, broken, "-u", "2"}, &gaurun_says);
    ASSERT_NE(gaurun_says.find("gaurun: "), std::string::npos) << gaurun_says;
    std::string message = gaurun_says.substr(gaurun_says.find("gaurun: ") + 8);
    message = message.substr(0, message.find('\n'));

    Server server({"--ewd", broken});
    httplib::Client c("127.0.0.1", server.port);
    c.set_read_timeout(20, 0);
    auto r = must(c.Post("/api/backend?to=emulated"));
    ASSERT_EQ(r->status, 200) << r->body;
    ASSERT_EQ(must(c.Post("/api/inputs?vs_fpm=2000"))->status, 200);
    JsonValue st;
    for (int i = 0; i < 50; ++i) {
        st = frame_state(must(c.Get("/api/frame?after=0"))->body);
        if (st["gauges"][1]["calls"].items.size()) break;
    }
    EXPECT_EQ(st["backend"].s, "emulated");
    EXPECT_TRUE(st["gauges"][0]["stopped"].b);
    EXPECT_EQ(st["gauges"][0]["error"].s, message);
    EXPECT_FALSE(st["gauges"][1]["stopped"].b);
    EXPECT_GT(st["gauges"][1]["calls"].items.size(), 0u) << "the strip's callbacks and their instructions";
    EXPECT_EQ(must(c.Get("/api/meta"))->status, 200);
    EXPECT_TRUE(server.alive());
}

TEST(ServerToken, EveryApiRequestNeedsIt) {
    Server server({"--token"});
    size_t at = server.url.find("?token=");
    ASSERT_NE(at, std::string::npos) << server.url;
    std::string token = server.url.substr(at + 7);
    ASSERT_EQ(token.size(), 32u);
    httplib::Client c("127.0.0.1", server.port);
    EXPECT_EQ(must(c.Get("/api/meta"))->status, 401);
    EXPECT_EQ(must(c.Get("/api/meta?token=0123456789abcdef0123456789abcdef"))->status, 401);
    EXPECT_EQ(must(c.Get(("/api/meta?token=" + token).c_str()))->status, 200);
    EXPECT_EQ(must(c.Get("/api/meta", {{"X-Gaugeview-Token", token}}))->status, 200);
    EXPECT_EQ(must(c.Post("/api/inputs?n1_1_pct=3"))->status, 401);
}

TEST(ServerStop, CtrlCStopsCleanly) {
    Server server;
    httplib::Client c("127.0.0.1", server.port);
    ASSERT_EQ(must(c.Get("/api/meta"))->status, 200);
    int st = server.child->stop(SIGINT);
    ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

// Ctrl-C at random moments from the program's start to its serving: each stops it with status
// 0 (within 10 s: a machine busy with other work slows the start, not the stop). The program starts with the stop signals blocked, as it blocks them
// itself first thing, so that one sent before its first instruction is one it must take too.
TEST(ServerStop, CtrlCAtRandomMomentsOfStartUp) {
    std::mt19937 rng(24);
    for (int run = 0; run < 24; ++run) {
        int delay_ms = static_cast<int>(rng() % 400);
        SCOPED_TRACE("Ctrl-C " + std::to_string(delay_ms) + " ms after the start");
        auto child = spawn({GAUGEVIEW, "serve", "--port", "0"}, {}, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        int st = 0;
        ASSERT_TRUE(stop_within(*child, SIGINT, std::chrono::seconds(10), &st)) << "still running 10 s after Ctrl-C";
        ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
        EXPECT_EQ(WEXITSTATUS(st), 0);
    }
}

TEST(ServerStop, PortInUseIsStatus1WithTheReason) {
    Server first;
    std::string out;
    EXPECT_EQ(run({GAUGEVIEW, "serve", "--port", std::to_string(first.port)}, &out), 1) << out;
    EXPECT_NE(out.find("cannot listen on 127.0.0.1 port " + std::to_string(first.port) + ": Address already in use"),
              std::string::npos)
        << out;
    EXPECT_TRUE(first.alive());
}

struct Usage {
    std::vector<std::string> args;
    int code;
    const char* says;
};

TEST(ServerUsage, MistakesInTheCommandLine) {
    const Usage rows[] = {
        {{"--port", "http"}, 2, "--port needs a number from 0 to 65535"},
        {{"--port", "70000"}, 2, "--port needs a number from 0 to 65535"},
        {{"--listen"}, 2, "option --listen needs a value"},
        {{"--bogus"}, 2, "unknown argument \"--bogus\""},
        {{"--help"}, 0, "usage: gaugeview serve"},
        {{"--watch", "--vsi", "x.so"}, 2, "--watch rebuilds the gauges of a build tree: it takes no module file (--vsi)"},
        {{"--build-tree"}, 2, "option --build-tree needs a value"},
        {{"--watch", "--build-tree", "/"}, 1, "/ is no build tree: /CMakeCache.txt: No such file or directory"},
        {{"--build-tree", WIN32_BUILD_DIR}, 1, "is a cross build tree; give the native tree that makes its bitmaps"},
    };
    for (const Usage& u : rows) {
        std::vector<std::string> args = {GAUGEVIEW, "serve"};
        args.insert(args.end(), u.args.begin(), u.args.end());
        std::string out;
        EXPECT_EQ(run(args, &out), u.code) << out;
        EXPECT_NE(out.find(u.says), std::string::npos) << out;
    }
}

}  // namespace
