// Scenarios: how the simulator's variables and the words of named blocks change over time, read
// from a small CSV file and played back at the simulator's 18 updates per second.
//
//   # comment lines start with '#'; blank lines are skipped
//   #@ 120 Take-off thrust        (a key moment for contact sheets: time, caption)
//   time,n1_1_pct,flap_lever,vs_fpm,apu
//   0,0,0,0,1
//   60,95,9828,-1500,2
//
// The first line that is not a comment is the header: `time` (seconds, strictly increasing
// from row to row), then one column per input, named by variable number ("136") or by an
// input name of inputs.h. Cells are read as that input's values (a number in its unit, nan,
// inf, a detent's name) and kept raw. Between rows values are interpolated linearly, except
// levers and switches (the parking brake, the flap lever) and block words (the APU word),
// which hold the value of the last row reached. Key moments lie between the first row's time and the last's. A UTF-8
// byte-order mark at the start and CR LF line ends are read as well.
#pragma once

#include <stdint.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/variables.h"
#include "sim/inputs.h"

namespace sim {

constexpr double kUpdatesPerSecond = 18.0;  // the simulator's gauge update rate

// A bad scenario file: the message names the source, line and column ("f.csv:5:3: ...").
// line and column are 1-based; column is the cell number, 0 when the whole line is meant.
struct ScenarioError : std::runtime_error {
    ScenarioError(const std::string& message, int line, int column)
        : std::runtime_error(message), line(line), column(column) {}
    int line, column;
};

// A column: an input of inputs.h, or a variable by number (raw).
using ScenarioColumn = InputRef;

struct KeyMoment {
    double time = 0;
    std::string caption;
};

// The inputs at one moment.
struct ScenarioSample {
    std::vector<std::pair<int, double>> variables;        // (token, raw value)
    std::vector<std::pair<std::string, uint32_t>> words;  // (block, word) of its block columns
};

// A time in seconds as messages write it: "730", "2.5".
std::string seconds_text(double seconds);

class Scenario {
public:
    // Throws ScenarioError naming `source`, the line and the column of the first fault.
    static Scenario parse(std::string_view text, const std::string& source = "scenario");
    // Reads a file; a file that cannot be read is a ScenarioError at line 0 with the
    // system's reason.
    static Scenario load(const std::string& path);
    // No inputs of its own, from 0 to `seconds`: inputs set beside it hold throughout.
    static Scenario steady(double seconds);

    const std::vector<ScenarioColumn>& columns() const { return columns_; }
    size_t row_count() const { return times_.size(); }
    double row_time(size_t row) const { return times_.at(row); }
    const std::vector<double>& row_values(size_t row) const { return rows_.at(row); }  // raw, one per column
    double start_time() const { return times_.front(); }
    double end_time() const { return times_.back(); }
    const std::vector<KeyMoment>& key_moments() const { return keys_; }

    // Updates from start to end at 18 per second, both ends included: update k happens at
    // start_time() + k / 18.
    uint64_t update_count() const;
    double update_time(uint64_t k) const { return start_time() + static_cast<double>(k) / kUpdatesPerSecond; }

    // The inputs at time t (before the first row: the first row; after the last: the last).
    ScenarioSample sample(double t) const;

    // Limits of a file, which keep reading it linear in its size and a played scenario's
    // pictures of a size that can be drawn.
    static constexpr double kMaxDuration = 24 * 3600.0;  // seconds from the first row to the last
    static constexpr size_t kMaxFileBytes = 64u << 20;
    static constexpr size_t kMaxLineBytes = 4096;        // characters of one line, its end excluded
    static constexpr size_t kMaxRows = 100000;
    static constexpr size_t kMaxKeyMoments = 100;        // each is a picture of the contact sheet

private:
    std::vector<ScenarioColumn> columns_;
    std::vector<double> times_;
    std::vector<std::vector<double>> rows_;  // raw values per row, one per column
    std::vector<KeyMoment> keys_;
};

}  // namespace sim
