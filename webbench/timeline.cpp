// The bench's timeline; see timeline.h.
#include "webbench/timeline.h"

#include <algorithm>
#include <cmath>

namespace webbench {

double Timeline::time() const { return scenario_ ? scenario_->update_time(k_) : 0.0; }

void Timeline::need_scenario(const char* to) const {
    if (!scenario_)
        throw Refused(409, std::string("nothing to ") + to + ": load the built-in flight or a scenario file first");
}

void Timeline::run_at(uint64_t k) {
    k_ = k;
    repeats_ = updated_k_ && *updated_k_ == k ? repeats_ + 1 : 0;
    updated_k_ = k;
    update_();
}

void Timeline::load(std::shared_ptr<const sim::Scenario> scenario, std::string label, Clock::time_point now) {
    scenario_ = std::move(scenario);
    label_ = scenario_ ? std::move(label) : "";
    playing_ = false;
    pending_ = 0;  // settled here, as after a seek
    run_at(0);
    run_at(0);
    last_update_ = now;
}

void Timeline::play(double speed, Clock::time_point now) {
    need_scenario("play");
    set_speed(speed, now);
    if (k_ + 1 >= scenario_->update_count()) seek(scenario_->start_time(), now);
    playing_ = true;
    restart_play_clock(now);
}

void Timeline::step(Clock::time_point now) {
    need_scenario("step");
    playing_ = false;
    pending_ = 0;  // as after a seek
    run_at(std::min(k_ + 1, last()));
    last_update_ = now;
}

void Timeline::seek(double seconds, Clock::time_point now) {
    need_scenario("seek in");
    double k = std::round((seconds - scenario_->start_time()) * 18.0);
    uint64_t target = k <= 0 ? 0 : k >= static_cast<double>(last()) ? last() : static_cast<uint64_t>(k);
    uint64_t lead = static_cast<uint64_t>(kSeekLeadSeconds * 18);
    uint64_t from = target > k_ && target - k_ <= lead ? k_ + 1 : (target > lead ? target - lead : 0);
    for (uint64_t kk = from; kk <= target; ++kk) run_at(kk);
    // The moment is as the timeline brings it there: updates still due after an earlier input
    // change would run it again (and a gauge that compares with the update before would show
    // the moment held, not played).
    pending_ = 0;
    last_update_ = now;
    restart_play_clock(now);
}

void Timeline::set_speed(double speed, Clock::time_point now) {
    if (!(speed >= 0.05 && speed <= 100)) throw Refused(400, "speed must be from 0.05 to 100");
    speed_ = speed;
    restart_play_clock(now);
}

void Timeline::catch_up(Clock::time_point now) {
    if (!scenario_) {
        run_at(k_);
        run_at(k_);
    } else {
        uint64_t lead = static_cast<uint64_t>(kSeekLeadSeconds * 18);
        uint64_t target = k_;
        int repeats = std::min(repeats_, kSettleUpdates);
        for (uint64_t kk = target > lead ? target - lead : 0; kk <= target; ++kk) run_at(kk);
        for (int i = 0; i < repeats; ++i) run_at(target);
        restart_play_clock(now);
    }
    last_update_ = now;
}

bool Timeline::settle_now(Clock::time_point now) {
    if (playing_ || pending_ == 0) return false;
    for (; pending_ > 0; --pending_) run_at(k_);
    last_update_ = now;
    return true;
}

std::optional<Timeline::Clock::time_point> Timeline::due() const {
    if (playing_) {
        auto next = play_origin_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                       static_cast<double>(k_ + 1 - play_origin_k_) / (18.0 * speed_)));
        return std::max(next, last_update_ + kUpdatePeriod);
    }
    if (pending_ > 0) return last_update_ + kUpdatePeriod;
    return std::nullopt;
}

bool Timeline::tick(Clock::time_point now) {
    std::optional<Clock::time_point> when = due();
    if (!when || now < *when) return false;
    // Updates keep a cadence of 18 a second: the next is due a period after this one was
    // due, not after it ran; one late by more than a period starts a new cadence.
    const Clock::time_point tick = now - *when < kUpdatePeriod ? *when : now;
    if (playing_) {
        double elapsed = std::chrono::duration<double>(now - play_origin_).count();
        uint64_t target = std::min(play_origin_k_ + static_cast<uint64_t>(elapsed * 18.0 * speed_), last());
        if (target > k_ + kMaxUpdatesPerTick) {
            target = k_ + kMaxUpdatesPerTick;
            play_origin_ = now;
            play_origin_k_ = target;
        }
        while (k_ < target) run_at(k_ + 1);
        if (k_ >= last()) playing_ = false;
        pending_ = 0;
    } else {
        run_at(k_);
        --pending_;
    }
    last_update_ = tick;
    return true;
}

}  // namespace webbench
