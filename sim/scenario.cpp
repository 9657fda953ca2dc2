// Scenario files: parsing, unit conversion and playback; see scenario.h.
#include "sim/scenario.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "base/text.h"

namespace sim {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // UTF-8, as Notepad saves

// A column of 0 is left out, so a fault of a whole line reads "f.csv:5: " and one of a cell
// "f.csv:5:3: ".
std::string where(const std::string& source, int line, int column) {
    std::string s = source + ":" + std::to_string(line);
    if (column > 0) s += ":" + std::to_string(column);
    return s + ": ";
}

[[noreturn]] void fail(const std::string& source, int line, int column, const std::string& what) {
    throw ScenarioError(where(source, line, column) + what, line, column);
}

// Carriage returns go only from the back, which is how CR LF line ends disappear. The result is a
// view into the caller's text and lives no longer than it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Gives one cell more than there are commas, so there is always a cells[0] and "5," yields "5" and
// an empty cell. There is no quoting: a comma always separates. The cells are views into the line.
std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> cells;
    size_t start = 0;
    for (;;) {
        size_t comma = line.find(',', start);
        cells.push_back(trim(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return cells;
}

// A decimal number, all of the cell; nothing else (no "nan", no "inf", no hex).
bool parse_number(std::string_view s, double& out) {
    // std::from_chars takes a leading minus but no plus, so one plus is dropped first.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
    // The end check refuses trailing text: "12s" stops at the s, and "0x1" reads as 0 and stops at
    // the x. isfinite is needed because from_chars itself accepts "inf" and "nan".
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

}  // namespace

std::string seconds_text(double seconds) {
    char b[32];
    snprintf(b, sizeof b, "%.9g", seconds);
    return b;
}

Scenario Scenario::load(const std::string& path) {
    auto cannot = [&](int error) {
        return ScenarioError(path + ": cannot read the scenario file: " + strerror(error), 0, 0);
    };
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw cannot(errno);
    std::string text;
    struct stat st;
    // Opening a directory read-only succeeds, so it is recognised here and reported as EISDIR. The
    // error is kept in a variable because close() below may change errno.
    int error = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    char buf[1 << 16];
    while (error == 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > kMaxFileBytes) break;  // parse() says so
    }
    close(fd);
    if (error) throw cannot(error);
    return parse(text, path);
}

// Two rows without columns: sample() finds no input to give, while the times still set the length.
// One second gives 19 updates, 0 to 18. rows_ is resized to stay as long as times_.
Scenario Scenario::steady(double seconds) {
    Scenario s;
    s.times_ = {0.0, seconds};
    s.rows_.resize(2);
    return s;
}

Scenario Scenario::parse(std::string_view text, const std::string& source) {
    Scenario s;
    if (text.size() > kMaxFileBytes) fail(source, 1, 0, "file larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB");
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    std::map<std::string, size_t> column_of_input;  // by variable number or block name
    std::vector<int> key_lines;
    bool have_header = false;
    int header_line = 0;
    int line_no = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        ++line_no;
        // A carriage return at the end is not counted, so a line has the same limit with LF and CR
        // LF ends.
        size_t length = line.size() - (!line.empty() && line.back() == '\r');
        if (length > kMaxLineBytes)
            fail(source, line_no, 0, "line of " + std::to_string(length) + " characters; at most " +
                                         std::to_string(kMaxLineBytes) + " are read");
        std::string_view t = trim(line);
        if (t.empty()) continue;
        if (t.front() == '#') {
            if (t.size() >= 2 && t[1] == '@') {
                // "#@ <time> <caption>": a key moment.
                std::string_view rest = trim(t.substr(2));
                // Without a blank after the time, sp is npos: the whole rest is the number and the
                // caption stays empty. A bare "#@" leaves an empty number, which parse_number
                // refuses.
                size_t sp = rest.find_first_of(" \t");
                std::string_view num = rest.substr(0, sp);
                double when = 0;
                if (!parse_number(num, when))
                    fail(source, line_no, 0, "key moment " + base::quoted(num, 40) + " does not start with a time in seconds");
                if (s.keys_.size() == kMaxKeyMoments)
                    fail(source, line_no, 0, "more than " + std::to_string(kMaxKeyMoments) + " key moments");
                std::string caption(sp == std::string_view::npos ? std::string_view() : trim(rest.substr(sp)));
                s.keys_.push_back({when, caption});
                // Runs parallel to keys_, so that a moment found out of range after the last line
                // can still be reported at its own line.
                key_lines.push_back(line_no);
            }
            continue;
        }
        std::vector<std::string_view> cells = split(t);
        if (!have_header) {
            if (cells[0] != "time")
                fail(source, line_no, 1, "the header must start with the column time, not " + base::quoted(cells[0], 40));
            for (size_t c = 1; c < cells.size(); ++c) {
                int col = static_cast<int>(c) + 1;
                std::string_view name = cells[c];
                if (name == "time") fail(source, line_no, col, "time may only be the first column");
                ScenarioColumn column;
                if (name.empty()) fail(source, line_no, col, "empty column name");
                try {
                    column = input_ref(name);
                } catch (const std::invalid_argument& e) {
                    // The exception knows only what is wrong with the name; it is thrown again as
                    // a ScenarioError with the line and column added.
                    fail(source, line_no, col, e.what());
                }
                // Keyed by what the column sets, not by its name, so a variable given once by
                // number and once by input name counts as a duplicate. The "block " prefix keeps a
                // block whose name is a number apart from the variable of that number.
                std::string target = column.block_word() ? "block " + column.block : std::to_string(column.token);
                auto [it, added] = column_of_input.emplace(target, s.columns_.size());
                if (!added) {
                    const ScenarioColumn& o = s.columns_[it->second];
                    // The stored index counts from 0 and leaves out time, so index 0 is the file's
                    // column 2.
                    fail(source, line_no, col, "column " + base::quoted(name, 40) + " sets the same input as column " +
                                                   std::to_string(it->second + 2) + " " + base::quoted(o.name, 40));
                }
                s.columns_.push_back(column);
            }
            if (s.columns_.empty()) fail(source, line_no, 0, "the header names no input column after time");
            have_header = true;
            header_line = line_no;
            continue;
        }
        if (s.times_.size() == kMaxRows)
            fail(source, line_no, 0, "more than " + std::to_string(kMaxRows) + " rows");
        size_t expected = s.columns_.size() + 1;
        // Names the first column without a cell. Under the header time,a,b the row "0,5" has 2
        // cells of 3, so the fault is at cell 3 and columns_[1], b, is named.
        if (cells.size() < expected)
            fail(source, line_no, static_cast<int>(cells.size()) + 1,
                 "row has " + std::to_string(cells.size()) + " cells, the header " + std::to_string(expected) +
                     ": column " + s.columns_[cells.size() - 1].name + " is missing");
        if (cells.size() > expected)
            fail(source, line_no, static_cast<int>(expected) + 1,
                 "row has " + std::to_string(cells.size()) + " cells, the header only " + std::to_string(expected));
        double time = 0;
        if (!parse_number(cells[0], time)) fail(source, line_no, 1, "time " + base::quoted(cells[0], 40) + " is not a number");
        // sample() relies on strictly increasing times: its binary search needs the order, and two
        // equal times would make it divide by zero.
        if (!s.times_.empty() && !(time > s.times_.back()))
            fail(source, line_no, 1, "time " + base::quoted(cells[0], 40) + " is not after the previous row's time");
        if (!s.times_.empty() && time - s.times_.front() > kMaxDuration)
            fail(source, line_no, 1, "the scenario would last more than 24 hours");
        std::vector<double> row(s.columns_.size());
        for (size_t c = 0; c < s.columns_.size(); ++c) {
            const ScenarioColumn& column = s.columns_[c];
            int col = static_cast<int>(c) + 2;
            double raw = 0;
            try {
                raw = input_value(column, cells[c + 1]);
            } catch (const std::invalid_argument& e) {
                fail(source, line_no, col, e.what());
            }
            row[c] = raw;
        }
        // Both are appended only once every cell has been read, so times_ and rows_ keep the same
        // length and index.
        s.times_.push_back(time);
        s.rows_.push_back(std::move(row));
    }
    // Empty text leaves line_no at 0, but lines count from 1.
    if (!have_header) fail(source, std::max(line_no, 1), 0, "empty scenario: no header line (time,...)");
    if (s.times_.empty()) fail(source, header_line, 0, "the scenario has a header but no rows");
    // Key moments may stand above the rows, so their range can be checked only when the last row
    // is known. This must come before the sort, which would break the match between keys_ and
    // key_lines.
    for (size_t k = 0; k < s.keys_.size(); ++k)
        if (s.keys_[k].time < s.start_time() || s.keys_[k].time > s.end_time())
            fail(source, key_lines[k], 0, "key moment at " + seconds_text(s.keys_[k].time) +
                                              " s is outside the scenario, which runs from " +
                                              seconds_text(s.start_time()) + " to " + seconds_text(s.end_time()) + " s");
    std::stable_sort(s.keys_.begin(), s.keys_.end(), [](const KeyMoment& a, const KeyMoment& b) { return a.time < b.time; });
    return s;
}

uint64_t Scenario::update_count() const {
    // The small addition keeps a span of whole updates from losing its last one when the product
    // rounds to just below an integer. The 1 counts the update at the start: 60 s gives 1081
    // updates, a single row gives 1.
    return static_cast<uint64_t>(std::floor((end_time() - start_time()) * kUpdatesPerSecond + 1e-9)) + 1;
}

ScenarioSample Scenario::sample(double t) const {
    ScenarioSample out;
    // Row segment [lo, hi] around t; before the first row and after the last both ends are
    // the same row.
    size_t hi = static_cast<size_t>(std::upper_bound(times_.begin(), times_.end(), t) - times_.begin());
    // With rows at 0 and 60, t = 30 gives lo 0, hi 1 and f 0.5. At t = 60 the search returns 2,
    // which is cut to 1, so both ends are the last row and f is 0. At t = -5 both are row 0.
    size_t lo = hi == 0 ? 0 : hi - 1;
    if (hi >= times_.size()) hi = times_.size() - 1;
    if (hi < lo) hi = lo;
    double f = hi == lo ? 0.0 : (t - times_[lo]) / (times_[hi] - times_[lo]);
    out.variables.reserve(columns_.size());
    for (size_t c = 0; c < columns_.size(); ++c) {
        const ScenarioColumn& column = columns_[c];
        double a = rows_[lo][c], b = rows_[hi][c];
        // Exact at the rows and never outside the two rows' values; a value that is not a
        // finite number holds until the next row, as levers and switches do.
        bool holds = column.holds() || a == b || !std::isfinite(a) || !std::isfinite(b);
        // b - a overflows between values of opposite signs near the largest double.
        double d = b - a, between = std::isfinite(d) ? a + d * f : a * (1 - f) + b * f;
        // Halfway between 0 and 95 this gives 47.5, while a holding column stays at 0 until t
        // reaches the next row. The clamp removes rounding that would step past either row's
        // value.
        double v = holds ? a : std::clamp(between, std::min(a, b), std::max(a, b));
        if (column.block_word())
            out.words.emplace_back(column.block, static_cast<uint32_t>(static_cast<int64_t>(v)));
        else
            out.variables.emplace_back(column.token, v);
    }
    return out;
}

}  // namespace sim
