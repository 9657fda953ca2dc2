// Packs a folder of <id>.bmp files into one input of bitmap_folder_fuzz (see its encoding):
// the seed corpus is the real artwork, one input per gauge.
//   pack_folder DIR OUT
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: pack_folder DIR OUT\n");
        return 2;
    }
    std::vector<char> out;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    };
    for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
        std::string name = e.path().filename().string();
        if (name.size() < 5 || name.substr(name.size() - 4) != ".bmp") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out.push_back(0);  // a regular file
        put32(static_cast<uint32_t>(std::stoul(name)));
        put32(static_cast<uint32_t>(bytes.size()));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    std::ofstream(argv[2], std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
    return 0;
}
