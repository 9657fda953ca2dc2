// Reader of 32-bit PE files; see pe_file.h.
#include "pe/pe_file.h"

#include <cxxabi.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/text.h"

namespace pe {

using base::hex;

namespace {
// Loads a 32-bit PE file and turns its tables into lists of sections, exports, imports,
// relocations, resources and TLS callbacks. load reads the bytes and hands them to the
// constructor, which parses them and throws PeError at the first rule broken. The order there
// matters: sizes and alignments are checked first, then the sections are read, and the table
// parsers rely on both. Addresses in the tables are RVAs; rva_to_offset turns them into file
// positions, while check_in_image asks only that the loaded image covers them. The remaining
// methods answer from the same stored bytes.
constexpr size_t kMaxNameLength = 512;

// The shift drops the fraction, so one and a half MiB reads "1 MiB".
std::string mib(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// What a path names when it is not a regular file, in the words of a file manager.
const char* kind_of(mode_t m) {
    if (S_ISDIR(m)) return "a folder";
    if (S_ISCHR(m) || S_ISBLK(m)) return "a device";
    if (S_ISFIFO(m)) return "a pipe";
    if (S_ISSOCK(m)) return "a socket";
    return "not a regular file";
}
}  // namespace

// Examines the opened descriptor and not the path, so the file that is checked is also the one
// that is read, even if the path is replaced meanwhile.
PeFile PeFile::load(const std::string& path) {
    // O_NONBLOCK: opening a pipe must not wait for a writer; a regular file ignores it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw PeError(path + ": cannot read the gauge file: " + strerror(errno));
    // Closes the descriptor on every way out, the throws below included.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0) throw PeError(path + ": cannot read the gauge file: " + strerror(errno));
    // Opening a folder for reading succeeds, so it has to be caught here; it gets the system's own
    // wording for that error.
    if (S_ISDIR(st.st_mode)) throw PeError(path + ": cannot read the gauge file: " + strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) throw PeError(path + ": not a gauge file: it is " + kind_of(st.st_mode));
    auto too_big = [&] {
        return PeError(path + ": not a gauge file: larger than " + mib(kMaxFileBytes) +
                       ", far more than any gauge holds");
    };
    if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) throw too_big();
    // Read up to one byte past the limit, so a file that grew since fstat is still refused.
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size) + 1);
    // The buffer is one byte larger than the reported size, so a file of just that size meets its
    // end with room left and the buffer does not have to grow.
    size_t got = 0;
    while (true) {
        // A full buffer means that the file is longer than fstat said. It doubles up to one byte
        // past the limit; when even that is full, the file is too large.
        if (got == bytes.size()) {
            if (bytes.size() > kMaxFileBytes) throw too_big();
            bytes.resize(std::min<size_t>(bytes.size() * 2, kMaxFileBytes + 1));
        }
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        // A signal interrupted the read before any data came; that is no error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw PeError(path + ": cannot read the gauge file: " + strerror(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got > kMaxFileBytes) throw too_big();
    // Cuts off the spare bytes, so that bytes_.size() is the true file size on which the bounds
    // checks rest.
    bytes.resize(got);
    // The constructor does not know the path, so its messages get it here.
    try {
        return PeFile(std::move(bytes));
    } catch (const PeError& e) {
        throw PeError(path + ": " + e.what());
    }
}

// Compares in two steps: once off is known to be within the file, the subtraction cannot wrap,
// whereas off + 4 could for a huge offset.
uint32_t PeFile::u32(size_t off) const {
    if (off > bytes_.size() || bytes_.size() - off < 4) throw PeError("truncated file");
    return bytes_[off] | bytes_[off + 1] << 8 | bytes_[off + 2] << 16 | uint32_t(bytes_[off + 3]) << 24;
}

uint16_t PeFile::u16(size_t off) const {
    if (off > bytes_.size() || bytes_.size() - off < 2) throw PeError("truncated file");
    return static_cast<uint16_t>(bytes_[off] | bytes_[off + 1] << 8);
}

// Finds a range that lies in one piece in the headers or in one section's file data. With a
// section at RVA 0x1000, raw offset 0x400 and raw size 0x200, four bytes at 0x1010 are at 0x410;
// four bytes at 0x11FE end at 0x1202 and throw. On success the caller may read all n bytes without
// further checks.
size_t PeFile::rva_to_offset(uint32_t rva, uint32_t n) const {
    if (uint64_t(rva) + n <= headers_size_) return rva;  // headers_size_ lies within the file
    for (const auto& s : sections_) {
        if (rva >= s.rva && uint64_t(rva) + n <= uint64_t(s.rva) + s.raw_size)
            return size_t{s.raw_offset} + (rva - s.rva);  // raw data lies within the file
    }
    throw PeError("address " + hex(rva) + " (" + std::to_string(n) + " bytes) is not in the file");
}

// Weaker than rva_to_offset: a range that the loader fills with zeros is in the image but has no
// bytes in the file. `what` opens the message.
void PeFile::check_in_image(uint64_t rva, uint64_t n, const std::string& what) const {
    if (!in_image(rva, n))
        throw PeError(what + " at " + hex(rva) + " lies outside the image (" + hex(image_size_) + " bytes)");
}

// Does not throw for bytes that the file lacks; they stay 0. Hence a range may run past a
// section's file data, where rva_to_offset would refuse it.
std::vector<uint8_t> PeFile::read(uint32_t rva, uint32_t n) const {
    std::vector<uint8_t> out(n, 0);
    uint64_t end = uint64_t(rva) + n;
    auto copy = [&](uint64_t from, uint64_t to, size_t file_offset) {  // [from, to) in RVAs
        // Copies the overlap of the piece and the wanted range; without an overlap a is not below
        // b and nothing is copied.
        uint64_t a = std::max<uint64_t>(from, rva), b = std::min<uint64_t>(to, end);
        if (a < b) memcpy(out.data() + (a - rva), bytes_.data() + file_offset + (a - from), b - a);
    };
    copy(0, headers_size_, 0);
    for (const auto& s : sections_) copy(s.rva, uint64_t(s.rva) + s.raw_size, s.raw_offset);
    return out;
}

// The length is unknown beforehand, so each byte is located anew, and a name that runs out of its
// section's file data throws. The terminator must come within the limit, which leaves at most 511
// characters.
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
    if (bytes_.size() > kMaxFileBytes) throw PeError("not a gauge file: larger than " + mib(kMaxFileBytes));
    if (bytes_.size() < 64 || bytes_[0] != 'M' || bytes_[1] != 'Z') throw PeError("not a PE file (no MZ header)");
    uint32_t pe = u32(0x3C);
    // 24 bytes are the signature and the file header after it. The sum is taken in 64 bits, as an
    // offset near 4 GiB would wrap to a small number and pass.
    if (uint64_t(pe) + 24 > bytes_.size() || u32(pe) != 0x00004550) throw PeError("not a PE file (no PE signature)");
    machine_ = u16(pe + 4);
    if (machine_ != kMachineI386) throw PeError("not a 32-bit x86 file");
    uint16_t nsections = u16(pe + 6);
    uint16_t opt_size = u16(pe + 20);
    characteristics_ = u16(pe + 22);
    size_t opt = size_t{pe} + 24;
    if (u16(opt) != 0x10B) throw PeError("not a PE32 optional header");
    // The fixed fields of a PE32 optional header take 96 bytes, and the directory entries follow
    // them.
    if (opt_size < 96) throw PeError("optional header of " + std::to_string(opt_size) + " bytes, too short for PE32");
    entry_rva_ = u32(opt + 16);
    image_base_ = u32(opt + 28);
    image_size_ = u32(opt + 56);
    headers_size_ = u32(opt + 60);
    section_alignment_ = u32(opt + 32);
    file_alignment_ = u32(opt + 36);
    uint32_t ndirs = u32(opt + 92);
    if (image_size_ == 0) throw PeError("image size is 0");
    if (image_size_ > kMaxImageBytes)
        throw PeError("image size " + hex(image_size_) + " larger than " + mib(kMaxImageBytes) + ", far more than any gauge needs");
    // The section table starts where the optional header ends by its stated size, which varies
    // with the number of directories.
    size_t table = opt + opt_size;
    // These two limits are what lets image() copy the headers, and rva_to_offset use a header RVA
    // as a file offset, without checks of their own.
    if (headers_size_ > bytes_.size()) throw PeError("headers of " + hex(headers_size_) + " bytes past the end of the file");
    if (headers_size_ > image_size_)
        throw PeError("image size " + hex(image_size_) + " does not cover the headers (" + hex(headers_size_) + " bytes)");
    // Must precede parse_sections, which divides by the section alignment and uses it as a bit
    // mask; zero or a number that is no power of two would break both.
    check_alignments();
    parse_sections(table, nsections);
    // An entry point of 0 means that the image has none.
    if (entry_rva_) check_in_image(entry_rva_, 1, "entry point");
    // Gives 0 for a directory that the file does not have, be it by the stated count or because
    // the optional header ends too early. Entry 9 needs 96 + 72 + 8 = 176 bytes of header.
    auto dir = [&](uint32_t i, uint32_t& rva, uint32_t& size) {
        rva = size = 0;
        if (i < ndirs && 96 + 8 * i + 8 <= opt_size) {
            rva = u32(opt + 96 + 8 * i);
            size = u32(opt + 100 + 8 * i);
        }
    };
    uint32_t rva, size;
    // The numbers are fixed by the PE format: 0 exports, 1 imports, 2 resources, 5 base
    // relocations, 9 TLS.
    dir(0, rva, size);
    if (rva) parse_exports(rva, size);
    dir(1, rva, size);
    if (rva) parse_imports(rva);
    dir(2, rva, size);
    if (rva) parse_resources(rva);
    dir(5, rva, size);
    if (rva) parse_relocations(rva, size);
    dir(9, rva, size);
    if (rva) parse_tls(rva);
}

// The alignments the Windows loader accepts: powers of two, sections on page boundaries
// (Windows 95 and 98 map an image page by page), the file's alignment a multiple of 512
// bytes and no larger than the sections'; the preferred base on a 64 KiB boundary.
void PeFile::check_alignments() const {
    // v & (v - 1) clears the lowest set bit, so only a power of two leaves 0: 0x1000 & 0xFFF is 0,
    // but 0x1800 & 0x17FF is 0x1000. Zero would pass that test and is excluded first.
    auto power_of_two = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
    if (!power_of_two(section_alignment_) || section_alignment_ < kPageBytes)
        throw PeError("section alignment " + hex(section_alignment_) +
                      ": Windows loads only images whose sections are aligned to a power of two of at least 4 KiB");
    if (!power_of_two(file_alignment_) || file_alignment_ < 512 || file_alignment_ > section_alignment_)
        throw PeError("file alignment " + hex(file_alignment_) +
                      ": Windows loads only a power of two from 512 bytes to the section alignment (" +
                      hex(section_alignment_) + ")");
    if (image_base_ % kImageBaseAlignment)
        throw PeError("preferred base " + hex(image_base_) + ": Windows loads only images based on a multiple of 64 KiB");
}

// The TLS directory (24 bytes: raw data start and end, index slot, callback table, zero
// fill, characteristics, addresses as VAs): the callback table is a list of VAs ending in 0.
void PeFile::parse_tls(uint32_t rva) {
    size_t d = rva_to_offset(rva, 24);
    uint32_t table = u32(d + 12);
    if (table == 0) return;
    // Turns a VA into an RVA: with base 0x10000000, 0x10002010 becomes 0x2010. The comparison with
    // the base comes first, as the subtraction would wrap for a smaller address.
    auto image_rva = [&](uint32_t va, const std::string& what) {
        if (va < image_base_ || va - image_base_ >= image_size_)
            throw PeError(what + " at " + hex(va) + " lies outside the image (" + hex(image_base_) + ", " +
                          hex(image_size_) + " bytes)");
        return va - image_base_;
    };
    uint32_t at = image_rva(table, "the TLS callback table");
    for (uint32_t i = 0;; ++i) {
        // Checked in 64 bits before the 32-bit sum in the next statement, which therefore cannot
        // wrap.
        check_in_image(uint64_t(at) + 4ull * i, 4, "the TLS callback table");
        std::vector<uint8_t> w = read(at + 4 * i, 4);  // zero past the section's bytes, as loaded
        uint32_t va = w[0] | w[1] << 8 | w[2] << 16 | uint32_t(w[3]) << 24;
        if (va == 0) return;
        // Tested after the terminator, so a table with exactly the allowed number of callbacks is
        // still accepted.
        if (i == kMaxTlsCallbacks)
            throw PeError("more than " + std::to_string(kMaxTlsCallbacks) + " TLS callbacks");
        tls_callbacks_.push_back(image_rva(va, "TLS callback " + std::to_string(i)));
    }
}

void PeFile::parse_sections(size_t table, uint16_t count) {
    if (count == 0) throw PeError("no sections");
    if (count > kMaxSections) throw PeError(std::to_string(count) + " sections, more than Windows loads (" + std::to_string(kMaxSections) + ")");
    // One check for the whole table lets the loop read the name bytes directly.
    if (table + size_t{40} * count > bytes_.size()) throw PeError("section table past the end of the file");
    for (uint16_t i = 0; i < count; ++i) {
        size_t sec = table + size_t{40} * i;
        PeSection s;
        // A name of eight characters has no terminator. Bytes outside printable ASCII become '?',
        // as the name goes into messages.
        for (size_t k = 0; k < 8 && bytes_[sec + k]; ++k) {
            char c = static_cast<char>(bytes_[sec + k]);
            s.name.push_back(c >= 0x20 && c < 0x7F ? c : '?');
        }
        s.virtual_size = u32(sec + 8);
        s.rva = u32(sec + 12);
        s.raw_size = u32(sec + 16);
        s.raw_offset = u32(sec + 20);
        s.characteristics = u32(sec + 36);
        // Keeps a section without file data, such as one for uninitialised variables, from being
        // refused below for a meaningless offset.
        if (s.raw_size == 0) s.raw_offset = 0;  // no bytes in the file, wherever it points
        if (uint64_t(s.raw_offset) + s.raw_size > bytes_.size())
            throw PeError("section " + s.name + " past the end of the file");
        // The loader copies min(raw, virtual) bytes (raw when virtual is 0) and reserves the
        // virtual size: both must lie in the image.
        uint32_t span = s.virtual_size ? s.virtual_size : s.raw_size;
        if (s.rva < headers_size_ || uint64_t(s.rva) + span > image_size_)
            throw PeError("section " + s.name + " (" + hex(s.rva) + ", " + hex(span) + " bytes) lies outside the image (" +
                          hex(image_size_) + " bytes after " + hex(headers_size_) + " bytes of headers)");
        if (s.rva % section_alignment_)
            throw PeError("section " + s.name + " at " + hex(s.rva) + " is not aligned to the section alignment " +
                          hex(section_alignment_) + ", which Windows requires");
        // Windows lays sections out in ascending order, each on its own pages.
        if (!sections_.empty()) {
            const PeSection& p = sections_.back();
            uint64_t end = uint64_t(p.rva) + (p.virtual_size ? p.virtual_size : p.raw_size);
            // Rounds up to the next section boundary: an end of 0x2345 with an alignment of 0x1000
            // becomes 0x3000, the lowest start for the next section.
            end = (end + section_alignment_ - 1) & ~uint64_t(section_alignment_ - 1);
            // Comparing with the previous section alone is enough, as that one has already passed
            // the same test against its own predecessor.
            if (s.rva < end)
                throw PeError("section " + s.name + " at " + hex(s.rva) + " overlaps section " + p.name + " (" +
                              hex(p.rva) + " to " + hex(end) + "): Windows refuses an image whose sections overlap "
                              "or are out of order");
        }
        sections_.push_back(s);
    }
}

// Walks the names, so functions exported by ordinal alone are not listed. Name i goes with entry i
// of the ordinal table, and that value is the index into the function table: if ords[2] is 5, the
// third name belongs to funcs[5].
void PeFile::parse_exports(uint32_t rva, uint32_t) {
    size_t d = rva_to_offset(rva, 40);
    uint32_t nfunc = u32(d + 20), nnames = u32(d + 24);
    uint32_t funcs = u32(d + 28), names = u32(d + 32), ords = u32(d + 36);
    // Limits the work before the loop starts, as both counts come straight from the file.
    if (nnames > kMaxExports || nfunc > kMaxExports) throw PeError("too many exports");
    for (uint32_t i = 0; i < nnames; ++i) {
        PeExport e;
        e.name = cstring_at(u32(rva_to_offset(names + 4 * i, 4)));
        uint16_t ord = u16(rva_to_offset(ords + 2 * i, 2));
        if (ord >= nfunc) throw PeError("export ordinal out of range");
        e.rva = u32(rva_to_offset(funcs + 4 * ord, 4));
        check_in_image(e.rva, 1, "export " + e.name);
        exports_.push_back(e);
    }
}

// Reads 20-byte descriptors, one for each DLL, up to one whose name and address table are both 0.
// Under each it follows the lookup table to its zero entry.
void PeFile::parse_imports(uint32_t rva) {
    for (uint32_t k = 0; k < kMaxImports; ++k) {
        size_t d = rva_to_offset(rva + 20 * k, 20);
        uint32_t ilt = u32(d), name = u32(d + 12), iat = u32(d + 16);
        if (name == 0 && iat == 0) return;
        std::string dll = cstring_at(name);
        if (iat == 0) throw PeError("imports of " + dll + " have no address table");
        // Some files have no separate lookup table; the address table then holds the same entries
        // until the loader overwrites them.
        uint32_t lookup = ilt ? ilt : iat;
        for (uint32_t i = 0;; ++i) {
            uint32_t entry = u32(rva_to_offset(lookup + 4 * i, 4));
            if (entry == 0) break;
            // Counts across all DLLs, which also bounds descriptors that share one long lookup
            // table.
            if (imports_.size() >= kMaxImports) throw PeError("more than " + std::to_string(kMaxImports) + " imported functions");
            PeImport imp;
            imp.dll = dll;
            imp.iat_rva = iat + 4 * i;
            // The high bit marks an import by number: 0x80000010 is ordinal 16. Otherwise the
            // entry is the RVA of a two-byte hint with the name after it, so 0x3000 has its name
            // at 0x3002.
            if (entry & 0x80000000u) imp.ordinal = static_cast<uint16_t>(entry & 0xFFFF);
            else imp.name = cstring_at(entry + 2);
            std::string function = imp.name.empty() ? std::to_string(imp.ordinal).insert(0, 1, '#') : imp.name;
            // Only the image has to hold the slot, since it is where the loader stores the
            // address; the entry itself was read from the file above.
            check_in_image(uint64_t(iat) + 4ull * i, 4, "the address slot of " + dll + "!" + function);
            imports_.push_back(imp);
        }
    }
    // Reached when the largest allowed number of descriptors has gone by without an end mark.
    throw PeError("import table without end");
}

void PeFile::parse_relocations(uint32_t rva, uint32_t size) {
    // The whole table lies in the file: reading it block by block cannot run past it.
    size_t table = rva_to_offset(rva, size);
    uint32_t pos = 0;
    // pos does not pass size, because a block is no longer than what is left; the unsigned
    // subtraction therefore cannot wrap. A tail shorter than a block header is ignored.
    while (size - pos >= 8) {
        uint32_t page = u32(table + pos), block = u32(table + pos + 4);
        // The length includes the 8-byte header. A block of length 0 would leave pos in place and
        // the loop running forever.
        if (block < 8 || block > size - pos) throw PeError("relocation block at " + hex(rva + pos) + " of " + std::to_string(block) + " bytes does not fit the table");
        for (uint32_t i = 8; i + 2 <= block; i += 2) {
            uint16_t e = u16(table + pos + i);
            // The upper four bits are the type and the lower twelve the offset in the page: 0x3024
            // in the block for page 0x1000 is type 3 at 0x1024.
            int type = e >> 12;
            if (type == 0) continue;  // padding
            // Type 3 adjusts a full 32-bit address, hence the four bytes checked below.
            if (type != 3) throw PeError("unsupported relocation type " + std::to_string(type));
            if (relocations_.size() >= kMaxRelocations)
                throw PeError("more than " + std::to_string(kMaxRelocations) + " relocations");
            uint64_t at = uint64_t(page) + (e & 0xFFF);
            check_in_image(at, 4, "relocation");
            relocations_.push_back(static_cast<uint32_t>(at));
        }
        pos += block;
    }
}

void PeFile::parse_resources(uint32_t root) {
    // Three levels: type, identifier, language; each entry's offset is from the root. A
    // directory reached twice would repeat its subtree (or loop), so it is refused.
    std::set<uint32_t> seen;
    // Counted over all directories together, so many small ones cannot get round the limit.
    uint32_t total = 0;
    auto entries = [&](uint32_t dir_off) {
        if (!seen.insert(dir_off).second)
            throw PeError("resource directory at " + hex(root + uint64_t(dir_off)) + " is reached twice (a loop in the resource tree)");
        std::vector<std::pair<uint32_t, uint32_t>> out;  // id, offset word
        uint64_t at = uint64_t(root) + dir_off;
        if (at > 0xFFFFFFFFu) throw PeError("resource directory outside the image");
        size_t d = rva_to_offset(static_cast<uint32_t>(at), 16);
        // Entries with names and entries with numbers are counted apart but stand in one list.
        uint32_t n = uint32_t(u16(d + 12)) + u16(d + 14);
        total += n;
        if (total > kMaxResourceEntries) throw PeError("more than " + std::to_string(kMaxResourceEntries) + " resource entries");
        // Locates the header and all entries as one range, which covers the reads in the loop.
        size_t e = rva_to_offset(static_cast<uint32_t>(at), 16 + 8 * n);
        for (uint32_t i = 0; i < n; ++i) out.push_back({u32(e + 16 + 8 * i), u32(e + 20 + 8 * i)});
        return out;
    };
    // The high bit of an offset word means a subdirectory and the other 31 bits are its offset.
    // Data directly under the first two levels, and directories below the third, are passed over.
    // The id words are stored as read, even where their high bit marks a name.
    for (auto [type, t_off] : entries(0)) {
        if (!(t_off & 0x80000000u)) continue;
        for (auto [id, i_off] : entries(t_off & 0x7FFFFFFF)) {
            if (!(i_off & 0x80000000u)) continue;
            for (auto [lang, l_off] : entries(i_off & 0x7FFFFFFF)) {
                if (l_off & 0x80000000u) continue;
                uint64_t leaf_at = uint64_t(root) + l_off;
                if (leaf_at > 0xFFFFFFFFu) throw PeError("resource data entry outside the image");
                size_t leaf = rva_to_offset(static_cast<uint32_t>(leaf_at), 16);
                PeResource r;
                r.type = type;
                r.id = id;
                r.language = lang;
                // Unlike the offsets in the tree, this is an RVA and does not count from the root.
                r.rva = u32(leaf);
                r.size = u32(leaf + 4);
                // Named only for a message: a file may hold thousands of entries.
                auto what = [&r] {
                    return "the data of resource " + std::to_string(r.id) + " (" + std::to_string(r.size) + " bytes)";
                };
                if (!in_image(r.rva, r.size)) check_in_image(r.rva, r.size, what());
                // Being in the image is not enough, as the data must also have bytes in the file.
                // The error is caught to name the resource instead of a bare address.
                try {
                    rva_to_offset(r.rva, r.size);
                } catch (const PeError&) {
                    throw PeError(what() + " is not in the file");
                }
                resources_.push_back(r);
            }
        }
    }
}

// Lays the file out as at its preferred base, with no relocations applied and no imports filled
// in.
std::vector<uint8_t> PeFile::image() const {
    std::vector<uint8_t> img(image_size_, 0);
    memcpy(img.data(), bytes_.data(), headers_size_);  // both checked: headers fit file and image
    for (const auto& s : sections_) {
        // Takes the smaller of the two sizes, or the raw size when the virtual one is 0. Raw 0x200
        // with virtual 0x150 copies 0x150 bytes; with virtual 0x900 it copies 0x200 and the rest
        // stays 0.
        uint32_t n = s.raw_size < s.virtual_size || s.virtual_size == 0 ? s.raw_size : s.virtual_size;
        if (n) memcpy(img.data() + s.rva, bytes_.data() + s.raw_offset, n);
    }
    return img;
}

// Maps the RVA of each function symbol to a readable name. Symbols are optional, so a missing or
// implausible table gives an empty map and not an error. When two symbols share an address, the
// later one stays.
std::map<uint32_t, std::string> PeFile::function_names() const {
    constexpr size_t kSymbolBytes = 18;       // one COFF symbol record
    constexpr uint32_t kMaxSymbols = 100000;  // more is no gauge's table
    constexpr uint16_t kFunction = 0x20;      // symbol type: a function
    std::map<uint32_t, std::string> out;
    // Has no bounds check of its own; the tests below must come before each use.
    auto le32 = [&](size_t o) -> uint32_t {
        return bytes_[o] | bytes_[o + 1] << 8 | bytes_[o + 2] << 16 | uint32_t(bytes_[o + 3]) << 24;
    };
    if (bytes_.size() < 0x40) return out;
    size_t pe_at = le32(0x3C);
    if (pe_at > bytes_.size() || bytes_.size() - pe_at < 20) return out;
    size_t table = le32(pe_at + 12), count = le32(pe_at + 16);
    // Divides the space left instead of multiplying the count, which avoids any overflow. After
    // this every record lies inside the file.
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
        // Numbers below 1 stand for undefined, absolute and debug symbols, which have no section
        // to add an address to.
        if (section > 0 && static_cast<size_t>(section) <= sections_.size() && (type & kFunction)) {
            std::string plain = name;
            // Takes off the decoration of 32-bit x86 symbols: "_Gauge@8" becomes "Gauge". An '@'
            // in first place is kept, as cutting there would leave nothing.
            if (!plain.empty() && plain[0] == '_') plain.erase(0, 1);
            size_t at = plain.rfind('@');
            if (at != std::string::npos && at > 0) plain.erase(at);
            int status = 0;
            char* d = abi::__cxa_demangle(plain.c_str(), nullptr, nullptr, &status);
            // If demangling fails, the undecorated name stays as it is.
            if (d && status == 0) {
                plain = d;
                const std::string anon = "(anonymous namespace)::";
                // Comes before the cut at the first bracket, which would otherwise be that of the
                // prefix itself and leave an empty name.
                if (plain.rfind(anon, 0) == 0) plain.erase(0, anon.size());
                size_t paren = plain.find('(');
                if (paren != std::string::npos) plain.erase(paren);
            }
            // __cxa_demangle allocates the text with malloc. On failure the pointer is null, which
            // free accepts.
            free(d);
            // Names go into messages and reports: no byte of the file reaches a terminal as
            // a control character.
            for (char& c : plain)
                if (c < 0x20 || c > 0x7E) c = '?';
            // A symbol's value counts from the start of its section, so the section's RVA is
            // added.
            out[sections_[static_cast<size_t>(section) - 1].rva + le32(s + 8)] = plain;
        }
        i += aux;  // auxiliary records follow their symbol
    }
    return out;
}

}  // namespace pe
