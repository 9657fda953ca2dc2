// What running the real .gau under emulation costs: one full update (update, generate, draw)
// of each gauge through the native host and through the emulated backend, with every check
// of the calling convention on, and the emulated update in native updates (the ratio); and
// what a loop costs until its call's limit stops it, ordinary or rewriting its own code.
//
//   emulated_bench [--gau-dir DIR] [Google Benchmark options]
//
// --gau-dir takes the .gau files from elsewhere (by default the build's dist/). Inputs as in
// the README's figures: Tolmar_EWD with N1 85 % and EGT 600 C on engine 1, Brenik_VSI
// climbing 1950 ft/min; every other variable 0.
#include <benchmark/benchmark.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "emu/emulated_module.h"
#include "host/native_module.h"
#include "host/panel_host.h"
#include "sim/inputs.h"

namespace {

struct Gauge {
    const char* name;
    const char* module;                  // the native shared object
    std::vector<std::pair<const char*, const char*>> inputs;  // name, value as gaurun takes them
};

const Gauge kGauges[] = {
    {"Tolmar_EWD", EWD_MODULE, {{"n1_1_pct", "85"}, {"egt_1_c", "600"}}},
    {"Brenik_VSI", VSI_MODULE, {{"65", "1950"}}},
};

std::string g_gau_dir = GAU_DIR;

// A host over one backend, loaded, started and updated once.
struct Driven {
    host::VariableTable vars;
    std::unique_ptr<host::PanelHost> host;
    Driven(const Gauge& g, std::unique_ptr<host::ModuleBackend> backend) {
        for (const auto& [name, value] : g.inputs) {
            sim::InputRef ref = sim::input_ref(name);
            vars.set(ref.token, sim::input_value(ref, value));
        }
        host = std::make_unique<host::PanelHost>(std::move(backend), vars);
        host->set_logging(false);
        host->load();
        host->start();
        host->step();
    }
};

std::unique_ptr<Driven> native(const Gauge& g) {
    return std::make_unique<Driven>(g, host::load_native_module(g.module));
}
std::unique_ptr<Driven> emulated(const Gauge& g) {
    return std::make_unique<Driven>(g, emu::load_emulated_module(g_gau_dir + "/" + g.name + ".gau"));
}

void run_updates(benchmark::State& st, Driven& d) {
    for (auto _ : st) d.host->step();
}

// Both in one loop, each timed on its own: the ratio of two times taken side by side, so
// that the machine's load moves both alike.
void ratio(benchmark::State& st, const Gauge& g) {
    auto n = native(g), e = emulated(g);
    using clock = std::chrono::steady_clock;
    double native_ns = 0, emulated_ns = 0;
    constexpr int kNativeRounds = 16;  // native updates per emulated one: comparable spans of time
    for (auto _ : st) {
        auto t0 = clock::now();
        for (int i = 0; i < kNativeRounds; ++i) n->host->step();
        auto t1 = clock::now();
        e->host->step();
        auto t2 = clock::now();
        native_ns += std::chrono::duration<double, std::nano>(t1 - t0).count() / kNativeRounds;
        emulated_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    double iterations = static_cast<double>(st.iterations());
    st.counters["native_ns"] = native_ns / iterations;
    st.counters["emulated_ns"] = emulated_ns / iterations;
    st.counters["emulated/native"] = emulated_ns / native_ns;
}

// A routine that loops until the call's limit of 2,000,000 instructions stops it, in a module
// of its own: an ordinary loop (inc eax; mov al, 0; jmp back) in a code section that only
// runs, the same loop in a section that is writable too (instruction by instruction there),
// and a loop that changes its own code on every pass there (inc byte [the mov's immediate]).
// Each iteration is a machine made, the module mapped and the routine run to its limit.
enum class Loop { kOrdinary, kOrdinaryWritable, kRewriting };

void loop_to_limit(benchmark::State& st, Loop kind) {
    constexpr uint32_t base = 0x10000000, code = base + 0x1000;
    std::vector<uint8_t> loop = kind == Loop::kRewriting
                                    ? std::vector<uint8_t>{0xFE, 0x05, 0x07, 0x10, 0x00, 0x10, 0xB0, 0x00, 0xEB, 0xF6}
                                    : std::vector<uint8_t>{0x40, 0xB0, 0x00, 0xEB, 0xFB};
    for (auto _ : st) {
        emu::Emulator e;
        e.map(base, 0x2000, "loop");
        e.write(code, loop.data(), loop.size());
        e.protect(base, 0x2000, 1);
        e.protect(code, 0x1000, kind == Loop::kOrdinary ? 1 | 4 : 1 | 2 | 4);
        e.add_module_range(base, 0x2000);
        emu::WritePolicy policy;
        policy.allowed = std::make_shared<const std::vector<emu::EmuRange>>(
            std::vector<emu::EmuRange>{{code, code + 0x1000, "code"}});
        emu::Emulator::Call c;
        c.what = "loop";
        c.address = code;
        c.policy = &policy;
        try {
            e.call(c);
            st.SkipWithError("the loop returned");
        } catch (const emu::EmuError&) {
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "--gau-dir") == 0 && i + 1 < argc) g_gau_dir = argv[++i];
        else args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    for (const Gauge& g : kGauges) {
        std::string name = g.name;
        benchmark::RegisterBenchmark(("BM_NativeUpdate/" + name).c_str(), [&g](benchmark::State& st) {
            auto d = native(g);
            run_updates(st, *d);
        });
        benchmark::RegisterBenchmark(("BM_EmulatedUpdate/" + name).c_str(), [&g](benchmark::State& st) {
            auto d = emulated(g);
            run_updates(st, *d);
        });
        benchmark::RegisterBenchmark(("BM_EmulatedOverNative/" + name).c_str(),
                                     [&g](benchmark::State& st) { ratio(st, g); });
    }
    benchmark::RegisterBenchmark("BM_LoopToItsLimit/ordinary", [](benchmark::State& st) { loop_to_limit(st, Loop::kOrdinary); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LoopToItsLimit/ordinary_writable_code",
                                 [](benchmark::State& st) { loop_to_limit(st, Loop::kOrdinaryWritable); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LoopToItsLimit/rewriting_its_code",
                                 [](benchmark::State& st) { loop_to_limit(st, Loop::kRewriting); })
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
