// gaurun: runs a real .gau in the emulated panel host and reports what every element shows
// (needle value, picture, text and its colour, hidden), with the x86 instructions the last
// update and each callback took inside the module. Inputs are named as in every tool
// (view/inputs.h). Exit codes: 0 done, 1 failure (a file, a gauge that breaks a rule),
// 2 usage error.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "emu/emulated_module.h"
#include "host/panel_host.h"
#include "image/image.h"
#include "platform/linux_control.h"
#include "platform/shared_word.h"
#include "registry/registry.h"
#include "sim/panel.h"
#include "render/gau_bitmaps.h"
#include "sim/inputs.h"
#include "sim/inspect.h"
#include "tools/cli.h"

namespace {

using cli::Failure;
using cli::UsageError;

// Turns the command line into an Options, runs one gauge file in the emulator through the panel
// host, and prints a Report as text or JSON. run() first claims a block namespace, reads the
// bitmaps if they are wanted and publishes the inputs. Then it loads and starts the panel, loops
// over update, generate and draw, takes a snapshot and stops the panel. The report is printed only
// once the gauge has stopped and unloaded without an error. Its element lines point into the
// snapshot, which must therefore outlive them.
constexpr int kMaxUpdates = 100000;
constexpr uint64_t kMaxBudget = uint64_t{1} << 50;  // instructions: months of flight
// 3072 MiB is 3 GiB, which stays below the 4 GiB that 32-bit addresses can reach.
constexpr uint64_t kMaxMemoryMib = 3072;

// --help prints this text as it stands. Its limits and defaults are typed by hand, so a change to
// kMaxUpdates, kMaxMemoryMib or a default in Options needs the same change here.
const char kUsage[] = R"(gaurun - run a real .gau gauge file under x86 emulation and show what it displays

usage:
  gaurun FILE.gau [NAME=VALUE ...] [-v NAME=VALUE]... [-b BLOCK=WORD]... [-u UPDATES]
                  [--bitmaps DIR] [--profile] [--json] [--budget INSTRUCTIONS] [--memory MIB]
  gaurun --list-inputs
  gaurun --help

Loads the file into a 32-bit x86 emulator and drives it as the simulator does: entry
routine, module init, query, install, initialize, UPDATES x (update, generate, draw), kill,
deinit, every call checked against the Windows calling convention. Then prints what every
element shows: a needle's value (in the unit its dial is marked in), an icon's picture, a
text as drawn with its colour as #RRGGBB, or hidden; the instructions of the last update and
of each callback in it.

options:
  NAME=VALUE, -v NAME=VALUE  an input, as gaugeview and scenario files take it: a name of
                         --list-inputs in its unit (n1_1_pct=85), a detent (flap_lever=full,
                         apu=avail), or a variable number, raw (136=13926); nan, inf, -inf,
                         -0 are values too. A block word (apu=WORD) is published in its block.
  -b BLOCK=WORD          publish a 32-bit word (decimal, or 0x hex) at the start of the named
                         shared block BLOCK before the gauge starts, as another gauge would;
                         the run's blocks are its own and are removed when it ends
  -u UPDATES             updates to run (1 to 100000, default 1)
  --bitmaps DIR          write the file's bitmaps as DIR/<id>.png (DIR is created)
  --profile              the instructions of the last update per module function
  --json                 the same report as JSON
  --budget INSTRUCTIONS  the instructions the whole run may execute (default 1000000000)
  --memory MIB           the emulated memory the whole run may map, 1 to 3072 MiB (default 256)
  --list-inputs          the table of inputs

exit status: 0 done, 1 failure (a file, a gauge that breaks a rule), 2 usage error.
)";

// Filled by parse_args and read-only afterwards. The path may be empty only when help or
// list_inputs is set.
struct Options {
    std::string path;
    sim::FixedInputs inputs;  // variables and block words, raw
    int updates = 1;
    std::string bitmaps_dir;
    bool profile = false, json = false, help = false, list_inputs = false;
    uint64_t budget = emu::Emulator::kDefaultInstructionBudget;  // instructions, the whole run
    // The command line gives MiB and parse_args shifts it by 20 bits, so --memory 256 is stored as
    // 268435456.
    uint64_t memory = emu::Emulator::kDefaultMemoryBudget;       // bytes, the whole run
};

// Splits at the first '=', so a value may itself hold one. Both the name lookup and the conversion
// of the value report a bad input as std::invalid_argument, which becomes a usage error quoting
// the whole argument; other exceptions pass through. Inputs are appended in command-line order.
void add_input(Options& o, const std::string& text) {
    size_t eq = text.find('=');
    if (eq == std::string::npos) throw UsageError("an input is NAME=VALUE, not " + base::quoted(text));
    std::string name = text.substr(0, eq), value = text.substr(eq + 1);
    try {
        sim::InputRef ref = sim::input_ref(name);
        double raw = sim::input_value(ref, value);
        o.inputs.emplace_back(ref, raw);
    } catch (const std::invalid_argument& e) {
        throw UsageError("input " + base::quoted(text) + ": " + e.what());
    }
}

// Parses the word by hand to accept decimal or hex, each with an optional minus sign, and stores
// it as the unsigned 32-bit pattern. "-1" gives w = 1 and is stored as 4294967295; "-0x10" is
// stored as 0xFFFFFFF0.
void add_block(Options& o, const std::string& text) {
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError("-b takes BLOCK=WORD, not " + base::quoted(text));
    std::string name = text.substr(0, eq), value = text.substr(eq + 1);
    if (name.size() > 200 || name.find('/') != std::string::npos)
        throw UsageError("block name " + base::quoted(name) + " is longer than 200 characters or holds a '/'");
    bool negative = !value.empty() && value[0] == '-';
    std::string digits = negative ? value.substr(1) : value;
    // Hex needs at least one digit after the prefix. A bare "0x" stays decimal, where parsing
    // stops at the 'x' and the check below refuses it.
    int radix = digits.size() > 2 && (digits[1] == 'x' || digits[1] == 'X') && digits[0] == '0' ? 16 : 10;
    if (radix == 16) digits = digits.substr(2);
    uint64_t w = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), w, radix);
    // from_chars stops at the first character it cannot use, so the end pointer must be compared
    // too, or "12abc" would pass as 12. For an unsigned type it takes no sign, which also refuses
    // "--5" and "+5". The limit depends on the sign: 2147483648 is the largest magnitude after a
    // minus, 4294967295 without one.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        w > (negative ? 0x80000000ull : 0xFFFFFFFFull))
        throw UsageError("-b " + base::quoted(text) + ": the word must be a whole number from -2147483648 to 4294967295");
    // The subtraction wraps in 64 bits and the cast keeps the low 32, which is the two's
    // complement pattern. A double holds any 32-bit integer exactly, so the word survives its trip
    // through the inputs list.
    o.inputs.emplace_back(sim::block_ref(name), static_cast<double>(static_cast<uint32_t>(negative ? 0 - w : w)));
}

Options parse_args(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read the value again
        // as an option or a file. Call it at most once per option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError("option " + a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") o.help = true;
        else if (a == "--list-inputs") o.list_inputs = true;
        else if (a == "--profile") o.profile = true;
        else if (a == "--json") o.json = true;
        else if (a == "-u") o.updates = cli::parse_int(a, value(), 1, kMaxUpdates);
        else if (a == "--budget") o.budget = cli::parse_count(a, value(), 1, kMaxBudget);
        else if (a == "--memory") o.memory = cli::parse_count(a, value(), 1, kMaxMemoryMib) << 20;
        else if (a == "-v") add_input(o, value());
        else if (a == "-b") add_block(o, value());
        else if (a == "--bitmaps") {
            // An empty folder name is refused here because run() takes an empty bitmaps_dir to
            // mean that no bitmaps are wanted.
            o.bitmaps_dir = value();
            if (o.bitmaps_dir.empty()) throw UsageError("--bitmaps needs a folder");
        }
        else if (a.size() > 1 && a[0] == '-') throw UsageError("unknown option " + base::quoted(a));
        else if (a.find('=') != std::string::npos) add_input(o, a);
        else if (o.path.empty()) o.path = a;
        else throw UsageError("one gauge file at a time, not " + base::quoted(o.path) + " and " + base::quoted(a));
    }
    // Help and the input table need no gauge file, so they leave before the checks below. Errors
    // in the arguments themselves have already been thrown by then.
    if (o.help || o.list_inputs) return o;
    if (o.path.empty()) throw UsageError("no .gau file given");
    // A block may be published once per run, whether by -b or by a named input that stands for a
    // block word. The second mention raises its count to 2 and throws. Plain variables are not
    // counted.
    std::map<std::string, int> seen;
    for (const auto& [ref, word] : o.inputs)
        if (ref.block_word() && ++seen[ref.block] == 2)
            throw UsageError("the block " + ref.block + " is given twice" +
                             (ref.input ? " (" + std::string(ref.input->name) + "=WORD publishes it too)" : std::string()));
    return o;
}

// ---- the report ------------------------------------------------------------------------

struct ElementLine {
    // Points into the Snapshot held by run() and is not owned. The snapshot's element vector must
    // not change while the report is in use.
    const host::ElementState* state;
    std::string callback;
};

// What one run hands to print_text or print_json. The names keep the file's raw bytes; print_text
// passes them through shown_text when printing.
struct Report {
    std::string path, gauge;
    int updates = 0;
    std::vector<ElementLine> elements;
    // Instructions of the last Update call alone, without the Generate and Draw that follow it.
    uint64_t last_update = 0;
    std::vector<std::pair<uint64_t, std::string>> callbacks;  // instructions, what
    std::vector<std::pair<uint64_t, std::string>> functions;  // with --profile, most first
};

// Text characters as the display draws them; other bytes as \xNN. Names from the file (the
// gauge's, its functions') are shown the same way, so that no byte of the file reaches the
// terminal as a control character.
std::string shown_text(const std::string& t, bool quotes = true) {
    // The backslash is always escaped, so a real backslash cannot be mistaken for the start of an
    // escape; the quote only when the caller prints quotes around the text. A tab comes out as
    // \x09.
    std::string out;
    for (unsigned char c : t) {
        char b[8];
        if ((quotes && c == '"') || c == '\\') out += std::string("\\") + static_cast<char>(c);
        else if (c >= 32 && c < 127) out += static_cast<char>(c);
        else {
            // c is unsigned, so a byte such as 0xE9 prints as \xE9 and not as a sign-extended
            // number. Four characters and the terminator fit in b.
            snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        }
    }
    return out;
}

// A needle's value as a dial is read: six significant digits.
std::string needle_text(double v) {
    char b[32];
    // For example 12.3456789 becomes 12.3457 and 1234567 becomes 1.23457e+06.
    snprintf(b, sizeof b, "%.6g", v);
    return b;
}

// Prints one line per element, with a part that depends on its kind, then the instruction counts.
// Strings that come from the file go through shown_text first.
void print_text(const Report& r) {
    printf("%s: gauge \"%s\", %d update%s\n", shown_text(r.path, false).c_str(), shown_text(r.gauge).c_str(), r.updates,
           r.updates == 1 ? "" : "s");
    for (const ElementLine& l : r.elements) {
        const host::ElementState& e = *l.state;
        printf("%3d %-6s res %5d %s", e.index, element_kind_name(e.record.type), e.record.resource_id,
               e.hidden ? "hidden " : "");
        if (e.record.type == ELEMENT_NEEDLE) printf("needle %s", needle_text(e.result).c_str());
        // A negative picture number means that none is shown. The format then has no conversion,
        // and the spare argument is ignored, as C allows.
        if (e.record.type == ELEMENT_ICON) printf(e.picture < 0 ? "no picture" : "picture %d", e.picture);
        if (e.record.type == ELEMENT_STRING)
            printf("text \"%s\" colour %s", shown_text(e.text).c_str(), sim::rgb_text(e.text_color).c_str());
        if (!l.callback.empty()) printf("  (%s)", shown_text(l.callback, false).c_str());
        printf("\n");
    }
    printf("instructions in the last update: %llu\n", static_cast<unsigned long long>(r.last_update));
    for (const auto& [n, what] : r.callbacks)
        printf("  %6llu  %s\n", static_cast<unsigned long long>(n), shown_text(what, false).c_str());
    // The list is filled only with --profile, so without it the heading is left out as well.
    if (!r.functions.empty()) {
        printf("instructions of the last update by function:\n");
        for (const auto& [n, f] : r.functions)
            printf("  %6llu  %s\n", static_cast<unsigned long long>(n), shown_text(f, false).c_str());
    }
}

// Builds the whole document in memory and writes it in one go. Unlike print_text it hands over
// texts without shown_text and the needle value without rounding to six digits.
void print_json(const Report& r, bool profile) {
    base::Json j(base::Json::Spaced);
    j.begin_object().line(2).member("file", r.path).line(2).member("gauge", r.gauge);
    j.line(2).member("updates", r.updates).line(2).key("elements").begin_array();
    for (const ElementLine& l : r.elements) {
        const host::ElementState& e = *l.state;
        j.line(4).begin_object().member("index", e.index).member("kind", element_kind_name(e.record.type));
        j.member("bitmap", e.record.resource_id).member("hidden", e.hidden);
        if (e.record.type == ELEMENT_NEEDLE) j.member("needle", e.result);
        if (e.record.type == ELEMENT_ICON) j.member("picture", e.picture);
        if (e.record.type == ELEMENT_STRING) j.member("text", e.text).member("colour", sim::rgb_text(e.text_color));
        // The key is written for each element, with null when there is no callback name, so a
        // reader can rely on it being there.
        j.key("callback");
        if (l.callback.empty()) j.null();
        else j.value(l.callback);
        j.end_object();
    }
    j.line(2).end_array().line(2).member("last_update_instructions", r.last_update);
    j.line(2).key("callbacks").begin_array();
    for (const auto& [n, what] : r.callbacks)
        j.line(4).begin_object().member("what", what).member("instructions", n).end_object();
    j.line(2).end_array();
    // This tests the option and not the list, so --profile yields the key even when no function
    // was counted.
    if (profile) {
        j.line(2).key("functions").begin_array();
        for (const auto& [n, f] : r.functions)
            j.line(4).begin_object().member("function", f).member("instructions", n).end_object();
        j.line(2).end_array();
    }
    j.line(0).end_object();
    fputs((j.str() + "\n").c_str(), stdout);
}

// A failure while the gauge file is read or run, with the file named.
std::string about(const std::string& path, const std::exception& e) {
    // The path is put in front only when the message lacks it: for a.gau, "bad header" becomes
    // "a.gau: bad header", while "a.gau: bad header" stays as it is.
    std::string m = cli::plain_message(e, path);
    return m.find(path) == std::string::npos ? path + ": " + m : m;
}

// The named blocks of this run (those it publishes and the ones the gauge creates) live in a
// namespace of their own and go with it, so that no later run finds them.
struct PrivateBlocks {
    std::vector<std::string> names;
    explicit PrivateBlocks(const sim::FixedInputs& given) {
        // The process id keeps two runs at the same time apart. The namespace must be set before a
        // block is opened, which is why run() creates this object first.
        platform_set_namespace(("gaurun-" + std::to_string(getpid())).c_str());
        // The registry's names are listed up front because the gauge may create those blocks
        // itself; blocks given on the command line need not be in the registry and are added after
        // them.
        for (const registry::Block* b : registry::blocks()) names.push_back(b->name);
        for (const auto& [ref, word] : given)
            if (ref.block_word()) names.push_back(ref.block);
    }
    // Runs on a normal return and also when an exception unwinds run(), so a failed gauge does not
    // leave these blocks behind.
    ~PrivateBlocks() {
        for (const std::string& n : names) platform_remove_block(n.c_str());
    }
};
// Carries out one run and returns 0, or throws. The order of the local objects matters: they are
// destroyed in reverse, so the panel goes before the inputs it uses, and the blocks are removed
// last.
int run(const Options& o) {
    PrivateBlocks private_blocks(o.inputs);
    cli::check_readable_file(o.path, "gauge file");
    cli::FileSet files;
    files.input(o.path, "gauge file");
    std::map<int, image::Image> bitmaps;
    // Bitmaps are read and their folder is made before the emulation, so a problem there shows up
    // before a long run; the PNG files themselves are written only after the run has succeeded.
    if (!o.bitmaps_dir.empty()) {
        try {
            bitmaps = render::load_gau_bitmaps(o.path);
        } catch (const std::exception& e) {
            throw Failure(about(o.path, e));
        }
        for (const auto& [id, image] : bitmaps) files.output(o.bitmaps_dir + "/" + std::to_string(id) + ".png", "bitmap");
        std::error_code ec;
        // A folder that already exists is no error here; ec is set only when the folder cannot be
        // made.
        std::filesystem::create_directories(o.bitmaps_dir, ec);
        if (ec) throw Failure("cannot create the folder " + o.bitmaps_dir + ": " + ec.message());
    }

    // The other gauges' side of each named block stays open while the gauge runs.
    std::unique_ptr<sim::PanelInputs> inputs;
    try {
        inputs = std::make_unique<sim::PanelInputs>();
        inputs->apply(nullptr, 0, o.inputs);
    } catch (const std::exception& e) {
        // The gauge file has no part in this step, so the message goes out without its path.
        throw Failure(e.what());
    }
    // Refers into the PanelInputs object, which must stay alive as long as the panel does.
    host::VariableTable& vars = inputs->variables();

    Report r;
    r.path = o.path;
    r.updates = o.updates;
    std::unique_ptr<host::PanelHost> panel;
    // Declared outside the try block because r.elements keeps pointers into it until the report is
    // printed.
    host::Snapshot s;
    bool profile = o.profile;
    try {
        auto machine = std::make_shared<emu::Emulator>();
        // Both budgets are set before the module is loaded, as they limit the whole run and not
        // just the updates.
        machine->instruction_budget = o.budget;
        machine->memory_budget = o.memory;
        auto backend = emu::load_emulated_module(o.path, machine);
        // The reference must be taken before the next line moves the backend into the panel, which
        // leaves this pointer empty.
        emu::Emulator& emu = *emu::emulator_of(*backend);
        panel = std::make_unique<host::PanelHost>(std::move(backend), vars);
        panel->load();
        panel->start();
        emu.record_calls = true;
        for (int i = 0; i < o.updates; ++i) {
            // Calls and counts are dropped at the start of each round, so after the loop only the
            // last round's remain. With -u 3, those of the first two rounds are gone.
            emu.calls.clear();
            emu.profile_counts.clear();
            emu.profile = profile;
            uint64_t before = emu.module_instructions();
            panel->call(host::Routine::Update);
            // The counter is a running total, so the cost is a difference: 5000 before and 5420
            // after give 420.
            r.last_update = emu.module_instructions() - before;
            emu.profile = false;  // the profile covers the update alone
            panel->call(host::Routine::Generate, 0);
            panel->call(host::Routine::Draw);
        }
        r.gauge = panel->module().name;
        // Taken after the last draw and before stop(), while the gauge still holds the state it
        // displays.
        s = panel->snapshot();
        sim::ModuleDescription d = sim::describe_module(*panel, o.path);
        // The snapshot and the description are separate lists, so the index is checked against the
        // second before use; an element outside it gets no callback name.
        for (const host::ElementState& e : s.elements)
            r.elements.push_back({&e, static_cast<size_t>(e.index) < d.elements.size() ? d.elements[e.index].callback : ""});
        // Calls at depth 0 are left out of this list; only the nested ones are reported as
        // callbacks.
        for (const emu::Emulator::CallStat& c : emu.calls)
            if (c.depth > 0) r.callbacks.emplace_back(c.instructions, c.what);
        if (profile) {
            // Counts are kept per address, so those within one function are added up under its
            // name. Addresses without a symbol share one entry.
            std::map<std::string, uint64_t> per_function;
            for (auto [address, n] : emu.profile_counts) {
                std::string f = emu::emulated_function_at(panel->backend(), address);
                per_function[f.empty() ? "(no symbol)" : f] += n;
            }
            for (auto& [f, n] : per_function) r.functions.emplace_back(n, f);
            // Sorting through reverse iterators gives descending order. Equal counts fall back to
            // the name, also descending: (9,b), (5,c), (5,a).
            std::sort(r.functions.rbegin(), r.functions.rend());
        }
        // Stopping and unloading stay inside the try, so a gauge that fails only at this point
        // still ends in a Failure and prints no report.
        panel->stop();
        panel->unload();
    } catch (const std::exception& e) {
        throw Failure(about(o.path, e));
    }
    // Callback names are addresses when the file has no symbols; they say nothing then.
    for (ElementLine& l : r.elements)
        if (l.callback.rfind("0x", 0) == 0) l.callback.clear();

    if (!o.bitmaps_dir.empty()) {
        for (const auto& [id, image] : bitmaps) image::write_png(o.bitmaps_dir + "/" + std::to_string(id) + ".png", image);
    }
    if (o.json) print_json(r, profile);
    else print_text(r);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The lambda's result is the exit code for the paths that return; errors leave it as
    // exceptions for run_tool. With both --help and --list-inputs, help wins.
    return cli::run_tool("gaurun", [&] {
        Options o = parse_args(argc, argv);
        if (o.help) {
            fputs(kUsage, stdout);
            return 0;
        }
        if (o.list_inputs) {
            fputs(sim::inputs_table_text().c_str(), stdout);
            return 0;
        }
        return run(o);
    });
}
