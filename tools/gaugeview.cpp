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

#include "ewd/units.h"
#include "host/panel_host.h"
#include "platform/linux_control.h"
#include "view/animation.h"
#include "view/contact_sheet.h"
#include "view/flight.h"
#include "view/image.h"
#include "view/inspect.h"
#include "view/panel.h"
#include "view/render.h"
#include "view/scenario.h"
#include "webbench/serve.h"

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

void build_panel(const Options& o, view::Panel& panel) {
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
    std::vector<std::pair<view::InputRef, double>> inputs;
    for (const auto& [name, text] : o.assignments) {
        try {
            view::InputRef c = view::input_ref(name);
            double raw = view::input_value(c, text);
            inputs.emplace_back(c, raw);
            // A raw engine value that looks like a percentage or degrees is most likely meant as one.
            // (Raw N1 and N2 run to about 16400, raw EGT to about 21000.)
            for (auto [unit, below] : {std::pair<const char*, double>{"_pct", 200}, {"_c", 1200}})
                if (const view::Input* in = view::find_input(name + unit); in && raw != 0 && std::abs(raw) < below)
                    fprintf(stderr, "gaugeview: note: %s=%s is the raw value (%.3g %s); %s=%s gives %s %s\n",
                            name.c_str(), text.c_str(), raw * in->unit_per_raw, in->unit, in->name, text.c_str(),
                            text.c_str(), in->unit);
        } catch (const std::invalid_argument& e) {
            throw UsageError("input " + quoted(name + "=" + text) + ": " + e.what());
        }
    }
    view::Panel panel;
    build_panel(o, panel);
    if (scenario) {
        double t = o.at ? *o.at : scenario->start_time();
        if (auto word = scenario->apply(t, panel.variables())) panel.set_apu_word(*word);
    }
    for (const auto& [column, raw] : inputs) {
        if (column.apu())
            panel.set_apu_word(static_cast<uint32_t>(static_cast<int64_t>(raw)));
        else
            panel.variables().set(column.token, raw);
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
                std::string(30 - bar, '.').c_str(), pct, view::clock_text(sim_seconds).c_str(), view::clock_text(end_seconds).c_str());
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

    view::Panel panel;
    build_panel(o, panel);
    panel.start();

    auto t0 = std::chrono::steady_clock::now();
    uint64_t updates = scenario.update_count();
    std::optional<view::GifAnimation> gif;
    std::vector<view::Shot> shots;
    size_t next_key = 0;
    double update_s = 0, draw_s = 0, gif_s = 0;  // where the time goes
    double delay_exact = 100.0 * o.every / view::kUpdatesPerSecond / o.speed, delay_carry = 0;
    {
        Progress progress(updates);
        for (uint64_t k = 0; k < updates; ++k) {
            double t = scenario.update_time(k);
            auto c0 = std::chrono::steady_clock::now();
            if (auto word = scenario.apply(t, panel.variables())) panel.set_apu_word(*word);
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
    save_png(sheet_path, view::contact_sheet(shots, o.columns, o.scale));
    if (!o.frames_dir.empty()) {
        std::map<std::string, int> used;  // two moments in the same second get -2, -3, ...
        for (const view::Shot& s : shots) {
            char name[64];
            snprintf(name, sizeof name, "/frame-%04d", static_cast<int>(std::lround(s.time)));
            int n = ++used[name];
            save_png(o.frames_dir + name + (n > 1 ? "-" + std::to_string(n) : "") + ".png", s.image);
        }
    }
    double total_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("played %llu updates (%s of flight) in %.1f s (updates %.1f s, drawing %.1f s, animation frames %.1f s);\n"
           "wrote %s (%zu frames, %zu colours) and %s (%zu key moments); %.1f s in all\n",
           static_cast<unsigned long long>(updates), view::clock_text(scenario.end_time() - scenario.start_time()).c_str(),
           play_s, update_s, draw_s, gif_s, out.c_str(), gif->frame_count(), gif->colour_count(), sheet_path.c_str(),
           shots.size(), total_s);
    return 0;
}

// ---- inspect ---------------------------------------------------------------------------

int run_inspect(const Options& o) {
    std::string path = o.positional[0];
    if (path == "ewd") path = o.ewd.empty() ? default_module("Tolmar_EWD", "ewd", "--ewd") : o.ewd;
    else if (path == "vsi") path = o.vsi.empty() ? default_module("Brenik_VSI", "vsi", "--vsi") : o.vsi;
    host::VariableTable vars;
    std::unique_ptr<host::PanelHost> h;
    try {
        h = std::make_unique<host::PanelHost>(view::load_module(path), vars);
    } catch (const view::PanelError& e) {
        throw Failure(e.what());
    } catch (const std::exception& e) {
        throw Failure(path + ": " + e.what());
    }
    view::ModuleDescription d = view::describe_module(*h, path);
    fputs((o.json ? view::describe_json(d) : view::describe_text(d)).c_str(), stdout);
    return 0;
}

void print_help() {
    fputs(kUsage, stdout);
    fputs(view::inputs_table_text().c_str(), stdout);
}

}  // namespace

// The named blocks of this run live in a namespace of its own and go with it.
struct PrivateBlocks {
    PrivateBlocks() { platform_set_namespace(("gaugeview-" + std::to_string(getpid())).c_str()); }
    ~PrivateBlocks() { platform_remove_block(EWD_APU_BLOCK_NAME); }
};

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "serve") == 0) return webbench::serve_main(argc - 2, argv + 2);
    try {
        PrivateBlocks blocks;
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
