// gaugeview serve and the clients people point at it: ApacheBench over HTTP/1.0 with
// keep-alive (it reads each answer to its length only when told the connection stays) and with
// more connections than one address may hold (the newcomers wait; none is reset), and curl
// asking for the head alone, reusing an HTTP/1.0 connection, and sending a parameter that is
// not what it seems.
#include <gtest/gtest.h>

#include <regex>

#include "webbench/tests/support.h"

using namespace benchtest;

namespace {

// The number after `label` in ApacheBench's report; -1 when it is not there.
long ab_figure(const std::string& report, const std::string& label) {
    std::smatch m;
    if (!std::regex_search(report, m, std::regex(label + ":\\s+([0-9]+)"))) return -1;
    return std::stol(m[1]);
}

struct AbRun {
    const char* name;
    std::vector<std::string> options;
    long requests;
    long keep_alive;  // requests served on a kept connection, at least
};

const AbRun kAbRuns[] = {
    {"16 connections kept alive over HTTP/1.0", {"-k", "-c", "16"}, 2000, 1900},
    {"50 connections from one address, 32 allowed", {"-c", "50"}, 1000, 0},
};

void PrintTo(const AbRun& r, std::ostream* os) { *os << r.name; }

class ApacheBench : public ::testing::TestWithParam<AbRun> {};

TEST_P(ApacheBench, EveryRequestAnswered) {
    const AbRun& row = GetParam();
    Server server;
    std::vector<std::string> args = {"ab", "-q", "-s", "20", "-n", std::to_string(row.requests)};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back("http://127.0.0.1:" + std::to_string(server.port) + "/api/meta");
    std::string report;
    EXPECT_EQ(run(args, &report), 0) << report;
    EXPECT_EQ(ab_figure(report, "Complete requests"), row.requests) << report;
    EXPECT_EQ(ab_figure(report, "Failed requests"), 0) << report;
    EXPECT_EQ(ab_figure(report, "Non-2xx responses"), -1) << report;  // ab prints it only when there are some
    if (row.keep_alive) {
        EXPECT_GE(ab_figure(report, "Keep-Alive requests"), row.keep_alive) << report;
    }
    EXPECT_TRUE(server.alive());
}

INSTANTIATE_TEST_SUITE_P(Runs, ApacheBench, ::testing::ValuesIn(kAbRuns),
                         [](const ::testing::TestParamInfo<AbRun>& i) {
                             std::string n;
                             for (char c : std::string(i.param.name)) n += isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

struct CurlRun {
    const char* name;
    std::vector<std::string> args;  // URL paths start with "@/", the server's address put in
    const char* prints;             // what curl prints (-w and the heads), all of it, as a pattern
};

const CurlRun kCurlRuns[] = {
    {"the head alone", {"-sS", "-I", "@/api/meta"},
     "HTTP/1\\.1 200 OK\r\n(.*\r\n)*Content-Length: [0-9]+\r\n(.*\r\n)*\r\n"},
    {"two requests on one HTTP/1.0 connection", {"-sS", "--http1.0", "-H", "Connection: keep-alive", "-o", "/dev/null",
     "-o", "/dev/null", "-w", "%{http_code} %{num_connects}\\n", "@/api/meta", "@/bench.css"},
     "200 1\n200 0\n"},
    {"an escaped NUL after a number", {"-sS", "-X", "POST", "-w", "%{http_code}\\n", "@/api/seek?t=5%00junk"},
     "parameter t must be a number from -1e\\+09 to 1e\\+09, not \"5\\?junk\"\n400\n"},
};

TEST(Curl, AsksAndIsAnswered) {
    Server server;
    std::string base = "http://127.0.0.1:" + std::to_string(server.port);
    for (const CurlRun& row : kCurlRuns) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"curl", "--max-time", "10"};
        for (const std::string& a : row.args) args.push_back(a.rfind("@/", 0) == 0 ? base + a.substr(1) : a);
        std::string out;
        EXPECT_EQ(run(args, &out), 0) << out;
        EXPECT_TRUE(std::regex_match(out, std::regex(row.prints))) << out;
    }
}

}  // namespace
