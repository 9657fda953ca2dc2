// Reader of 32-bit Windows PE files (the .gau gauge files): headers, sections, exports,
// imports, base relocations and bitmap resources. Every offset, size, count and address is
// checked against the file and against the image the loader lays out, so a damaged or
// hostile file gives a clear error and never a read or a write out of bounds.
#pragma once

#include <stdint.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace pe {

struct PeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr uint16_t kMachineI386 = 0x14C;         // file header: 32-bit x86 code
constexpr uint16_t kImageDll = 0x2000;           // file header characteristics: a library
constexpr uint32_t kSectionExecute = 0x20000000;  // section characteristics
constexpr uint32_t kSectionRead = 0x40000000;
constexpr uint32_t kSectionWrite = 0x80000000;
constexpr uint32_t kResourceBitmap = 2;          // resource type of a bitmap

// Limits far above any gauge (ours are 120 and 250 KB, with 57 and 62 bitmaps), so that a
// hostile file cannot make the reader or the loader take unbounded memory or time.
constexpr uint64_t kMaxFileBytes = 64u << 20;       // a gauge file, read whole
constexpr uint32_t kMaxImageBytes = 64u << 20;      // SizeOfImage: the loaded image
constexpr uint32_t kMaxSections = 96;               // the Windows loader's own limit
constexpr uint32_t kMaxExports = 65536;
constexpr uint32_t kMaxImports = 4096;              // functions, over all libraries
constexpr uint32_t kMaxRelocations = 1u << 20;      // fixups, over all blocks
constexpr uint32_t kMaxResourceEntries = 65536;     // directory entries, over all levels
constexpr uint32_t kMaxTlsCallbacks = 64;           // routines the loader runs before the entry
// Windows 95 and 98 load only images whose sections start on page boundaries.
constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kImageBaseAlignment = 64u << 10;  // ImageBase: a multiple of 64 KiB

struct PeSection {
    std::string name;
    uint32_t rva = 0, virtual_size = 0, raw_offset = 0, raw_size = 0, characteristics = 0;
};

struct PeImport {
    std::string dll;        // as named in the file, e.g. "KERNEL32.dll"
    std::string name;       // function name (empty when imported by ordinal)
    uint16_t ordinal = 0;
    uint32_t iat_rva = 0;   // where the loader stores the function's address
};

struct PeExport {
    std::string name;
    uint32_t rva = 0;
};

struct PeResource {
    uint32_t type = 0, id = 0, language = 0;
    uint32_t rva = 0, size = 0;
};

class PeFile {
public:
    explicit PeFile(std::vector<uint8_t> bytes);  // throws PeError
    // Reads a regular file of at most kMaxFileBytes; throws PeError naming the file.
    static PeFile load(const std::string& path);

    uint16_t machine() const { return machine_; }
    uint16_t characteristics() const { return characteristics_; }
    uint32_t image_base() const { return image_base_; }
    uint32_t image_size() const { return image_size_; }
    uint32_t entry_rva() const { return entry_rva_; }
    uint32_t section_alignment() const { return section_alignment_; }
    uint32_t file_alignment() const { return file_alignment_; }
    // The routines of the TLS directory that Windows runs before the entry routine, as RVAs
    // in the order the loader calls them (none when the file has no TLS directory).
    const std::vector<uint32_t>& tls_callbacks() const { return tls_callbacks_; }
    const std::vector<PeSection>& sections() const { return sections_; }
    const std::vector<PeExport>& exports() const { return exports_; }
    const std::vector<PeImport>& imports() const { return imports_; }
    const std::vector<uint32_t>& relocations() const { return relocations_; }  // RVAs of HIGHLOW fixups
    const std::vector<PeResource>& resources() const { return resources_; }

    // Bytes at an RVA (from the section holding it; zero past its raw data).
    std::vector<uint8_t> read(uint32_t rva, uint32_t n) const;
    // The image as the loader lays it out at its preferred base: headers and sections.
    std::vector<uint8_t> image() const;
    // Function names by RVA from the COFF symbol table the linker may have kept (none when
    // the file has no symbols), undecorated: no leading underscore, no @n suffix, C++ names
    // demangled to the function's qualified name without namespaces of anonymous units.
    std::map<uint32_t, std::string> function_names() const;
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    uint32_t u32(size_t off) const;
    uint16_t u16(size_t off) const;
    size_t rva_to_offset(uint32_t rva, uint32_t n) const;  // throws when not in the file
    bool in_image(uint64_t rva, uint64_t n) const { return rva <= image_size_ && n <= image_size_ - rva; }
    void check_in_image(uint64_t rva, uint64_t n, const std::string& what) const;
    std::string cstring_at(uint32_t rva) const;
    void parse_exports(uint32_t rva, uint32_t size);
    void parse_imports(uint32_t rva);
    void parse_sections(size_t table, uint16_t count);
    void check_alignments() const;
    void parse_tls(uint32_t rva);
    void parse_relocations(uint32_t rva, uint32_t size);
    void parse_resources(uint32_t rva);

    std::vector<uint8_t> bytes_;
    uint16_t machine_ = 0, characteristics_ = 0;
    uint32_t image_base_ = 0, image_size_ = 0, entry_rva_ = 0, headers_size_ = 0;
    uint32_t section_alignment_ = 0, file_alignment_ = 0;
    std::vector<uint32_t> tls_callbacks_;
    std::vector<PeSection> sections_;
    std::vector<PeExport> exports_;
    std::vector<PeImport> imports_;
    std::vector<uint32_t> relocations_;
    std::vector<PeResource> resources_;
};

}  // namespace pe
