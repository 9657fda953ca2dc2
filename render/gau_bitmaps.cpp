// The pictures inside a .gau; see gau_bitmaps.h.
#include "render/gau_bitmaps.h"

#include "pe/pe_file.h"

namespace render {

using image::Image;
using image::ImageError;
using image::decode_bmp;

std::map<int, Image> load_gau_bitmaps(const std::string& path) {
    pe::PeFile pe = pe::PeFile::load(path);
    std::map<int, Image> out;
    for (const pe::PeResource& r : pe.resources()) {
        if (r.type != pe::kResourceBitmap || r.id > 0x7FFFFFFF || out.count(static_cast<int>(r.id))) continue;
        try {  // the first language of an identifier wins
            out[static_cast<int>(r.id)] = decode_bmp(pe.read(r.rva, r.size));
        } catch (const ImageError& e) {
            throw ImageError(path + ": bitmap " + std::to_string(r.id) + ": " + e.what());
        }
    }
    return out;
}

}  // namespace render
