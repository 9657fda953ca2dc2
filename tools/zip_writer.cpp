// The zip archive writer; see zip_writer.h. The layout is that of PKWARE's APPNOTE: a local
// header and the data of each entry, then the central directory and its end record.
#include "tools/zip_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace zipw {

namespace {

constexpr uint32_t kLocalHeader = 0x04034b50, kCentralHeader = 0x02014b50, kEndRecord = 0x06054b50;
constexpr uint16_t kVersionStored = 10, kVersionDeflate = 20;  // 1.0 and 2.0, "needed to extract"
constexpr uint16_t kMadeByDos = 20;                           // MS-DOS attributes, version 2.0
constexpr uint16_t kStored = 0, kDeflated = 8;
constexpr uint32_t kDosFolder = 0x10, kDosArchive = 0x20;

void le16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
}
void le32(std::string& out, uint32_t v) {
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
}

// Raw deflate at the highest level; zlib gives the same bytes for the same input.
std::string deflated(const std::string& in) {
    z_stream z = {};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib: cannot start deflate");
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("zlib: deflate did not finish");
    return out;
}

void check_name(const std::string& name) {
    if (name.empty() || name.size() > 65535 || name[0] == '/' || name.find("..") != std::string::npos ||
        name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
        throw std::invalid_argument("a zip entry cannot be named \"" + name + "\"");
}

}  // namespace

std::string zip_archive(const std::vector<Entry>& entries, const DosTime& t) {
    if (t.year < 1980 || t.year > 2107) throw std::invalid_argument("a zip date lies from 1980 to 2107");
    const uint32_t dos_time = static_cast<uint32_t>(t.hour << 11 | t.minute << 5 | t.second / 2);
    const uint32_t dos_date = static_cast<uint32_t>((t.year - 1980) << 9 | t.month << 5 | t.day);
    std::string out, central;
    for (const Entry& e : entries) {
        check_name(e.name);
        bool folder = e.name.back() == '/';
        if (e.bytes.size() > 0xFFFFFFFEu || (folder && !e.bytes.empty()))
            throw std::invalid_argument("zip entry \"" + e.name + "\" is a folder with contents or larger than 4 GiB");
        uint32_t crc = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(e.bytes.data()),
                                                   static_cast<uInt>(e.bytes.size())));
        std::string packed = folder ? std::string() : deflated(e.bytes);
        uint16_t method = !folder && packed.size() < e.bytes.size() ? kDeflated : kStored;
        const std::string& data = method == kDeflated ? packed : e.bytes;
        uint16_t needed = method == kDeflated ? kVersionDeflate : kVersionStored;
        uint32_t offset = static_cast<uint32_t>(out.size());
        if (out.size() + data.size() + e.name.size() + 30 > 0xFFFFFFFFu) throw std::invalid_argument("zip archive over 4 GiB");

        // Fields from "version needed" to "extra field length", shared by both headers.
        std::string common;
        le16(common, needed);
        le16(common, 0);  // flags: no data descriptor, no encryption
        le16(common, method);
        le16(common, dos_time);
        le16(common, dos_date);
        le32(common, crc);
        le32(common, static_cast<uint32_t>(data.size()));
        le32(common, static_cast<uint32_t>(e.bytes.size()));
        le16(common, static_cast<uint32_t>(e.name.size()));
        le16(common, 0);  // no extra field

        le32(out, kLocalHeader);
        out += common;
        out += e.name;
        out += data;

        le32(central, kCentralHeader);
        le16(central, kMadeByDos);
        central += common;
        le16(central, 0);  // no comment
        le16(central, 0);  // disk 0
        le16(central, 0);  // internal attributes
        le32(central, folder ? kDosFolder : kDosArchive);
        le32(central, offset);
        central += e.name;
    }
    if (entries.size() > 0xFFFF) throw std::invalid_argument("more than 65535 zip entries");
    uint32_t central_at = static_cast<uint32_t>(out.size());
    out += central;
    le32(out, kEndRecord);
    le16(out, 0);  // this disk
    le16(out, 0);  // the disk of the central directory
    le16(out, static_cast<uint32_t>(entries.size()));
    le16(out, static_cast<uint32_t>(entries.size()));
    le32(out, static_cast<uint32_t>(central.size()));
    le32(out, central_at);
    le16(out, 0);  // no comment
    return out;
}

}  // namespace zipw
