// Picture sources: BMP folders and .gau bitmap resources; see bitmaps.h.
#include "render/bitmaps.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "pe/pe_file.h"
#include "render/gau_bitmaps.h"

namespace render {

using image::Image;
using image::ImageError;
using image::decode_bmp;

namespace {

// A regular file of at most `limit` bytes, judged on the open file before any byte is read.
std::vector<uint8_t> read_file(const std::string& path, uint64_t limit) {
    // O_NONBLOCK: opening a pipe must not wait for a writer; a regular file ignores it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw ImageError(path + ": cannot open (" + strerror(errno) + ")");
    // Closes the descriptor on every way out, the throws below included.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st;
    // Asks the open descriptor rather than the path, so the type and size checked belong to the
    // very file that is then read, even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0) throw ImageError(path + ": cannot read (" + strerror(errno) + ")");
    if (!S_ISREG(st.st_mode))
        throw ImageError(path + ": not a bitmap file: it is " +
                         (S_ISDIR(st.st_mode) ? "a folder" : S_ISFIFO(st.st_mode) ? "a pipe" : "a device or other special file"));
    auto too_big = [&] {
        return ImageError(path + ": " + std::to_string(st.st_size) + " bytes, more than a gauge bitmap may have (" +
                          std::to_string(limit >> 20) + " MiB)");
    };
    if (static_cast<uint64_t>(st.st_size) > limit) throw too_big();
    // The spare byte shows growth: a file of 100 bytes gets room for 101, and only one that has
    // grown can fill it. A file that shrank ends the loop early and is returned at its shorter
    // length.
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size) + 1);  // one more: a file that grew
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        // A signal can interrupt the read before any byte arrives; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ImageError(path + ": read error (" + strerror(errno) + ")");
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got > static_cast<uint64_t>(st.st_size)) throw ImageError(path + ": changed while it was read");
    bytes.resize(got);
    return bytes;
}

// "<id>.bmp" with a decimal identifier; false for every other name.
bool bitmap_id(const std::string& name, int& id) {
    // One to ten digits and a lower-case ".bmp". The cap keeps the sum below within a 64-bit long:
    // ten nines still fit, and the later check cuts the value down to what an int holds.
    if (name.size() < 5 || name.size() > 14 || name.compare(name.size() - 4, 4, ".bmp") != 0)
        return false;
    long v = 0;
    for (size_t i = 0; i + 4 < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        v = v * 10 + (name[i] - '0');
    }
    if (v > 0x7FFFFFFF) return false;
    id = static_cast<int>(v);
    return true;
}
}  // namespace

// Scans each row once, cutting it into runs of pixels that are not pure black; alpha plays no
// part. A row of black, red, red, black, blue gives the runs [1, 3) and [4, 5), both of one
// colour. The low bounds start at the picture's far edges so that the first run pulls them in.
Sprite Sprite::of(const Image& picture) {
    Sprite sp;
    sp.ink_x0 = picture.width, sp.ink_y0 = picture.height;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width;) {
            auto drawn = [&](int at) {
                const uint8_t* p = picture.at(at, y);
                return (p[0] | p[1] | p[2]) != 0;
            };
            if (!drawn(x)) {
                ++x;
                continue;
            }
            int x0 = x;
            bool one_colour = true;
            while (x < picture.width && drawn(x)) {
                const uint8_t *p = picture.at(x, y), *first = picture.at(x0, y);
                one_colour = one_colour && p[0] == first[0] && p[1] == first[1] && p[2] == first[2];
                ++x;
            }
            sp.runs.push_back({y, x0, x, one_colour});
            sp.ink_x0 = std::min(sp.ink_x0, x0), sp.ink_x1 = std::max(sp.ink_x1, x);
            // Rows are visited top down, so the latest row with a run is the lowest and needs no
            // maximum.
            sp.ink_y0 = std::min(sp.ink_y0, y), sp.ink_y1 = y + 1;
        }
    // Without a run the low bounds would still be the picture's size; zero makes all four bounds
    // agree on an empty area.
    if (sp.runs.empty()) sp.ink_x0 = sp.ink_y0 = 0;
    return sp;
}

// Null both for an identifier past the end of the index and for a gap within it. Negative
// identifiers and those from 65536 up are looked up in the map instead.
const ImageSet::Entry* ImageSet::entry(int resource_id) const {
    if (resource_id >= 0 && resource_id < kIndexed)
        return static_cast<size_t>(resource_id) < index_.size() ? index_[static_cast<size_t>(resource_id)] : nullptr;
    auto it = entries_.find(resource_id);
    return it == entries_.end() ? nullptr : &it->second;
}

const Image* ImageSet::find(int resource_id) const {
    const Entry* e = entry(resource_id);
    return e ? &e->image : nullptr;
}

std::vector<int> ImageSet::ids() const {
    std::vector<int> out;
    for (const auto& [id, entry] : entries_) out.push_back(id);
    return out;
}

const Sprite* ImageSet::sprite(int resource_id) const {
    const Entry* e = entry(resource_id);
    return e ? &e->sprite : nullptr;
}

void ImageSet::add(int resource_id, Image image) {
    // The renderer copies whole four-byte pixels and skips its own opaque pass for an ImageSet, so
    // the alpha set here ends up in the frame.
    for (size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
    // Must come before the next line, which moves the picture's pixels away.
    Sprite sprite = Sprite::of(image);
    // Map entries keep their address when others are added, so the pointers in the index stay
    // valid. Adding an identifier again overwrites its entry in place.
    Entry& e = entries_[resource_id] = Entry{std::move(image), std::move(sprite)};
    if (resource_id >= 0 && resource_id < kIndexed) {
        if (static_cast<size_t>(resource_id) >= index_.size()) index_.resize(static_cast<size_t>(resource_id) + 1, nullptr);
        index_[static_cast<size_t>(resource_id)] = &e;
    }
}

std::unique_ptr<BitmapSource> folder_bitmaps(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw ImageError(dir + ": not a folder of bitmaps");
    auto set = std::make_unique<ImageSet>();
    size_t count = 0;
    uint64_t total = 0;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        int id = 0;
        if (!bitmap_id(entry.path().filename().string(), id)) continue;
        std::string path = entry.path().string();
        // Counts only names that are bitmap identifiers, and stops before the file past the limit
        // is opened.
        if (++count > kMaxFolderBitmaps)
            throw ImageError(dir + ": more than " + std::to_string(kMaxFolderBitmaps) + " bitmaps, more than a gauge has");
        try {
            std::vector<uint8_t> bytes = read_file(path, kMaxBitmapFileBytes);
            // Added up from the bytes really read, before decoding; a total of exactly the limit
            // still passes.
            if ((total += bytes.size()) > kMaxFolderBytes)
                throw ImageError(dir + ": bitmaps of more than " + std::to_string(kMaxFolderBytes >> 20) +
                                 " MiB in all, more than a gauge has");
            set->add(id, decode_bmp(bytes));
        } catch (const ImageError& e) {
            std::string what = e.what();
            // Messages from read_file and the total check start with the folder's path and go on
            // unchanged; a decoding error that lacks it gets the file's path in front.
            if (what.rfind(dir, 0) == 0) throw;  // names the file or the folder already
            throw ImageError(path + ": " + what);
        }
    }
    // A folder that cannot be opened yields no entries, so the loop is skipped and the failure
    // surfaces here instead of as an empty set.
    if (ec) throw ImageError(dir + ": " + ec.message());
    return set;
}

std::unique_ptr<BitmapSource> gau_bitmaps(const std::string& gau_path) {
    auto set = std::make_unique<ImageSet>();
    try {
        // The decoded pictures belong to a temporary map that lives until the loop ends, so each
        // can be moved out rather than copied.
        for (auto& [id, image] : load_gau_bitmaps(gau_path)) set->add(id, std::move(image));
    } catch (const pe::PeError& e) {
        std::string what = e.what();
        // Turns a damaged container into the ImageError that folder_bitmaps throws too, adding the
        // path only if the message lacks it.
        throw ImageError(what.find(gau_path) == std::string::npos ? gau_path + ": " + what : what);
    }
    return set;
}

}  // namespace render
