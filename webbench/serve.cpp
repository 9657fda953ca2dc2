// gaugeview serve: the live bench's program, its options, its signals and its server's life;
// see serve.h. What the server answers is in routes.cpp. Every request must name this server
// in its Host header; a request from a page of another site (an Origin or Sec-Fetch-Site that
// is not this server) is refused. Away from the loopback address every request to /api/ must
// carry the access token the server printed. Before any of that, httpd/ keeps every client
// within its limits: bytes, time, connections.
#include "webbench/serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "httpd/server.h"
#include "platform/linux_control.h"
#include "registry/registry.h"
#include "sim/build_files.h"
#include "webbench/live.h"
#include "webbench/routes.h"
#include "webbench/simulator.h"

namespace webbench {

namespace {

constexpr int kDefaultPort = 8018;
constexpr size_t kMaxUpload = 256 * 1024;       // a scenario file's bytes

// The usage, with an option for each registered gauge's module.
std::string usage() {
    std::string keys, per_gauge;
    for (const registry::Gauge* g : registry::gauges()) {
        keys += std::string(" [--") + g->key + " FILE]";
        char line[256];
        snprintf(line, sizeof line, "  --%-15s the %s: a .gau for the emulated backend (default\n"
                 "                    dist/%s.gau), a .so for the native one (default the build's)\n",
                 (std::string(g->key) + " FILE").c_str(), g->summary, g->module);
        per_gauge += line;
    }
    return "usage: gaugeview serve [--port N]" + keys + " [--listen ADDRESS] [--token]\n"
           "                       [--watch] [--build-tree DIR]\n" + R"(
A live bench in the browser: the gauges drawn as gaugeview render draws them, a control for
every input, the built-in flight or a scenario file on a timeline, the native modules or the
real .gau files under emulation, and an inspector naming the element behind each pixel.
The first line printed is the address to open.

  --port N          the port (default 8018; 0 picks a free one)
)" + per_gauge + R"(  --listen ADDRESS  listen on this address instead of the loopback address 127.0.0.1; the
                    page then needs the access token printed in its address
  --token           need the access token on the loopback address too (a machine
                    shared with other users)
  --watch           rebuild a gauge when a source of it is saved (its folder, its art/,
                    or contract/, platform/ and art/, which every gauge is built from),
                    through the build tree's own build system, and swap it in: the page
                    keeps its inputs, scale, backend and timeline position
  --build-tree DIR  the native build tree whose gauges the bench runs and, with --watch,
                    rebuilds (default: the one this gaugeview was built in)
Ctrl-C stops the server.
)";
}

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    int port = kDefaultPort;
    std::map<std::string, std::string> modules;  // by gauge key: a module file given
    std::string listen = "127.0.0.1";
    bool help = false;
    bool token = false;
    bool watch = false;
    std::string build_tree;  // "" : this program's own
};

Options parse_args(int argc, char** argv) {
    Options o;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError("option " + a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") o.help = true;
        else if (a == "--port") {
            std::string v = value();
            char* end = nullptr;
            long n = strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 0 || n > 65535) throw UsageError("--port needs a number from 0 to 65535, not \"" + v + "\"");
            o.port = static_cast<int>(n);
        } else if (a.rfind("--", 0) == 0 && registry::find_gauge(a.substr(2))) {
            o.modules[registry::find_gauge(a.substr(2))->key] = value();
        } else if (a == "--listen") o.listen = value();
        else if (a == "--token") o.token = true;
        else if (a == "--watch") o.watch = true;
        else if (a == "--build-tree") o.build_tree = value();
        else throw UsageError("unknown argument \"" + a + "\" for serve");
    }
    if (o.watch && !o.modules.empty())
        throw UsageError("--watch rebuilds the gauges of a build tree: it takes no module file (--" +
                         o.modules.begin()->first + ")");
    return o;
}

// ---- the peer checks ------------------------------------------------------------------------

bool is_loopback(const std::string& address) {
    in_addr a4;
    in6_addr a6;
    if (inet_pton(AF_INET, address.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    if (inet_pton(AF_INET6, address.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
    return address == "localhost";
}

bool is_wildcard(const std::string& address) { return address == "0.0.0.0" || address == "::"; }

std::string lower(std::string s) {
    // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
    // can hold, and header bytes may be above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// 128 random bits as hex, from the kernel.
std::string make_token() {
    unsigned char b[16];
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    // A short read counts as a failure too; otherwise part of the token would come from
    // uninitialised stack bytes.
    if (fd < 0 || read(fd, b, sizeof b) != static_cast<ssize_t>(sizeof b)) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("cannot read random bytes for the access token");
    }
    close(fd);
    std::string t;
    // Two hex digits and the terminating zero; 16 bytes make a token of 32 characters.
    char h[3];
    for (unsigned char c : b) {
        snprintf(h, sizeof h, "%02x", c);
        t += h;
    }
    return t;
}

// Ctrl-C and SIGTERM: blocked from the start in this thread and every thread made after it,
// and taken by a thread of their own, which stops the server whenever they come (while the
// gauges load too).
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    }
    ~StopSignals() { finish(); }
    // Ends the thread (before the server it stops goes).
    void finish() {
        finished_ = true;
        if (thread_.joinable()) {
            pthread_kill(thread_.native_handle(), SIGTERM);  // it takes this one itself
            thread_.join();
        }
    }
    void start(httpd::Server& server) {
        thread_ = std::thread([this, &server] {
            while (!finished_) {
                int sig = sigwaitinfo(&set_, nullptr);
                if (!finished_ && (sig == SIGINT || sig == SIGTERM)) {
                    stopping_ = true;
                    server.stop();
                }
            }
        });
    }
    bool stopping() const { return stopping_; }

private:
    sigset_t set_;
    std::atomic<bool> stopping_{false}, finished_{false};
    std::thread thread_;
};

// The named blocks of this run live in a namespace of its own and go with it.
struct BlockNamespace {
    BlockNamespace() { platform_set_namespace(("gaugeview-serve-" + std::to_string(getpid())).c_str()); }
    ~BlockNamespace() {
        for (const registry::Block* b : registry::blocks()) platform_remove_block(b->name);
    }
};

httpd::Limits server_limits() {
    httpd::Limits limits;  // message.h gives each limit and its reason
    limits.body_bytes = kMaxUpload;
    limits.waiting = limits.connections;  // the routes bound their own waits (frames, heavy work)
    return limits;
}

const std::vector<httpd::Header> kHeaders = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy", "default-src 'self'; img-src 'self' blob: data:; frame-ancestors 'none'; form-action 'none'"},
};

// Listens, names the Host values that reach this server and prints the address to open
// first. "" when listening, else why not.
std::string open_to_clients(const Options& o, httpd::Server& server, Peers& peers) {
    std::string why = server.listen(o.listen, o.port);
    if (!why.empty()) return why;
    std::string shown_host = o.listen.find(':') != std::string::npos ? "[" + o.listen + "]" : o.listen;
    std::string port = std::to_string(server.port());
    if (!is_wildcard(o.listen)) {
        peers.hosts.insert(lower(shown_host) + ":" + port);
        if (is_loopback(o.listen)) {
            peers.hosts.insert("127.0.0.1:" + port);
            peers.hosts.insert("localhost:" + port);
            peers.hosts.insert("[::1]:" + port);
        }
    }
    std::string address = "http://" + (is_wildcard(o.listen) ? std::string("127.0.0.1") : shown_host) + ":" + port + "/";
    if (!peers.token.empty()) address += "?token=" + peers.token;
    printf("%s\n", address.c_str());
    printf("gaugeview serve: open the address above in a browser; Ctrl-C stops the server.\n");
    if (!is_loopback(o.listen))
        printf("gaugeview serve: listening on %s, reachable from other machines: every request needs the token.\n",
               o.listen.c_str());
    return "";
}

void tell_watching(const LiveBuild& live, const sim::BuildTree& tree) {
    std::string folders;
    for (const std::string& f : live.folders()) folders += (folders.empty() ? "" : ", ") + f + "/";
    printf("gaugeview serve: watching %s in %s: a saved change rebuilds its gauge in %s%s and reloads it.\n",
           folders.c_str(), tree.source.c_str(), tree.dir.c_str(),
           tree.cross.empty() ? "" : (" (its .gau in " + tree.cross + " while the emulated backend is shown)").c_str());
}

// Serves until Ctrl-C or a failure of the server; the exit status.
int serve_until_stopped(Simulator& sim, Bench& bench, httpd::Server& server) {
    std::atomic<bool> stopping{false};
    // Each new frame wakes the long polls waiting for it.
    std::thread notifier([&] {
        uint64_t seen = 0;
        while (!stopping) {
            std::shared_ptr<const Frame> f = sim.wait_frame(seen, std::chrono::milliseconds(200));
            if (f && f->seq > seen) {
                seen = f->seq;
                server.notify();
            }
        }
    });
    std::string failed = server.run();
    stopping = true;
    bench.heavy.stop();
    sim.shutdown();  // also wakes the notifier
    notifier.join();
    if (!failed.empty()) fprintf(stderr, "gaugeview serve: %s\n", failed.c_str());
    return failed.empty() ? 0 : 1;
}

// The gauges loaded, the watcher started, then the server: the exit status.
int run_bench(const Options& o, const std::optional<sim::BuildTree>& tree, Simulator& sim, StopSignals& signals) {
    Bench bench(sim);
    if (!is_loopback(o.listen) || o.token) bench.peers.token = make_token();
    httpd::Server server(server_limits(), [&bench](const httpd::Request& req, httpd::Response& res) { answer(bench, req, res); });
    server.set_default_headers(kHeaders);
    bench.server = &server;
    signals.start(server);
    struct Unhook {
        StopSignals& signals;
        ~Unhook() { signals.finish(); }
    } unhook{signals};
    std::unique_ptr<LiveBuild> live;  // stops before the simulator: it tells the simulator what it builds
    auto fail = [&](const std::string& why) {
        fprintf(stderr, "gaugeview serve: %s\n", why.c_str());
        bench.heavy.stop();
        live.reset();
        sim.shutdown();
        return 1;
    };
    try {
        sim.start();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    try {
        if (o.watch) live = std::make_unique<LiveBuild>(*tree, sim);
    } catch (const std::exception& e) {
        return fail(std::string("--watch: ") + e.what());
    }
    if (signals.stopping()) {  // Ctrl-C while the gauges were loading
        bench.heavy.stop();
        live.reset();
        sim.shutdown();
        return 0;
    }
    std::string why = open_to_clients(o, server, bench.peers);
    if (!why.empty()) return fail(why);
    if (live) tell_watching(*live, *tree);
    fflush(stdout);
    int status = serve_until_stopped(sim, bench, server);
    live.reset();
    return status;
}

}  // namespace

int serve_main(int argc, char** argv) {
    Options o;
    try {
        o = parse_args(argc, argv);
    } catch (const UsageError& e) {
        fprintf(stderr, "gaugeview serve: %s\n(gaugeview serve --help shows the usage)\n", e.what());
        return 2;
    }
    if (o.help) {
        fputs(usage().c_str(), stdout);
        return 0;
    }
    signal(SIGPIPE, SIG_IGN);
    StopSignals signals;
    BlockNamespace blocks;
    std::optional<sim::BuildTree> tree;
    if (o.watch || !o.build_tree.empty()) {
        try {
            tree = sim::read_build_tree(o.build_tree);
        } catch (const sim::BuildTreeError& e) {
            fprintf(stderr, "gaugeview serve: %s\n", e.what());
            return 1;
        }
    }
    BackendFiles native, emulated;
    find_backend_files(o.modules, native, emulated, tree ? &*tree : nullptr);
    Simulator sim(native, emulated);
    int status = run_bench(o, tree, sim, signals);
    if (status == 0) printf("gaugeview serve: stopped\n");
    return status;
}

}  // namespace webbench
