// gaugeview: shows what the registered gauges display, without the simulator. Renders one
// moment to a PNG, plays a scenario (or the built-in flight) to an animated GIF with a
// contact sheet of key moments, compares two builds over a scenario (diff_command.h), lists a
// module's element tree and the inputs every tool reads. Exit codes: 0 done, 1 failure (a
// file, a module, a bad scenario), 2 usage error; diff has its own.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "host/panel_host.h"
#include "image/animation.h"
#include "image/contact_sheet.h"
#include "image/image.h"
#include "platform/linux_control.h"
#include "registry/registry.h"
#include "render/render.h"
#include "sim/build_files.h"
#include "sim/flight.h"
#include "sim/inspect.h"
#include "sim/panel.h"
#include "sim/player.h"
#include "sim/scenario.h"
#include "sim/still.h"
#include "tools/cli.h"
#include "tools/diff_command.h"
#include "webbench/serve.h"

namespace {

using cli::Failure;
using cli::UsageError;
using image::Image;

constexpr int kDefaultScale = 2;
constexpr int kDefaultEvery = 9;          // updates: half a second of flight
constexpr double kDefaultSpeed = 10;
constexpr int kDefaultColumns = 4;
constexpr int64_t kMaxSheetPixels = 64'000'000;  // 256 MiB of RGBA

// The marks in braces are filled in by usage(). Those for the diff command and the gauge options
// stand directly before the text of the next line, so their values have to end with a line break.
// The text stops after "Limits: " because print_help() goes on with the numbers on the same line.
const char kUsage[] = R"(gaugeview - see what the {NAMES} gauges show, without the simulator

usage:
  gaugeview render [NAME=VALUE ...] [--scenario FILE | --flight] [--at SECONDS] [-o OUT.png]
  gaugeview play [FILE.csv | --flight] [-o OUT.gif] [--sheet SHEET.png] [--frames DIR]
{DIFF_USAGE}  gaugeview inspect {KEYS}|MODULE [--json]
  gaugeview list-inputs
  gaugeview --help

render   one PNG of the gauges. NAME=VALUE inputs alone are held for one second, and the
         picture is what the gauges show then. With a scenario (--scenario FILE or --flight)
         the gauges run every update from its start to --at SECONDS (default: its start),
         so the picture is the frame play shows at that moment; NAME=VALUE inputs then hold
         their value over the scenario's. Writes -o, default gauges.png, or
         <scenario>-at-<SECONDS>.png with a scenario, in the current folder.
         Example: gaugeview render n1_1_pct=95 n1_2_pct=95 flap_lever=2 flap_pos=9829 \
                  vs_fpm=-1500 --scale 3 -o look.png
play     runs a scenario file (or the built-in flight, --flight) at the simulator's 18
         updates a second, every update, and writes an animated GIF (-o, default
         <scenario>.gif in the current folder), a contact sheet PNG of its key moments
         (--sheet, default <out>-sheet.png) and, with --frames DIR, one PNG per key moment
         (DIR/frame-<seconds>.png; DIR is created). Without key moments in the file, up to
         16 of its rows are the key moments.
{DIFF_HELP}inspect  the element tree of a module: every element's type, position, pictures,
         variables, size, characters, font and colours; --json for JSON.
list-inputs  every input NAME=VALUE and scenario columns take: name, variable, unit, range,
         detents.

options:
  --gauge {KEYS}|all     which gauges to show (default all, side by side)
{GAUGE_OPTIONS}  --module PATH          show this one gauge module instead (any gauge), with --art DIR
  --art DIR              bitmaps for --module
  --scale N              enlarge N times, nearest neighbour (1 to 16, default 2)
  -o FILE                output file; an output never replaces an input or another output
  play only:
  --every N              one animation frame every N updates (1 to 1080, default 9: half a
                         second of flight); a frame lasts at least 2 hundredths of a second,
                         the shortest a browser shows, so at high speeds frames are left out
  --speed X              the animation runs X times faster than the flight (0.01 to 1000,
                         default 10): it lasts the scenario's length divided by X
  --columns N            contact sheet columns (1 to 64, default 4)

scenario files (CSV): '#' comment lines; '#@ SECONDS caption' marks a key moment; a header
  'time,<column>,...', then one row per moment, time in seconds strictly increasing.
  Values are interpolated linearly between rows; levers, switches and block words
  ({HOLDING}) hold the value of the last row reached. A UTF-8 byte-order mark and CR LF line
  ends are fine. Limits: )";

// Printed after the limits; the table of inputs follows it, so its last line announces that table.
const char kUsageEnd[] = R"(
exit status: 0 done, 1 failure (a file, a module, a bad scenario), 2 usage error; diff: 0 nothing
differs, 1 something differs, 2 trouble.

inputs (NAME=VALUE and scenario columns):
)";

// The command line as parse_args() read it. An empty string or map means that the option was not
// given, and the command then works out its own default, such as an output name made from the
// scenario's.
struct Options {
    std::string command;
    std::vector<std::pair<std::string, std::string>> assignments;  // NAME=VALUE
    std::vector<std::string> positional;
    std::string scenario_path;
    bool flight = false;
    // Optional, as 0 is a moment one can ask for and cannot stand for "not given".
    std::optional<double> at;
    std::string gauge = "all";                      // a gauge's key, or all
    std::map<std::string, std::string> modules, arts;  // by gauge key: --KEY PATH, --KEY-art DIR
    std::string module, art;
    int scale = kDefaultScale;
    std::string out, sheet, frames_dir;
    int every = kDefaultEvery;
    double speed = kDefaultSpeed;
    int columns = kDefaultColumns;
    bool json = false;
};

// The registered gauges' keys ("ewd, vsi"), for messages and the usage.
std::string gauge_keys(const char* separator) {
    std::string out;
    for (const registry::Gauge* g : registry::gauges()) out += std::string(out.empty() ? "" : separator) + g->key;
    return out;
}

// The gauge whose option `--KEY<suffix>` this is, or null.
const registry::Gauge* gauge_option(const std::string& a, const char* suffix) {
    // The whole word has to match: for a key ewd, "--ewd" is found with an empty suffix and
    // "--ewd-art" with the suffix "-art". parse_args() asks this before it looks at --module,
    // --scale and the options after them, so a gauge's key must not be the name of one of those.
    for (const registry::Gauge* g : registry::gauges())
        if (a == std::string("--") + g->key + suffix) return g;
    return nullptr;
}

// Works in two steps: the loop only collects words and checks single values, and the checks of
// what goes together come after it. So the order of the options does not matter, and a new rule
// about combinations belongs after the loop.
Options parse_args(int argc, char** argv) {
    Options o;
    if (argc < 2) throw UsageError("no command given (render, play, diff, inspect or list-inputs)");
    o.command = argv[1];
    if (o.command == "--help" || o.command == "-h" || o.command == "help") {
        // The three spellings become one, as main() tests for this one alone.
        o.command = "--help";
        return o;
    }
    // diff appears in the messages but not in the test, because main() has dealt with it before
    // this function is called.
    if (o.command != "render" && o.command != "play" && o.command != "inspect" && o.command != "list-inputs")
        throw UsageError("unknown command " + base::quoted(o.command) + " (render, play, diff, inspect or list-inputs)");
    std::vector<std::string> given;  // options seen, for those that belong to one command
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next word and moves the loop's index past it, so the value is not read as an
        // option or a file as well. It may start with '-', which lets --at take a negative time.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError("option " + a + " needs a value");
            return argv[++i];
        };
        // Help wins over everything that follows it and skips the checks of combinations. Where
        // the word stands as the value of an option, value() has already consumed it and it is not
        // seen here.
        if (a == "--help" || a == "-h") {
            o.command = "--help";
            return o;
        }
        // A '-' followed by a digit or a point is taken for a number, not an option, and a lone
        // '-' is no option either. Such words end up among the positional ones, where the
        // command's own check deals with them.
        bool option = a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9') && a[1] != '.';
        if (option) given.push_back(a);
        // The order of this chain counts: the gauges' own options are tried before the general
        // error for unknown options, and NAME=VALUE comes after all options. Outside render a word
        // with '=' is an ordinary positional word, so play can take a scenario file with '=' in
        // its name.
        if (a == "--scenario") o.scenario_path = value();
        else if (a == "--flight") o.flight = true;
        else if (a == "--at") o.at = cli::parse_double(a, value(), -1e9, 1e9);
        else if (a == "--gauge") {
            o.gauge = value();
            if (o.gauge == "both") o.gauge = "all";  // as it was called with two gauges
            if (o.gauge != "all" && !registry::find_gauge(o.gauge))
                throw UsageError("--gauge takes " + gauge_keys(", ") + " or all, not " + base::quoted(o.gauge));
        } else if (const registry::Gauge* g = gauge_option(a, "")) o.modules[g->key] = value();
        else if (const registry::Gauge* g = gauge_option(a, "-art")) o.arts[g->key] = value();
        else if (a == "--module") o.module = value();
        else if (a == "--art") o.art = value();
        else if (a == "--scale") o.scale = cli::parse_int(a, value(), 1, 16);
        else if (a == "-o" || a == "--output") o.out = value();
        else if (a == "--sheet") o.sheet = value();
        else if (a == "--frames") o.frames_dir = value();
        else if (a == "--every") o.every = cli::parse_int(a, value(), 1, 18 * 60);
        else if (a == "--speed") o.speed = cli::parse_double(a, value(), 0.01, 1000);
        else if (a == "--columns") o.columns = cli::parse_int(a, value(), 1, 64);
        else if (a == "--json") o.json = true;
        else if (option) throw UsageError("unknown option " + base::quoted(a) + " for " + o.command);
        else if (size_t eq = a.find('='); eq != std::string::npos && o.command == "render")
            o.assignments.emplace_back(a.substr(0, eq), a.substr(eq + 1));
        else
            o.positional.push_back(a);
    }
    bool play = o.command == "play", render = o.command == "render", inspect = o.command == "inspect";
    // Compares the options as they were typed, so each spelling of an option has to be in the
    // list, as -o and --output are. The first misplaced option on the command line is the one
    // named in the message.
    auto only_for = [&](std::initializer_list<const char*> options, bool allowed, const char* which) {
        for (const std::string& g : given)
            for (const char* name : options)
                if (g == name && !allowed) throw UsageError(g + " is for " + which + ", not " + o.command);
    };
    // argv holds the program and the command, so more than two words means that something came
    // after list-inputs.
    if (o.command == "list-inputs" && (!given.empty() || argc > 2))
        throw UsageError("list-inputs takes nothing more");
    only_for({"--sheet", "--frames", "--every", "--speed", "--columns"}, play, "play");
    only_for({"--at"}, render, "render");
    only_for({"--scenario"}, render, "render (play takes the file itself)");
    only_for({"--json"}, inspect, "inspect");
    only_for({"--flight", "-o", "--output", "--scale", "--gauge", "--module", "--art"}, play || render,
             "render and play");
    // The gauges' own options are not in the lists above, since their names come from the
    // registry. Only the bitmaps are refused here: inspect does use a module given with --KEY
    // PATH.
    if (!play && !render && !o.arts.empty()) throw UsageError(o.arts.begin()->first + " bitmaps are for render and play");
    if (!render && !o.assignments.empty()) throw UsageError("NAME=VALUE inputs are for render only");
    if (render && !o.positional.empty())
        throw UsageError("render takes NAME=VALUE inputs, not " + base::quoted(o.positional[0]) +
                         " (a scenario goes after --scenario)");
    if (play && o.positional.size() > 1) throw UsageError("play takes one scenario file, not " + std::to_string(o.positional.size()));
    // From here on play's file and render's --scenario are the same field, so loading and naming
    // work alike for both. This has to come before the next checks, or a file together with
    // --flight would go unnoticed.
    if (play && o.positional.size() == 1) o.scenario_path = o.positional[0];
    if (inspect && o.positional.size() != 1)
        throw UsageError("inspect takes one module: " + gauge_keys(", ") + " or the path of a .so or .gau file");
    if (o.flight && !o.scenario_path.empty()) throw UsageError("give a scenario file or --flight, not both");
    if (play && !o.flight && o.scenario_path.empty()) throw UsageError("play needs a scenario file or --flight");
    if (o.at && !o.flight && o.scenario_path.empty()) throw UsageError("--at needs a scenario (--scenario FILE or --flight)");
    // --module replaces the whole panel in panel_parts(), so a choice of gauges beside it would
    // have no effect and is refused instead.
    if (!o.module.empty() && (!o.modules.empty() || o.gauge != "all"))
        throw UsageError("--module shows one gauge alone; it does not go with --gauge or a gauge's own option");
    if (!o.art.empty() && o.module.empty())
        throw UsageError("--art goes with --module (a registered gauge takes --KEY-art DIR)");
    return o;
}

// ---- where the build put things --------------------------------------------------------

// The build's module of a registered gauge, unless its option gives one.
std::string default_module(const registry::Gauge& g) {
    // An empty path means that the build has no such module. The message then names the place
    // searched and the option that gives another module, since running from an unbuilt tree is the
    // usual way to get here.
    std::string m = sim::built_module(g.module);
    if (m.empty())
        throw Failure("cannot find the module " + std::string(g.module) + ".so of the build (looked in " +
                      sim::built_module_place(g.module) + "); build it, or give --" + g.key + " PATH");
    return m;
}

// Asked for only when panel_parts() needs a folder, so a missing one does not stop a run that uses
// a .gau or a folder of its own.
std::string default_art(const registry::Gauge& g) {
    std::string d = sim::built_art(g.module);
    if (d.empty())
        throw Failure("cannot find the bitmaps of " + std::string(g.module) + " (looked in " +
                      sim::built_art_place(g.module) + "); build the artwork, or give --" + g.key + "-art DIR");
    return d;
}

// The modules and bitmap folders the panel will load: (module, art folder or "").
std::vector<std::pair<std::string, std::string>> panel_parts(const Options& o) {
    // With --module the registry is left out altogether. The art folder may be empty here, when
    // --art was not given.
    if (!o.module.empty()) return {{o.module, o.art}};
    std::vector<std::pair<std::string, std::string>> parts;
    for (const registry::Gauge* g : registry::gauges()) {
        // The gauge may be chosen by its key or by its module's name. The parts keep the order of
        // the registry.
        if (o.gauge != "all" && o.gauge != g->key && o.gauge != g->module) continue;
        auto m = o.modules.find(g->key);
        std::string module = m != o.modules.end() ? m->second : default_module(*g);
        auto a = o.arts.find(g->key);
        // A folder given on the command line wins. Without one, a .gau gets no folder, as it
        // carries its bitmaps inside, and any other module gets the build's artwork. So --KEY
        // x.gau alone gives an empty folder, while --KEY x.so alone looks for the build's.
        std::string art = a != o.arts.end() ? a->second : base::ends_with(module, ".gau") ? "" : default_art(*g);
        parts.emplace_back(module, art);
    }
    return parts;
}

// Registers the panel's files as inputs of the run and checks that the modules can be read.
void read_panel_parts(const std::vector<std::pair<std::string, std::string>>& parts, cli::FileSet& files) {
    // Has to run before the outputs are declared to the same set, so that an output which names a
    // module or lies among the bitmaps can be compared with them.
    for (const auto& [module, art] : parts) {
        cli::check_readable_file(module, "module");
        files.input(module, "module");
        if (!art.empty()) files.input_folder(art, "bitmap folder");
    }
}

// Adds the modules in the order of the parts. Handlers are tried in order, so a PanelError leaves
// here unchanged, and only other exceptions are turned into a Failure whose message is made with
// the module's path.
void build_panel(const std::vector<std::pair<std::string, std::string>>& parts, sim::Panel& panel) {
    for (const auto& [module, art] : parts) {
        try {
            panel.add(module, art);
        } catch (const sim::PanelError&) {
            throw;
        } catch (const std::exception& e) {
            throw Failure(cli::plain_message(e, module));
        }
    }
}

// The file goes into the set before it is loaded, which puts it among the inputs that an output
// must not replace. The built-in flight has no file, so there is nothing to register.
sim::Scenario load_scenario(const Options& o, cli::FileSet& files) {
    if (o.flight) return sim::builtin_flight();
    files.input(o.scenario_path, "scenario file");
    try {
        return sim::Scenario::load(o.scenario_path);
    } catch (const sim::ScenarioError& e) {
        throw Failure(e.what());
    }
}

// "runs/climb.csv" gives "climb", and "a.b.csv" gives "a.b". A name that starts with its only dot,
// such as ".csv", is kept whole, so the result does not become empty.
std::string base_name(const std::string& p) {
    size_t slash = p.rfind('/');
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}

// Unlike base_name() this keeps the folder: "out/climb.gif" gives "out/climb". A dot counts only
// after the first character of the file name, so "v1.2/climb" stays as it is.
std::string without_extension(const std::string& p) {
    size_t slash = p.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = p.rfind('.');
    return dot != std::string::npos && dot > start ? p.substr(0, dot) : p;
}

// ---- render ----------------------------------------------------------------------------

// The command line's NAME=VALUE inputs, checked before anything is loaded.
sim::FixedInputs read_inputs(const Options& o) {
    sim::FixedInputs inputs;
    for (const auto& [name, text] : o.assignments) {
        try {
            // Both calls can refuse the input, the first the name and the second the value. The
            // handler below turns either into a usage error that quotes the whole NAME=VALUE.
            sim::InputRef ref = sim::input_ref(name);
            double raw = sim::input_value(ref, text);
            // The value is used as given; the note below goes to stderr and changes nothing. For
            // x=95 with an input x_pct in the registry it tells what 95 raw amounts to and how to
            // ask for 95 percent. Zero gives no note, nor does a raw value of 200 or more for
            // _pct, or 1200 or more for _c.
            inputs.emplace_back(ref, raw);
            // A raw engine value that looks like a percentage or degrees is most likely meant as one.
            // (Raw N1 and N2 run to about 16400, raw EGT to about 21000.)
            for (auto [unit, below] : {std::pair<const char*, double>{"_pct", 200}, {"_c", 1200}})
                if (const sim::Input* in = sim::find_input(name + unit); in && raw != 0 && std::abs(raw) < below)
                    fprintf(stderr, "gaugeview: note: %s=%s is the raw value (%.3g %s); %s=%s gives %s %s\n",
                            name.c_str(), text.c_str(), raw * in->unit_per_raw, in->unit, in->name, text.c_str(),
                            text.c_str(), in->unit);
        } catch (const std::invalid_argument& e) {
            throw UsageError("input " + base::quoted(name + "=" + text) + ": " + e.what());
        }
    }
    return inputs;
}

// Goes from cheap checks to costly work: inputs, scenario, time, files, and only then the modules.
// A mistake in the command line is thus found before any gauge code is loaded.
int run_render(const Options& o) {
    sim::FixedInputs inputs = read_inputs(o);
    cli::FileSet files;
    std::optional<sim::Scenario> loaded;
    if (o.flight || !o.scenario_path.empty()) loaded = load_scenario(o, files);
    // Moving the scenario out leaves the optional itself engaged, so the tests of "loaded" below
    // still tell whether a scenario was given. Its content must not be used any more; that is what
    // "scenario" is for.
    const sim::Scenario scenario = loaded ? std::move(*loaded) : sim::Scenario::steady(sim::kSteadySeconds);
    // A scenario is shown at its start by default, but held inputs at their end, after the gauges
    // have had the whole steady time to settle on them.
    double at = o.at ? *o.at : loaded ? scenario.start_time() : scenario.end_time();
    // Both ends belong to the scenario, so --at may name its very first or last moment.
    if (at < scenario.start_time() || at > scenario.end_time())
        throw UsageError("--at " + sim::seconds_text(at) + " is outside the scenario, which runs from " +
                         sim::seconds_text(scenario.start_time()) + " to " + sim::seconds_text(scenario.end_time()) +
                         " s");
    std::string out = o.out;
    // Only the file name of the scenario is used, so for "runs/climb.csv" the picture goes to the
    // current folder and its name starts with "climb-at-".
    if (out.empty())
        out = !loaded ? "gauges.png"
                      : (o.flight ? "flight" : base_name(o.scenario_path)) + "-at-" + sim::seconds_text(at) + ".png";
    auto parts = panel_parts(o);
    read_panel_parts(parts, files);
    files.output(out, "output");

    sim::Panel panel;
    build_panel(parts, panel);
    sim::StillState state;
    // A pointer to the local scenario, which lives until the function returns. Null tells
    // render_still() that there are only the NAME=VALUE inputs.
    state.scenario = loaded ? &scenario : nullptr;
    state.at = at;
    state.inputs = inputs;
    state.scale = o.scale;
    sim::Still still = sim::render_still(panel, state);
    image::write_png(out, still.image);
    // The time printed is the one the still reports, not the one asked for, as a picture belongs
    // to an update and --at may lie between two of them.
    printf("%s: %d x %d, the gauges at %s s after %llu updates\n", out.c_str(), still.image.width,
           still.image.height, sim::seconds_text(still.time).c_str(), static_cast<unsigned long long>(still.updates));
    return 0;
}

// ---- play ------------------------------------------------------------------------------

class Progress {
public:
    // Draws nothing unless stderr is a terminal, so a log or a pipe is not filled with progress
    // lines.
    explicit Progress(uint64_t total) : total_(total), on_(isatty(STDERR_FILENO) != 0) {}
    void update(uint64_t done, double sim_seconds, double end_seconds) {
        if (!on_) return;
        // Without any updates the work counts as complete, which also avoids a division by zero.
        int pct = total_ ? static_cast<int>(done * 100 / total_) : 100;
        // The line is redrawn only when the percentage changes, about a hundred times in a run
        // however many updates it has.
        if (pct == last_) return;
        last_ = pct;
        // The bar is 30 characters wide and rounds down: 50 % gives 15 marks and 99 % gives 29, so
        // it is full only at 100 %.
        int bar = pct * 30 / 100;
        // The carriage return makes each line overwrite the one before. No line break is written
        // here, which is why the destructor writes one.
        fprintf(stderr, "\rplaying [%s%s] %3d %%  %s / %s", std::string(bar, '#').c_str(),
                std::string(30 - bar, '.').c_str(), pct, image::clock_text(sim_seconds).c_str(), image::clock_text(end_seconds).c_str());
        fflush(stderr);
    }
    // Also runs when an exception leaves the play loop, so that the error message starts on a line
    // of its own. Nothing is written if no progress was drawn.
    ~Progress() {
        if (on_ && last_ >= 0) fprintf(stderr, "\n");
    }

private:
    uint64_t total_;
    bool on_;
    // No percentage equals -1, so the first update is drawn even at 0 %.
    int last_ = -1;
};

// One picture of the contact sheet. run_play() walks through these with a single index while the
// updates go by, so they must be in the order of their updates; one that is out of order would not
// be reached.
struct KeyShot {
    uint64_t update;  // the update whose frame shows the moment
    std::string caption;
    std::string frame_file;  // under --frames, or ""
};

// Works out every file name and every frame to draw first, then plays the flight once and picks
// the animation frames and the key moments from the same pass. The files are written after the
// last update, so a failure on the way leaves no half-finished animation.
int run_play(const Options& o) {
    cli::FileSet files;
    sim::Scenario scenario = load_scenario(o, files);
    std::string out = o.out.empty() ? (o.flight ? "flight" : base_name(o.scenario_path)) + ".gif" : o.out;
    // Follows the animation's path, folder included: "out/climb.gif" gives "out/climb-sheet.png".
    std::string sheet_path = o.sheet.empty() ? without_extension(out) + "-sheet.png" : o.sheet;
    auto parts = panel_parts(o);
    read_panel_parts(parts, files);
    files.output(out, "animation");
    files.output(sheet_path, "contact sheet");

    // Key moments: the scenario's own, else its rows (at most 16, evenly chosen).
    std::vector<KeyShot> keys;
    for (const sim::KeyMoment& k : scenario.key_moments()) keys.push_back({sim::update_at(scenario, k.time), k.caption, ""});
    if (keys.empty()) {
        size_t n = scenario.row_count(), want = std::min<size_t>(n, 16);
        for (size_t i = 0; i < want; ++i) {
            // Spreads the choice over all rows and keeps the first and the last. With 100 rows and
            // 16 wanted, the rows are i * 99 / 15: 0, 6, 13 and so on to 99. With 16 rows or fewer
            // each row is taken once. A single row needs its own case, as want - 1 would be a
            // division by zero.
            size_t row = want == 1 ? 0 : i * (n - 1) / (want - 1);
            keys.push_back({sim::update_at(scenario, scenario.row_time(row)), "", ""});
        }
    }
    if (!o.frames_dir.empty()) {
        std::map<std::string, int> used;  // two moments in the same second get -2, -3, ...
        for (KeyShot& k : keys) {
            char name[64];
            // The time is rounded to whole seconds, so moments at 12.2 s and 12.4 s both give
            // "/frame-0012". The name starts with the slash that joins it to the folder.
            snprintf(name, sizeof name, "/frame-%04lld", static_cast<long long>(std::llround(scenario.update_time(k.update))));
            // A name not seen before starts at 0 in the map and becomes 1, which gets no suffix;
            // the second with the same name becomes 2 and gets "-2".
            int n = ++used[name];
            k.frame_file = o.frames_dir + name + (n > 1 ? "-" + std::to_string(n) : "") + ".png";
            files.output(k.frame_file, "key moment frame");
        }
    }
    // Says which updates give an animation frame and how long each is shown. The loop below
    // follows it with one index, as it does the key moments.
    std::vector<sim::AnimationFrame> schedule =
        sim::animation_frames(scenario.update_count(), o.every, o.speed);

    // Comes after all outputs were declared, so a refused file name leaves no new folder behind. A
    // folder that exists already is not an error.
    if (!o.frames_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(o.frames_dir, ec);
        if (ec) throw Failure("cannot create the frames folder " + o.frames_dir + ": " + ec.message());
    }

    sim::Panel panel;
    build_panel(parts, panel);
    // All modules have to be added before the start, and the player steps the panel only between
    // start() and stop().
    panel.start();
    sim::Player player(panel, scenario);

    auto t0 = std::chrono::steady_clock::now();
    // Created with the first picture, because the size of the panel is known only then.
    std::optional<image::GifAnimation> gif;
    std::vector<image::Shot> shots;
    size_t next_key = 0, next_frame = 0;
    double update_s = 0, draw_s = 0, gif_s = 0;  // where the time goes
    {
        Progress progress(player.update_count());
        while (!player.finished()) {
            // Read before the step, so k is the number of the update that step() is about to run,
            // counted from 0. The schedule and the key moments use the same count; reading it
            // afterwards would shift all pictures by one update.
            uint64_t k = player.done();
            auto c0 = std::chrono::steady_clock::now();
            player.step();
            auto c1 = std::chrono::steady_clock::now();
            update_s += std::chrono::duration<double>(c1 - c0).count();
            bool frame_due = next_frame < schedule.size() && schedule[next_frame].update == k;
            bool key_due = next_key < keys.size() && keys[next_key].update == k;
            // Each update is run, since the gauges depend on what went before, but a picture is
            // drawn only when something needs it. One picture serves both the animation and the
            // key moments of that update.
            if (frame_due || key_due) {
                Image img = panel.frame();
                auto c2 = std::chrono::steady_clock::now();
                draw_s += std::chrono::duration<double>(c2 - c1).count();
                if (!gif) {
                    // Counted in 64 bits, as the product can exceed an int. A panel of 200 x 100
                    // at scale 2 has 80,000 pixels for each key moment, so up to 800 moments pass.
                    // The check is made at the first picture, so a sheet that is too large stops
                    // the run early and not after the whole flight.
                    int64_t cell = static_cast<int64_t>(img.width) * o.scale * img.height * o.scale;
                    if (cell * static_cast<int64_t>(keys.size()) > kMaxSheetPixels)
                        throw Failure("the contact sheet of " + std::to_string(keys.size()) + " key moments at --scale " +
                                      std::to_string(o.scale) + " would hold more than " +
                                      std::to_string(kMaxSheetPixels / 1000000) +
                                      " million pixels; use fewer key moments or a smaller --scale");
                    gif.emplace(img.width, img.height, o.scale);
                }
                // The index moves on as the frame is added, so each entry of the schedule is used
                // once. The enlargement is left to the animation, which was given the scale; the
                // key moments below are enlarged here.
                if (frame_due) {
                    gif->add(img, schedule[next_frame++].delay_cs);
                    gif_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - c2).count();
                }
                // Several key moments can fall on the same update, and each of them gets its own
                // shot. As the shots are added in the order of the keys, shots[i] belongs to
                // keys[i], and the writing of the single frames below relies on that.
                for (; next_key < keys.size() && keys[next_key].update == k; ++next_key)
                    shots.push_back({player.time(), keys[next_key].caption, image::scale_nearest(img, o.scale)});
            }
            progress.update(player.done(), player.time(), scenario.end_time());
        }
    }
    panel.stop();
    // Taken before the files are written, so it covers the playing alone; total_s further down
    // includes the writing as well. The three parts measured in the loop do not add up to it, as
    // enlarging the key moments and the progress line are in none of them.
    double play_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Relies on a picture having been drawn in the loop, since that is what creates the animation.
    gif->write(out);
    image::write_png(sheet_path, image::contact_sheet(shots, o.columns, o.scale));
    if (!o.frames_dir.empty())
        for (size_t i = 0; i < shots.size(); ++i) image::write_png(keys[i].frame_file, shots[i].image);
    double total_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("played %llu updates (%s of flight) in %.1f s (updates %.1f s, drawing %.1f s, animation frames %.1f s);\n"
           "wrote %s (%zu frames, %.2f s at %gx, %zu colours) and %s (%zu key moments); %.1f s in all\n",
           static_cast<unsigned long long>(player.update_count()),
           image::clock_text(scenario.end_time() - scenario.start_time()).c_str(), play_s, update_s, draw_s, gif_s,
           out.c_str(), gif->frame_count(), static_cast<double>(gif->duration_cs()) / 100, o.speed, gif->colour_count(),
           sheet_path.c_str(), shots.size(), total_s);
    return 0;
}

// ---- inspect ---------------------------------------------------------------------------

int run_inspect(const Options& o) {
    std::string path = o.positional[0];
    // A registered name is tried first, so a file in the current folder that has the same name
    // needs a path such as ./NAME. For a registered gauge, --KEY PATH replaces the build's module.
    if (const registry::Gauge* g = registry::find_gauge(path)) {
        auto m = o.modules.find(g->key);
        path = m != o.modules.end() ? m->second : default_module(*g);
    }
    cli::check_readable_file(path, "module");
    // Declared before the host, so it is destroyed after it.
    host::VariableTable vars;
    std::unique_ptr<host::PanelHost> h;
    try {
        h = std::make_unique<host::PanelHost>(sim::load_module(path), vars);
    } catch (const sim::PanelError& e) {
        throw Failure(e.what());
    } catch (const std::exception& e) {
        throw Failure(cli::plain_message(e, path));
    }
    sim::ModuleDescription d = sim::describe_module(*h, path);
    fputs((o.json ? sim::describe_json(d) : sim::describe_text(d)).c_str(), stdout);
    return 0;
}

// The usage with the registered gauges' names, keys and options in it.
std::string usage() {
    // Collects the texts for the marks in one walk over the registry; a new gauge gets its name,
    // its two options and its held inputs into the help without a change here.
    std::string names, options, holding;
    const auto& gauges = registry::gauges();
    for (size_t i = 0; i < gauges.size(); ++i) {
        const registry::Gauge& g = *gauges[i];
        names += std::string(i == 0 ? "" : i + 1 == gauges.size() ? " and " : ", ") + g.module;
        char line[512];
        // The option column is 20 characters wide, so that the text after it starts at the same
        // column as the continuation lines, which have 25 blanks. " DIR" and "-art" take 8 of the
        // 20, so a key of up to 12 characters keeps the columns straight.
        snprintf(line, sizeof line,
                 "  --%-20s the %s module: a .so (native) or a .gau (emulated x86)\n"
                 "                         (default: the build's %s.so)\n"
                 "  --%-20s its bitmaps, DIR/<id>.bmp (default: the build's\n"
                 "                         art/out/%s, or the bitmaps inside a .gau)\n",
                 (std::string(g.key) + " PATH").c_str(), g.summary, g.module, (std::string(g.key) + "-art DIR").c_str(),
                 g.module);
        options += line;
        for (const registry::Input& in : g.inputs)
            if (in.holds) holding += std::string(holding.empty() ? "" : ", ") + in.name;
    }
    std::string text = kUsage;
    // The marks are replaced in this order, and the texts of the diff command come last. A {KEYS}
    // in one of those would therefore stay in the help as it is; main() prints them without any
    // replacement too.
    for (auto [mark, value] : {std::pair<std::string, std::string>{"{NAMES}", names}, {"{KEYS}", gauge_keys("|")},
                               {"{GAUGE_OPTIONS}", options}, {"{HOLDING}", holding},
                               {"{DIFF_USAGE}", diffcmd::kUsage}, {"{DIFF_HELP}", diffcmd::kHelp}})
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    return text;
}

// The usage goes out through fputs, so a '%' in a gauge's summary is plain text and not a format.
// The limits come from the constants of the scenario, in seconds and bytes, and are turned into
// hours and MiB here, so the help cannot differ from what they say.
void print_help() {
    fputs(usage().c_str(), stdout);
    printf("lines of at most %zu characters, %zu rows, %zu key moments, %g hours,\n  %zu MiB.\n",
           sim::Scenario::kMaxLineBytes, sim::Scenario::kMaxRows, sim::Scenario::kMaxKeyMoments,
           sim::Scenario::kMaxDuration / 3600, sim::Scenario::kMaxFileBytes >> 20);
    fputs(kUsageEnd, stdout);
    fputs(sim::inputs_table_text().c_str(), stdout);
}

}  // namespace

// The named blocks of this run live in a namespace of its own and go with it.
struct PrivateBlocks {
    // The process number keeps runs at the same time apart: process 4711 uses "gaugeview-4711". An
    // object of this type has to exist before a gauge is loaded, or its blocks would be made under
    // another name.
    PrivateBlocks() { platform_set_namespace(("gaugeview-" + std::to_string(getpid())).c_str()); }
    // Also runs when a command throws, as the object lives inside the function given to run_tool.
    // It goes through the registry, so a block that is not registered there is not removed.
    ~PrivateBlocks() {
        for (const registry::Block* b : registry::blocks()) platform_remove_block(b->name);
    }
};

int main(int argc, char** argv) {
    // serve and diff are taken out before parse_args(), which would refuse them as unknown. Both
    // get only the words after their name.
    if (argc > 1 && strcmp(argv[1], "serve") == 0) return webbench::serve_main(argc - 2, argv + 2);
    if (argc > 1 && strcmp(argv[1], "diff") == 0) {
        // Only diff's own usage for its --help; every failure of a comparison is trouble (2).
        for (int i = 2; i < argc; ++i)
            if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
                printf("usage:\n%s\n%s", diffcmd::kUsage, diffcmd::kHelp);
                return 0;
            }
        // The last argument makes failures end with 2, because for diff a 1 already means that
        // something differs.
        return cli::run_tool("gaugeview", [&] {
            PrivateBlocks blocks;
            return diffcmd::run(argc - 2, argv + 2);
        }, 2);
    }
    return cli::run_tool("gaugeview", [&] {
        // Stands first, so that it is destroyed last, after the command and all it loaded are
        // finished with the blocks.
        PrivateBlocks blocks;
        Options o = parse_args(argc, argv);
        if (o.command == "--help") {
            print_help();
            return 0;
        }
        if (o.command == "list-inputs") {
            fputs(sim::inputs_table_text().c_str(), stdout);
            return 0;
        }
        if (o.command == "render") return run_render(o);
        if (o.command == "play") return run_play(o);
        // parse_args() lets only four commands and the help through, so what is left here is
        // inspect. A new command needs its own line above, or it would be run as inspect.
        return run_inspect(o);
    });
}
