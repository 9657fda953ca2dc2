// The bench's live rebuilds (gaugeview serve --watch): the sources every registered gauge is
// built from are watched (inotify); a saved change rebuilds the gauges it touches through
// the build tree's own build system, and the simulator swaps them in, keeping what the page
// shows. Nothing a request carries reaches the build: the folders watched and the targets
// built come from the registry and the build tree alone, and only file changes start a build.
#pragma once

#include <stddef.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/build_files.h"

namespace webbench {

class Simulator;

// One error a compiler, the linker or the resource compiler reported.
struct BuildError {
    std::string file;         // relative to the source tree when inside it
    int line = 0, column = 0; // 0 where the tool gives none (the linker)
    std::string message;      // "error: 'x' was not declared in this scope"
};

// The first `max` errors of a build's output, in the order the build printed them.
std::vector<BuildError> first_errors(const std::string& output, const std::string& source_dir, size_t max);

// A build that failed, as the page shows it: the last good gauges run on meanwhile.
struct LiveFailure {
    std::vector<std::string> modules;  // the gauges it was to make
    double seconds = 0;
    std::string summary;               // what failed: "the build of the .gau failed (exit status 1)"
    std::vector<BuildError> errors;    // its first errors
    std::string log;                   // the end of its output when it named no error
};

// ---- running the build system ----------------------------------------------------------------

struct Bounds {
    std::chrono::milliseconds time;  // the program (and every process it starts) is killed after it
    size_t output_bytes;             // kept of its output, standard output and errors together
};

struct RunResult {
    int status = -1;          // the exit status; -1 when it was killed or could not start
    bool timed_out = false;
    bool cancelled = false;
    std::string output;       // the first Bounds::output_bytes of it
    bool output_cut = false;  // there was more
    double seconds = 0;
    std::string failure;      // why it could not start
};

// Runs argv[0] (a path, no shell, no search) with `argv` in a process group of its own, its
// standard input /dev/null, no descriptor of ours but its output, and our environment with
// `env`'s NAME=VALUE over it. `cancel` set from another thread kills it within 50 ms.
RunResult run_bounded(const std::vector<std::string>& argv, const Bounds& bounds,
                      const std::atomic<bool>* cancel = nullptr, const std::vector<std::string>& env = {});

// ---- watching ---------------------------------------------------------------------------------

// Source files changing in folders (not their subfolders): a file whose name ends in .cpp, .h,
// .rc or .def, or CMakeLists.txt, written and closed, moved in or out, or removed. Editors'
// swap and backup files (".x.swp", "x~") are no sources.
class SourceWatch {
public:
    explicit SourceWatch(const std::vector<std::string>& folders);  // throws runtime_error
    ~SourceWatch();
    SourceWatch(const SourceWatch&) = delete;
    SourceWatch& operator=(const SourceWatch&) = delete;

    // Waits up to `timeout` for changes or wake(); the indexes of the folders where a source
    // changed (every folder when the kernel's queue overflowed), each once.
    std::vector<size_t> wait(std::chrono::milliseconds timeout);
    void wake();  // from any thread

    static bool is_source(const std::string& name);

private:
    void close_all();

    int fd_ = -1, wake_fd_ = -1;
    std::vector<int> watches_;  // by folder
};

// ---- the rebuilds -------------------------------------------------------------------------

// The bench's side of --watch: a thread that watches, builds and tells the simulator.
class LiveBuild {
public:
    // Starts watching `tree`'s sources; throws runtime_error when a folder cannot be watched.
    LiveBuild(sim::BuildTree tree, Simulator& sim);
    ~LiveBuild();
    LiveBuild(const LiveBuild&) = delete;
    LiveBuild& operator=(const LiveBuild&) = delete;

    void stop();  // kills a build under way; returns once the thread has ended
    // The folders watched, relative to the source tree ("ewd", "ewd/art", "contract", ...).
    const std::vector<std::string>& folders() const { return names_; }

private:
    void loop();
    // Builds `gauges` (registry indexes) in one tree; false, with the failure told to the
    // simulator, when the build failed.
    bool build(const std::vector<size_t>& gauges, bool cross, double* seconds);

    sim::BuildTree tree_;
    Simulator& sim_;
    std::vector<std::string> names_;
    std::vector<std::vector<size_t>> touches_;  // by folder: the gauges it builds
    SourceWatch watch_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace webbench
