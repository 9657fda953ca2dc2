// The bench's server under attack, measured: the delay of a page's ordinary request
// (/api/meta on a new connection) while connections are held (long polls, idle connections,
// heads trickling a byte a second, connections that ask again and again and never read, from
// one address or from many, clients asking for stills at scale 16, clients that ask for a
// still and go) and after the attack, with a still's time during it; the server's peak memory growth
// under each flood; and the time from Ctrl-C to the server's exit at random moments of its
// start. A benchmark, not a test: it prints figures and fails only when it cannot run. Each
// attack meets a fresh server; the programs given are measured side by side, in turn, attack
// by attack.
//   webbench_attack_bench [repetitions] [gaugeview ...]
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "webbench/tests/hostile.h"
#include "webbench/tests/support.h"

using namespace benchtest;
using namespace std::chrono_literals;

namespace {

constexpr auto kPatience = 9000ms;  // a normal request not answered by then counts as not answered

std::string figures(std::vector<double> ms) {
    if (ms.empty()) return "-";
    std::sort(ms.begin(), ms.end());
    char s[64];
    snprintf(s, sizeof s, "%.1f median, %.1f max (%zu)", ms[ms.size() / 2], ms.back(), ms.size());
    return s;
}

// An attack kept going while the normal requests are made: its connections, and the call that
// keeps them going for a while (reading what comes, sending what is due, opening again what the
// server closed).
using Pump = std::function<void(std::chrono::milliseconds)>;
struct Attack {
    std::shared_ptr<void> held;  // closed when the attack ends
    Pump pump;
};

void wait(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

// Held connections, pumped while any is open.
Attack holding(std::shared_ptr<Held> h, std::chrono::milliseconds first) {
    h->pump(first);
    return {h, [h](std::chrono::milliseconds d) {
                if (h->open_count() > 0) h->pump(d);
                else wait(d);
            }};
}

std::string poll_request(const std::string& host) {
    return "GET /api/frame?after=1000000000000 HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

std::string still_request(const std::string& host, int scale) {
    return "GET /api/still.png?scale=" + std::to_string(scale) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

Attack no_attack(int, const std::string&) { return {nullptr, wait}; }

Attack long_polls(int port, const std::string& host) {
    return holding(std::make_shared<Held>(port, 50, poll_request(host), "", poll_request(host)), 500ms);
}

Attack idle_connections(int port, const std::string&) { return holding(std::make_shared<Held>(port, 64, ""), 500ms); }

Attack trickling_heads(int port, const std::string& host) {
    std::string head = "GET /api/meta HTTP/1.1\r\nHost: " + host + "\r\nX-Slow: " + std::string(100, 's');
    return holding(std::make_shared<Held>(port, 20, "", head), 2200ms);
}

// `count` connections from `addresses` loopback addresses (0: the normal client's own) that
// ask for `target` again and again and never read.
Attack never_reading(int port, const std::string& host, const char* target, int count, int addresses) {
    std::vector<std::string> from;
    for (int i = 0; i < std::max(1, addresses); ++i) from.push_back("127.0.0." + std::to_string(addresses ? 2 + i : 1));
    auto p = std::make_shared<Pipelining>(port, count, "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n", from);
    p->pump(2000ms);  // the sockets fill and the answers stall
    return {p, [p](std::chrono::milliseconds d) { p->pump(d); }};
}

Attack script_never_read(int port, const std::string& host) { return never_reading(port, host, "/bench.js", 32, 0); }
Attack frames_never_read(int port, const std::string& host) { return never_reading(port, host, "/api/frame", 32, 0); }
Attack script_from_8_addresses(int port, const std::string& host) { return never_reading(port, host, "/bench.js", 256, 8); }

Attack stills_again_and_again(int port, const std::string& host) {
    return holding(std::make_shared<Held>(port, 16, still_request(host, 16), "", still_request(host, 16)), 500ms);
}

// 32 clients ask for stills of scales that differ (so that no picture serves two) and go at once.
Attack stills_asked_and_gone(int port, const std::string& host) {
    for (int i = 0; i < 32; ++i) Held gone(port, 1, still_request(host, 1 + i % 16));
    return {nullptr, wait};
}

struct Hold {
    const char* name;
    Attack (*start)(int port, const std::string& host);
};

const Hold kHolds[] = {
    {"none", no_attack},
    {"50 long polls", long_polls},
    {"64 idle connections", idle_connections},
    {"20 heads trickling a byte a second", trickling_heads},
    {"32 asking for the script, never reading", script_never_read},
    {"32 asking for frames, never reading", frames_never_read},
    {"256 from 8 other addresses, never reading", script_from_8_addresses},
    {"16 asking for stills at scale 16", stills_again_and_again},
    {"32 asked for a still and went", stills_asked_and_gone},
};

// The answer to `target` on a new connection, asked on a thread of its own while `keep` keeps
// the attack going: its time to the whole answer in ms and its status, or "no answer within 9 s".
std::string answer_to(int port, const std::string& host, const std::string& target, const Pump& keep) {
    std::atomic<bool> done{false};
    std::string result = "no answer within 9 s";
    std::thread ask([&] {
        auto start = HostileClock::now();
        Held one(port, 1, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
        while (one.all[0].statuses.empty() && one.open_count() > 0 && HostileClock::now() - start < kPatience)
            one.pump(10ms);
        if (!one.all[0].statuses.empty()) {
            char s[64];
            snprintf(s, sizeof s, "%.1f ms, %d",
                     std::chrono::duration<double, std::milli>(HostileClock::now() - start).count(),
                     one.all[0].statuses[0]);
            result = s;
        }
        done = true;
    });
    while (!done) keep(20ms);  // the attack goes on while the request waits
    ask.join();
    return result;
}

// Normal requests while `keep` keeps the attack going, `repetitions` of them, 200 ms apart.
std::string delays(Server& server, const Pump& keep, int repetitions) {
    std::string host = "127.0.0.1:" + std::to_string(server.port);
    std::vector<double> ms;
    for (int i = 0; i < repetitions; ++i) {
        std::atomic<double> t{-2};  // -2: waiting; -1: not answered
        std::thread ask([&] { t = normal_request_ms(server.port, host, "", kPatience); });
        while (t == -2) keep(20ms);  // the attack goes on while the request waits
        ask.join();
        if (t < 0) return figures(ms) + (ms.empty() ? "" : ", then") + " no answer within 9 s";
        ms.push_back(t);
        keep(200ms);
    }
    return figures(ms);
}

// During each attack, a still at a scale of its own (made for it, not one made before) and a
// normal request's time; the normal request's time after the attack (its connections closed);
// for each program in turn.
void held_connections(const std::vector<std::string>& programs, int repetitions) {
    printf("While connections are held: a still at scale 15 (ms, status), a normal request (ms); then after:\n");
    for (const Hold& hold : kHolds) {
        for (const std::string& program : programs) {
            Server server({}, {}, program);
            std::string host = "127.0.0.1:" + std::to_string(server.port);
            Attack attack = hold.start(server.port, host);
            std::string still = answer_to(server.port, host, "/api/still.png?scale=15", attack.pump);
            std::string during = delays(server, attack.pump, repetitions);
            attack = Attack{};
            std::string after = delays(server, wait, repetitions);
            printf("  %-42s %-40s still: %s; normal: %s; after: %s\n", hold.name, program.c_str(), still.c_str(),
                   during.c_str(), after.c_str());
            fflush(stdout);
        }
    }
}

void floods(const std::vector<std::string>& programs) {
    printf("The server's peak memory growth (VmHWM) and its answer, under one flood:\n");
    struct {
        const char* name;
        Flood (*flood)(const std::string&);
    } floods[] = {{"chunked body of 64 MiB", chunked_body},
                  {"gzip body of 200 MiB expanded", compressed_body},
                  {"request line of 64 MiB without end", endless_request_line},
                  {"64 MiB of 8 KB header lines", header_flood}};
    for (const auto& f : floods) {
        for (const std::string& program : programs) {
            Server server({}, {}, program);
            std::string host = "127.0.0.1:" + std::to_string(server.port);
            normal_request_ms(server.port, host);
            long before = peak_kb(server.child->pid);
            FloodResult r = send_flood(server.port, f.flood(host));
            long growth = peak_kb(server.child->pid) - before;
            printf("  %-36s %-40s %+8ld KiB, answer %d after %zu bytes sent\n", f.name, program.c_str(), growth,
                   r.status, r.sent);
            fflush(stdout);
        }
    }
}

void ctrl_c(const std::vector<std::string>& programs, int repetitions) {
    printf("Ctrl-C at a random moment of the first 400 ms: the time to the exit, ms:\n");
    for (const std::string& program : programs) {
        std::mt19937 rng(24);
        std::vector<double> ms;
        int other = 0;
        for (int run = 0; run < 8 * repetitions; ++run) {
            auto child = spawn({program, "serve", "--port", "0"}, {}, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 400));
            int st = 0;
            double t = 0;
            if (!stop_within(*child, SIGINT, 5s, &st, &t) || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
                ++other;  // still running after 5 s (then killed), or another exit status
                continue;
            }
            ms.push_back(t);
        }
        printf("  %-40s %s; %d of %d runs not stopped with status 0 within 5 s\n", program.c_str(),
               figures(ms).c_str(), other, 8 * repetitions);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = argc > 1 ? atoi(argv[1]) : 7;
    std::vector<std::string> programs;
    for (int i = 2; i < argc; ++i) programs.push_back(argv[i]);
    if (programs.empty()) programs.push_back(GAUGEVIEW);
    try {
        held_connections(programs, repetitions);
        floods(programs);
        ctrl_c(programs, repetitions);
    } catch (const std::exception& e) {
        fprintf(stderr, "webbench_attack_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
