// What the gauges cost: one update of each gauge through the native panel host, each
// element callback alone (called through the host's view of the element records, as the
// host calls it), and the number texts of platform/textfmt.h against the C library's
// snprintf writing the same formats.
//
//   gauge_bench [Google Benchmark options]
//   gauge_bench --loop NAME N      runs one text format N times (for instruction counts)
//   gauge_bench --verify [count]   compares textfmt and snprintf texts over many values and
//                                  exits non-zero on the first difference that is not an
//                                  exact half (where ours rounds away from zero) or a
//                                  number too wide for its element (which ours shortens)
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "contract/gauge.h"
#include "platform/textfmt.h"
#include "platform/win32.h"
#include "host/native_module.h"
#include "host/panel_host.h"

namespace {

// ---------------------------------------------------------------------------------------
// Values: what the formats see in flight, plus a share of values far outside.

std::vector<double> sample_values(size_t n, double lo, double hi, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> in(lo, hi);
    std::vector<double> v(n);
    for (double& x : v) x = in(rng);
    return v;
}

const std::vector<double>& percent_values() {  // N1 and N2, percent
    static const std::vector<double> v = sample_values(4096, 0.0, 110.0, 1);
    return v;
}
const std::vector<double>& fuel_values() {  // fuel on board / 10, pounds
    static const std::vector<double> v = sample_values(4096, 0.0, 9999.0, 2);
    return v;
}
const std::vector<double>& degree_values() {  // EGT, degrees Celsius
    static const std::vector<double> v = sample_values(4096, 0.0, 1100.0, 3);
    return v;
}

// ---------------------------------------------------------------------------------------
// Text formats: ours against snprintf.

void BM_textfmt_5_1f(benchmark::State& st) {
    char buf[8];
    const auto& v = percent_values();
    size_t i = 0;
    for (auto _ : st) {
        textfmt::fixed(buf, 5, v[i++ & 4095], 1, 5, false);
        benchmark::DoNotOptimize(buf);
    }
}
void BM_snprintf_5_1f(benchmark::State& st) {
    char buf[8];
    const auto& v = percent_values();
    size_t i = 0;
    for (auto _ : st) {
        snprintf(buf, sizeof buf, "%5.1f", v[i++ & 4095]);
        benchmark::DoNotOptimize(buf);
    }
}
void BM_textfmt_left_5_1f(benchmark::State& st) {
    char buf[8];
    const auto& v = percent_values();
    size_t i = 0;
    for (auto _ : st) {
        textfmt::fixed(buf, 5, v[i++ & 4095], 1, 5, true);
        benchmark::DoNotOptimize(buf);
    }
}
void BM_snprintf_left_5_1f(benchmark::State& st) {
    char buf[8];
    const auto& v = percent_values();
    size_t i = 0;
    for (auto _ : st) {
        snprintf(buf, sizeof buf, "%-5.1f", v[i++ & 4095]);
        benchmark::DoNotOptimize(buf);
    }
}
void BM_textfmt_fuel_4_0f0(benchmark::State& st) {
    char buf[8];
    const auto& v = fuel_values();
    size_t i = 0;
    for (auto _ : st) {
        textfmt::fixed(buf, 5, v[i++ & 4095], 0, 4, false, "0");
        benchmark::DoNotOptimize(buf);
    }
}
void BM_snprintf_fuel_4_0f0(benchmark::State& st) {
    char buf[8];
    const auto& v = fuel_values();
    size_t i = 0;
    for (auto _ : st) {
        snprintf(buf, sizeof buf, "%4.0f0", v[i++ & 4095]);
        benchmark::DoNotOptimize(buf);
    }
}
// The integer texts: truncation, shortening to the element and wsprintfA, against snprintf.
void BM_textfmt_wsprintf_4d(benchmark::State& st) {
    char buf[8];
    const auto& v = degree_values();
    size_t i = 0;
    for (auto _ : st) {
        wsprintfA(buf, "%4d", textfmt::fit_int(textfmt::to_int32(v[i++ & 4095]), 4));
        benchmark::DoNotOptimize(buf);
    }
}
void BM_snprintf_4d(benchmark::State& st) {
    char buf[8];
    const auto& v = degree_values();
    size_t i = 0;
    for (auto _ : st) {
        snprintf(buf, sizeof buf, "%4d", static_cast<int>(v[i++ & 4095]));
        benchmark::DoNotOptimize(buf);
    }
}
// The same formats, n calls in a plain loop: `gauge_bench --loop NAME N` under valgrind
// (callgrind) gives the instructions per call, a figure the machine's load does not move.
struct Loop {
    const char* name;
    void (*run)(size_t n);
};
template <class F>
void over(const std::vector<double>& v, size_t n, F f) {
    char buf[8];
    for (size_t i = 0; i < n; ++i) {
        f(buf, v[i & 4095]);
        benchmark::DoNotOptimize(buf);
    }
}
const Loop kLoops[] = {
    {"textfmt_5_1f", [](size_t n) { over(percent_values(), n, [](char* b, double x) { textfmt::fixed(b, 5, x, 1, 5, false); }); }},
    {"snprintf_5_1f", [](size_t n) { over(percent_values(), n, [](char* b, double x) { snprintf(b, 8, "%5.1f", x); }); }},
    {"textfmt_left_5_1f", [](size_t n) { over(percent_values(), n, [](char* b, double x) { textfmt::fixed(b, 5, x, 1, 5, true); }); }},
    {"snprintf_left_5_1f", [](size_t n) { over(percent_values(), n, [](char* b, double x) { snprintf(b, 8, "%-5.1f", x); }); }},
    {"textfmt_fuel_4_0f0", [](size_t n) { over(fuel_values(), n, [](char* b, double x) { textfmt::fixed(b, 5, x, 0, 4, false, "0"); }); }},
    {"snprintf_fuel_4_0f0", [](size_t n) { over(fuel_values(), n, [](char* b, double x) { snprintf(b, 8, "%4.0f0", x); }); }},
    {"textfmt_wsprintf_4d", [](size_t n) { over(degree_values(), n, [](char* b, double x) { wsprintfA(b, "%4d", textfmt::fit_int(textfmt::to_int32(x), 4)); }); }},
    {"snprintf_4d", [](size_t n) { over(degree_values(), n, [](char* b, double x) { snprintf(b, 8, "%4d", static_cast<int>(x)); }); }},
};

BENCHMARK(BM_textfmt_5_1f);
BENCHMARK(BM_snprintf_5_1f);
BENCHMARK(BM_textfmt_left_5_1f);
BENCHMARK(BM_snprintf_left_5_1f);
BENCHMARK(BM_textfmt_fuel_4_0f0);
BENCHMARK(BM_snprintf_fuel_4_0f0);
BENCHMARK(BM_textfmt_wsprintf_4d);
BENCHMARK(BM_snprintf_4d);

// ---------------------------------------------------------------------------------------
// The gauges through the native host.

struct Gauge {
    const char* label;
    const char* path;
    host::VariableTable vars;
    std::unique_ptr<host::PanelHost> host;
};

// Values in the middle of every range: an engine at climb power, flaps 1 travelling, a
// 4500 ft/min climb with its readout shown.
void cruise(host::VariableTable& v) {
    for (int o : {0, 35}) {
        v.set(136 + o, 15000);
        v.set(135 + o, 15500);
        v.set(144 + o, 12000);
        v.set(138 + o, 5400.5);
        v.set(128 + o, 14000);
    }
    v.set(303, 5000);
    v.set(304, 3000);
    v.set(305, 3000);
    v.set(323, 1);
    v.set(328, 3276);
    v.set(329, 2000);
    v.set(1, 7);
    v.set(65, 5852);
}

Gauge* load(const char* label, const char* path) {
    auto* g = new Gauge{label, path, {}, nullptr};
    cruise(g->vars);
    g->host = std::make_unique<host::PanelHost>(host::load_native_module(path), g->vars);
    g->host->load();
    g->host->start();
    g->host->step();
    g->host->clear_log();
    return g;
}

void register_gauge(Gauge* g) {
    benchmark::RegisterBenchmark((std::string("BM_update/") + g->label).c_str(), [g](benchmark::State& st) {
        for (auto _ : st) {
            g->host->step();
            g->host->clear_log();  // the host's call log, not the gauge: kept from growing
        }
    });
    // Each callback alone, with its variables refreshed as the host does before the call.
    host::Snapshot s = g->host->snapshot();
    for (const host::ElementState& e : s.elements) {
        const host::ElementRecord& r = e.record;
        if (!r.callback) continue;
        std::string name = std::string("BM_callback/") + g->label + "/" + std::to_string(e.index) + ":" +
                           (r.type == ELEMENT_STRING ? "text" : r.type == ELEMENT_NEEDLE ? "needle" : "icon");
        benchmark::RegisterBenchmark(name.c_str(), [g, r](benchmark::State& st) {
            host::ModuleBackend& be = g->host->backend();
            double values[3];
            for (int k = 0; k < r.var_count; ++k) values[k] = g->vars.get(r.tokens[k]);
            for (auto _ : st) {
                for (int k = 0; k < r.var_count; ++k) be.set_var_value(r.vars[k], values[k]);
                double out = r.type == ELEMENT_STRING ? be.call_text_callback(r.ref, r.callback, values[0])
                                                      : be.call_var_callback(r.ref, r.callback, r.vars[0]);
                benchmark::DoNotOptimize(out);
            }
            g->host->clear_log();
        });
    }
}

// ---------------------------------------------------------------------------------------
// --verify: ours against snprintf over many values.

// True when |v| * 10^decimals lies exactly halfway between two whole numbers. Worked out in
// long double, which holds |v| * 100 exactly for every double below 2^40.
bool exact_half(double v, int decimals) {
    long double x = fabsl(static_cast<long double>(v)) * (decimals == 2 ? 100.0L : decimals == 1 ? 10.0L : 1.0L);
    long double twice = 2 * x;
    return twice == floorl(twice) && fmodl(twice, 2.0L) == 1.0L;
}

struct Format {
    const char* printf_format;
    int max_chars, decimals, width;
    bool left;
    const char* suffix;
};

int verify(size_t count) {
    const Format formats[] = {{"%5.1f", 5, 1, 5, false, ""},
                              {"%-5.1f", 5, 1, 5, true, ""},
                              {"%4.0f0", 5, 0, 4, false, "0"},
                              {"%4.1f", 4, 1, 4, false, ""},
                              {"%5.2f", 5, 2, 5, false, ""}};
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> wide(-150.0, 1200.0), narrow(-1.0, 1.0);
    std::uniform_int_distribution<int> halves(-200000, 200000);
    size_t compared = 0, same = 0, halves_seen = 0, too_wide = 0;
    char ours[32], theirs[64], expect[64];
    for (size_t n = 0; n < count; ++n) {
        double v;
        switch (n % 4) {
        case 0: v = wide(rng); break;
        case 1: v = narrow(rng); break;
        case 2: v = halves(rng) / 200.0; break;  // many exact halves at 0, 1 and 2 decimals
        default: {
            uint64_t bits = rng();
            memcpy(&v, &bits, sizeof v);
            if (!(fabs(v) < 1e5)) v = ldexp(static_cast<double>(bits >> 11), -48);
        }
        }
        for (const Format& f : formats) {
            ++compared;
            snprintf(theirs, sizeof theirs, f.printf_format, v);
            textfmt::fixed(ours, f.max_chars, v, f.decimals, f.width, f.left, f.suffix);
            if (strlen(theirs) > static_cast<size_t>(f.max_chars)) {
                ++too_wide;  // ours shortens it to the element
                if (strlen(ours) > static_cast<size_t>(f.max_chars)) {
                    fprintf(stderr, "verify: %.17g with \"%s\": \"%s\" is longer than %d\n", v, f.printf_format, ours,
                            f.max_chars);
                    return 1;
                }
                continue;
            }
            if (exact_half(v, f.decimals)) {
                // An exact half goes away from zero: print the value one half further out.
                ++halves_seen;
                double scale = f.decimals == 2 ? 100.0 : f.decimals == 1 ? 10.0 : 1.0;
                double away = copysign((floor(fabs(v) * scale) + 1.0) / scale, v);
                snprintf(expect, sizeof expect, f.printf_format, away);
                if (strlen(expect) > static_cast<size_t>(f.max_chars)) continue;
            } else {
                strcpy(expect, theirs);
            }
            if (strcmp(ours, expect) != 0) {
                fprintf(stderr, "verify: %.17g with \"%s\": ours \"%s\", expected \"%s\" (snprintf \"%s\")\n", v,
                        f.printf_format, ours, expect, theirs);
                return 1;
            }
            same += strcmp(ours, theirs) == 0;
        }
    }
    printf("verify: %zu texts compared: %zu too wide for the element (shortened by ours); of the %zu others "
           "%zu equal to snprintf and %zu not, each of them one of the %zu exact halves, which ours rounds "
           "away from zero and snprintf to even\n",
           compared, too_wide, compared - too_wide, same, compared - too_wide - same, halves_seen);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "--verify") == 0) {
        size_t n = argc >= 3 ? strtoull(argv[2], nullptr, 10) : 400000;
        return verify(n ? n : 400000);
    }
    if (argc == 4 && strcmp(argv[1], "--loop") == 0) {
        for (const Loop& l : kLoops)
            if (strcmp(l.name, argv[2]) == 0) {
                percent_values(), fuel_values(), degree_values();
                l.run(strtoull(argv[3], nullptr, 10));
                return 0;
            }
        for (const char* gauge : {"Tolmar_EWD", "Brenik_VSI"})
            if (std::string("update_") + gauge == argv[2]) {
                Gauge* g = load(gauge, gauge[0] == 'T' ? EWD_MODULE : VSI_MODULE);
                for (size_t n = strtoull(argv[3], nullptr, 10); n; --n) {
                    g->host->step();
                    g->host->clear_log();
                }
                return 0;
            }
        fprintf(stderr, "gauge_bench: no loop named '%s'\n", argv[2]);
        return 2;
    }
    register_gauge(load("Tolmar_EWD", EWD_MODULE));
    register_gauge(load("Brenik_VSI", VSI_MODULE));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
