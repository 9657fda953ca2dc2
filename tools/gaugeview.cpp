// gaugeview: shows what the Tolmar_EWD and Brenik_VSI gauges display, without the
// simulator. Renders one state to a PNG, plays a scenario (or the built-in flight) to an
// animated GIF with a contact sheet of key moments, and lists a module's element tree.
// Exit codes: 0 done, 1 failure (a file, a module, a bad scenario), 2 usage error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "view/animation.h"
#include "view/flight.h"
#include "view/image.h"
#include "host/native_module.h"
#include "host/panel_host.h"
#include "view/pixel_font.h"
#include "view/render.h"
#include "view/scenario.h"
#include "platform/linux_control.h"
#include "platform/win32.h"
#include "emu/emulated_module.h"

namespace {

using view::Image;

// A mistake in the command line: exit code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Anything else that stops the command: exit code 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char kUsage[] = R"(gaugeview - see what the Tolmar_EWD and Brenik_VSI gauges show, without the simulator

usage:
  gaugeview render [NAME=VALUE ...] [--scenario FILE | --flight] [--at SECONDS] [-o OUT.png]
  gaugeview play [FILE.csv | --flight] [-o OUT.gif] [--sheet SHEET.png] [--frames DIR]
  gaugeview inspect ewd|vsi|MODULE [--json]
  gaugeview --help

render   one PNG of the gauges at the given inputs: NAME=VALUE pairs (NAME a scenario
         column: an alias below or a variable number), and/or the row of a scenario at
         --at SECONDS (default: its first row); pairs override the scenario.
         Example: gaugeview render n1_1_pct=95 n1_2_pct=95 flap_lever=9828 flap_pos=9829 \
                  vs_fpm=-1500 --scale 3 -o look.png
play     runs a scenario file (or the built-in flight, --flight) at the simulator's 18
         updates a second, every update, and writes an animated GIF (-o, default
         <scenario>.gif), a contact sheet PNG of its key moments (--sheet, default
         <out>-sheet.png) and, with --frames DIR, one PNG per key moment.
inspect  the element tree of a module: every element's type, position, pictures,
         variables, size, characters, font and colours; --json for JSON.

options:
  --gauge ewd|vsi|both   which gauges to show (default both, side by side)
  --ewd PATH             the engine display module: a .so (native) or a .gau (emulated x86)
  --vsi PATH             the vertical speed strip module, likewise
  --ewd-art DIR          the engine display's bitmaps, DIR/<id>.bmp (default: the build's
  --vsi-art DIR          art/out/<gauge>, or the bitmaps inside a .gau)
  --module PATH          show this one gauge module instead (any gauge), with --art DIR
  --art DIR              bitmaps for --module
  --scale N              enlarge N times, nearest neighbour (1..16; render 1, play 2)
  -o FILE                output file
  play only:
  --every N              one animation frame every N updates (default 9: half a second)
  --speed X              playback speed of the animation against real time (default 10)
  --columns N            contact sheet columns (default 4)

scenario files (CSV): '#' comment lines; '#@ SECONDS caption' marks a key moment; a header
  'time,<column>,...', then one row per moment, time in seconds strictly increasing.
  Values are interpolated linearly between rows; park_brake (323), flap_lever (328)
  and apu hold the value of the last row reached. Columns:
)";

struct Options {
    std::string command;
    std::vector<std::pair<std::string, std::string>> assignments;  // NAME=VALUE
    std::vector<std::string> positional;
    std::string scenario_path;
    bool flight = false;
    std::optional<double> at;
    std::string gauge = "both";
    std::string ewd, vsi, ewd_art, vsi_art, module, art;
    int scale = 0;
    std::string out, sheet, frames_dir;
    int every = 9;
    double speed = 10;
    int columns = 4;
    bool json = false;
};

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

int parse_int(const std::string& option, const std::string& v, int lo, int hi) {
    char* end = nullptr;
    errno = 0;
    long n = strtol(v.c_str(), &end, 10);
    if (v.empty() || *end || errno || n < lo || n > hi)
        throw UsageError(option + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                         ", not " + quoted(v));
    return static_cast<int>(n);
}

double parse_double(const std::string& option, const std::string& v, double lo, double hi) {
    char* end = nullptr;
    double d = strtod(v.c_str(), &end);
    if (v.empty() || *end || !std::isfinite(d) || d < lo || d > hi)
        throw UsageError(option + " needs a number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                         ", not " + quoted(v));
    return d;
}

Options parse_args(int argc, char** argv) {
    Options o;
    if (argc < 2) throw UsageError("no command given (render, play or inspect); gaugeview --help explains them");
    o.command = argv[1];
    if (o.command == "--help" || o.command == "-h" || o.command == "help") return o;
    if (o.command != "render" && o.command != "play" && o.command != "inspect")
        throw UsageError("unknown command " + quoted(o.command) + " (render, play or inspect)");
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError("option " + a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            o.command = "--help";
            return o;
        } else if (a == "--scenario") o.scenario_path = value();
        else if (a == "--flight") o.flight = true;
        else if (a == "--at") o.at = parse_double(a, value(), -1e9, 1e9);
        else if (a == "--gauge") {
            o.gauge = value();
            if (o.gauge != "ewd" && o.gauge != "vsi" && o.gauge != "both")
                throw UsageError("--gauge takes ewd, vsi or both, not " + quoted(o.gauge));
        } else if (a == "--ewd") o.ewd = value();
        else if (a == "--vsi") o.vsi = value();
        else if (a == "--ewd-art") o.ewd_art = value();
        else if (a == "--vsi-art") o.vsi_art = value();
        else if (a == "--module") o.module = value();
        else if (a == "--art") o.art = value();
        else if (a == "--scale") o.scale = parse_int(a, value(), 1, 16);
        else if (a == "-o" || a == "--output") o.out = value();
        else if (a == "--sheet") o.sheet = value();
        else if (a == "--frames") o.frames_dir = value();
        else if (a == "--every") o.every = parse_int(a, value(), 1, 18 * 60);
        else if (a == "--speed") o.speed = parse_double(a, value(), 0.01, 1000);
        else if (a == "--columns") o.columns = parse_int(a, value(), 1, 64);
        else if (a == "--json") o.json = true;
        else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9'))
            throw UsageError("unknown option " + quoted(a) + " for " + o.command);
        else if (size_t eq = a.find('='); eq != std::string::npos && o.command == "render")
            o.assignments.emplace_back(a.substr(0, eq), a.substr(eq + 1));
        else
            o.positional.push_back(a);
    }
    bool play = o.command == "play", render = o.command == "render", inspect = o.command == "inspect";
    if (!render && !o.assignments.empty()) throw UsageError("NAME=VALUE inputs are for render only");
    if (render && !o.positional.empty())
        throw UsageError("render takes NAME=VALUE inputs, not " + quoted(o.positional[0]) + " (a scenario goes after --scenario)");
    if (play && o.positional.size() > 1) throw UsageError("play takes one scenario file, not " + std::to_string(o.positional.size()));
    if (play && o.positional.size() == 1) o.scenario_path = o.positional[0];
    if (inspect && o.positional.size() != 1)
        throw UsageError("inspect takes one module: ewd, vsi or the path of a .so or .gau file");
    if (o.flight && !o.scenario_path.empty()) throw UsageError("give a scenario file or --flight, not both");
    if (play && !o.flight && o.scenario_path.empty()) throw UsageError("play needs a scenario file or --flight");
    if (o.at && !o.flight && o.scenario_path.empty()) throw UsageError("--at needs a scenario (--scenario FILE or --flight)");
    if (!o.module.empty() && (!o.ewd.empty() || !o.vsi.empty() || o.gauge != "both"))
        throw UsageError("--module shows one gauge alone; it does not go with --ewd, --vsi or --gauge");
    if (!o.art.empty() && o.module.empty()) throw UsageError("--art goes with --module (use --ewd-art or --vsi-art)");
    if (!play && (!o.sheet.empty() || !o.frames_dir.empty())) throw UsageError("--sheet and --frames are for play");
    if (o.scale == 0) o.scale = play ? 2 : 1;
    return o;
}

// ---- where the build put things --------------------------------------------------------

std::string exe_dir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    std::string p(buf);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The build's module <name>.so: <build>/<folder>/<name>.so, the tool being <build>/tools/.
std::string default_module(const std::string& name, const std::string& folder, const std::string& option) {
    std::string dir = exe_dir();
    std::vector<std::string> candidates = {dir + "/../" + folder + "/" + name + ".so", dir + "/../" + name + ".so",
                                           dir + "/" + name + ".so"};
    for (const auto& c : candidates)
        if (exists(c)) return c;
    throw Failure("cannot find the module " + name + ".so of the build (looked in " + candidates[0] +
                  "); build it, or give " + option + " PATH");
}

std::string default_art(const std::string& name, const std::string& option) {
    std::string d = exe_dir() + "/../art/out/" + name;
    if (!exists(d))
        throw Failure("cannot find the bitmaps of " + name + " (looked in " + d + "); build the artwork, or give " +
                      option + " DIR");
    return d;
}

// ---- the APU word, published as the other gauge does -----------------------------------

class ApuPublisher {
public:
    ApuPublisher() {
        std::string ns = "gaugeview-" + std::to_string(getpid());
        platform_set_namespace(ns.c_str());
        mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, "VexoAPU");
        if (mapping_) view_ = static_cast<uint32_t*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 0));
        if (!view_) throw Failure("cannot create the shared APU block \"VexoAPU\"");
        *view_ = 0;
    }
    ~ApuPublisher() {
        if (view_) UnmapViewOfFile(view_);
        if (mapping_) CloseHandle(mapping_);
        platform_remove_block("VexoAPU");
    }
    void set(uint32_t word) { *view_ = word; }

private:
    HANDLE mapping_ = nullptr;
    uint32_t* view_ = nullptr;
};

// ---- the gauges ------------------------------------------------------------------------

struct Gauge {
    std::string path;
    std::unique_ptr<host::PanelHost> host;
    std::unique_ptr<view::BitmapSource> bitmaps;
};

std::unique_ptr<host::ModuleBackend> load_module(const std::string& path) {
    if (!exists(path)) throw Failure("module " + path + " does not exist");
    try {
        if (ends_with(path, ".gau")) {
            return emu::load_emulated_module(path);
        }
        return host::load_native_module(path);
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& e) {
        throw Failure(std::string("cannot load module: ") + e.what());
    }
}

std::unique_ptr<view::BitmapSource> load_bitmaps(const std::string& module_path, const std::string& art_dir) {
    try {
        if (!art_dir.empty()) {
            if (!exists(art_dir)) throw Failure("bitmap folder " + art_dir + " does not exist");
            return view::folder_bitmaps(art_dir);
        }
        return view::gau_bitmaps(module_path);
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& e) {
        throw Failure(std::string("cannot read the bitmaps: ") + e.what());
    }
}

struct Panel {
    host::VariableTable vars;  // one simulator for every gauge
    std::vector<Gauge> gauges;

    void add(const std::string& path, const std::string& art_dir) {
        Gauge g;
        g.path = path;
        try {
            g.host = std::make_unique<host::PanelHost>(load_module(path), vars);
        } catch (const Failure&) {
            throw;
        } catch (const std::exception& e) {
            throw Failure(path + ": " + e.what());
        }
        g.bitmaps = load_bitmaps(path, art_dir);
        gauges.push_back(std::move(g));
    }
    void start() {
        for (Gauge& g : gauges) {
            g.host->load();
            g.host->start();
        }
    }
    void step() {
        for (Gauge& g : gauges) {
            g.host->step();
            g.host->clear_log();  // the call log is for tests; a long flight would only grow it
        }
    }
    void stop() {
        for (Gauge& g : gauges) {
            g.host->stop();
            g.host->unload();
        }
    }
    // The gauges side by side on a dark panel, each centred vertically; one gauge alone
    // is drawn without the panel.
    Image frame() const {
        std::vector<Image> pics;
        for (const Gauge& g : gauges) {
            try {
                pics.push_back(view::render_gauge(g.host->snapshot(), *g.bitmaps));
            } catch (const std::exception& e) {
                throw Failure(g.path + ": cannot draw the gauge: " + e.what());
            }
        }
        if (pics.size() == 1) return pics[0];
        constexpr int kMargin = 4, kGap = 8;
        int w = 2 * kMargin - kGap, h = 0;
        for (const Image& p : pics) {
            w += p.width + kGap;
            h = std::max(h, p.height);
        }
        Image panel(w, h + 2 * kMargin);
        for (int y = 0; y < panel.height; ++y)
            for (int x = 0; x < panel.width; ++x) {
                uint8_t* p = panel.at(x, y);
                p[0] = 40, p[1] = 42, p[2] = 46, p[3] = 255;
            }
        int x = kMargin;
        for (const Image& p : pics) {
            view::blit(panel, p, x, kMargin + (h - p.height) / 2);
            x += p.width + kGap;
        }
        return panel;
    }
};

void build_panel(const Options& o, Panel& panel) {
    if (!o.module.empty()) {
        panel.add(o.module, o.art);
        return;
    }
    auto art = [&](const std::string& given, const std::string& module, const std::string& name, const std::string& option) {
        if (!given.empty() || ends_with(module, ".gau")) return given;
        return default_art(name, option);
    };
    if (o.gauge != "vsi") {
        std::string m = o.ewd.empty() ? default_module("Tolmar_EWD", "ewd", "--ewd") : o.ewd;
        panel.add(m, art(o.ewd_art, m, "Tolmar_EWD", "--ewd-art"));
    }
    if (o.gauge != "ewd") {
        std::string m = o.vsi.empty() ? default_module("Brenik_VSI", "vsi", "--vsi") : o.vsi;
        panel.add(m, art(o.vsi_art, m, "Brenik_VSI", "--vsi-art"));
    }
}

view::Scenario load_scenario(const Options& o) {
    if (o.flight) return view::builtin_flight();
    try {
        return view::Scenario::load(o.scenario_path);
    } catch (const view::ScenarioError& e) {
        throw Failure(e.what());
    }
}

void save_png(const std::string& path, const Image& img) {
    try {
        view::write_png(path, img);
    } catch (const std::exception& e) {
        throw Failure(e.what());
    }
}

// ---- render ----------------------------------------------------------------------------

int run_render(const Options& o) {
    if (o.out.empty()) throw UsageError("render needs -o OUT.png");
    std::optional<view::Scenario> scenario;
    if (o.flight || !o.scenario_path.empty()) scenario = load_scenario(o);
    // The inputs from the command line, checked before anything is loaded.
    std::vector<std::pair<view::ScenarioColumn, double>> inputs;
    for (const auto& [name, text] : o.assignments) {
        try {
            view::ScenarioColumn c = view::scenario_column(name);
            double raw = view::scenario_cell(c, text);
            inputs.emplace_back(c, raw);
            // A raw engine value that looks like a percentage or degrees is most likely meant as one.
            // (Raw N1 and N2 run to about 16400, raw EGT to about 21000.)
            for (auto [unit, below] : {std::pair<const char*, double>{"_pct", 200}, {"_c", 1200}})
                for (const auto& a : view::scenario_aliases())
                    if (name + unit == a.name && raw != 0 && std::abs(raw) < below)
                        fprintf(stderr, "gaugeview: note: %s=%s is the raw value (%.3g %s); %s=%s gives %s %s\n",
                                name.c_str(), text.c_str(), raw * a.unit_per_raw, a.unit, a.name, text.c_str(),
                                text.c_str(), a.unit);
        } catch (const std::invalid_argument& e) {
            throw UsageError("input " + quoted(name + "=" + text) + ": " + e.what());
        }
    }
    ApuPublisher apu;
    Panel panel;
    build_panel(o, panel);
    if (scenario) {
        double t = o.at ? *o.at : scenario->start_time();
        if (auto word = scenario->apply(t, panel.vars)) apu.set(*word);
    }
    for (const auto& [column, raw] : inputs) {
        if (column.apu)
            apu.set(static_cast<uint32_t>(static_cast<int64_t>(raw)));
        else
            panel.vars.set(column.token, raw);
    }
    panel.start();
    // Two updates at the same inputs: the flap label compares the lever with the surfaces'
    // position of the update before.
    panel.step();
    panel.step();
    Image img = view::scale_nearest(panel.frame(), o.scale);
    panel.stop();
    save_png(o.out, img);
    printf("%s: %d x %d\n", o.out.c_str(), img.width, img.height);
    return 0;
}

// ---- play ------------------------------------------------------------------------------

std::string clock_text(double seconds) {
    int s = static_cast<int>(std::floor(seconds + 1e-9));
    char buf[32];
    snprintf(buf, sizeof buf, "%d:%02d", s / 60, s % 60);
    return buf;
}

// A caption under a contact sheet cell, in the gauges' own pixel font.
void caption(Image& img, int x0, int y0, int width, int scale, const std::string& text) {
    std::string t = text;
    while (!t.empty() && view::pixel_text_width(t) * scale > width) t.pop_back();
    view::pixel_text(t, 0, 0, [&](int x, int y) {
        for (int dy = 0; dy < scale; ++dy)
            for (int dx = 0; dx < scale; ++dx) {
                int px = x0 + x * scale + dx, py = y0 + y * scale + dy;
                if (px < 0 || py < 0 || px >= img.width || py >= img.height) continue;
                uint8_t* p = img.at(px, py);
                p[0] = 230, p[1] = 230, p[2] = 230, p[3] = 255;
            }
    });
}

struct Shot {
    double time;
    std::string caption;
    Image image;
};

Image contact_sheet(const std::vector<Shot>& shots, int columns, int scale) {
    int cw = 0, ch = 0;
    for (const Shot& s : shots) {
        cw = std::max(cw, s.image.width);
        ch = std::max(ch, s.image.height);
    }
    int pad = 4 * scale, text_h = (view::pixel_font_height() + 3) * scale;
    int cols = std::min<int>(columns, static_cast<int>(shots.size()));
    int rows = (static_cast<int>(shots.size()) + cols - 1) / cols;
    Image sheet(pad + cols * (cw + pad), pad + rows * (ch + text_h + pad));
    for (size_t i = 0; i < sheet.rgba.size(); i += 4) {
        sheet.rgba[i] = 24, sheet.rgba[i + 1] = 24, sheet.rgba[i + 2] = 28, sheet.rgba[i + 3] = 255;
    }
    for (size_t i = 0; i < shots.size(); ++i) {
        int x = pad + static_cast<int>(i % cols) * (cw + pad);
        int y = pad + static_cast<int>(i / cols) * (ch + text_h + pad);
        view::blit(sheet, shots[i].image, x, y);
        std::string text = clock_text(shots[i].time) + (shots[i].caption.empty() ? "" : " " + shots[i].caption);
        caption(sheet, x, y + ch + 2 * scale, cw, scale, text);
    }
    return sheet;
}

class Progress {
public:
    explicit Progress(uint64_t total) : total_(total), on_(isatty(STDERR_FILENO) != 0) {}
    void update(uint64_t done, double sim_seconds, double end_seconds) {
        if (!on_) return;
        int pct = total_ ? static_cast<int>(done * 100 / total_) : 100;
        if (pct == last_) return;
        last_ = pct;
        int bar = pct * 30 / 100;
        fprintf(stderr, "\rplaying [%s%s] %3d %%  %s / %s", std::string(bar, '#').c_str(),
                std::string(30 - bar, '.').c_str(), pct, clock_text(sim_seconds).c_str(), clock_text(end_seconds).c_str());
        fflush(stderr);
    }
    ~Progress() {
        if (on_ && last_ >= 0) fprintf(stderr, "\n");
    }

private:
    uint64_t total_;
    bool on_;
    int last_ = -1;
};

std::string without_extension(const std::string& p) {
    size_t slash = p.rfind('/');
    size_t dot = p.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? p.substr(0, dot) : p;
}

int run_play(const Options& o) {
    view::Scenario scenario = load_scenario(o);
    std::string out = o.out;
    if (out.empty()) {
        std::string base = o.flight ? "flight" : without_extension(o.scenario_path);
        size_t slash = base.rfind('/');
        out = (slash == std::string::npos ? base : base.substr(slash + 1)) + ".gif";
    }
    std::string sheet_path = o.sheet.empty() ? without_extension(out) + "-sheet.png" : o.sheet;
    if (!o.frames_dir.empty() && !exists(o.frames_dir) && mkdir(o.frames_dir.c_str(), 0777) != 0)
        throw Failure("cannot create the frames folder " + o.frames_dir + ": " + strerror(errno));

    // Key moments: the scenario's own, else its rows (at most 16, evenly chosen).
    std::vector<view::KeyMoment> keys = scenario.key_moments();
    if (keys.empty()) {
        size_t n = scenario.row_count(), want = std::min<size_t>(n, 16);
        for (size_t i = 0; i < want; ++i) {
            size_t row = want == 1 ? 0 : i * (n - 1) / (want - 1);
            keys.push_back({scenario.row_time(row), ""});
        }
    }

    ApuPublisher apu;
    Panel panel;
    build_panel(o, panel);
    panel.start();

    auto t0 = std::chrono::steady_clock::now();
    uint64_t updates = scenario.update_count();
    std::optional<view::GifAnimation> gif;
    std::vector<Shot> shots;
    size_t next_key = 0;
    double update_s = 0, draw_s = 0, gif_s = 0;  // where the time goes
    double delay_exact = 100.0 * o.every / view::kUpdatesPerSecond / o.speed, delay_carry = 0;
    {
        Progress progress(updates);
        for (uint64_t k = 0; k < updates; ++k) {
            double t = scenario.update_time(k);
            auto c0 = std::chrono::steady_clock::now();
            if (auto word = scenario.apply(t, panel.vars)) apu.set(*word);
            panel.step();
            auto c1 = std::chrono::steady_clock::now();
            update_s += std::chrono::duration<double>(c1 - c0).count();
            bool last = k + 1 == updates;
            bool frame_due = k % static_cast<uint64_t>(o.every) == 0 || last;
            bool key_due = next_key < keys.size() && (keys[next_key].time <= t + 1e-9 || last);
            if (frame_due || key_due) {
                Image img = panel.frame();
                auto c2 = std::chrono::steady_clock::now();
                draw_s += std::chrono::duration<double>(c2 - c1).count();
                if (frame_due) {
                    if (!gif) gif.emplace(img.width, img.height, o.scale);
                    delay_carry += delay_exact;
                    int cs = std::max(1, static_cast<int>(std::lround(delay_carry)));
                    delay_carry -= cs;
                    gif->add(img, cs);
                    gif_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - c2).count();
                }
                while (next_key < keys.size() && (keys[next_key].time <= t + 1e-9 || last)) {
                    shots.push_back({t, keys[next_key].caption, view::scale_nearest(img, o.scale)});
                    ++next_key;
                }
            }
            progress.update(k + 1, t, scenario.end_time());
        }
    }
    panel.stop();
    double play_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    try {
        gif->write(out);
    } catch (const std::exception& e) {
        throw Failure(e.what());
    }
    save_png(sheet_path, contact_sheet(shots, o.columns, o.scale));
    if (!o.frames_dir.empty()) {
        std::map<std::string, int> used;  // two moments in the same second get -2, -3, ...
        for (const Shot& s : shots) {
            char name[64];
            snprintf(name, sizeof name, "/frame-%04d", static_cast<int>(std::lround(s.time)));
            int n = ++used[name];
            save_png(o.frames_dir + name + (n > 1 ? "-" + std::to_string(n) : "") + ".png", s.image);
        }
    }
    double total_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("played %llu updates (%s of flight) in %.1f s (updates %.1f s, drawing %.1f s, animation frames %.1f s);\n"
           "wrote %s (%zu frames, %zu colours) and %s (%zu key moments); %.1f s in all\n",
           static_cast<unsigned long long>(updates), clock_text(scenario.end_time() - scenario.start_time()).c_str(),
           play_s, update_s, draw_s, gif_s, out.c_str(), gif->frame_count(), gif->colour_count(), sheet_path.c_str(),
           shots.size(), total_s);
    return 0;
}

// ---- inspect ---------------------------------------------------------------------------

const char* type_name(int type) {
    switch (type) {
    case 0: return "static";
    case 1: return "needle";
    case 2: return "string";
    case 4: return "icon";
    default: return "unknown";
    }
}

std::string variable_name(int token) {
    if (token == 0) return "";
    for (const auto& a : view::scenario_aliases())
        if (a.token == token) return a.name;
    return "";
}

std::string hex(uint32_t v, int digits = 6) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

std::string number(double v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::vector<int> picture_ids(const host::ElementRecord& r) {
    std::vector<int> ids;
    if (r.type == 4)
        for (int k = 0; k < std::min(r.picture_count, 1000); ++k) ids.push_back(r.resource_id + 3 * k);
    else if (r.type == 0 || r.type == 1)
        ids.push_back(r.resource_id);
    return ids;
}

int run_inspect(const Options& o) {
    std::string path = o.positional[0];
    if (path == "ewd") path = o.ewd.empty() ? default_module("Tolmar_EWD", "ewd", "--ewd") : o.ewd;
    else if (path == "vsi") path = o.vsi.empty() ? default_module("Brenik_VSI", "vsi", "--vsi") : o.vsi;
    host::VariableTable vars;
    std::unique_ptr<host::PanelHost> h;
    try {
        h = std::make_unique<host::PanelHost>(load_module(path), vars);
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& e) {
        throw Failure(path + ": " + e.what());
    }
    const host::ModuleRecords& m = h->module();
    std::vector<host::ElementRecord> els;
    for (host::Ref e : h->walk()) els.push_back(h->backend().read_element(e));

    if (o.json) {
        std::string j = "{\n  \"module\": " + json_string(path) + ",\n  \"gauge\": " + json_string(m.name) +
                        ",\n  \"version\": " + std::to_string(m.version) + ",\n  \"default_size\": " +
                        std::to_string(m.default_size) + ",\n  \"elements\": [";
        for (size_t i = 0; i < els.size(); ++i) {
            const host::ElementRecord& r = els[i];
            j += i ? ",\n    {" : "\n    {";
            j += "\"index\": " + std::to_string(i) + ", \"type\": " + json_string(type_name(r.type)) +
                 ", \"type_code\": " + std::to_string(r.type) + ", \"resource_id\": " + std::to_string(r.resource_id) +
                 ", \"position\": [" + std::to_string(r.x) + ", " + std::to_string(r.y) + "], \"origin\": [" +
                 std::to_string(r.origin_x) + ", " + std::to_string(r.origin_y) + "], \"flags\": " +
                 std::to_string(r.flags) + ", \"has_callback\": " + (r.callback ? "true" : "false");
            j += ", \"pictures\": [";
            auto ids = picture_ids(r);
            for (size_t k = 0; k < ids.size(); ++k) j += (k ? ", " : "") + std::to_string(ids[k]);
            j += "], \"variables\": [";
            for (int v = 0; v < r.var_count; ++v)
                j += std::string(v ? ", " : "") + "{\"token\": " + std::to_string(r.tokens[v]) + ", \"name\": " +
                     json_string(variable_name(r.tokens[v])) + "}";
            j += "], \"failures\": [";
            bool first = true;
            for (const auto& f : r.failure_list)
                if (f.key != 0) {
                    j += std::string(first ? "" : ", ") + "[" + std::to_string(f.key) + ", " + std::to_string(f.action) + "]";
                    first = false;
                }
            j += "]";
            if (r.type == 1) {
                j += ", \"max_step\": " + std::to_string(r.max_step) + ", \"points\": [";
                for (size_t k = 0; k < r.points.size(); ++k)
                    j += std::string(k ? ", " : "") + "{\"x\": " + std::to_string(r.points[k].x) + ", \"y\": " +
                         std::to_string(r.points[k].y) + ", \"value\": " + number(r.points[k].value) + "}";
                j += "]";
            }
            if (r.type == 2)
                j += ", \"size\": [" + std::to_string(r.width) + ", " + std::to_string(r.height) +
                     "], \"max_chars\": " + std::to_string(r.max_chars) + ", \"font\": {\"face\": " +
                     json_string(r.font_face) + ", \"weight\": " + std::to_string(r.font_weight) + ", \"charset\": " +
                     std::to_string(r.font_charset) + "}, \"text_flags\": " + std::to_string(r.text_flags) +
                     ", \"colours\": {\"text\": " + json_string(hex(r.text_color)) + ", \"background\": " +
                     json_string(hex(r.background_color)) + ", \"highlight\": " + json_string(hex(r.highlight_color)) + "}";
            if (r.type == 4) j += ", \"picture_count\": " + std::to_string(r.picture_count);
            j += "}";
        }
        j += "\n  ]\n}\n";
        fputs(j.c_str(), stdout);
        return 0;
    }

    printf("%s: gauge \"%s\", version %u, default size %d, %zu elements (drawing order)\n", path.c_str(),
           m.name.c_str(), m.version, m.default_size, els.size());
    printf("colours are Windows colour words 0x00BBGGRR\n");
    for (size_t i = 0; i < els.size(); ++i) {
        const host::ElementRecord& r = els[i];
        printf("[%2zu] %-6s at (%d,%d)", i, type_name(r.type), r.x, r.y);
        if (r.origin_x || r.origin_y) printf(" origin (%d,%d)", r.origin_x, r.origin_y);
        printf("  flags %s", hex(r.flags, 1).c_str());
        if (r.type == 0 || r.type == 1) printf("  bitmap %d", r.resource_id);
        if (r.type == 4)
            printf("  pictures %d: %d..%d step 3", r.picture_count, r.resource_id,
                   r.resource_id + 3 * std::max(0, r.picture_count - 1));
        if (r.var_count) {
            printf("  variables");
            for (int v = 0; v < r.var_count; ++v) {
                std::string n = variable_name(r.tokens[v]);
                printf(" %d%s", r.tokens[v], n.empty() ? "" : ("(" + n + ")").c_str());
            }
        }
        printf("\n");
        if (r.type == 1) {
            printf("       max_step %d, points", r.max_step);
            for (const auto& p : r.points) printf(" (%d,%d)=%g", p.x, p.y, p.value);
            printf("\n");
        }
        if (r.type == 2)
            printf("       size %dx%d, max_chars %d, font \"%s\" weight %d charset %d, text_flags %s,\n"
                   "       colours text %s background %s highlight %s\n",
                   r.width, r.height, r.max_chars, r.font_face.c_str(), r.font_weight, r.font_charset,
                   hex(r.text_flags, 2).c_str(), hex(r.text_color).c_str(), hex(r.background_color).c_str(),
                   hex(r.highlight_color).c_str());
        printf("       failures");
        int n = 0;
        for (const auto& f : r.failure_list)
            if (f.key != 0) printf(" (key %d, action %d)", f.key, f.action), ++n;
        printf("%s%s\n", n ? "" : " none", r.callback ? "" : ", no callback");
    }
    return 0;
}

void print_help() {
    fputs(kUsage, stdout);
    for (const auto& a : view::scenario_aliases()) {
        std::string var = a.token ? std::to_string(a.token) : "-";
        printf("  %-15s %-5s %-7s %s\n", a.name, var.c_str(), a.unit, a.meaning);
    }
    printf("  or a variable number (1..65535), raw.\n");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Options o = parse_args(argc, argv);
        if (o.command == "--help") {
            print_help();
            return 0;
        }
        if (o.command == "render") return run_render(o);
        if (o.command == "play") return run_play(o);
        return run_inspect(o);
    } catch (const UsageError& e) {
        fprintf(stderr, "gaugeview: %s\n(gaugeview --help shows the usage)\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        fprintf(stderr, "gaugeview: %s\n", e.what());
        return 1;
    }
}
