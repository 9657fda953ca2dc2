// gaugeview serve: the HTTP side of the live bench; see serve.h. The page talks to it so:
//
//   GET  /, /bench.js, /bench.css     the page (built into the program)
//   GET  /api/meta                    inputs with units, ranges and detents; presets; backends
//   GET  /api/frame?after=N           the next frame after number N (waits up to 2 s): a 32-bit
//                                     little-endian length, the state as JSON, then the panel's
//                                     pixels, RGBA at scale 1, width x height from the JSON
//   POST /api/inputs?NAME=VALUE...&client=N   values in the inputs' units; N numbers the request
//   POST /api/release?name=NAME       an input set over a timeline follows it again (no name: all)
//   POST /api/backend?to=native|emulated
//   POST /api/timeline?source=none|flight
//   POST /api/scenario?name=LABEL     the body is a scenario file's text (at most 256 KiB)
//   POST /api/play?speed=X, /api/pause, /api/step, /api/seek?t=SECONDS, /api/speed?x=X
//   GET  /api/inspect?x=X&y=Y         the element that drew that pixel of the frame: JSON
//   GET  /api/still.png?scale=N       the PNG gaugeview render writes for this state
//
// Every request must name this server in its Host header; a request from a page of another
// site (an Origin or Sec-Fetch-Site that is not this server) is refused. Away from the
// loopback address every request to /api/ must carry the access token the server printed.
#include "webbench/serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/linux_control.h"
#include "registry/registry.h"
#include "sim/build_files.h"
#include "sim/flight.h"
#include "sim/scenario.h"
#include "webbench/page.h"
#include "webbench/simulator.h"

namespace webbench {

namespace {

constexpr int kDefaultPort = 8018;
constexpr size_t kMaxUpload = 256 * 1024;       // a scenario file's bytes
constexpr size_t kMaxParams = 64;               // parameters of one request
constexpr auto kFrameWait = std::chrono::seconds(2);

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
    return "usage: gaugeview serve [--port N]" + keys + " [--listen ADDRESS] [--token]\n" + R"(
A live bench in the browser: the gauges drawn as gaugeview render draws them, a control for
every input, the built-in flight or a scenario file on a timeline, the native modules or the
real .gau files under emulation, and an inspector naming the element behind each pixel.
The first line printed is the address to open.

  --port N          the port (default 8018; 0 picks a free one)
)" + per_gauge + R"(  --listen ADDRESS  listen on this address instead of the loopback address 127.0.0.1; the
                    page then needs the access token printed in its address
  --token           need the access token on the loopback address too (a machine
                    shared with other users)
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
        else throw UsageError("unknown argument \"" + a + "\" for serve");
    }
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
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// 128 random bits as hex, from the kernel.
std::string make_token() {
    unsigned char b[16];
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || read(fd, b, sizeof b) != static_cast<ssize_t>(sizeof b)) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("cannot read random bytes for the access token");
    }
    close(fd);
    std::string t;
    char h[3];
    for (unsigned char c : b) {
        snprintf(h, sizeof h, "%02x", c);
        t += h;
    }
    return t;
}

bool same_secret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

struct Peers {
    std::set<std::string> hosts;  // allowed Host values, lower case; empty: any (with the token)
    std::string token;            // required on /api/ when not empty

    // An answer for a request that must be refused, or "" when it may go on.
    std::string refusal(const httplib::Request& req, int& status) const {
        status = 403;
        std::string host = lower(req.get_header_value("Host"));
        if (host.empty()) {
            status = 400;
            return "the request has no Host header";
        }
        if (!hosts.empty() && !hosts.count(host)) {
            status = 421;
            return "this server does not answer for host \"" + host.substr(0, 80) + "\"";
        }
        if (req.has_header("Origin")) {
            std::string origin = lower(req.get_header_value("Origin"));
            if (origin != "http://" + host) return "requests from another site are refused";
        }
        if (req.has_header("Sec-Fetch-Site")) {
            std::string site = lower(req.get_header_value("Sec-Fetch-Site"));
            if (site != "same-origin" && site != "none") return "requests from another site are refused";
        }
        if (!token.empty() && req.path.rfind("/api/", 0) == 0) {
            std::string given = req.has_header("X-Gaugeview-Token") ? req.get_header_value("X-Gaugeview-Token")
                                                                    : req.get_param_value("token");
            if (!same_secret(given, token)) {
                status = 401;
                return "this server needs the access token it printed";
            }
        }
        return "";
    }
};

// ---- request parameters -----------------------------------------------------------------------

struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string shown(const std::string& s) {
    std::string out;
    for (char c : s.substr(0, 40)) out += (c >= 32 && c < 127) ? c : '?';
    return "\"" + out + (s.size() > 40 ? "...\"" : "\"");
}

// Refuses parameters other than `allowed` ("token" is always allowed) and repeated ones.
void only_params(const httplib::Request& req, std::initializer_list<const char*> allowed) {
    if (req.params.size() > kMaxParams) throw BadRequest("too many parameters");
    for (const auto& [k, v] : req.params) {
        bool ok = k == "token" || std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return k == a; });
        if (!ok) throw BadRequest("unknown parameter " + shown(k));
        if (req.get_param_value_count(k) > 1) throw BadRequest("parameter " + shown(k) + " given twice");
    }
}

double number_param(const httplib::Request& req, const char* name, double lo, double hi) {
    if (!req.has_param(name)) throw BadRequest(std::string("parameter ") + name + " is missing");
    std::string v = req.get_param_value(name);
    char* end = nullptr;
    double d = strtod(v.c_str(), &end);
    if (v.empty() || *end || !std::isfinite(d) || d < lo || d > hi)
        throw BadRequest(std::string("parameter ") + name + " must be a number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", not " + shown(v));
    return d;
}

int int_param(const httplib::Request& req, const char* name, int lo, int hi) {
    double d = number_param(req, name, lo, hi);
    if (d != std::floor(d)) throw BadRequest(std::string("parameter ") + name + " must be a whole number");
    return static_cast<int>(d);
}

std::string label_of(const std::string& given) {
    std::string out;
    for (char c : given)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == ' ') out += c;
    if (out.size() > 64) out.resize(64);
    return out.empty() ? "scenario.csv" : out;
}

void answer_text(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

const char* content_type(std::string_view path) {
    if (path.size() >= 5 && path.substr(path.size() - 5) == ".html") return "text/html; charset=utf-8";
    if (path.size() >= 3 && path.substr(path.size() - 3) == ".js") return "text/javascript; charset=utf-8";
    if (path.size() >= 4 && path.substr(path.size() - 4) == ".css") return "text/css; charset=utf-8";
    return "application/octet-stream";
}

// ---- stopping on a signal -----------------------------------------------------------------------

std::atomic<bool> g_stopping{false};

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
    // Ctrl-C and SIGTERM are taken by one thread that stops the server; every other thread
    // (made after this) has them blocked.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // The named blocks of this run live in a namespace of its own and go with it.
    platform_set_namespace(("gaugeview-serve-" + std::to_string(getpid())).c_str());
    struct RemoveBlocks {
        ~RemoveBlocks() {
            for (const registry::Block* b : registry::blocks()) platform_remove_block(b->name);
        }
    } remove_blocks;

    BackendFiles native, emulated;
    find_backend_files(o.modules, native, emulated);
    Simulator sim(native, emulated);
    try {
        sim.start();
    } catch (const std::exception& e) {
        fprintf(stderr, "gaugeview serve: %s\n", e.what());
        return 1;
    }

    Peers peers;
    bool loopback = is_loopback(o.listen);
    if (!loopback || o.token) peers.token = make_token();

    httplib::Server svr;
    svr.set_payload_max_length(kMaxUpload);
    svr.set_read_timeout(5, 0);
    svr.set_write_timeout(5, 0);
    svr.set_keep_alive_timeout(5);
    svr.set_keep_alive_max_count(1000);
    svr.set_tcp_nodelay(true);
    svr.set_default_headers({{"Cache-Control", "no-store"},
                             {"X-Content-Type-Options", "nosniff"},
                             {"X-Frame-Options", "DENY"},
                             {"Referrer-Policy", "no-referrer"},
                             {"Content-Security-Policy",
                              "default-src 'self'; img-src 'self' blob: data:; frame-ancestors 'none'; form-action 'none'"}});
    svr.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        int status = 0;
        std::string why = peers.refusal(req, status);
        if (why.empty()) return httplib::Server::HandlerResponse::Unhandled;
        answer_text(res, status, why);
        return httplib::Server::HandlerResponse::Handled;
    });
    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        const char* what = res.status == 404   ? "no such page"
                           : res.status == 413 ? "the request is too large"
                           : res.status == 414 ? "the address is too long"
                           : res.status == 405 ? "that method is not used here"
                                               : "bad request";
        answer_text(res, res.status, what);
    });
    svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        try {
            std::rethrow_exception(ep);
        } catch (const BadRequest& e) {
            answer_text(res, 400, e.what());
        } catch (const Refused& e) {
            answer_text(res, e.status, e.what());
        } catch (const std::exception& e) {
            answer_text(res, 500, e.what());
        } catch (...) {
            answer_text(res, 500, "internal error");
        }
    });

    // The page.
    for (const PageFile& f : page_files()) {
        auto serve_file = [&f](const httplib::Request& req, httplib::Response& res) {
            only_params(req, {});
            res.set_content(std::string(f.bytes), content_type(f.path));
        };
        svr.Get(std::string(f.path), serve_file);
        if (f.path == "/index.html") svr.Get("/", serve_file);
    }
    svr.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });

    svr.Get("/api/meta", [&](const httplib::Request& req, httplib::Response& res) {
        only_params(req, {});
        std::string m = sim.run<std::string>([&sim] { return sim.meta(); });
        res.set_content(m, "application/json");
    });
    svr.Get("/api/frame", [&](const httplib::Request& req, httplib::Response& res) {
        only_params(req, {"after"});
        uint64_t after = req.has_param("after") ? static_cast<uint64_t>(number_param(req, "after", 0, 1e15)) : 0;
        std::shared_ptr<const Frame> f = sim.wait_frame(after, kFrameWait);
        if (!f) throw Refused(503, "no frame yet");
        std::string body(4 + f->status.size() + f->image.rgba.size(), '\0');
        uint32_t n = static_cast<uint32_t>(f->status.size());
        for (int i = 0; i < 4; ++i) body[static_cast<size_t>(i)] = static_cast<char>(n >> (8 * i));
        std::copy(f->status.begin(), f->status.end(), body.begin() + 4);
        std::copy(f->image.rgba.begin(), f->image.rgba.end(), body.begin() + 4 + static_cast<ptrdiff_t>(n));
        res.set_content(std::move(body), "application/octet-stream");
    });
    svr.Post("/api/inputs", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.params.size() > kMaxParams) throw BadRequest("too many parameters");
        std::vector<std::pair<sim::InputRef, double>> values;
        uint64_t client = 0;
        for (const auto& [name, text] : req.params) {
            if (name == "token") continue;
            if (name == "client") {
                client = static_cast<uint64_t>(number_param(req, "client", 0, 1e15));
                continue;
            }
            if (req.get_param_value_count(name) > 1) throw BadRequest("input " + shown(name) + " given twice");
            const sim::Input* in = sim::find_input(name);
            if (!in) throw BadRequest("unknown input " + shown(name));
            try {
                sim::InputRef ref = sim::input_ref(name);
                values.emplace_back(ref, sim::input_value(ref, text));
            } catch (const std::invalid_argument& e) {
                throw BadRequest(std::string("input ") + in->name + ": " + e.what());
            }
        }
        sim.run<bool>([&sim, values, client] {
            sim.set_inputs(values, client);
            return true;
        });
        answer_text(res, 200, "ok");
    });
    svr.Post("/api/release", [&](const httplib::Request& req, httplib::Response& res) {
        only_params(req, {"name"});
        std::string name = req.get_param_value("name");
        sim.run<bool>([&sim, name] {
            sim.release(name);
            return true;
        });
        answer_text(res, 200, "ok");
    });
    svr.Post("/api/backend", [&](const httplib::Request& req, httplib::Response& res) {
        only_params(req, {"to"});
        std::string to = req.get_param_value("to");
        if (to != "native" && to != "emulated") throw BadRequest("backend must be native or emulated, not " + shown(to));
        Backend b = to == "native" ? Backend::Native : Backend::Emulated;
        sim.run<bool>([&sim, b] {
            sim.use_backend(b);
            return true;
        });
        answer_text(res, 200, "ok");
    });
    svr.Post("/api/timeline", [&](const httplib::Request& req, httplib::Response& res) {
        only_params(req, {"source"});
        std::string source = req.get_param_value("source");
        std::shared_ptr<const sim::Scenario> s;
        if (source == "flight") s = std::make_shared<const sim::Scenario>(sim::builtin_flight());
        else if (source != "none") throw BadRequest("source must be none or flight, not " + shown(source));
        sim.run<bool>([&sim, s] {
            sim.use_timeline(s, s ? "flight" : "");
            return true;
        });
        answer_text(res, 200, "ok");
    });
    svr.Post("/api/scenario", [&](const httplib::Request& req, httplib::Response& res) {
        only_params(req, {"name"});
        std::string label = label_of(req.get_param_value("name"));
        std::shared_ptr<const sim::Scenario> s;
        try {
            s = std::make_shared<const sim::Scenario>(sim::Scenario::parse(req.body, label));
        } catch (const sim::ScenarioError& e) {
            base::Json j;
            j.begin_object().member("error", e.what()).member("line", e.line).member("column", e.column).end_object();
            res.status = 422;
            res.set_content(j.str(), "application/json");
            return;
        }
        sim.run<bool>([&sim, s, label] {
            sim.use_timeline(s, label);
            return true;
        });
        answer_text(res, 200, "ok");
    });
    auto simple = [&](const char* path, std::function<void(const httplib::Request&)> act,
                      std::initializer_list<const char*> params) {
        std::vector<const char*> allowed(params);
        svr.Post(path, [&sim, act, allowed](const httplib::Request& req, httplib::Response& res) {
            if (req.params.size() > kMaxParams) throw BadRequest("too many parameters");
            for (const auto& [k, v] : req.params)
                if (k != "token" && std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return k == a; }))
                    throw BadRequest("unknown parameter " + shown(k));
            act(req);
            answer_text(res, 200, "ok");
        });
    };
    simple("/api/play", [&](const httplib::Request& req) {
        double speed = req.has_param("speed") ? number_param(req, "speed", 0.05, 100) : 1.0;
        sim.run<bool>([&sim, speed] { sim.play(speed); return true; });
    }, {"speed"});
    simple("/api/pause", [&](const httplib::Request&) { sim.run<bool>([&sim] { sim.pause(); return true; }); }, {});
    simple("/api/step", [&](const httplib::Request&) { sim.run<bool>([&sim] { sim.step_once(); return true; }); }, {});
    simple("/api/seek", [&](const httplib::Request& req) {
        double t = number_param(req, "t", -1e9, 1e9);
        sim.run<bool>([&sim, t] { sim.seek(t); return true; });
    }, {"t"});
    simple("/api/speed", [&](const httplib::Request& req) {
        double x = number_param(req, "x", 0.05, 100);
        sim.run<bool>([&sim, x] { sim.set_speed(x); return true; });
    }, {"x"});
    svr.Get("/api/inspect", [&](const httplib::Request& req, httplib::Response& res) {
        only_params(req, {"x", "y"});
        int x = int_param(req, "x", 0, 100000), y = int_param(req, "y", 0, 100000);
        res.set_content(sim.run<std::string>([&sim, x, y] { return sim.inspect(x, y); }), "application/json");
    });
    svr.Get("/api/still.png", [&](const httplib::Request& req, httplib::Response& res) {
        only_params(req, {"scale"});
        int scale = req.has_param("scale") ? int_param(req, "scale", 1, 16) : 1;
        std::vector<uint8_t> png = sim.run<std::vector<uint8_t>>([&sim, scale] { return sim.still_png(scale); });
        res.set_header("Content-Disposition", "attachment; filename=\"gauges.png\"");
        res.set_content(std::string(png.begin(), png.end()), "image/png");
    });

    bool bound = o.port == 0 ? (o.port = svr.bind_to_any_port(o.listen)) > 0 : svr.bind_to_port(o.listen, o.port);
    if (!bound) {
        fprintf(stderr, "gaugeview serve: cannot listen on %s port %d (in use, or not an address of this machine)\n",
                o.listen.c_str(), o.port);
        sim.shutdown();
        return 1;
    }
    std::string shown_host = o.listen.find(':') != std::string::npos ? "[" + o.listen + "]" : o.listen;
    std::string port = std::to_string(o.port);
    if (!is_wildcard(o.listen)) {
        peers.hosts.insert(lower(shown_host) + ":" + port);
        if (loopback) {
            peers.hosts.insert("127.0.0.1:" + port);
            peers.hosts.insert("localhost:" + port);
            peers.hosts.insert("[::1]:" + port);
        }
    }
    std::string address = "http://" + (is_wildcard(o.listen) ? std::string("127.0.0.1") : shown_host) + ":" + port + "/";
    if (!peers.token.empty()) address += "?token=" + peers.token;
    printf("%s\n", address.c_str());
    printf("gaugeview serve: open the address above in a browser; Ctrl-C stops the server.\n");
    if (!loopback)
        printf("gaugeview serve: listening on %s, reachable from other machines: every request needs the token.\n",
               o.listen.c_str());
    fflush(stdout);

    std::thread stopper([&] {
        timespec wait{0, 200'000'000};
        while (!g_stopping.load()) {
            int sig = sigtimedwait(&stop_signals, nullptr, &wait);
            if (sig == SIGINT || sig == SIGTERM) {
                g_stopping = true;
                svr.stop();
            }
        }
    });
    bool ok = svr.listen_after_bind();
    g_stopping = true;
    stopper.join();
    sim.shutdown();
    printf("gaugeview serve: stopped\n");
    return ok || g_stopping ? 0 : 1;
}

}  // namespace webbench
