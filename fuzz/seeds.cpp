// Writes the seed corpus of the gauge fuzz targets: one file per group of edge cases, in the
// input encoding of harness.h, the scales taken from the gauges' registered inputs and the
// thresholds, bands and lever settings from their rules (rules.h). Usage:
// fuzz_seeds <corpus folder> (writes <folder>/<module> for each gauge it has seeds for).
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ewd/rules.h"
#include "harness.h"
#include "registry/registry.h"
#include "vsi/rules.h"

namespace {

using fuzz::Op;

// Builds one fuzz input by appending operations to bytes; each method returns the seed itself, so
// calls chain in the order the harness will read them. The first byte of an operation holds the Op
// in its top three bits and the index in the low five, so an index must lie between 0 and 31:
// whole(1, v) starts with 0x21.
struct Seed {
    std::vector<uint8_t> bytes;
    Seed& raw(int var, double v) {
        bytes.push_back(static_cast<uint8_t>(fuzz::OP_RAW | var));
        uint64_t b;
        // Copying the bits keeps what a conversion would lose, such as the sign of -0.0 or of a
        // NaN.
        memcpy(&b, &v, 8);
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(b >> (8 * i)));
        return *this;
    }
    Seed& whole(int var, int32_t v) {
        bytes.push_back(static_cast<uint8_t>(fuzz::OP_INT32 | var));
        // The cast to unsigned comes before the shift so a negative value is written as its two's
        // complement bytes: -5 becomes FB FF FF FF.
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        return *this;
    }
    Seed& special(int var, int k) {
        bytes.push_back(static_cast<uint8_t>(fuzz::OP_SPECIAL | var));
        bytes.push_back(static_cast<uint8_t>(k));
        return *this;
    }
    Seed& apu(uint32_t w) {
        bytes.push_back(fuzz::OP_APU);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
        return *this;
    }
    Seed& step() {
        bytes.push_back(fuzz::OP_STEP);
        return *this;
    }
    Seed& steps(int n) {  // n from 1 to 8
        // The count is stored less one, so steps(2) writes 0xE1 and eight updates still fit the
        // three bits 0 to 7.
        bytes.push_back(static_cast<uint8_t>(fuzz::OP_STEPS | (n - 1)));
        return *this;
    }
    Seed& cycle(int mode) {
        bytes.push_back(static_cast<uint8_t>(fuzz::OP_CYCLE | mode));
        return *this;
    }
};

// The raw value's scale of a registered input, as the gauges' descriptions give it.
double unit_per_raw(const char* input) {
    // The first input of that name wins, whichever gauge it belongs to.
    for (const registry::Gauge* g : registry::gauges())
        for (const registry::Input& in : g->inputs)
            if (strcmp(in.name, input) == 0) return in.unit_per_raw;
    // Without the scale no limit can be turned into a raw value, so the whole run ends here,
    // unlike a failed write, which loses one seed.
    fprintf(stderr, "fuzz_seeds: no registered input %s\n", input);
    exit(1);
}

// An existing file of the same name is replaced. A failure is reported and the caller goes on to
// its next seed.
void write(const std::string& dir, const char* name, const Seed& s) {
    std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(s.bytes.data(), 1, s.bytes.size(), f) != s.bytes.size()) {
        fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
        if (f) fclose(f);
        return;
    }
    fclose(f);
}

// The raw values either side of the one whose product with `scale` first reaches `target`.
std::vector<double> around(double target, double scale) {
    // The quotient is rounded and may miss the edge by a few steps, so the loops walk down until
    // the product is below the target, then up to the first value that reaches it. Both target and
    // scale must be positive.
    double r = target / scale;
    while (r * scale >= target) r = nextafter(r, -INFINITY);
    while (r * scale < target) r = nextafter(r, INFINITY);
    // The order matters to vsi(), which takes entries 0 and 1 as the last value below the edge and
    // the first on it.
    return {nextafter(r, -INFINITY), r, nextafter(r, INFINITY)};
}

// Tolmar_EWD variable positions in the target's token list.
enum { T1, N2_1, N1_1, FF1, EGT1, T2, N2_2, N1_2, FF2, EGT2, FUEL1, FUEL2, FUEL3, BRAKE, LEVER, FLAPS, VAR1 };

void ewd(const std::string& dir) {
    const double kPct = unit_per_raw("n1_1_pct"), kDeg = unit_per_raw("egt_1_c");
    Seed n1;
    for (double limit : {EWD_N1_VISIBLE_FROM, EWD_N1_TOP})
        for (double v : around(limit, kPct)) n1.raw(N1_1, v).raw(N1_2, v).raw(N2_1, v).raw(N2_2, v).step();
    for (int v : {1, 16384, 163840, 1638400, -1}) n1.whole(N1_1, v).whole(N1_2, v).whole(N2_1, v).whole(N2_2, v).step();
    write(dir, "n1_n2_limits", n1);

    Seed egt;
    for (double limit : {EWD_EGT_VISIBLE_FROM, EWD_EGT_TOP, 10000.0})
        for (double v : around(limit, kDeg)) egt.raw(EGT1, v).raw(EGT2, v).step();
    for (int v : {1, 16384, 235000, 0, -5}) egt.whole(EGT1, v).whole(EGT2, v).step();
    write(dir, "egt_limits", egt);

    Seed tla;
    for (int v : {0, -1, -4096, 16384, 8192, -2147483647 - 1, 2147483647}) tla.whole(T1, v).whole(T2, v).step();
    write(dir, "thrust_lever", tla);

    Seed ff;
    for (double v : {0.5, 1234.75, 99999.5, 100000.0, 123456.0, -0.5, 0.0}) ff.raw(FF1, v).raw(FF2, v).step();
    write(dir, "fuel_flow", ff);

    Seed fob;
    fob.step().whole(FUEL1, 1000).step();
    double below = 999.5 / (unit_per_raw("fuel_left_lb") / 10.0);  // r just below one thousand rounds up to 1000
    fob.whole(FUEL1, 0).raw(FUEL2, below).step();
    fob.raw(FUEL2, 15200.0).raw(FUEL3, 0.9).step();  // r near ten thousand
    fob.whole(FUEL1, 100000).whole(FUEL2, 100000).whole(FUEL3, 100000).step();
    fob.whole(FUEL1, -2000).whole(FUEL2, 0).whole(FUEL3, 0).step();
    fob.whole(FUEL1, -20000).step();
    write(dir, "fuel_on_board", fob);

    // Every setting's lever values, then values just beside them that select nothing.
    const EwdFlapSetting& up = EWD_FLAP_SETTINGS[0];
    const EwdFlapSetting& full = EWD_FLAP_SETTINGS[EWD_FLAP_SETTING_COUNT - 1];
    std::vector<int> levers;
    for (int k = 1; k + 1 < EWD_FLAP_SETTING_COUNT; ++k)
        levers.insert(levers.end(), {EWD_FLAP_SETTINGS[k].lever, EWD_FLAP_SETTINGS[k].lever_also});
    levers.insert(levers.end(), {full.lever, up.lever, EWD_FLAP_SETTINGS[1].lever + 1, full.lever - 1, full.lever + 1});
    Seed label;  // the surfaces' position reaches the label one update late
    for (int lever : levers) {
        label.whole(LEVER, lever);
        for (int d : {-2, -1, 0, 2, 3, 100}) label.whole(FLAPS, lever + d).steps(2);
    }
    label.raw(FLAPS, 0.5).whole(LEVER, 0).steps(2);
    write(dir, "flap_label", label);

    // Both sides of the first picture step and of every band limit, the top, and beyond.
    const int first_step = static_cast<int>(EWD_FLAP_BANDS[0].divisor);
    std::vector<int> positions = {0, first_step, first_step + 1};
    for (int b = 0; b < 4; ++b) {
        const int high = static_cast<int>(EWD_FLAP_BANDS[b].high);
        positions.insert(positions.end(), {high - 1, high, high + 1});
    }
    const int top = static_cast<int>(EWD_FLAP_BANDS[4].high);
    positions.insert(positions.end(), {top - 2, top - 1, top, top + 16, -1, 1000000});
    Seed flaps;
    for (int p : positions) flaps.whole(FLAPS, p).step();
    flaps.raw(FLAPS, 0.5).step().raw(FLAPS, EWD_FLAP_BANDS[0].high + 0.5).step();
    write(dir, "flap_picture", flaps);

    Seed apu;
    for (uint32_t w : {0u, 1u, 2u, 3u, 0xFFFFFFFFu, 2u}) apu.apu(w).whole(VAR1, static_cast<int32_t>(w) * 7).step();
    apu.cycle(1).step().apu(1).step().cycle(2).step().cycle(0).step();
    for (int i = 0; i < 4; ++i) apu.cycle(0).apu(static_cast<uint32_t>(i)).step();
    write(dir, "apu_link", apu);

    Seed brake;
    for (double v : {0.0, 0.5, -1.0, 1.0, -0.0}) brake.raw(BRAKE, v).step();
    write(dir, "parking_brake", brake);

    for (int k = 0; k < fuzz::kSpecialCount; ++k) {
        Seed s;
        for (int var = 0; var <= VAR1; ++var) s.special(var, k);
        s.step();
        char name[32];
        snprintf(name, sizeof name, "hostile_%02d", k);
        write(dir, name, s);
    }
}

void vsi(const std::string& dir) {
    const double kFpm = unit_per_raw("vs_fpm");
    Seed small;
    for (int v : {0, 6, 13, -6, -13, -14, 14, 12}) small.whole(0, v).step();
    write(dir, "near_zero", small);

    Seed edges;
    // The last labelled band, the readouts' thresholds, and the amber readout's clamp.
    for (double rate : {double(VS_BANDS[VS_GREEN_POINTER_PICTURE - 1].climb.from), double(VS_GREEN_FROM_FPM),
                        double(VS_AMBER_FROM_FPM), 10000.0, VS_READOUT_MAX * 100.0})
        for (double sign : {1.0, -1.0})
            for (double v : around(rate, kFpm)) edges.raw(0, sign * v).step();
    write(dir, "readout_limits", edges);

    Seed bands;  // both sides of every pointer band edge from picture 2 outward, both directions
    for (int k = 2; k < VS_PICTURE_COUNT; ++k)
        for (double sign : {1.0, -1.0}) {
            const int m = VS_BANDS[k].climb.from;
            std::vector<double> a = around(m, kFpm);
            bands.raw(0, sign * a[0]).step().raw(0, sign * a[1]).step();
        }
    write(dir, "pointer_bands", bands);

    Seed kept;  // a readout hidden keeps its last text
    kept.raw(0, 4500 / kFpm).step().whole(0, 0).step().raw(0, -7000 / kFpm).step().raw(0, 20000 / kFpm).step();
    write(dir, "kept_text", kept);

    for (int k = 0; k < fuzz::kSpecialCount; ++k) {
        Seed s;
        s.special(0, k).step();
        char name[32];
        snprintf(name, sizeof name, "hostile_%02d", k);
        write(dir, name, s);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
        return 2;
    }
    // The seeds of each gauge, by its module name (a registered gauge without seeds here gets none).
    const struct {
        const char* module;
        void (*write)(const std::string& dir);
    } seeds[] = {{"Tolmar_EWD", ewd}, {"Brenik_VSI", vsi}};
    std::string root = argv[1];
    // The result is ignored because the folder may already exist; missing parent folders are not
    // created.
    mkdir(root.c_str(), 0755);
    for (const auto& s : seeds) {
        // The test must come before the seeds are made, since unit_per_raw ends the program when a
        // gauge's inputs are not registered.
        if (!registry::find_gauge(s.module)) continue;
        std::string dir = root + "/" + s.module;
        mkdir(dir.c_str(), 0755);
        s.write(dir);
    }
    return 0;
}
