// Reader of 32-bit PE files; see pe_file.h.
#include "pe/pe_file.h"

#include <cxxabi.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace pe {

namespace {
constexpr size_t kMaxNameLength = 512;
constexpr size_t kMaxEntries = 65536;
}  // namespace

PeFile PeFile::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PeError("cannot open " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        return PeFile(std::move(bytes));
    } catch (const PeError& e) {
        throw PeError(path + ": " + e.what());
    }
}

uint32_t PeFile::u32(size_t off) const {
    if (off > bytes_.size() || bytes_.size() - off < 4) throw PeError("truncated file");
    return bytes_[off] | bytes_[off + 1] << 8 | bytes_[off + 2] << 16 | uint32_t(bytes_[off + 3]) << 24;
}

uint16_t PeFile::u16(size_t off) const {
    if (off > bytes_.size() || bytes_.size() - off < 2) throw PeError("truncated file");
    return static_cast<uint16_t>(bytes_[off] | bytes_[off + 1] << 8);
}

size_t PeFile::rva_to_offset(uint32_t rva, uint32_t n) const {
    if (rva < headers_size_ && uint64_t(rva) + n <= headers_size_) return rva;
    for (const auto& s : sections_) {
        if (rva >= s.rva && uint64_t(rva) + n <= uint64_t(s.rva) + s.raw_size) {
            size_t off = s.raw_offset + (rva - s.rva);
            if (off + n > bytes_.size()) break;
            return off;
        }
    }
    throw PeError("address 0x" + [&] {
        char b[16];
        snprintf(b, sizeof b, "%x", rva);
        return std::string(b);
    }() + " is not in the file");
}

std::vector<uint8_t> PeFile::read(uint32_t rva, uint32_t n) const {
    std::vector<uint8_t> out(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t a = rva + i;
        if (a < headers_size_ && a < bytes_.size()) {
            out[i] = bytes_[a];
            continue;
        }
        for (const auto& s : sections_)
            if (a >= s.rva && a < s.rva + s.raw_size && s.raw_offset + (a - s.rva) < bytes_.size()) {
                out[i] = bytes_[s.raw_offset + (a - s.rva)];
                break;
            }
    }
    return out;
}

std::string PeFile::cstring_at(uint32_t rva) const {
    std::string s;
    for (size_t i = 0; i < kMaxNameLength; ++i) {
        size_t off = rva_to_offset(rva + static_cast<uint32_t>(i), 1);
        if (bytes_[off] == 0) return s;
        s.push_back(static_cast<char>(bytes_[off]));
    }
    throw PeError("name without end");
}

PeFile::PeFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    if (bytes_.size() < 64 || bytes_[0] != 'M' || bytes_[1] != 'Z') throw PeError("not a PE file (no MZ header)");
    uint32_t pe = u32(0x3C);
    if (u32(pe) != 0x00004550) throw PeError("not a PE file (no PE signature)");
    machine_ = u16(pe + 4);
    if (machine_ != kMachineI386) throw PeError("not a 32-bit x86 file");
    uint16_t nsections = u16(pe + 6);
    uint16_t opt_size = u16(pe + 20);
    characteristics_ = u16(pe + 22);
    size_t opt = pe + 24;
    if (u16(opt) != 0x10B) throw PeError("not a PE32 optional header");
    entry_rva_ = u32(opt + 16);
    image_base_ = u32(opt + 28);
    image_size_ = u32(opt + 56);
    headers_size_ = u32(opt + 60);
    uint32_t ndirs = u32(opt + 92);
    auto dir = [&](uint32_t i, uint32_t& rva, uint32_t& size) {
        rva = size = 0;
        if (i < ndirs && 96 + 8 * i + 8 <= opt_size) {
            rva = u32(opt + 96 + 8 * i);
            size = u32(opt + 100 + 8 * i);
        }
    };
    size_t sec = opt + opt_size;
    for (uint16_t i = 0; i < nsections; ++i, sec += 40) {
        PeSection s;
        for (int k = 0; k < 8; ++k) {
            char c = static_cast<char>(bytes_.at(sec + k));
            if (!c) break;
            s.name.push_back(c);
        }
        s.virtual_size = u32(sec + 8);
        s.rva = u32(sec + 12);
        s.raw_size = u32(sec + 16);
        s.raw_offset = u32(sec + 20);
        s.characteristics = u32(sec + 36);
        if (uint64_t(s.raw_offset) + s.raw_size > bytes_.size()) throw PeError("section " + s.name + " past the end of the file");
        if (uint64_t(s.rva) + s.virtual_size > image_size_ && uint64_t(s.rva) + s.raw_size > image_size_)
            throw PeError("section " + s.name + " past the image size");
        sections_.push_back(s);
    }
    if (image_size_ > (64u << 20)) throw PeError("image larger than 64 MiB");
    uint32_t rva, size;
    dir(0, rva, size);
    if (rva) parse_exports(rva, size);
    dir(1, rva, size);
    if (rva) parse_imports(rva);
    dir(2, rva, size);
    if (rva) parse_resources(rva);
    dir(5, rva, size);
    if (rva) parse_relocations(rva, size);
}

void PeFile::parse_exports(uint32_t rva, uint32_t) {
    size_t d = rva_to_offset(rva, 40);
    uint32_t nfunc = u32(d + 20), nnames = u32(d + 24);
    uint32_t funcs = u32(d + 28), names = u32(d + 32), ords = u32(d + 36);
    if (nnames > kMaxEntries || nfunc > kMaxEntries) throw PeError("too many exports");
    for (uint32_t i = 0; i < nnames; ++i) {
        PeExport e;
        e.name = cstring_at(u32(rva_to_offset(names + 4 * i, 4)));
        uint16_t ord = u16(rva_to_offset(ords + 2 * i, 2));
        if (ord >= nfunc) throw PeError("export ordinal out of range");
        e.rva = u32(rva_to_offset(funcs + 4 * ord, 4));
        exports_.push_back(e);
    }
}

void PeFile::parse_imports(uint32_t rva) {
    for (uint32_t k = 0; k < kMaxEntries; ++k) {
        size_t d = rva_to_offset(rva + 20 * k, 20);
        uint32_t ilt = u32(d), name = u32(d + 12), iat = u32(d + 16);
        if (name == 0 && iat == 0) return;
        std::string dll = cstring_at(name);
        uint32_t lookup = ilt ? ilt : iat;
        for (uint32_t i = 0; i < kMaxEntries; ++i) {
            uint32_t entry = u32(rva_to_offset(lookup + 4 * i, 4));
            if (entry == 0) break;
            PeImport imp;
            imp.dll = dll;
            imp.iat_rva = iat + 4 * i;
            if (entry & 0x80000000u) imp.ordinal = static_cast<uint16_t>(entry & 0xFFFF);
            else imp.name = cstring_at(entry + 2);
            imports_.push_back(imp);
        }
    }
    throw PeError("import table without end");
}

void PeFile::parse_relocations(uint32_t rva, uint32_t size) {
    uint32_t pos = 0;
    while (pos + 8 <= size) {
        size_t b = rva_to_offset(rva + pos, 8);
        uint32_t page = u32(b), block = u32(b + 4);
        if (block < 8 || block > size - pos) throw PeError("bad relocation block");
        for (uint32_t i = 8; i + 2 <= block; i += 2) {
            uint16_t e = u16(rva_to_offset(rva + pos + i, 2));
            int type = e >> 12;
            if (type == 3) relocations_.push_back(page + (e & 0xFFF));
            else if (type != 0) throw PeError("unsupported relocation type " + std::to_string(type));
        }
        pos += block;
    }
}

void PeFile::parse_resources(uint32_t root) {
    // Three levels: type, identifier, language; each entry's offset is from the root.
    auto entries = [&](uint32_t dir_off) {
        std::vector<std::pair<uint32_t, uint32_t>> out;  // id, offset word
        size_t d = rva_to_offset(root + dir_off, 16);
        uint32_t n = uint32_t(u16(d + 12)) + u16(d + 14);
        if (n > kMaxEntries) throw PeError("too many resources");
        for (uint32_t i = 0; i < n; ++i) {
            size_t e = rva_to_offset(root + dir_off + 16 + 8 * i, 8);
            out.push_back({u32(e), u32(e + 4)});
        }
        return out;
    };
    for (auto [type, t_off] : entries(0)) {
        if (!(t_off & 0x80000000u)) continue;
        for (auto [id, i_off] : entries(t_off & 0x7FFFFFFF)) {
            if (!(i_off & 0x80000000u)) continue;
            for (auto [lang, l_off] : entries(i_off & 0x7FFFFFFF)) {
                if (l_off & 0x80000000u) continue;
                size_t leaf = rva_to_offset(root + l_off, 16);
                PeResource r;
                r.type = type;
                r.id = id;
                r.language = lang;
                r.rva = u32(leaf);
                r.size = u32(leaf + 4);
                rva_to_offset(r.rva, r.size);  // the data must lie in the file
                resources_.push_back(r);
            }
        }
    }
}

std::vector<uint8_t> PeFile::image() const {
    std::vector<uint8_t> img(image_size_, 0);
    for (uint32_t i = 0; i < headers_size_ && i < bytes_.size() && i < img.size(); ++i) img[i] = bytes_[i];
    for (const auto& s : sections_) {
        uint32_t n = s.raw_size < s.virtual_size || s.virtual_size == 0 ? s.raw_size : s.virtual_size;
        for (uint32_t i = 0; i < n && s.rva + i < img.size(); ++i) img[s.rva + i] = bytes_[s.raw_offset + i];
    }
    return img;
}

std::map<uint32_t, std::string> PeFile::function_names() const {
    constexpr size_t kSymbolBytes = 18;       // one COFF symbol record
    constexpr uint32_t kMaxSymbols = 100000;  // more is no gauge's table
    constexpr uint16_t kFunction = 0x20;      // symbol type: a function
    std::map<uint32_t, std::string> out;
    auto le32 = [&](size_t o) -> uint32_t {
        return bytes_[o] | bytes_[o + 1] << 8 | bytes_[o + 2] << 16 | uint32_t(bytes_[o + 3]) << 24;
    };
    if (bytes_.size() < 0x40) return out;
    size_t pe_at = le32(0x3C);
    if (pe_at > bytes_.size() || bytes_.size() - pe_at < 20) return out;
    size_t table = le32(pe_at + 12), count = le32(pe_at + 16);
    if (table == 0 || count == 0 || count > kMaxSymbols || table > bytes_.size() ||
        (bytes_.size() - table) / kSymbolBytes < count)
        return out;
    size_t strings = table + count * kSymbolBytes;
    for (size_t i = 0; i < count; ++i) {
        size_t s = table + i * kSymbolBytes;
        int16_t section = static_cast<int16_t>(bytes_[s + 12] | bytes_[s + 13] << 8);
        uint16_t type = static_cast<uint16_t>(bytes_[s + 14] | bytes_[s + 15] << 8);
        uint8_t aux = bytes_[s + 17];
        std::string name;
        if (le32(s) == 0) {  // long name: an offset into the string table after the symbols
            for (size_t at = strings + le32(s + 4); at < bytes_.size() && bytes_[at] && name.size() < 512; ++at)
                name.push_back(static_cast<char>(bytes_[at]));
        } else {
            for (int k = 0; k < 8 && bytes_[s + k]; ++k) name.push_back(static_cast<char>(bytes_[s + k]));
        }
        if (section > 0 && static_cast<size_t>(section) <= sections_.size() && (type & kFunction)) {
            std::string plain = name;
            if (!plain.empty() && plain[0] == '_') plain.erase(0, 1);
            size_t at = plain.rfind('@');
            if (at != std::string::npos && at > 0) plain.erase(at);
            int status = 0;
            char* d = abi::__cxa_demangle(plain.c_str(), nullptr, nullptr, &status);
            if (d && status == 0) {
                plain = d;
                const std::string anon = "(anonymous namespace)::";
                if (plain.rfind(anon, 0) == 0) plain.erase(0, anon.size());
                size_t paren = plain.find('(');
                if (paren != std::string::npos) plain.erase(paren);
            }
            free(d);
            out[sections_[static_cast<size_t>(section) - 1].rva + le32(s + 8)] = plain;
        }
        i += aux;  // auxiliary records follow their symbol
    }
    return out;
}

}  // namespace pe
