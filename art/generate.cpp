// art_generate: draws every bitmap of one gauge into DIR/<id>.bmp, fitted to the gauge's own
// element records. Each gauge's art program is this file with the gauge's sources and its
// art/ (which defines art::draw_pictures()), built by add_gauge_module.
//   <gauge>_art --out DIR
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "--out") {
        std::fprintf(stderr, "usage: %s --out DIR\n", argc > 0 ? argv[0] : "art_generate");
        return 2;
    }
    try {
        write_gauge(argv[2], art::draw_pictures());
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "%s: %s\n", argv[0], ex.what());
        return 1;
    }
    return 0;
}
