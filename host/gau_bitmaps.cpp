// The pictures inside a .gau; see gau_bitmaps.h.
#include "gau_bitmaps.h"

#include "pe_file.h"

namespace host {

std::map<int, Image> load_gau_bitmaps(const std::string& path) {
    constexpr uint32_t kBitmapType = 2;
    PeFile pe = PeFile::load(path);
    std::map<int, Image> out;
    for (const PeResource& r : pe.resources()) {
        if (r.type != kBitmapType || r.id > 0x7FFFFFFF || out.count(static_cast<int>(r.id))) continue;
        try {  // the first language of an identifier wins
            out[static_cast<int>(r.id)] = decode_bmp(pe.read(r.rva, r.size));
        } catch (const ImageError& e) {
            throw ImageError(path + ": bitmap " + std::to_string(r.id) + ": " + e.what());
        }
    }
    return out;
}

}  // namespace host
