// A scenario played through a panel; see player.h.
#include "sim/player.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sim {

uint64_t update_at(const Scenario& scenario, double t) {
    // The same tolerance as an update's own time: update k at start + k / 18 shows t = that time.
    double k = std::ceil((t - scenario.start_time()) * kUpdatesPerSecond - 1e-6);
    uint64_t last = scenario.update_count() - 1;
    if (!(k > 0)) return 0;
    return k >= static_cast<double>(last) ? last : static_cast<uint64_t>(k);
}

std::vector<AnimationFrame> animation_frames(uint64_t updates, int every, double speed) {
    if (updates == 0 || every < 1 || !(speed > 0)) throw std::invalid_argument("animation_frames: nothing to show");
    auto clock = [&](uint64_t k) {  // hundredths of a second into the animation when update k shows
        return static_cast<int64_t>(std::llround(100.0 * static_cast<double>(k) / kUpdatesPerSecond / speed));
    };
    std::vector<AnimationFrame> frames;
    for (uint64_t k = 0; k < updates;) {
        uint64_t next = k + static_cast<uint64_t>(every);
        while (next < updates && clock(next) - clock(k) < kMinFrameDelay) next += static_cast<uint64_t>(every);
        frames.push_back({k, clock(std::min(next, updates)) - clock(k)});
        k = next;
    }
    // A last frame too short to show gives its time to the one before.
    if (frames.size() > 1 && frames.back().delay_cs < kMinFrameDelay) {
        int64_t rest = frames.back().delay_cs;
        frames.pop_back();
        frames.back().delay_cs += rest;
    }
    frames.back().delay_cs = std::max(frames.back().delay_cs, kMinFrameDelay);
    return frames;
}

Player::Player(Panel& panel, const Scenario& scenario, FixedInputs fixed)
    : panel_(panel), scenario_(scenario), fixed_(std::move(fixed)), count_(scenario.update_count()) {}

void Player::step() {
    if (done_ >= count_) throw std::logic_error("the scenario has no more updates");
    panel_.inputs().apply(&scenario_, scenario_.update_time(done_), fixed_);
    panel_.step();
    ++done_;
}

void Player::run_through(uint64_t k) {
    uint64_t end = std::min(k + 1, count_);
    while (done_ < end) step();
}

}  // namespace sim
