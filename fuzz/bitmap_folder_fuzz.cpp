// Fuzz target for reading a folder of bitmaps (what --ewd-art, --vsi-art and --art read):
// the input is a list of folder entries, each made in a fresh folder, which is then read
// with folder_bitmaps and every picture it gives is looked up. Entry encoding, repeated:
//   kind (1 byte), identifier (4 bytes, little-endian; the name is "<id>.bmp"), length (4
//   bytes), data (length bytes)
// kind % 5: 0 a file of the data, 1 a folder, 2 a link to the entry before (or /dev/zero),
// 3 a pipe, 4 a sparse file of (first 4 data bytes) x 256 bytes. fuzz/pack_folder makes the
// seeds from the real artwork. A refusal (ImageError) is the expected outcome of bad input.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "render/bitmaps.h"

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

const std::string& folder() {
    static const std::string dir = [] {
        std::string d = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/bitmap_folder_fuzz." +
                        std::to_string(getpid());
        std::filesystem::remove_all(d);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    const std::string& dir = folder();
    fs::remove_all(dir);
    fs::create_directory(dir);
    std::string last = "/dev/zero";
    for (size_t i = 0, entries = 0; i + 9 <= size && entries < 64; ++entries) {
        uint8_t kind = data[i] % 5;
        uint32_t id = le32(data + i + 1), len = le32(data + i + 5);
        i += 9;
        if (len > size - i) len = static_cast<uint32_t>(size - i);
        const uint8_t* body = data + i;
        i += len;
        std::string path = dir + "/" + std::to_string(id % 100000) + ".bmp";
        if (fs::exists(fs::symlink_status(path))) continue;
        switch (kind) {
        case 0: {
            FILE* f = fopen(path.c_str(), "wb");
            if (!f) abort();
            fwrite(body, 1, len, f);
            fclose(f);
            break;
        }
        case 1: mkdir(path.c_str(), 0700); break;
        case 2:
            if (symlink(last.c_str(), path.c_str()) != 0) abort();
            break;
        case 3: mkfifo(path.c_str(), 0600); break;
        case 4: {
            int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
            if (fd < 0) abort();
            // A size the file system cannot hold leaves the file empty.
            if (ftruncate(fd, off_t{len >= 4 ? le32(body) : 0} * 256) != 0) (void)!ftruncate(fd, 0);
            close(fd);
            break;
        }
        }
        last = path;
    }
    try {
        auto set = render::folder_bitmaps(dir);
        auto* images = static_cast<render::ImageSet*>(set.get());
        for (int id : images->ids()) {
            const image::Image* img = images->find(id);
            if (!img || img->width <= 0 || img->height <= 0 || img->width > image::kMaxBitmapSide ||
                img->height > image::kMaxBitmapSide ||
                img->rgba.size() != static_cast<size_t>(img->width) * img->height * 4)
                abort();
            images->sprite(id);
        }
    } catch (const image::ImageError&) {
    }
    return 0;
}
