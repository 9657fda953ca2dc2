// Fuzz target for scenario files: any bytes either read as a scenario that keeps the
// format's promises or are refused with a ScenarioError naming a line of the input; never a
// crash, another exception, or time beyond the linear (libFuzzer's -timeout finds those).
// A scenario read is checked: rows strictly increasing within the length and row limits,
// key moments sorted, inside the scenario and within their limits, the inputs sampled at
// every row and between rows are the rows' values or between them, levers and the APU word
// held, and a caption cut to a width in the pixel font takes a prefix of it.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "image/pixel_font.h"
#include "sim/scenario.h"

namespace {

using sim::Scenario;

[[noreturn]] void fault(const char* fmt, ...) {
    fprintf(stderr, "\n*** scenario: ");
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fprintf(stderr, "\n");
    abort();
}

size_t line_count(std::string_view text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1; }

// a and b the same value: equal, both NaN, or both zero of either sign.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool between(double v, double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return same(v, a);
    return v >= std::min(a, b) && v <= std::max(a, b);
}

void check(const Scenario& s) {
    size_t n = s.row_count();
    if (n == 0 || n > Scenario::kMaxRows) fault("%zu rows", n);
    for (size_t i = 1; i < n; ++i)
        if (!(s.row_time(i) > s.row_time(i - 1))) fault("row %zu at %g is not after %g", i, s.row_time(i), s.row_time(i - 1));
    if (!(s.end_time() - s.start_time() <= Scenario::kMaxDuration)) fault("lasts %g s", s.end_time() - s.start_time());
    uint64_t updates = s.update_count();
    if (updates < 1 || updates > static_cast<uint64_t>(Scenario::kMaxDuration * sim::kUpdatesPerSecond) + 1)
        fault("%llu updates", static_cast<unsigned long long>(updates));
    if (s.update_time(updates - 1) > s.end_time() + 1e-6) fault("the last update lies after the end");

    const auto& keys = s.key_moments();
    if (keys.size() > Scenario::kMaxKeyMoments) fault("%zu key moments", keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        const sim::KeyMoment& k = keys[i];
        if (!(k.time >= s.start_time() && k.time <= s.end_time())) fault("key moment at %g outside the scenario", k.time);
        if (i && keys[i - 1].time > k.time) fault("key moments out of order");
        if (k.caption.size() > Scenario::kMaxLineBytes) fault("caption of %zu bytes", k.caption.size());
        if (!k.caption.empty() && (k.caption.front() == ' ' || k.caption.back() == ' ')) fault("caption not trimmed");
        size_t fits = image::pixel_text_fit(k.caption, 100);
        if (fits > k.caption.size() || image::pixel_text_width(std::string_view(k.caption).substr(0, fits)) > 100)
            fault("caption cut to %zu characters does not fit", fits);
    }

    // Every row, and the middle of the first few gaps.
    size_t columns = s.columns().size();
    for (size_t i = 0; i < n; ++i) {
        sim::ScenarioSample at = s.sample(s.row_time(i));
        if (at.variables.size() + at.words.size() != columns)
            fault("sample of %zu variables and %zu words for %zu columns", at.variables.size(), at.words.size(), columns);
        for (size_t c = 0, v = 0, w = 0; c < columns; ++c) {
            double row = s.row_values(i)[c];
            if (s.columns()[c].block_word() ? at.words[w++].second != static_cast<uint32_t>(static_cast<int64_t>(row))
                                            : !same(at.variables[v++].second, row))
                fault("row %zu column %s: the sample at its time is not its value %g", i, s.columns()[c].name.c_str(), row);
        }
        if (i + 1 == n || i > 64) continue;
        double t0 = s.row_time(i), t1 = s.row_time(i + 1);
        sim::ScenarioSample next = s.sample(t1), mid = s.sample(t0 + (t1 - t0) / 2);
        size_t v = 0;
        for (const sim::ScenarioColumn& c : s.columns()) {
            if (c.block_word()) continue;  // compared below: words hold between rows
            double a = at.variables[v].second, b = next.variables[v].second, m = mid.variables[v].second;
            if (at.variables[v].first != c.token) fault("variable %d in the place of column %s", at.variables[v].first, c.name.c_str());
            if (c.holds() ? !same(m, a) : !between(m, a, b))
                fault("column %s between rows: %g, rows %g and %g", c.name.c_str(), m, a, b);
            ++v;
        }
        if (mid.words != at.words) fault("a block word changed between rows");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        check(Scenario::parse(text, "fuzz"));
    } catch (const sim::ScenarioError& e) {
        if (e.line < 1 || static_cast<size_t>(e.line) > line_count(text)) fault("error at line %d of %zu: %s", e.line, line_count(text), e.what());
        if (std::string(e.what()).rfind("fuzz:" + std::to_string(e.line), 0) != 0) fault("message does not name the line: %s", e.what());
    }
    return 0;
}
