// gaurun: runs a real .gau in the emulated panel host and prints what every element shows,
// with the x86 instructions each update and each callback took inside the module.
//
//   gaurun FILE.gau [-u UPDATES] [-v TOKEN=VALUE]... [-b BLOCK=WORD]... [--bitmaps DIR]
//                   [--profile] [--budget INSTRUCTIONS] [--memory MIB]
//
// -v sets a host variable (raw units), -b stores a 32-bit word in a named shared block
// before the gauge starts (as another gauge would), --bitmaps writes the file's bitmap
// resources as PNG files into DIR, --profile prints the instructions of the last update
// per module function (from the file's symbol table). --budget and --memory raise the
// instructions and the emulated memory the whole run may take (1,000,000,000 and 256 MiB).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emu/emulated_module.h"
#include "host/panel_host.h"
#include "platform/linux_control.h"
#include "platform/shared_word.h"
#include "view/gau_bitmaps.h"

namespace {

int usage(const char* why) {
    fprintf(stderr, "gaurun: %s\nusage: gaurun FILE.gau [-u UPDATES] [-v TOKEN=VALUE]... [-b BLOCK=WORD]... "
                    "[--bitmaps DIR] [--profile] [--budget INSTRUCTIONS] [--memory MIB]\n", why);
    return 2;
}

bool split(const char* arg, std::string& key, std::string& value) {
    const char* eq = strchr(arg, '=');
    if (!eq || eq == arg || !eq[1]) return false;
    key.assign(arg, eq);
    value = eq + 1;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage("no .gau file given");
    std::string path = argv[1];
    int updates = 1;
    std::string bitmaps_dir;
    host::VariableTable vars;
    struct Block {
        std::string name;
        uint32_t word;
    };
    std::vector<Block> blocks;
    bool profile = false;
    std::shared_ptr<emu::Emulator> machine;
    try {
        machine = std::make_shared<emu::Emulator>();
    } catch (const std::exception& e) {
        fprintf(stderr, "gaurun: %s\n", e.what());
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i], k, v;
        if (a == "--profile") {
            profile = true;
            continue;
        }
        if (i + 1 >= argc) return usage(("missing value after " + a).c_str());
        const char* next = argv[++i];
        char* end = nullptr;
        if (a == "-u") {
            long n = strtol(next, &end, 10);
            if (*end || n < 1 || n > 100000) return usage("-u takes a count from 1 to 100000");
            updates = static_cast<int>(n);
        } else if (a == "-v") {
            if (!split(next, k, v)) return usage("-v takes TOKEN=VALUE");
            long t = strtol(k.c_str(), &end, 10);
            if (*end) return usage("-v: the token must be a number");
            double d = strtod(v.c_str(), &end);
            if (*end) return usage("-v: the value must be a number");
            vars.set(static_cast<int>(t), d);
        } else if (a == "-b") {
            if (!split(next, k, v)) return usage("-b takes BLOCK=WORD");
            long long w = strtoll(v.c_str(), &end, 0);
            if (*end) return usage("-b: the word must be a number");
            blocks.push_back({k, static_cast<uint32_t>(w)});
        } else if (a == "--budget" || a == "--memory") {
            errno = 0;
            unsigned long long n = strtoull(next, &end, 10);
            if (*end || errno || n == 0 || next[0] == '-' || (a == "--memory" && n > 3072))
                return usage((a + " takes a whole number" + (a == "--memory" ? " of MiB, 1 to 3072" : "")).c_str());
            if (a == "--budget") machine->instruction_budget = n;
            else machine->memory_budget = n << 20;
        } else if (a == "--bitmaps") {
            bitmaps_dir = next;
        } else {
            return usage(("unknown option " + a).c_str());
        }
    }

    try {
        // The publisher's side of each named block stays open while the gauge runs.
        std::vector<std::unique_ptr<SharedWord>> published;
        for (const Block& b : blocks) {
            published.push_back(std::make_unique<SharedWord>(b.name));
            if (!published.back()->is_open()) throw std::runtime_error("cannot open the named block " + b.name);
            published.back()->set(b.word);
        }
        if (!bitmaps_dir.empty()) {
            for (const auto& [id, image] : view::load_gau_bitmaps(path))
                view::write_png(bitmaps_dir + "/" + std::to_string(id) + ".png", image);
        }
        auto backend = emu::load_emulated_module(path, machine);
        emu::Emulator& emu = *emu::emulator_of(*backend);
        host::PanelHost panel(std::move(backend), vars);
        panel.load();
        panel.start();
        emu.record_calls = true;
        uint64_t last = 0;
        for (int i = 0; i < updates; ++i) {
            emu.calls.clear();
            emu.profile_counts.clear();
            emu.profile = profile;
            uint64_t before = emu.module_instructions();
            panel.call(host::Routine::Update);
            last = emu.module_instructions() - before;
            emu.profile = false;  // the profile covers the update alone
            panel.call(host::Routine::Generate, 0);
            panel.call(host::Routine::Draw);
        }
        printf("%s: gauge \"%s\"\n", path.c_str(), panel.module().name.c_str());
        host::Snapshot s = panel.snapshot();
        for (const host::ElementState& e : s.elements) {
            printf("%3d %-6s res %5d %s", e.index, element_kind_name(e.record.type), e.record.resource_id,
                   e.hidden ? "hidden " : "");
            if (e.record.type == 1) printf("needle %.17g", e.result);
            if (e.record.type == 4) printf("picture %d", e.picture);
            if (e.record.type == 2) printf("text \"%s\" colour 0x%06X", e.text.c_str(), e.text_color);
            printf("\n");
        }
        printf("instructions in the last update: %llu\n", static_cast<unsigned long long>(last));
        for (const emu::Emulator::CallStat& c : emu.calls)
            if (c.depth > 0) printf("  %6llu  %s\n", static_cast<unsigned long long>(c.instructions), c.what.c_str());
        if (profile) {
            std::map<std::string, uint64_t> per_function;
            for (auto [address, n] : emu.profile_counts) {
                std::string f = emu::emulated_function_at(panel.backend(), address);
                per_function[f.empty() ? "(no symbol)" : f] += n;
            }
            std::vector<std::pair<uint64_t, std::string>> sorted;
            for (auto& [f, n] : per_function) sorted.push_back({n, f});
            std::sort(sorted.rbegin(), sorted.rend());
            printf("instructions of the last update by function:\n");
            for (auto& [n, f] : sorted) printf("  %6llu  %s\n", static_cast<unsigned long long>(n), f.c_str());
        }
        panel.stop();
        panel.unload();
    } catch (const std::exception& e) {
        fprintf(stderr, "gaurun: %s\n", e.what());
        return 1;
    }
    return 0;
}
