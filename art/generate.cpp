// art_generate: draws every bitmap of both gauges into <out>/Tolmar_EWD/<id>.bmp and
// <out>/Brenik_VSI/<id>.bmp, fitting them to the layout read from the built modules.
//   art_generate --out DIR --ewd MODULE.so --vsi MODULE.so
#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <string>

#include "art/bmp_writer.h"
#include "art/pictures.h"

namespace fs = std::filesystem;

namespace {

void write_gauge(const fs::path& dir, const std::vector<art::Picture>& pictures) {
    fs::create_directories(dir);
    std::set<std::string> names;
    for (const art::Picture& p : pictures) {
        const std::string name = std::to_string(p.id) + ".bmp";
        if (!names.insert(name).second)
            throw std::runtime_error(dir.string() + ": two pictures numbered " + std::to_string(p.id));
        art::write_file_if_changed((dir / name).string(), art::encode_bmp(p.canvas));
    }
    // A picture that is no longer drawn must not be linked into the gauge.
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".bmp" && !names.count(entry.path().filename().string()))
            fs::remove(entry.path());
}

int usage() {
    std::fprintf(stderr, "usage: art_generate --out DIR --ewd MODULE --vsi MODULE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out, ewd, vsi;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        if (arg == "--out") out = argv[++i];
        else if (arg == "--ewd") ewd = argv[++i];
        else if (arg == "--vsi") vsi = argv[++i];
        else return usage();
    }
    if (out.empty() || ewd.empty() || vsi.empty()) return usage();
    try {
        const art::EwdLayout e = art::ewd_layout_from_module(ewd);
        const art::VsiLayout v = art::vsi_layout_from_module(vsi);
        write_gauge(fs::path(out) / "Tolmar_EWD", art::draw_ewd(e));
        write_gauge(fs::path(out) / "Brenik_VSI", art::draw_vsi(v));
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "art_generate: %s\n", ex.what());
        return 1;
    }
    return 0;
}
