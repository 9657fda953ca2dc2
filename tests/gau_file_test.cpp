// The cross-built fixture gauge file: a 32-bit DLL that exports exactly Linkage and
// ImportTable and imports nothing but the Win32 functions gauges may call.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pe/pe_file.h"

namespace {

// WIN32_BUILD_DIR is set by the build; the gauge files lie in its tests folder.
std::string gau_path(const char* name) { return std::string(WIN32_BUILD_DIR) + "/tests/" + name; }

TEST(GaugeFile, ExportsAndImports) {
    // A fatal check, so an unconfigured build stops with this hint and not with a load error for a
    // meaningless path.
    ASSERT_STRNE(WIN32_BUILD_DIR, "") << "configure with GAUGE_WIN32_BUILD_DIR";
    pe::PeFile pe = pe::PeFile::load(gau_path("Fixture.gau"));
    EXPECT_EQ(pe.machine(), 0x14C);
    EXPECT_TRUE(pe.characteristics() & 0x2000) << "a DLL";
    std::set<std::string> exports;
    for (auto& e : pe.exports()) exports.insert(e.name);
    EXPECT_EQ(exports, (std::set<std::string>{"ImportTable", "Linkage"}));
    // The fixture may use fewer functions than these, so each import is looked up in the set
    // instead of comparing whole sets.
    const std::set<std::string> allowed = {"KERNEL32.dll:CreateFileMappingA", "KERNEL32.dll:MapViewOfFile",
                                           "KERNEL32.dll:UnmapViewOfFile", "KERNEL32.dll:CloseHandle",
                                           "USER32.dll:wsprintfA"};
    // Without this an empty import list would pass, as the loop below would check nothing.
    ASSERT_FALSE(pe.imports().empty());
    for (auto& i : pe.imports()) EXPECT_TRUE(allowed.count(i.dll + ":" + i.name)) << i.dll << ":" << i.name;
    EXPECT_FALSE(pe.relocations().empty()) << "relocatable, so two gauges load side by side";
}

TEST(GaugeFile, DamagedFilesGiveClearErrors) {
    EXPECT_THROW(pe::PeFile(std::vector<uint8_t>{}), pe::PeError);
    EXPECT_THROW(pe::PeFile(std::vector<uint8_t>(64, 'M')), pe::PeError);
    pe::PeFile pe = pe::PeFile::load(gau_path("Fixture.gau"));
    // Each cut keeps the genuine start of the file, so the error has to come from noticing that
    // later bytes are gone.
    for (size_t cut : {size_t{100}, size_t{400}, pe.bytes().size() / 2}) {
        std::vector<uint8_t> part(pe.bytes().begin(), pe.bytes().begin() + static_cast<long>(cut));
        EXPECT_THROW(pe::PeFile{std::move(part)}, pe::PeError) << cut;
    }
    EXPECT_THROW(pe::PeFile::load("/nonexistent.gau"), pe::PeError);
}

}  // namespace
