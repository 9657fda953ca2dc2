// The bench's server under attack, measured: the delay of a page's ordinary request
// (/api/meta on a new connection) while connections are held (long polls, idle connections,
// heads trickling a byte a second), the server's peak memory growth under each flood, and
// the time from Ctrl-C to the server's exit at random moments of its start. A benchmark, not
// a test: it prints figures and fails only when it cannot run. Each attack meets a fresh
// server; the programs given are measured side by side, in turn, attack by attack.
//   webbench_attack_bench [repetitions] [gaugeview ...]
#include <algorithm>
#include <atomic>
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

// Normal requests while `held` keeps its connections, `repetitions` of them, 200 ms apart.
std::string delays(Server& server, Held* held, int repetitions) {
    std::string host = "127.0.0.1:" + std::to_string(server.port);
    auto keep_holding = [held](std::chrono::milliseconds d) {
        if (held && held->open_count() > 0) held->pump(d);
        else std::this_thread::sleep_for(d);
    };
    std::vector<double> ms;
    for (int i = 0; i < repetitions; ++i) {
        std::atomic<double> t{-2};  // -2: waiting; -1: not answered
        std::thread ask([&] { t = normal_request_ms(server.port, host, "", kPatience); });
        while (t == -2) keep_holding(20ms);  // the attack goes on while the request waits
        ask.join();
        if (t < 0) return figures(ms) + (ms.empty() ? "" : ", then") + " no answer within 9 s";
        ms.push_back(t);
        keep_holding(200ms);
    }
    return figures(ms);
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = argc > 1 ? atoi(argv[1]) : 7;
    std::vector<std::string> programs;
    for (int i = 2; i < argc; ++i) programs.push_back(argv[i]);
    if (programs.empty()) programs.push_back(GAUGEVIEW);
    try {
        printf("A normal request's time, ms, while connections are held:\n");
        const char* holds[] = {"none", "50 long polls", "64 idle connections", "20 heads trickling a byte a second"};
        for (const char* hold : holds) {
            for (const std::string& program : programs) {
                Server server({}, {}, program);
                std::string host = "127.0.0.1:" + std::to_string(server.port);
                std::string poll = "GET /api/frame?after=1000000000000 HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
                std::unique_ptr<Held> held;
                if (hold == holds[1]) held = std::make_unique<Held>(server.port, 50, poll, "", poll);
                if (hold == holds[2]) held = std::make_unique<Held>(server.port, 64, "");
                if (hold == holds[3])
                    held = std::make_unique<Held>(server.port, 20, "", "GET /api/meta HTTP/1.1\r\nHost: " + host + "\r\nX-Slow: " +
                                                                           std::string(100, 's'));
                if (held) held->pump(hold == holds[3] ? 2200ms : 500ms);
                printf("  %-36s %-40s %s\n", hold, program.c_str(), delays(server, held.get(), repetitions).c_str());
                fflush(stdout);
            }
        }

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
    } catch (const std::exception& e) {
        fprintf(stderr, "webbench_attack_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
