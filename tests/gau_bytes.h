// The bytes of a gauge file, read and changed by hand for the tests that craft damaged or
// hostile files from a real one: the PE layout from the published format, not from the
// reader under test.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

namespace gau_bytes {

inline std::vector<uint8_t> slurp(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    int c;
    while ((c = fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
    fclose(f);
    return out;
}

inline void spill(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
}

// The PE layout by hand, from the published format (not from the reader under test):
// e_lfanew at 0x3C, the optional header 24 bytes after the signature, SizeOfImage at +56,
// SizeOfHeaders at +60, the data directories at +96 (8 bytes each), the section table
// after the optional header (40 bytes a section: virtual size +8, RVA +12, raw size +16,
// raw offset +20).
struct Gau {
    std::vector<uint8_t> b;
    uint32_t get(size_t o) const { return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24; }
    uint16_t get16(size_t o) const { return static_cast<uint16_t>(b[o] | b[o + 1] << 8); }
    void set(size_t o, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[o + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void set16(size_t o, uint16_t v) {
        b[o] = static_cast<uint8_t>(v);
        b[o + 1] = static_cast<uint8_t>(v >> 8);
    }
    size_t pe() const { return get(0x3C); }
    size_t opt() const { return pe() + 24; }
    size_t image_size_at() const { return opt() + 56; }
    size_t headers_size_at() const { return opt() + 60; }
    size_t entry_at() const { return opt() + 16; }
    size_t dir_at(int i) const { return opt() + 96 + 8 * static_cast<size_t>(i); }
    size_t sections() const { return opt() + get16(pe() + 20); }
    int section_count() const { return get16(pe() + 6); }
    // File offset of an RVA inside a section's raw data.
    size_t at(uint32_t rva) const {
        for (int i = 0; i < section_count(); ++i) {
            size_t s = sections() + 40 * static_cast<size_t>(i);
            uint32_t va = get(s + 12), raw = get(s + 16), off = get(s + 20);
            if (rva >= va && rva < va + raw) return off + (rva - va);
        }
        ADD_FAILURE() << "rva " << rva << " not in a section";
        return 0;
    }
    // ---- what a crafted file is made from: the image's addresses, exports and imports
    uint32_t image_base() const { return get(opt() + 28); }
    uint32_t section_alignment_at() const { return static_cast<uint32_t>(opt() + 32); }
    size_t section(int i) const { return sections() + 40 * static_cast<size_t>(i); }
    size_t va(uint32_t address) const { return at(address - image_base()); }  // file offset of a VA
    uint32_t word_at_va(uint32_t address) const { return get(va(address)); }
    std::string cstring(uint32_t rva) const {
        std::string s;
        for (size_t o = at(rva); o < b.size() && b[o]; ++o) s.push_back(static_cast<char>(b[o]));
        return s;
    }
    // An export's RVA from the export directory (names +32, ordinals +36, functions +28,
    // name count +24).
    uint32_t export_rva(const std::string& name) const {
        size_t d = at(get(dir_at(0)));
        for (uint32_t i = 0; i < get(d + 24); ++i)
            if (cstring(get(at(get(d + 32) + 4 * i))) == name)
                return get(at(get(d + 28) + 4 * get16(at(get(d + 36) + 2 * i))));
        ADD_FAILURE() << "no export " << name;
        return 0;
    }
    // The RVA of an imported function's address slot: import descriptors of 20 bytes (lookup
    // table +0, library name +12, address table +16), lookup entries naming a hint and name.
    uint32_t import_slot(const std::string& function) const {
        for (size_t d = at(get(dir_at(1))); get(d + 12); d += 20) {
            uint32_t lookup = get(d) ? get(d) : get(d + 16);
            for (uint32_t i = 0; get(at(lookup + 4 * i)); ++i)
                if (cstring(get(at(lookup + 4 * i)) + 2) == function) return get(d + 16) + 4 * i;
        }
        ADD_FAILURE() << "no import " << function;
        return 0;
    }
    // Free bytes in the headers after the section table, mapped read-only with them: RVA and
    // file offset are the same there.
    uint32_t header_space(size_t n) const {
        size_t o = (section(section_count()) + 15) & ~size_t{15};
        EXPECT_LE(o + n, get(headers_size_at())) << "no room in the headers";
        return static_cast<uint32_t>(o);
    }
    void put(size_t o, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) b[o + i] = bytes[i];
    }
    // Replaces the first occurrence of a text in the file (a name in a string table).
    void rename(const std::string& from, const std::string& to) {
        auto it = std::search(b.begin(), b.end(), from.begin(), from.end());
        ASSERT_NE(it, b.end()) << from;
        std::copy(to.begin(), to.end(), it);
    }
    // The first resource type entry of the root directory (16-byte header, 8-byte entries).
    size_t resource_root() const { return at(get(dir_at(2))); }
};

}  // namespace gau_bytes
