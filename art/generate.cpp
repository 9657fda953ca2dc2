// art_generate: draws every bitmap of one gauge into DIR/<id>.bmp, fitted to the gauge's own
// element records. Each gauge's art program is this file with the gauge's sources and its
// art/ (which defines art::draw_pictures()), built by add_gauge_module.
//   <gauge>_art --out DIR [--resources RC]
// With --resources it first checks that the bitmaps the gauge's element tree names, those
// its resource script RC links and those the art draws are the same, and fails naming every
// one missing on a side (a build step: the build stops there).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "art/bmp_writer.h"
#include "art/linked_bitmaps.h"
#include "art/pictures.h"
#include "contract/gauge.h"

// The gauge's own linkage: the program is built with the gauge's sources.
extern "C" struct Linkage Linkage;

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

// The element tree's, the resource script's and the art's bitmaps against each other.
void check_linked(const fs::path& script, const std::vector<art::Picture>& pictures) {
    std::ifstream in(script, std::ios::binary);
    if (!in) throw std::runtime_error(script.string() + ": cannot read the resource script");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    const auto linked = art::resource_bitmaps(text, script.string());
    std::map<int64_t, std::string> tree;
    for (size_t i = 0; i < 2 && Linkage.gauge_headers[i]; ++i)
        tree.merge(art::tree_bitmaps(*Linkage.gauge_headers[i]));
    std::set<int64_t> drawn;
    for (const art::Picture& p : pictures) drawn.insert(p.id);
    const std::string bad = art::bitmap_disagreements(tree, linked, drawn, script.string());
    if (!bad.empty()) throw std::runtime_error("the gauge's bitmaps disagree:\n" + bad);
}

}  // namespace

int main(int argc, char** argv) {
    const bool with_script = argc == 5 && std::string(argv[3]) == "--resources";
    if ((argc != 3 && !with_script) || std::string(argv[1]) != "--out") {
        std::fprintf(stderr, "usage: %s --out DIR [--resources RC]\n", argc > 0 ? argv[0] : "art_generate");
        return 2;
    }
    try {
        const std::vector<art::Picture> pictures = art::draw_pictures();
        if (with_script) check_linked(argv[4], pictures);
        write_gauge(argv[2], pictures);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "%s: %s\n", argv[0], ex.what());
        return 1;
    }
    return 0;
}
