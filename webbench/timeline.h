// The bench's timeline: the scenario on it (or none), the update shown on it, play at a
// speed, and the updates still due after an input changed. It knows no panel: it calls
// `update` for each update it runs, after setting the update number that time() reads, so
// that a test can drive it alone.
#pragma once

#include <stdint.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "sim/scenario.h"

namespace webbench {

// A request the simulator refuses; the message says why, for a 4xx answer.
struct Refused : std::runtime_error {
    Refused(int status, const std::string& message) : std::runtime_error(message), status(status) {}
    int status;
};

class Timeline {
public:
    using Clock = std::chrono::steady_clock;
    // 18 updates a second, as the simulator runs the gauges.
    static constexpr auto kUpdatePeriod = std::chrono::microseconds(1'000'000 / 18);
    // After the last input change, updates go on until the gauges have seen the same inputs
    // twice (the flap label compares with the update before), as a still picture has.
    static constexpr int kSettleUpdates = 3;
    // A seek runs the updates of up to this many seconds before its target, so that what
    // depends on earlier updates shows as it would have in play.
    static constexpr double kSeekLeadSeconds = 10;
    // Play that falls behind (a slow machine) drops time rather than run more than this at once.
    static constexpr uint64_t kMaxUpdatesPerTick = 18 * 60;

    // Runs one update of the gauges at the moment time() gives.
    explicit Timeline(std::function<void()> update) : update_(std::move(update)) {}

    const sim::Scenario* scenario() const { return scenario_.get(); }
    std::shared_ptr<const sim::Scenario> shared_scenario() const { return scenario_; }
    const std::string& label() const { return label_; }
    uint64_t k() const { return k_; }  // the update shown, numbered from the scenario's start
    double time() const;               // its time on the scenario; 0 without one
    bool playing() const { return playing_; }
    double speed() const { return speed_; }

    // A new scenario (none: inputs alone), stopped at its start, which two updates settle.
    void load(std::shared_ptr<const sim::Scenario> scenario, std::string label, Clock::time_point now);
    void play(double speed, Clock::time_point now);  // from the start again when at the end
    void pause() { playing_ = false; }
    void step(Clock::time_point now);                // the next update, or the last again
    void seek(double seconds, Clock::time_point now);
    void set_speed(double speed, Clock::time_point now);
    // The inputs changed: updates at the moment shown follow at the simulator's cadence.
    void inputs_changed() { pending_ = kSettleUpdates; }
    // The updates that lead to the moment shown, for gauges loaded afresh, as a seek runs them,
    // and as many again at the moment as it has had (up to kSettleUpdates).
    void catch_up(Clock::time_point now);
    // Runs at once the updates still due after an input change, unless it plays; true when it ran any.
    bool settle_now(Clock::time_point now);
    // Stops play and forgets the updates due (after an update failed).
    void halt() { playing_ = false, pending_ = 0; }

    // When the next update is due: none when nothing plays and no input changed.
    std::optional<Clock::time_point> due() const;
    // Runs what is due at `now`: the updates play has reached, or one at the moment after an
    // input change. False when nothing was due.
    bool tick(Clock::time_point now);

private:
    void run_at(uint64_t k);  // one update at k
    void restart_play_clock(Clock::time_point now) {
        play_origin_ = now;
        play_origin_k_ = k_;
    }
    uint64_t last() const { return scenario_ ? scenario_->update_count() - 1 : 0; }
    void need_scenario(const char* to) const;

    std::function<void()> update_;
    std::shared_ptr<const sim::Scenario> scenario_;
    std::string label_;  // "flight", or an uploaded file's name
    uint64_t k_ = 0;
    bool playing_ = false;
    double speed_ = 1;
    Clock::time_point play_origin_;  // play's clock: update play_origin_k_ was due then
    uint64_t play_origin_k_ = 0;
    int pending_ = 0;                // updates still due at the moment after an input changed
    Clock::time_point last_update_;  // when the last update was due, for the cadence
    std::optional<uint64_t> updated_k_;  // the update number of the last update run
    int repeats_ = 0;                    // updates run at it since the first
};

}  // namespace webbench
