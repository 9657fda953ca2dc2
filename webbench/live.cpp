// The bench's live rebuilds; see live.h.
#include "webbench/live.h"

#include <sys/stat.h>

#include <set>

#include "registry/registry.h"
#include "webbench/simulator.h"

namespace webbench {

namespace {

using Clock = std::chrono::steady_clock;

// Changes closer together than this are one change: an editor saving several files, a
// checkout, a formatter run over a folder.
constexpr auto kQuiet = std::chrono::milliseconds(100);
// A build of every gauge with the sanitizers from nothing takes some minutes on two cores.
constexpr rebuild::Bounds kBuildBounds = {std::chrono::minutes(10), 256 * 1024};
constexpr size_t kMaxErrors = 5;        // the first errors, as a compiler's own summary would
constexpr size_t kLogTailLines = 12;    // of a failed build that printed no error line

std::string tail_lines(const std::string& text, size_t n) {
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '\n') --end;
    size_t at = end;
    for (size_t lines = 0; at > 0 && lines < n; ++lines) {
        at = text.rfind('\n', at - 1);
        if (at == std::string::npos) {
            at = 0;
            break;
        }
    }
    return text.substr(at == 0 ? 0 : at + 1, end - (at == 0 ? 0 : at + 1));
}

struct Folders {
    std::vector<std::string> names, paths;
    std::vector<std::vector<size_t>> touches;
};

// Each registered gauge's folder and its art/, and what every gauge is built from.
Folders folders_of(const sim::BuildTree& tree) {
    Folders f;
    auto is_dir = [](const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    const auto& gauges = registry::gauges();
    std::vector<size_t> all;
    for (size_t i = 0; i < gauges.size(); ++i) {
        all.push_back(i);
        std::string key = gauges[i]->key;
        if (!is_dir(tree.source + "/" + key))
            throw std::runtime_error("the gauge " + std::string(gauges[i]->module) + " has no folder " + tree.source + "/" + key);
        for (const std::string& name : {key, key + "/art"})
            if (is_dir(tree.source + "/" + name)) {
                f.names.push_back(name);
                f.touches.push_back({i});
            }
    }
    for (const char* common : {"contract", "platform", "art"})
        if (is_dir(tree.source + "/" + common)) {
            f.names.push_back(common);
            f.touches.push_back(all);
        }
    for (const std::string& n : f.names) f.paths.push_back(tree.source + "/" + n);
    return f;
}

}  // namespace

LiveBuild::LiveBuild(sim::BuildTree tree, Simulator& sim)
    : tree_(std::move(tree)), sim_(sim), watch_([&] {
          Folders f = folders_of(tree_);
          names_ = f.names;
          touches_ = f.touches;
          return f.paths;
      }()) {
    sim_.live_watching(names_, !tree_.cross.empty());
    sim_.on_backend_change([this] { watch_.wake(); });
    thread_ = std::thread([this] { loop(); });
}

LiveBuild::~LiveBuild() { stop(); }

void LiveBuild::stop() {
    stop_ = true;
    watch_.wake();
    if (thread_.joinable()) thread_.join();
    sim_.on_backend_change(nullptr);
}

bool LiveBuild::build(const std::vector<size_t>& gauges, bool cross, double* seconds) {
    const auto& all = registry::gauges();
    std::vector<std::string> modules;
    const std::string& dir = cross ? tree_.cross : tree_.dir;
    std::vector<std::string> argv = {tree_.cmake, "--build", dir, "--target"};
    for (size_t i : gauges) {
        modules.push_back(all[i]->module);
        argv.push_back(all[i]->module);
        if (!cross) argv.push_back(std::string(all[i]->module) + "_artwork");
    }
    sim_.live_building(modules, cross ? "the .gau" : "the native module and bitmaps");
    // Messages in plain ASCII, as the page shows them: a compiler in a UTF-8 locale quotes
    // names with U+2018 and U+2019.
    rebuild::RunResult r = rebuild::run_bounded(argv, kBuildBounds, &stop_, {"LC_ALL=C"});
    *seconds = r.seconds;
    if (r.cancelled) return false;
    if (r.status == 0) return true;
    LiveFailure f;
    f.modules = modules;
    f.seconds = r.seconds;
    f.errors = rebuild::first_errors(r.output, tree_.source, dir, kMaxErrors);
    if (!r.failure.empty()) f.summary = r.failure;
    else if (r.timed_out) f.summary = "the build ran longer than 10 minutes and was stopped";
    else f.summary = std::string("the build of ") + (cross ? "the .gau" : "the native module and bitmaps") +
                     " failed (exit status " + std::to_string(r.status) + ")";
    if (f.errors.empty()) f.log = tail_lines(r.output, kLogTailLines);
    sim_.live_failed(f);
    return false;
}

void LiveBuild::loop() {
    std::set<size_t> native_dirty, cross_dirty;  // gauges changed since their last build
    bool native_ok = true;     // the last native build succeeded: the .gau may be built
    double carried = 0;        // seconds of a native build whose reload waits for the .gau
    bool settling = false;      // a change came and the quiet time after it has not passed
    Clock::time_point last_change;
    auto take = [&](const std::vector<size_t>& folders) {
        for (size_t f : folders)
            for (size_t g : touches_[f]) {
                native_dirty.insert(g);
                cross_dirty.insert(g);
            }
        if (!folders.empty()) {
            settling = true;
            last_change = Clock::now();
        }
    };
    while (!stop_) {
        auto timeout = std::chrono::milliseconds(1000);
        if (settling)
            timeout = std::max(std::chrono::milliseconds(0),
                               std::chrono::duration_cast<std::chrono::milliseconds>(kQuiet - (Clock::now() - last_change)));
        std::vector<size_t> changed = watch_.wait(timeout);
        if (stop_) break;
        take(changed);
        if (!changed.empty()) continue;
        if (settling && Clock::now() - last_change >= kQuiet && !native_dirty.empty()) {
            settling = false;
            std::vector<size_t> gauges(native_dirty.begin(), native_dirty.end());
            native_dirty.clear();
            double s = 0;
            native_ok = build(gauges, false, &s);
            if (stop_) break;
            std::vector<std::string> modules;
            for (size_t g : gauges) modules.push_back(registry::gauges()[g]->module);
            take(watch_.wait(std::chrono::milliseconds(0)));  // saved during the build: built next
            if (native_ok && (sim_.shown_backend() == Backend::Native || tree_.cross.empty()))
                sim_.live_built(Backend::Native, modules, s);
            else if (native_ok)
                carried = s;
        }
        if (native_ok && !settling && !tree_.cross.empty() && !cross_dirty.empty() &&
            sim_.shown_backend() == Backend::Emulated) {
            std::vector<size_t> gauges(cross_dirty.begin(), cross_dirty.end());
            // Each change builds its .gau once, failed or not: showing the emulated backend
            // again starts no build of its own.
            cross_dirty.clear();
            double s = 0;
            bool ok = build(gauges, true, &s);
            if (stop_) break;
            std::vector<std::string> modules;
            for (size_t g : gauges) modules.push_back(registry::gauges()[g]->module);
            if (ok) sim_.live_built(Backend::Emulated, modules, carried + s);
            carried = 0;
        }
    }
}

}  // namespace webbench
