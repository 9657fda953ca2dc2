// gaugeview diff: two builds of the gauges through one scenario, compared element by element;
// see diff_command.h and sim/flight_diff.h.
#include "tools/diff_command.h"

#include <stdio.h>
#include <sys/stat.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "image/contact_sheet.h"
#include "registry/registry.h"
#include "sim/build_files.h"
#include "sim/flight.h"
#include "sim/flight_diff.h"
#include "tools/cli.h"

namespace diffcmd {

// Pairs the gauge files of two sides, runs both through one scenario and reports the differences
// as text or JSON, with a PNG sheet when there are some. run() leads from parse() through plan()
// to sim::diff_flight(), then writes the sheet before the report, because the report names the
// file written. The results point to things by position: an element's gauge is an index into
// Plan::pairs, and the elements of a stretch or moment are indexes into FlightDiff::elements.
// Neither list may be reordered or filtered between the comparison and the reports.
const char kUsage[] =
    "  gaugeview diff --before DIR [--after DIR] [FILE.csv | --flight] [-o SHEET.png] [--json]\n";

// The scale's range and default, the exit codes and the name of the sheet are repeated here by
// hand; a change in parse(), Options or run() needs one here too.
const char kHelp[] = R"(diff     runs a scenario (default: the built-in flight) through two builds of the gauges side
         by side, update by update, and compares what every element shows: hidden or not, a
         needle's value, an icon's picture, a text and its colour, and what the panel draws it
         from (its place, box, font, calibration and the pixels of its pictures). --before DIR
         is a folder of gauge files named by module: <module>.gau, run under emulation with
         the bitmaps inside it, or <module>.so with its bitmaps in DIR/<module>/ (or, for a
         build tree's gauges/ folder, DIR/../art/out/<module>/). The other side is the build's
         own modules, or --after DIR. Every registered gauge found on both sides is compared
         (--gauge KEY for one alone). Prints how many updates differ; each element that differs,
         with the first update that does (and its time) and what it showed then on each side;
         and the stretches of time that differ (--json: the same as JSON). Writes a contact
         sheet of the moments that differ (-o, default <scenario>-diff.png in the current
         folder; only when something differs): before, after, and the changed pixels marked
         (--scale N, 1 to 8, default 2). Exit status 0 nothing differs, 1 something differs, 2 trouble
         (a missing or broken file, a gauge breaking a rule, a usage error).
)";

namespace {

using cli::Failure;
using cli::UsageError;

// Only `before` is required. An empty string means "not given" for the paths, and later steps
// choose the default from that.
struct Options {
    std::string before, after;  // folders; after "" for the build's own modules
    std::string scenario_path;  // "" for the built-in flight
    std::string out;
    std::string gauge = "all";
    int scale = 2;
    bool json = false;
};

// Reads from argv[0], so the caller passes the arguments that follow the command word, without a
// program name. A repeated option overwrites the earlier value, while a second scenario file is
// refused.
Options parse(int argc, char** argv) {
    Options o;
    bool flight = false;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        // Advances the loop's own index, so the value is not read again as an option. Whatever
        // follows is taken, even when it starts with a dash.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError("option " + a + " needs a value");
            return argv[++i];
        };
        if (a == "--before") o.before = value();
        else if (a == "--after") o.after = value();
        else if (a == "--flight") flight = true;
        else if (a == "-o" || a == "--output") o.out = value();
        else if (a == "--json") o.json = true;
        else if (a == "--scale") o.scale = cli::parse_int(a, value(), 1, 8);
        else if (a == "--gauge") {
            o.gauge = value();
            if (o.gauge != "all" && !registry::find_gauge(o.gauge))
                throw UsageError("--gauge takes a registered gauge's key or all, not " + base::quoted(o.gauge));
        } else if (a.size() > 1 && a[0] == '-') throw UsageError("unknown option " + base::quoted(a) + " for diff");
        else if (!o.scenario_path.empty()) throw UsageError("diff takes one scenario file");
        else o.scenario_path = a;
    }
    // These checks wait until all arguments are read, so the order of the options does not matter.
    if (o.before.empty()) throw UsageError("diff needs --before DIR, the folder of the gauge files to compare with");
    if (flight && !o.scenario_path.empty()) throw UsageError("give a scenario file or --flight, not both");
    // `before` is known not to be empty here, so a missing --after cannot match it.
    if (o.before == o.after) throw UsageError("--before and --after name the same folder");
    return o;
}

// stat follows links, so a link to a folder counts as one. A path that cannot be examined counts
// as no folder.
bool is_folder(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// The gauge's files in `dir`, or nothing when it holds neither <module>.gau nor <module>.so.
std::optional<sim::GaugeFiles> files_in(const std::string& dir, const registry::Gauge& g) {
    std::string gau = dir + "/" + g.module + ".gau", so = dir + "/" + g.module + ".so";
    bool has_gau = exists(gau), has_so = exists(so);
    // Refused because either choice would silently decide which build is compared.
    if (has_gau && has_so)
        throw Failure(dir + " holds both " + g.module + ".gau and " + g.module + ".so; keep the one to compare");
    // The empty art path says that the bitmaps are inside the module; run() tests for it before
    // registering a bitmap folder.
    if (has_gau) return sim::GaugeFiles{gau, ""};
    // Absence is an ordinary answer that lets plan() list the gauge as one-sided, unlike the
    // broken setups that throw.
    if (!has_so) return std::nullopt;
    // The first folder found wins. For DIR out/gauges the places are out/gauges/<module> and then
    // out/art/out... reached through DIR/../art/out/<module>.
    for (const std::string& art : {dir + "/" + g.module, dir + "/../art/out/" + g.module})
        if (is_folder(art)) return sim::GaugeFiles{so, art};
    throw Failure(so + ": no bitmaps beside it; put its <id>.bmp files in " + dir + "/" + g.module + "/");
}

// The build's own files of the gauge, or nothing when the build has not made it.
std::optional<sim::GaugeFiles> built_files(const registry::Gauge& g) {
    std::string module = sim::built_module(g.module);
    // A module that was not built is left to plan() as a one-sided gauge, but one built without
    // its artwork stops the command below.
    if (module.empty()) return std::nullopt;
    std::string art = sim::built_art(g.module);
    if (art.empty()) throw Failure("cannot find the bitmaps of " + std::string(g.module) + " (looked in " +
                                   sim::built_art_place(g.module) + "); build the artwork, or give --after DIR");
    return sim::GaugeFiles{module, art};
}

// The position in `pairs` is the gauge's number throughout the results, so names are looked up
// here by ElementDifference::gauge.
struct Plan {
    std::vector<sim::GaugePair> pairs;
    std::vector<std::string> one_side;  // "Tolmar_EWD: only before"
};

// Returns at least one pair or throws. Gauges found on one side are noted for the report and do
// not affect the exit status; those found on neither are dropped without a word.
Plan plan(const Options& o) {
    for (const std::string* dir : {&o.before, &o.after})
        if (!dir->empty() && !is_folder(*dir)) throw Failure(*dir + ": no such folder");
    Plan p;
    for (const registry::Gauge* g : registry::gauges()) {
        // The filter accepts the gauge's key or its module name.
        if (o.gauge != "all" && o.gauge != g->key && o.gauge != g->module) continue;
        std::optional<sim::GaugeFiles> b = files_in(o.before, *g);
        // Without --after the second side comes from the build's own modules.
        std::optional<sim::GaugeFiles> a = o.after.empty() ? built_files(*g) : files_in(o.after, *g);
        if (b && a) p.pairs.push_back({g->module, *b, *a});
        else if (b || a) p.one_side.push_back(std::string(g->module) + ": only " + (b ? "before" : "after"));
    }
    if (p.pairs.empty()) {
        std::string after = o.after.empty() ? "the build" : o.after;
        throw Failure("no registered gauge is on both sides: " + o.before + " and " + after + " hold no " +
                      (o.gauge == "all" ? "gauge" : o.gauge) + " file of the same module (<module>.gau or .so)");
    }
    return p;
}

// "1:08.56": minutes, seconds and hundredths.
std::string moment_text(double t) {
    // The whole time is rounded to hundredths before it is split, so a carry reaches the minutes:
    // 59.996 gives 6000 and prints "1:00.00", not "0:60.00". For 68.56, 6856 splits into 1 minute,
    // 68 % 60 = 8 seconds and 56 hundredths.
    long long cs = std::llround(std::fabs(t) * 100);
    char b[48];
    // The sign is printed apart because the minutes may be zero and could not carry it: -0.5
    // prints "-0:00.50".
    snprintf(b, sizeof b, "%s%lld:%02lld.%02lld", t < 0 ? "-" : "", cs / 6000, cs / 100 % 60, cs % 100);
    return b;
}

std::string update_text(const sim::Scenario& s, uint64_t k) {
    return "update " + std::to_string(k) + " (" + moment_text(s.update_time(k)) + ")";
}

// Joins the changes with semicolons, as in "value 3 before, 4 after; hidden no before, yes after".
// An empty list gives an empty string.
std::string changes_text(const std::vector<sim::FieldChange>& changes) {
    std::string out;
    for (const sim::FieldChange& c : changes)
        out += (out.empty() ? "" : "; ") + c.field + " " + c.before + " before, " + c.after + " after";
    return out;
}

// "1 stretch", "3 stretches".
std::string count_of(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "Brenik_VSI [3]", or "Brenik_VSI (pixels)" for a gauge compared by its pixels, with the
// field that differed first when asked.
std::string element_ref(const sim::ElementDifference& e, const Plan& p, bool field) {
    std::string s = p.pairs[e.gauge].name;
    // A negative index marks a gauge compared as a whole picture, which has no element number or
    // field to name.
    if (e.index < 0) return s + " (pixels)";
    s += " [";
    s += std::to_string(e.index);
    s += ']';
    // Names the first changed field alone, even when several changed; the full list is in the text
    // and JSON reports.
    if (field && !e.changes.empty()) {
        s += ' ';
        s += e.changes.front().field;
    }
    return s;
}

// Judged by the file's ending alone, so any name that does not end in .gau is reported as native.
std::string backend(const std::string& module) { return base::ends_with(module, ".gau") ? "emulated" : "native"; }

// Prints the pairs and the reasons for pixel comparison even when nothing differs, so the reader
// can see what a clean result covers.
void print_text(const sim::FlightDiff& d, const Plan& p, const sim::Scenario& s, const std::string& scenario_name) {
    for (const sim::GaugePair& g : p.pairs)
        printf("%s: %s (%s) against %s (%s)\n", g.name.c_str(), g.before.module.c_str(), backend(g.before.module).c_str(),
               g.after.module.c_str(), backend(g.after.module).c_str());
    for (const std::string& n : p.one_side) printf("%s, not compared\n", n.c_str());
    // Walks by index because d.gauges runs parallel to p.pairs.
    for (size_t g = 0; g < p.pairs.size(); ++g)
        if (d.gauges[g].by_pixels) printf("%s compared by its pixels: %s\n", p.pairs[g].name.c_str(), d.gauges[g].why.c_str());
    if (d.differing == 0) {
        // Updates are numbered from 0, so the last one is the count less one, and its time shows
        // how far the run went.
        printf("nothing differs over %s: %llu updates (%s)\n", scenario_name.c_str(),
               static_cast<unsigned long long>(d.updates), moment_text(s.update_time(d.updates - 1)).c_str());
        return;
    }
    printf("%llu of %llu updates of %s differ, in %s; %s:\n", static_cast<unsigned long long>(d.differing),
           static_cast<unsigned long long>(d.updates), scenario_name.c_str(),
           count_of(d.stretch_count, "stretch", "stretches").c_str(),
           count_of(d.elements.size(), "element differs", "elements differ").c_str());
    for (const sim::ElementDifference& e : d.elements) {
        printf("  %s %s\n    first at %s, %llu updates: %s\n", p.pairs[e.gauge].name.c_str(), e.name.c_str(),
               update_text(s, e.first_update).c_str(), static_cast<unsigned long long>(e.updates),
               changes_text(e.changes).c_str());
        // Left out for a pixel comparison, which has no single element whose state could be shown.
        if (e.index >= 0) printf("    before: %s; after: %s\n", e.before.c_str(), e.after.c_str());
    }
    printf("stretches:\n");
    for (const sim::DifferingStretch& st : d.stretches) {
        std::string who;
        // These are positions in d.elements, resolved to names here.
        for (size_t e : st.elements) {
            if (!who.empty()) who += ", ";
            who += element_ref(d.elements[e], p, false);
        }
        printf("  %s to %s (updates %llu to %llu): %s\n", moment_text(s.update_time(st.first)).c_str(),
               moment_text(s.update_time(st.last)).c_str(), static_cast<unsigned long long>(st.first),
               static_cast<unsigned long long>(st.last), who.c_str());
    }
    // The count may exceed the list held in d.stretches: with 12 counted and 10 listed, this
    // prints "and 2 stretches more".
    if (d.stretch_count > d.stretches.size())
        printf("  and %llu stretches more\n", static_cast<unsigned long long>(d.stretch_count - d.stretches.size()));
}

// Writes a key first, so the caller must have an object open; both the key and its array are
// complete on return.
void json_changes(base::Json& j, const std::vector<sim::FieldChange>& changes) {
    j.key("changes").begin_array();
    for (const sim::FieldChange& c : changes)
        j.begin_object().member("field", c.field).member("before", c.before).member("after", c.after).end_object();
    j.end_array();
}

// `sheet` is the path of the file written, or empty when there is none. The order of the calls is
// the order of the keys in the output, and each begin needs its matching end.
std::string json_report(const sim::FlightDiff& d, const Plan& p, const sim::Scenario& s, const std::string& scenario_name,
                        const std::string& sheet) {
    base::Json j(base::Json::Spaced);
    j.begin_object().line(2).member("scenario", scenario_name).line(2).member("updates", d.updates);
    j.line(2).member("differing_updates", d.differing).line(2).key("gauges").begin_array();
    for (size_t g = 0; g < p.pairs.size(); ++g) {
        const sim::GaugePair& gp = p.pairs[g];
        j.line(4).begin_object().member("gauge", gp.name).member("before", gp.before.module);
        j.member("before_backend", backend(gp.before.module)).member("after", gp.after.module);
        j.member("after_backend", backend(gp.after.module));
        j.member("compared_by", d.gauges[g].by_pixels ? "pixels" : "elements");
        // Present only for gauges compared by pixels, so a reader of the JSON must treat this key
        // as optional.
        if (d.gauges[g].by_pixels) j.member("why", d.gauges[g].why);
        j.member("differing_updates", d.gauges[g].differing).end_object();
    }
    j.line(2).end_array().line(2).key("not_compared").begin_array();
    for (const std::string& n : p.one_side) j.value(n);
    j.end_array().line(2).key("elements").begin_array();
    for (const sim::ElementDifference& e : d.elements) {
        j.line(4).begin_object().member("gauge", p.pairs[e.gauge].name);
        // The internal negative index becomes null, so that it cannot be taken for a real element
        // number.
        if (e.index < 0) j.key("index").null();
        else j.member("index", e.index);
        j.member("element", e.name).member("first_update", e.first_update);
        j.member("first_time", s.update_time(e.first_update)).member("updates", e.updates);
        j.member("before", e.before).member("after", e.after);
        json_changes(j, e.changes);
        j.end_object();
    }
    // The full count goes out beside the array, since the array may hold fewer stretches.
    j.line(2).end_array().line(2).member("stretch_count", d.stretch_count).line(2).key("stretches").begin_array();
    for (const sim::DifferingStretch& st : d.stretches) {
        j.line(4).begin_object().member("first_update", st.first).member("last_update", st.last);
        j.member("from", s.update_time(st.first)).member("to", s.update_time(st.last)).key("elements").begin_array();
        // Written as positions in the "elements" array above, which therefore has to hold every
        // entry of d.elements in its order.
        for (size_t e : st.elements) j.value(static_cast<unsigned long long>(e));
        j.end_array().end_object();
    }
    j.line(2).end_array().line(2).key("sheet");
    if (sheet.empty()) j.null();
    else j.value(sheet);
    j.line(2).key("sheet_moments").begin_array();  // the updates it draws, each a row
    // The key stays, with an empty array, when no sheet was written, so the report keeps its
    // shape.
    if (!sheet.empty())
        for (const sim::DifferingMoment& m : d.moments) j.value(static_cast<unsigned long long>(m.update));
    j.end_array();
    j.line(0).end_object();
    return j.str() + "\n";
}

// Each moment a row: before, after, and the changed pixels marked, captioned with what differs.
image::Image sheet(const sim::FlightDiff& d, const Plan& p, const sim::Scenario& s, int scale) {
    constexpr int64_t kMaxSheetPixels = 64'000'000;  // 256 MiB of RGBA
    int64_t cell = 0;
    // Takes the largest cell area, using the wider and the taller of the two pictures. Scale
    // counts twice because it stretches both sides, and the int64_t at the front keeps the product
    // from being computed in int.
    for (const sim::DifferingMoment& m : d.moments)
        cell = std::max<int64_t>(cell, int64_t{std::max(m.before.width, m.after.width)} * scale *
                                           std::max(m.before.height, m.after.height) * scale);
    // Checked before any picture is enlarged. Pictures of 600 by 400 at scale 2 make cells of
    // 960,000 pixels, or 2,880,000 a row: 22 moments come to 63,360,000 and pass, 23 come to
    // 66,240,000 and are refused. Captions are not counted.
    if (cell * 3 * static_cast<int64_t>(d.moments.size()) > kMaxSheetPixels)
        throw Failure("the contact sheet of " + std::to_string(d.moments.size()) + " moments at --scale " +
                      std::to_string(scale) + " would hold more than 64 million pixels; use a smaller --scale");
    std::vector<image::Shot> shots;
    for (const sim::DifferingMoment& m : d.moments) {
        double t = s.update_time(m.update);
        int64_t changed = 0;
        image::Image marked = sim::marked_changes(m.before, m.after, &changed);
        std::string what;
        for (size_t e : m.elements) {
            if (!what.empty()) what += ", ";
            what += element_ref(d.elements[e], p, true);
        }
        std::string at = "update " + std::to_string(m.update);
        // Exactly three shots go in for each moment, matching the three columns asked of
        // contact_sheet(); one more or fewer would shift the rows that follow.
        shots.push_back({t, "before, " + at, image::scale_nearest(m.before, scale)});
        shots.push_back({t, "after: " + what, image::scale_nearest(m.after, scale)});
        shots.push_back({t, std::to_string(changed) + " px changed", image::scale_nearest(marked, scale)});
    }
    return image::contact_sheet(shots, 3, scale);
}

// Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole name is kept. Only the
// last ending goes: "runs/climb.v2.csv" gives "climb.v2". A leading dot is not an ending, so
// ".csv" stays as it is.
std::string base_name(const std::string& p) {
    std::string name = p.substr(p.rfind('/') + 1);
    size_t dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}

}  // namespace

// Returns 0 or 1 as the answer and throws for trouble. Since 1 already means a difference, the
// caller has to turn exceptions into 2, as cli::run_tool does when its failure_code is 2.
int run(int argc, char** argv) {
    Options o = parse(argc, argv);
    Plan p = plan(o);
    cli::FileSet files;
    for (const sim::GaugePair& g : p.pairs)
        for (const sim::GaugeFiles* f : {&g.before, &g.after}) {
            // An unreadable module stops the command here with its path and reason, before the
            // comparison starts.
            cli::check_readable_file(f->module, "module");
            files.input(f->module, "module");
            if (!f->art.empty()) files.input_folder(f->art, "bitmap folder");
        }
    std::optional<sim::Scenario> loaded;
    std::string scenario_name = "the built-in flight";
    if (o.scenario_path.empty()) {
        loaded = sim::builtin_flight();
    } else {
        files.input(o.scenario_path, "scenario file");
        try {
            loaded = sim::Scenario::load(o.scenario_path);
        } catch (const sim::ScenarioError& e) {
            throw Failure(e.what());
        }
        scenario_name = o.scenario_path;
    }
    // The folder of the scenario is dropped, so the default lands in the current folder:
    // "runs/climb.csv" gives "climb-diff.png", and the built-in flight gives "flight-diff.png".
    std::string out = o.out.empty() ? (o.scenario_path.empty() ? "flight" : base_name(o.scenario_path)) + "-diff.png" : o.out;
    // Comes after all the inputs are registered, because the check sees only those, and before the
    // comparison, so a refused path is reported without waiting for it. It applies even if no
    // sheet turns out to be needed.
    files.output(out, "contact sheet");

    sim::FlightDiff d = sim::diff_flight(p.pairs, *loaded);
    std::string written;
    // With no difference `written` stays empty, which both reports read as "no sheet", and a file
    // already at that path is left alone.
    if (d.differing > 0) {
        image::write_png(out, sheet(d, p, *loaded, o.scale));
        written = out;
    }
    if (o.json) {
        // With --json the object is the only thing printed here, so the output can be parsed as it
        // stands; the sheet's path is inside it.
        fputs(json_report(d, p, *loaded, scenario_name, written).c_str(), stdout);
    } else {
        print_text(d, p, *loaded, scenario_name);
        if (!written.empty())
            printf("wrote %s: %s, each before, after and the changed pixels\n", written.c_str(),
                   count_of(d.moments.size(), "moment", "moments").c_str());
    }
    return d.differing > 0 ? 1 : 0;
}

}  // namespace diffcmd
