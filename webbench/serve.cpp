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
// Before any of that, httpd/ keeps every client within its limits: bytes, time, connections.
#include "webbench/serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "httpd/server.h"
#include "platform/linux_control.h"
#include "registry/registry.h"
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
    // Both strings are filled in one pass over the registry, so a newly registered gauge shows up
    // in the synopsis and in the option list without a change here.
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

// The defaults are a plain "gaugeview serve": the loopback address, no token asked for, and no
// module file given for any gauge.
struct Options {
    int port = kDefaultPort;
    std::map<std::string, std::string> modules;  // by gauge key: a module file given
    std::string listen = "127.0.0.1";
    bool help = false;
    bool token = false;
};

// Walks argv from index 0, so the caller passes only what follows the word "serve". An option
// given twice keeps its last value, and every mistake leaves as a UsageError, which serve_main
// turns into exit status 2.
Options parse_args(int argc, char** argv) {
    Options o;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop doesn't read a value as an
        // option. "--port" as the last argument throws instead of reading beyond argv.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError("option " + a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") o.help = true;
        else if (a == "--port") {
            std::string v = value();
            char* end = nullptr;
            long n = strtol(v.c_str(), &end, 10);
            // strtol alone is too lenient: "80x" stops at the x, which *end shows, and an empty
            // string would count as 0. Port 0 passes on purpose; the real number is read back once
            // the server listens.
            if (v.empty() || *end || n < 0 || n > 65535) throw UsageError("--port needs a number from 0 to 65535, not \"" + v + "\"");
            o.port = static_cast<int>(n);
        } else if (a.rfind("--", 0) == 0 && registry::find_gauge(a.substr(2))) {
            // Keyed by the gauge's own key from the registry, the form in which find_backend_files
            // gets the map.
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

// Collects the differences of all bytes before it answers, so the time taken doesn't tell how many
// leading characters were right. Only a wrong length returns early, and the length of a token is
// no secret.
bool same_secret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Filled in two steps: the token before the routes are made, the hosts only after listen(), since
// they contain the port really bound. The request handler holds this by reference and so sees
// both.
struct Peers {
    std::set<std::string> hosts;  // allowed Host values, lower case; empty: any (with the token)
    std::string token;            // required on /api/ when not empty

    // An answer for a request that must be refused, or "" when it may go on.
    std::string refusal(const httpd::Request& req, int& status) const {
        // 403 stands for the two cross-site refusals below; the other cases set their own status.
        // The caller uses it only when the text returned isn't empty.
        status = 403;
        std::string host = lower(req.header("Host"));
        if (host.empty()) {
            status = 400;
            return "the request has no Host header";
        }
        // A page whose own host name resolves to this machine still sends that name as Host, so
        // its requests stop here. The list holds lower case with the port, such as
        // "localhost:8018", which is why the header is lowered first.
        if (!hosts.empty() && !hosts.count(host)) {
            status = 421;
            return "this server does not answer for host \"" + host.substr(0, 80) + "\"";
        }
        if (req.has_header("Origin")) {
            std::string origin = lower(req.header("Origin"));
            if (origin != "http://" + host) return "requests from another site are refused";
        }
        if (req.has_header("Sec-Fetch-Site")) {
            std::string site = lower(req.header("Sec-Fetch-Site"));
            // Browsers send "none" when the user opens an address directly, which is how the
            // printed address arrives; "same-origin" covers the page's own calls.
            if (site != "same-origin" && site != "none") return "requests from another site are refused";
        }
        // The page's files lie outside /api/ and load without a token. A header, when present,
        // wins over the query parameter, so a wrong header isn't rescued by a right parameter.
        if (!token.empty() && req.path.rfind("/api/", 0) == 0) {
            std::string given = req.has_header("X-Gaugeview-Token") ? req.header("X-Gaugeview-Token") : req.param("token");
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

// Refuses parameters other than `allowed` ("token" is always allowed) and repeated ones.
void only_params(const httpd::Request& req, std::initializer_list<const char*> allowed) {
    // Checked before the loop, so a request can't make it go round more than 64 times.
    if (req.params.size() > kMaxParams) throw BadRequest("too many parameters");
    for (const auto& [k, v] : req.params) {
        bool ok = k == "token" || std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return k == a; });
        if (!ok) throw BadRequest("unknown parameter " + base::quoted(k, 40));
        if (req.param_count(k) > 1) throw BadRequest("parameter " + base::quoted(k, 40) + " given twice");
    }
}

// Reads a finite number within lo..hi, both ends included. Every refusal is a BadRequest, which
// the request handler turns into a 400 with this text.
double number_param(const httpd::Request& req, const char* name, double lo, double hi) {
    if (!req.has_param(name)) throw BadRequest(std::string("parameter ") + name + " is missing");
    std::string v = req.param(name);
    char* end = nullptr;
    double d = strtod(v.c_str(), &end);
    // Each test catches something strtod lets through: an empty string gives 0, "5abc" gives 5
    // with end at the "a", and "nan" or "inf" parse as numbers. NaN would also slip past both
    // range comparisons.
    if (v.empty() || *end || !std::isfinite(d) || d < lo || d > hi)
        throw BadRequest(std::string("parameter ") + name + " must be a number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", not " + base::quoted(v, 40));
    return d;
}

int int_param(const httpd::Request& req, const char* name, int lo, int hi) {
    double d = number_param(req, name, lo, hi);
    // "2.0" is accepted and "2.5" refused. The cast below can't overflow, because the range check
    // has already kept d between two ints.
    if (d != std::floor(d)) throw BadRequest(std::string("parameter ") + name + " must be a whole number");
    return static_cast<int>(d);
}

// Reduces a client's file name to a short label by dropping characters, not by refusing:
// "a/b<1>.csv" becomes "ab1.csv". A name with nothing left gets a stock label, so the timeline
// always has one.
std::string label_of(const std::string& given) {
    std::string out;
    for (char c : given)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == ' ') out += c;
    if (out.size() > 64) out.resize(64);
    return out.empty() ? "scenario.csv" : out;
}

const char* content_type(std::string_view path) {
    // The size test comes first because size() - 5 would wrap around for a shorter path, and
    // substr would then throw.
    if (path.size() >= 5 && path.substr(path.size() - 5) == ".html") return "text/html; charset=utf-8";
    if (path.size() >= 3 && path.substr(path.size() - 3) == ".js") return "text/javascript; charset=utf-8";
    if (path.size() >= 4 && path.substr(path.size() - 4) == ".css") return "text/css; charset=utf-8";
    return "application/octet-stream";
}

// The answer to a frame request: a 32-bit little-endian length, the state as JSON, then the
// pixels. Made once for each frame and shared by every client that asks for that frame.
class FrameAnswers {
public:
    std::shared_ptr<const std::string> of(const std::shared_ptr<const Frame>& f) {
        std::lock_guard<std::mutex> lock(m_);
        // body_ is tested as well as the number: seq_ starts at 0, so a first frame numbered 0
        // would otherwise be answered with a null body.
        if (!body_ || seq_ != f->seq) {
            auto body = std::make_shared<std::string>(4 + f->status.size() + f->image.rgba.size(), '\0');
            uint32_t n = static_cast<uint32_t>(f->status.size());
            // Lowest byte first, whatever the machine's byte order. A status of 300 bytes (0x012c)
            // gives 2c 01 00 00, and its pixels then start at offset 304.
            for (int i = 0; i < 4; ++i) (*body)[static_cast<size_t>(i)] = static_cast<char>(n >> (8 * i));
            std::copy(f->status.begin(), f->status.end(), body->begin() + 4);
            std::copy(f->image.rgba.begin(), f->image.rgba.end(), body->begin() + 4 + static_cast<ptrdiff_t>(n));
            body_ = std::move(body);
            seq_ = f->seq;
        }
        return body_;
    }

private:
    std::mutex m_;
    uint64_t seq_ = 0;
    std::shared_ptr<const std::string> body_;
};

using Handle = std::function<void(const httpd::Request&, httpd::Response&)>;

// Matched on exact path and method together, so a GET to a POST route gets the same 404 as an
// unknown path.
struct Route {
    const char* method;
    std::string path;
    Handle handle;
};

}  // namespace

// Runs the server from start to exit: options, signals, simulator, routes, then listen, print the
// address and serve until a stop. The handlers refer to locals of this function, so the order of
// declaration matters: what they use is declared before the server and is destroyed after it.
// Returns 2 for bad usage, 1 for a failure and 0 otherwise.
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
    // Writing to a client that has closed its connection then fails with an error instead of
    // ending the whole process.
    signal(SIGPIPE, SIG_IGN);
    // Ctrl-C and SIGTERM are taken by one thread, which stops the server whenever they come
    // (before it listens too); every other thread (made after this) has them blocked.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // A new thread inherits this mask, so the call must stay ahead of everything that may start
    // one; a thread with the signals unblocked could be killed by them before sigwaitinfo sees
    // them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // The named blocks of this run live in a namespace of its own and go with it.
    platform_set_namespace(("gaugeview-serve-" + std::to_string(getpid())).c_str());
    // Declared before the simulator, so its destructor runs after the simulator's on every return
    // below, and the blocks are removed when the simulator is gone.
    struct RemoveBlocks {
        ~RemoveBlocks() {
            for (const registry::Block* b : registry::blocks()) platform_remove_block(b->name);
        }
    } remove_blocks;

    BackendFiles native, emulated;
    find_backend_files(o.modules, native, emulated);
    Simulator sim(native, emulated);
    FrameAnswers frames;
    Peers peers;
    bool loopback = is_loopback(o.listen);
    // A wildcard address isn't loopback either, so it always gets a token; Peers relies on that
    // when its host list stays empty.
    if (!loopback || o.token) peers.token = make_token();

    std::vector<Route> routes;
    auto on = [&routes](const char* method, std::string path, Handle handle) {
        routes.push_back({method, std::move(path), std::move(handle)});
    };

    // The page.
    for (const PageFile& f : page_files()) {
        // f refers to the element in page_files(), not to a copy, so that vector must outlive the
        // routes.
        auto serve_file = [&f](const httpd::Request& req, httpd::Response& res) {
            only_params(req, {});
            res.set(std::string(f.bytes), content_type(f.path));
        };
        on("GET", std::string(f.path), serve_file);
        // The same handler serves "/", which is the path of the printed address.
        if (f.path == "/index.html") on("GET", "/", serve_file);
    }
    // Browsers ask for this by themselves; an empty 204 keeps it from being a 404 each time.
    on("GET", "/favicon.ico", [](const httpd::Request&, httpd::Response& res) { res.status = 204; });

    on("GET", "/api/meta", [&](const httpd::Request& req, httpd::Response& res) {
        only_params(req, {});
        res.set(sim.run<std::string>([&sim] { return sim.meta(); }), "application/json");
    });
    // A long poll: the answer waits on the server's own thread, holding no worker.
    on("GET", "/api/frame", [&](const httpd::Request& req, httpd::Response& res) {
        only_params(req, {"after"});
        // Without "after" the number is 0, so any frame numbered from 1 up answers at once. The
        // limit of 1e15 lies below 2^53, where a double still holds every whole number exactly.
        uint64_t after = req.has_param("after") ? static_cast<uint64_t>(number_param(req, "after", 0, 1e15)) : 0;
        // Tried at once, then again while the request waits. With after=7 and frame 7 the newest,
        // it returns false until frame 8 comes. On the last try it answers anyway, with frame 7
        // again, or 503 if there is no frame at all. It outlives this handler call, so it copies
        // "after" and refers only to locals of serve_main.
        auto answer = [&sim, &frames, after](httpd::Response& r, bool last) {
            std::shared_ptr<const Frame> f = sim.wait_frame(after, std::chrono::milliseconds(0));
            if (!last && (!f || f->seq <= after)) return false;
            if (!f) r.text(503, "no frame yet");
            else r.share(frames.of(f), "application/octet-stream");
            return true;
        };
        if (!answer(res, false)) res.wait(httpd::Clock::now() + kFrameWait, answer);
    });
    on("POST", "/api/inputs", [&](const httpd::Request& req, httpd::Response& res) {
        // The parameter names are the inputs themselves, so only_params can't be used and its
        // checks are repeated here in the loop.
        if (req.params.size() > kMaxParams) throw BadRequest("too many parameters");
        // Collected first and set in a single run below: one bad name or value refuses the whole
        // request, and no input has changed by then.
        std::vector<std::pair<sim::InputRef, double>> values;
        uint64_t client = 0;
        for (const auto& [name, text] : req.params) {
            if (name == "token") continue;
            if (name == "client") {
                client = static_cast<uint64_t>(number_param(req, "client", 0, 1e15));
                continue;
            }
            if (req.param_count(name) > 1) throw BadRequest("input " + base::quoted(name, 40) + " given twice");
            const sim::Input* in = sim::find_input(name);
            if (!in) throw BadRequest("unknown input " + base::quoted(name, 40));
            try {
                sim::InputRef ref = sim::input_ref(name);
                values.emplace_back(ref, sim::input_value(ref, text));
            } catch (const std::invalid_argument& e) {
                // Adds the input's name to the conversion error, since one request may carry many
                // values.
                throw BadRequest(std::string("input ") + in->name + ": " + e.what());
            }
        }
        sim.run<bool>([&sim, values, client] {
            sim.set_inputs(values, client);
            return true;
        });
        res.text(200, "ok");
    });
    on("POST", "/api/release", [&](const httpd::Request& req, httpd::Response& res) {
        only_params(req, {"name"});
        std::string name = req.param("name");
        sim.run<bool>([&sim, name] {
            sim.release(name);
            return true;
        });
        res.text(200, "ok");
    });
    on("POST", "/api/backend", [&](const httpd::Request& req, httpd::Response& res) {
        only_params(req, {"to"});
        std::string to = req.param("to");
        // Must come before the choice below, which takes whatever isn't "native" as emulated.
        if (to != "native" && to != "emulated") throw BadRequest("backend must be native or emulated, not " + base::quoted(to, 40));
        Backend b = to == "native" ? Backend::Native : Backend::Emulated;
        sim.run<bool>([&sim, b] {
            sim.use_backend(b);
            return true;
        });
        res.text(200, "ok");
    });
    on("POST", "/api/timeline", [&](const httpd::Request& req, httpd::Response& res) {
        only_params(req, {"source"});
        std::string source = req.param("source");
        // Stays null for "none"; use_timeline then gets a null scenario and an empty label.
        std::shared_ptr<const sim::Scenario> s;
        if (source == "flight") s = std::make_shared<const sim::Scenario>(sim::builtin_flight());
        else if (source != "none") throw BadRequest("source must be none or flight, not " + base::quoted(source, 40));
        sim.run<bool>([&sim, s] {
            sim.use_timeline(s, s ? "flight" : "");
            return true;
        });
        res.text(200, "ok");
    });
    on("POST", "/api/scenario", [&](const httpd::Request& req, httpd::Response& res) {
        only_params(req, {"name"});
        std::string label = label_of(req.param("name"));
        std::shared_ptr<const sim::Scenario> s;
        try {
            // Parsed before the simulator is involved, so a faulty file leaves the running
            // timeline as it is. The error goes back as JSON with line and column, under status
            // 422, apart from the plain-text 400 of a bad parameter.
            s = std::make_shared<const sim::Scenario>(sim::Scenario::parse(req.body, label));
        } catch (const sim::ScenarioError& e) {
            base::Json j;
            j.begin_object().member("error", e.what()).member("line", e.line).member("column", e.column).end_object();
            res.status = 422;
            res.set(j.str(), "application/json");
            return;
        }
        sim.run<bool>([&sim, s, label] {
            sim.use_timeline(s, label);
            return true;
        });
        res.text(200, "ok");
    });
    // Registers a POST route that checks its parameter names, runs act and answers "ok". An
    // exception from act skips the "ok" and is answered by the common request handler.
    auto simple = [&](const char* path, std::function<void(const httpd::Request&)> act,
                      std::initializer_list<const char*> params) {
        // An initializer_list doesn't own its elements, and they are gone after this call, while
        // the route lives on. The vector keeps the pointers, which are to string literals and stay
        // valid.
        std::vector<const char*> allowed(params);
        on("POST", path, [act, allowed](const httpd::Request& req, httpd::Response& res) {
            if (req.params.size() > kMaxParams) throw BadRequest("too many parameters");
            for (const auto& [k, v] : req.params)
                if (k != "token" && std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return k == a; }))
                    throw BadRequest("unknown parameter " + base::quoted(k, 40));
            act(req);
            res.text(200, "ok");
        });
    };
    simple("/api/play", [&](const httpd::Request& req) {
        double speed = req.has_param("speed") ? number_param(req, "speed", 0.05, 100) : 1.0;
        sim.run<bool>([&sim, speed] { sim.play(speed); return true; });
    }, {"speed"});
    simple("/api/pause", [&](const httpd::Request&) { sim.run<bool>([&sim] { sim.pause(); return true; }); }, {});
    simple("/api/step", [&](const httpd::Request&) { sim.run<bool>([&sim] { sim.step_once(); return true; }); }, {});
    simple("/api/seek", [&](const httpd::Request& req) {
        double t = number_param(req, "t", -1e9, 1e9);
        sim.run<bool>([&sim, t] { sim.seek(t); return true; });
    }, {"t"});
    simple("/api/speed", [&](const httpd::Request& req) {
        double x = number_param(req, "x", 0.05, 100);
        sim.run<bool>([&sim, x] { sim.set_speed(x); return true; });
    }, {"x"});
    on("GET", "/api/inspect", [&](const httpd::Request& req, httpd::Response& res) {
        only_params(req, {"x", "y"});
        // These bounds only keep the numbers sensible; they aren't the size of the frame, which
        // isn't checked here.
        int x = int_param(req, "x", 0, 100000), y = int_param(req, "y", 0, 100000);
        res.set(sim.run<std::string>([&sim, x, y] { return sim.inspect(x, y); }), "application/json");
    });
    on("GET", "/api/still.png", [&](const httpd::Request& req, httpd::Response& res) {
        only_params(req, {"scale"});
        int scale = req.has_param("scale") ? int_param(req, "scale", 1, 16) : 1;
        std::vector<uint8_t> png = sim.run<std::vector<uint8_t>>([&sim, scale] { return sim.still_png(scale); });
        // "attachment" makes a browser save the picture under this name instead of showing it in
        // place of the page.
        res.headers.push_back({"Content-Disposition", "attachment; filename=\"gauges.png\""});
        res.set(std::string(png.begin(), png.end()), "image/png");
    });

    // Every request that keeps the limits: the peer checks, then its route.
    auto handle = [&](const httpd::Request& req, httpd::Response& res) {
        int status = 0;
        std::string why = peers.refusal(req, status);
        if (!why.empty()) return res.text(status, why);
        auto route = std::find_if(routes.begin(), routes.end(),
                                  [&](const Route& r) { return r.path == req.path && req.method == r.method; });
        if (route == routes.end()) return res.text(404, "no such page");
        try {
            route->handle(req, res);
        } catch (const BadRequest& e) {
            // Starts from a fresh response, so nothing the handler had already set goes out with
            // the error.
            res = httpd::Response{};
            res.text(400, e.what());
        } catch (const Refused& e) {
            res = httpd::Response{};
            res.text(e.status, e.what());
        }
    };

    httpd::Limits limits;  // message.h gives each limit and its reason
    limits.body_bytes = kMaxUpload;
    httpd::Server server(limits, handle);
    // Sent by default with the answers. "no-referrer" matters because the page's address may
    // contain the token, which a Referer header would pass on. The image sources allow blob: and
    // data: beside the server's own files.
    server.set_default_headers({{"Cache-Control", "no-store"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"X-Frame-Options", "DENY"},
                                {"Referrer-Policy", "no-referrer"},
                                {"Content-Security-Policy",
                                 "default-src 'self'; img-src 'self' blob: data:; frame-ancestors 'none'; form-action 'none'"}});

    // Two flags with separate jobs: "stopping" ends the serving, and "finished" lets the stopper
    // thread itself end. Both are read and written by different threads, hence atomic.
    std::atomic<bool> stopping{false}, finished{false};
    std::thread stopper([&] {
        while (!finished) {
            int sig = sigwaitinfo(&stop_signals, nullptr);
            // "finished" is tested again after the wait, so the SIGTERM that finish() sends isn't
            // taken for a user's stop. A failed wait returns -1, matches neither signal and goes
            // round again.
            if (!finished && (sig == SIGINT || sig == SIGTERM)) {
                stopping = true;
                server.stop();
            }
        }
    });
    // Ends the stopper thread (it takes this signal itself) and gives the exit status.
    auto finish = [&](int status) {
        finished = true;
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
        return status;
    };

    try {
        sim.start();
    } catch (const std::exception& e) {
        fprintf(stderr, "gaugeview serve: %s\n", e.what());
        return finish(1);
    }
    if (stopping) {  // Ctrl-C while the gauges were loading
        sim.shutdown();
        printf("gaugeview serve: stopped\n");
        return finish(0);
    }
    std::string why = server.listen(o.listen, o.port);
    if (!why.empty()) {
        fprintf(stderr, "gaugeview serve: %s\n", why.c_str());
        sim.shutdown();
        return finish(1);
    }
    // With --port 0 the system has chosen the port, so the hosts and the address below must use
    // this number and not the option's.
    o.port = server.port();
    // An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1" is
    // shown as "[::1]".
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
    // The page's routes accept "token" as a parameter, so the address works as printed.
    if (!peers.token.empty()) address += "?token=" + peers.token;
    printf("%s\n", address.c_str());
    printf("gaugeview serve: open the address above in a browser; Ctrl-C stops the server.\n");
    if (!loopback)
        printf("gaugeview serve: listening on %s, reachable from other machines: every request needs the token.\n",
               o.listen.c_str());
    // Output to a pipe or a file is buffered; without this, a program that reads the address from
    // there could wait until the server ends.
    fflush(stdout);

    // Each new frame wakes the long polls waiting for it.
    std::thread notifier([&] {
        uint64_t seen = 0;
        while (!stopping) {
            // The 200 ms limit lets the loop look at "stopping" even when no frames come, as when
            // the bench is paused. If several frames came in between, one wake-up for the newest
            // is enough.
            std::shared_ptr<const Frame> f = sim.wait_frame(seen, std::chrono::milliseconds(200));
            if (f && f->seq > seen) {
                seen = f->seq;
                server.notify();
            }
        }
    });
    std::string failed = server.run();
    // Needed when run() ends by an error of its own: no signal has set the flag then, and the
    // notifier would loop on and block the join.
    stopping = true;
    sim.shutdown();  // also wakes the notifier
    notifier.join();
    if (!failed.empty()) fprintf(stderr, "gaugeview serve: %s\n", failed.c_str());
    printf("gaugeview serve: stopped\n");
    return finish(failed.empty() ? 0 : 1);
}

}  // namespace webbench
