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

#include "rebuild/rebuild.h"
#include "sim/build_files.h"

namespace webbench {

class Simulator;

// A build that failed, as the page shows it: the last good gauges run on meanwhile.
struct LiveFailure {
    std::vector<std::string> modules;  // the gauges it was to make
    double seconds = 0;
    std::string summary;               // what failed: "the build of the .gau failed (exit status 1)"
    std::vector<rebuild::BuildError> errors;    // its first errors
    std::string log;                   // the end of its output when it named no error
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
    rebuild::SourceWatch watch_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace webbench
