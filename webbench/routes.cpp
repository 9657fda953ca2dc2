// The bench's routes, one small function each in one table; see routes.h. The page talks to
// the server so:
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
//   GET  /api/still.png?scale=N       the frame shown, as the PNG gaugeview render writes for it
//
// A route that takes GET answers HEAD alike (the server sends the head alone). A parameter is
// refused with 400 when the route does not take it, when it is given twice, or, for a number,
// when the number is not the whole value. Heavy routes run one at a time beside the others
// (heavy_work.h).
#include "webbench/routes.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/json.h"
#include "base/text.h"
#include "sim/flight.h"
#include "sim/inputs.h"
#include "sim/scenario.h"
#include "webbench/page.h"

namespace webbench {

namespace {

constexpr size_t kMaxParams = 64;  // parameters of one request
constexpr auto kFrameWait = std::chrono::seconds(2);
constexpr int kMaxPolls = 64;      // frame requests waiting at once; past them, the latest frame at once

struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool same_secret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// A decimal number that is the whole text (a sign, digits, a point, an exponent), finite.
bool whole_number(std::string_view text, double& out) {
    std::string_view body = text;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
    if (body.empty() || !((body[0] >= '0' && body[0] <= '9') || body[0] == '.')) return false;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), out, std::chars_format::general);
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(out)) return false;
    if (text[0] == '-') out = -out;
    return true;
}

std::string shortest(double v) {
    char text[32];
    snprintf(text, sizeof text, "%g", v);
    return text;
}

double number_param(const httpd::Request& req, const char* name, double lo, double hi) {
    if (!req.has_param(name)) throw BadRequest(std::string("parameter ") + name + " is missing");
    std::string v = req.param(name);
    double d = 0;
    if (!whole_number(v, d) || d < lo || d > hi)
        throw BadRequest(std::string("parameter ") + name + " must be a number from " + shortest(lo) + " to " +
                         shortest(hi) + ", not " + base::quoted(v, 40));
    return d;
}

double whole_number_param(const httpd::Request& req, const char* name, double lo, double hi) {
    double d = number_param(req, name, lo, hi);
    if (d != std::floor(d)) throw BadRequest(std::string("parameter ") + name + " must be a whole number");
    return d;
}

int whole_param(const httpd::Request& req, const char* name, int lo, int hi) {
    return static_cast<int>(whole_number_param(req, name, lo, hi));
}

// A count the page keeps (a frame's number, a request's): a whole number, 0 when not given.
uint64_t count_param(const httpd::Request& req, const char* name) {
    return req.has_param(name) ? static_cast<uint64_t>(whole_number_param(req, name, 0, 1e15)) : 0;
}

std::string label_of(const std::string& given) {
    std::string out;
    for (char c : given)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == ' ') out += c;
    if (out.size() > 64) out.resize(64);
    return out.empty() ? "scenario.csv" : out;
}

const char* content_type(std::string_view path) {
    if (path.size() >= 5 && path.substr(path.size() - 5) == ".html") return "text/html; charset=utf-8";
    if (path.size() >= 3 && path.substr(path.size() - 3) == ".js") return "text/javascript; charset=utf-8";
    if (path.size() >= 4 && path.substr(path.size() - 4) == ".css") return "text/css; charset=utf-8";
    return "application/octet-stream";
}

// Runs `work` on the simulator's thread; "ok" when it is done.
void on_simulator(Bench& b, httpd::Response& res, std::function<void()> work) {
    b.sim.run<bool>([work = std::move(work)] {
        work();
        return true;
    });
    res.text(200, "ok");
}

// ---- the routes ------------------------------------------------------------------------------

using Req = httpd::Request;
using Res = httpd::Response;

const PageFile* page_file(const std::string& path) {
    std::string want = path == "/" ? "/index.html" : path;
    for (const PageFile& f : page_files())
        if (f.path == want) return &f;
    return nullptr;
}

void page(Bench&, const Req& req, Res& res) {
    const PageFile* f = page_file(req.path);
    res.set(std::string(f->bytes), content_type(f->path));
}

void favicon(Bench&, const Req&, Res& res) { res.status = 204; }

void meta(Bench& b, const Req&, Res& res) { res.set(b.meta, "application/json"); }

// A long poll: the answer waits on the server's own thread, holding no worker.
void frame(Bench& b, const Req& req, Res& res) {
    uint64_t after = count_param(req, "after");
    auto ready = [&b, after](Res& r, bool last) {
        std::shared_ptr<const Frame> f = b.sim.wait_frame(after, std::chrono::milliseconds(0));
        if (!last && (!f || f->seq <= after)) return false;
        if (!f) r.text(503, "no frame yet");
        else r.share(b.frames.of(f), "application/octet-stream");
        return true;
    };
    if (ready(res, false)) return;
    if (b.polls.fetch_add(1) >= kMaxPolls) {
        --b.polls;
        ready(res, true);
        return;
    }
    // Held while the request waits.
    std::shared_ptr<int> slot(new int(0), [&b](int* p) {
        delete p;
        --b.polls;
    });
    res.wait(httpd::Clock::now() + kFrameWait, [ready, slot](Res& r, bool last) { return ready(r, last); });
}

void inputs(Bench& b, const Req& req, Res& res) {
    std::vector<std::pair<sim::InputRef, double>> values;
    uint64_t client = count_param(req, "client");
    for (const auto& [name, text] : req.params) {
        if (name == "token" || name == "client") continue;
        try {
            sim::InputRef ref = sim::input_ref(name);
            values.emplace_back(ref, sim::input_value(ref, text));
        } catch (const std::invalid_argument& e) {
            throw BadRequest(std::string("input ") + base::quoted(name, 40) + ": " + e.what());
        }
    }
    on_simulator(b, res, [&b, values, client] { b.sim.set_inputs(values, client); });
}

void release(Bench& b, const Req& req, Res& res) {
    std::string name = req.param("name");
    on_simulator(b, res, [&b, name] { b.sim.release(name); });
}

void backend(Bench& b, const Req& req, Res& res) {
    std::string to = req.param("to");
    if (to != "native" && to != "emulated") throw BadRequest("backend must be native or emulated, not " + base::quoted(to, 40));
    Backend which = to == "native" ? Backend::Native : Backend::Emulated;
    on_simulator(b, res, [&b, which] { b.sim.use_backend(which); });
}

void timeline(Bench& b, const Req& req, Res& res) {
    std::string source = req.param("source");
    std::shared_ptr<const sim::Scenario> s;
    if (source == "flight") s = std::make_shared<const sim::Scenario>(sim::builtin_flight());
    else if (source != "none") throw BadRequest("source must be none or flight, not " + base::quoted(source, 40));
    on_simulator(b, res, [&b, s] { b.sim.use_timeline(s, s ? "flight" : ""); });
}

void scenario(Bench& b, const Req& req, Res& res) {
    std::string label = label_of(req.param("name"));
    std::shared_ptr<const sim::Scenario> s;
    try {
        s = std::make_shared<const sim::Scenario>(sim::Scenario::parse(req.body, label));
    } catch (const sim::ScenarioError& e) {
        base::Json j;
        j.begin_object().member("error", e.what()).member("line", e.line).member("column", e.column).end_object();
        res.status = 422;
        res.set(j.str(), "application/json");
        return;
    }
    on_simulator(b, res, [&b, s, label] { b.sim.use_timeline(s, label); });
}

void play(Bench& b, const Req& req, Res& res) {
    double speed = req.has_param("speed") ? number_param(req, "speed", 0.05, 100) : 1.0;
    on_simulator(b, res, [&b, speed] { b.sim.play(speed); });
}

void pause(Bench& b, const Req&, Res& res) { on_simulator(b, res, [&b] { b.sim.pause(); }); }

void step(Bench& b, const Req&, Res& res) { on_simulator(b, res, [&b] { b.sim.step_once(); }); }

void seek(Bench& b, const Req& req, Res& res) {
    double t = number_param(req, "t", -1e9, 1e9);
    on_simulator(b, res, [&b, t] { b.sim.seek(t); });
}

void speed(Bench& b, const Req& req, Res& res) {
    double x = number_param(req, "x", 0.05, 100);
    on_simulator(b, res, [&b, x] { b.sim.set_speed(x); });
}

void inspect(Bench& b, const Req& req, Res& res) {
    int x = whole_param(req, "x", 0, 100000), y = whole_param(req, "y", 0, 100000);
    res.set(b.sim.run<std::string>([&b, x, y] { return b.sim.inspect(x, y); }), "application/json");
}

// The frame shown once settled, drawn off the simulator's thread.
void still(Bench& b, const Req& req, Res& res) {
    int scale = req.has_param("scale") ? whole_param(req, "scale", 1, 16) : 1;
    auto f = b.sim.run<std::shared_ptr<const Frame>>([&b] { return b.sim.settled_frame(); });
    if (!f) throw Refused(503, "no frame yet");
    if (!f->error.empty()) throw Refused(409, "cannot draw this state: " + f->error);
    res.headers.push_back({"Content-Disposition", "attachment; filename=\"gauges.png\""});
    res.share(b.stills.of(f, scale), "image/png");
}

enum class Cost { Cheap, Heavy };

struct Route {
    const char* method;  // a GET route answers HEAD too
    const char* path;    // null: a file of the page
    const char* params[3];  // the parameters it takes besides the token (null ends the list)
    bool any_input;      // ... and every input's name
    Cost cost;
    void (*run)(Bench&, const Req&, Res&);
};

const Route kRoutes[] = {
    {"GET",  nullptr,          {},                        false, Cost::Cheap, page},
    {"GET",  "/favicon.ico",   {},                        false, Cost::Cheap, favicon},
    {"GET",  "/api/meta",      {},                        false, Cost::Cheap, meta},
    {"GET",  "/api/frame",     {"after"},                 false, Cost::Cheap, frame},
    {"POST", "/api/inputs",    {"client"},                true,  Cost::Cheap, inputs},
    {"POST", "/api/release",   {"name"},                  false, Cost::Cheap, release},
    {"POST", "/api/backend",   {"to"},                    false, Cost::Heavy, backend},
    {"POST", "/api/timeline",  {"source"},                false, Cost::Heavy, timeline},
    {"POST", "/api/scenario",  {"name"},                  false, Cost::Heavy, scenario},
    {"POST", "/api/play",      {"speed"},                 false, Cost::Cheap, play},
    {"POST", "/api/pause",     {},                        false, Cost::Cheap, pause},
    {"POST", "/api/step",      {},                        false, Cost::Cheap, step},
    {"POST", "/api/seek",      {"t"},                     false, Cost::Heavy, seek},
    {"POST", "/api/speed",     {"x"},                     false, Cost::Cheap, speed},
    {"GET",  "/api/inspect",   {"x", "y"},                false, Cost::Heavy, inspect},
    {"GET",  "/api/still.png", {"scale"},                 false, Cost::Heavy, still},
};

const Route* find_route(const Req& req) {
    for (const Route& r : kRoutes) {
        bool method = req.method == r.method || (req.method == "HEAD" && std::string_view(r.method) == "GET");
        bool path = r.path ? req.path == r.path : page_file(req.path) != nullptr;
        if (method && path) return &r;
    }
    return nullptr;
}

// Every parameter one the route takes, and each once.
void check_params(const Route& r, const Req& req) {
    if (req.params.size() > kMaxParams) throw BadRequest("too many parameters");
    for (size_t i = 0; i < req.params.size(); ++i) {
        const std::string& name = req.params[i].first;
        bool taken = name == "token" || (r.any_input && sim::find_input(name));
        for (const char* p : r.params) taken = taken || (p && name == p);
        if (!taken) throw BadRequest(std::string(r.any_input ? "unknown input " : "unknown parameter ") + base::quoted(name, 40));
        for (size_t j = 0; j < i; ++j)
            if (req.params[j].first == name) throw BadRequest("parameter " + base::quoted(name, 40) + " given twice");
    }
}

void run_route(const Route& r, Bench& b, const Req& req, Res& res) {
    try {
        r.run(b, req, res);
    } catch (const BadRequest& e) {
        res = Res{};
        res.text(400, e.what());
    } catch (const Refused& e) {
        res = Res{};
        res.text(e.status, e.what());
    }
}

}  // namespace

// ---- the checks before every route ---------------------------------------------------------------

std::string Peers::refusal(const httpd::Request& req, int& status) const {
    status = 403;
    std::string host = lower(req.header("Host"));
    if (host.empty()) {
        status = 400;
        return "the request has no Host header";
    }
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
        if (site != "same-origin" && site != "none") return "requests from another site are refused";
    }
    if (!token.empty() && req.path.rfind("/api/", 0) == 0) {
        std::string given = req.has_header("X-Gaugeview-Token") ? req.header("X-Gaugeview-Token") : req.param("token");
        if (!same_secret(given, token)) {
            status = 401;
            return "this server needs the access token it printed";
        }
    }
    return "";
}

std::shared_ptr<const std::string> FrameAnswers::of(const std::shared_ptr<const Frame>& f) {
    std::lock_guard<std::mutex> lock(m_);
    if (!body_ || seq_ != f->seq) {
        auto body = std::make_shared<std::string>(4 + f->status.size() + f->image.rgba.size(), '\0');
        uint32_t n = static_cast<uint32_t>(f->status.size());
        for (int i = 0; i < 4; ++i) (*body)[static_cast<size_t>(i)] = static_cast<char>(n >> (8 * i));
        std::copy(f->status.begin(), f->status.end(), body->begin() + 4);
        std::copy(f->image.rgba.begin(), f->image.rgba.end(), body->begin() + 4 + static_cast<ptrdiff_t>(n));
        body_ = std::move(body);
        seq_ = f->seq;
    }
    return body_;
}

std::shared_ptr<const std::string> StillFiles::of(const std::shared_ptr<const Frame>& f, int scale) {
    std::lock_guard<std::mutex> lock(m_);
    if (!png_ || seq_ != f->seq || scale_ != scale) {
        png_ = std::make_shared<const std::string>(image::encode_png_scaled(f->image, scale));
        seq_ = f->seq;
        scale_ = scale;
    }
    return png_;
}

Bench::Bench(Simulator& simulator)
    : sim(simulator), meta(simulator.meta()), heavy([this] {
          if (httpd::Server* s = server.load()) s->notify();
      }) {}

void answer(Bench& b, const httpd::Request& req, httpd::Response& res) {
    int status = 0;
    std::string why = b.peers.refusal(req, status);
    if (!why.empty()) return res.text(status, why);
    const Route* r = find_route(req);
    if (!r) return res.text(404, "no such page");
    try {
        check_params(*r, req);
    } catch (const BadRequest& e) {
        return res.text(400, e.what());
    }
    if (r->cost == Cost::Cheap) return run_route(*r, b, req, res);
    b.heavy.submit(req.peer, [&b, r, req](httpd::Response& out) { run_route(*r, b, req, out); }, res);
}

}  // namespace webbench
