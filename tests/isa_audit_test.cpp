// The instruction-set audit: hand-assembled instructions of the Pentium pass and later ones
// are named with their address; both gauge files pass; fixture builds for SSE2 and for the
// i686 are caught.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pe/isa_audit.h"

namespace {

// Runs the instruction audit over two tables. A CodeCase is one hand-assembled instruction given
// to audit_code at a fixed address, and a FileCase is a whole gauge file given to audit_file. Both
// calls yield a Report, whose findings describe turns into text that the test searches for the
// row's substring. A null finding marks a row that must pass, and gtest makes one named test of
// each row, so a new case needs only a new table line.
struct CodeCase {
    const char* name;
    std::vector<uint8_t> code;  // one instruction
    const char* finding;        // what the finding's text holds; null when it passes
};

// gtest finds this by the type's namespace, so it must stay beside CodeCase; without it a failure
// prints the parameter as raw bytes.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
const CodeCase kCode[] = {
    // Integer instructions of the i386 to the Pentium, and the x87 as the gauges use it.
    {"nop", {0x90}, nullptr},
    {"mov_eax_edx", {0x89, 0xD0}, nullptr},
    {"string_movsd", {0xA5}, nullptr},
    {"rep_stosd", {0xF3, 0xAB}, nullptr},
    {"cpuid", {0x0F, 0xA2}, nullptr},
    {"rdtsc", {0x0F, 0x31}, nullptr},
    {"cmpxchg8b", {0x0F, 0xC7, 0x0E}, nullptr},
    {"sete", {0x0F, 0x94, 0xC0}, nullptr},
    {"shld", {0x0F, 0xA4, 0xC2, 0x01}, nullptr},
    {"fld1", {0xD9, 0xE8}, nullptr},
    {"fstp_qword", {0xDD, 0x5C, 0x24, 0x08}, nullptr},
    {"fist_dword", {0xDB, 0x54, 0x24, 0x04}, nullptr},
    {"fnstcw", {0xD9, 0x7C, 0x24, 0x02}, nullptr},
    {"fldcw", {0xD9, 0x6C, 0x24, 0x02}, nullptr},
    {"fnclex", {0xDB, 0xE2}, nullptr},
    {"fucompp", {0xDA, 0xE9}, nullptr},
    {"fnstsw_ax", {0xDF, 0xE0}, nullptr},
    {"fldt", {0xDB, 0x2D, 0x00, 0x10, 0x00, 0x10}, nullptr},
    // Later instructions.
    {"multi_byte_nop", {0x0F, 0x1F, 0x40, 0x00}, "nop dword ptr [eax] (the multi-byte NOP"},
    {"cmove", {0x0F, 0x44, 0xC2}, "cmove eax, edx (CMOV"},
    {"fcmovb", {0xDA, 0xC1}, "fcmovb st(0), st(1) (x87 conditional move"},
    {"fucomi", {0xDB, 0xE9}, "fucomi st(1) (x87 conditional move or flag-setting compare"},
    {"fcomip", {0xDF, 0xF1}, "fcomip st(1)"},
    {"fisttp", {0xDF, 0x0C, 0x24}, "fisttp word ptr [esp] (FISTTP, an SSE3"},
    {"sse2_movsd", {0xF2, 0x0F, 0x10, 0x00}, "movsd xmm0, qword ptr [eax] (not a Pentium instruction (sse2"},
    {"sse_movss", {0xF3, 0x0F, 0x10, 0xC1}, "movss xmm0, xmm1"},
    {"mmx_movq", {0x0F, 0x6F, 0xC1}, "movq mm0, mm1"},
    {"emms", {0x0F, 0x77}, "emms"},
    {"3dnow_pfadd", {0x0F, 0x0F, 0xC1, 0x9E}, "pfadd mm0, mm1"},
    {"avx_vzeroupper", {0xC5, 0xF8, 0x77}, "vzeroupper"},
    {"sysenter", {0x0F, 0x34}, "sysenter"},
    {"ud2", {0x0F, 0x0B}, "ud2"},
    {"no_instruction", {0xFF, 0xFF}, "bytes ff ... (they decode to no instruction)"},
};

class IsaAuditCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(IsaAuditCode, PentiumPassesLaterIsNamed) {
    const CodeCase& c = GetParam();
    pe::isa::Report r;
    pe::isa::audit_code(c.code.data(), c.code.size(), 0x10001000, r);
    if (!c.finding) {
        // One instruction means the bytes were decoded whole: the six bytes of fldt must count
        // once, not as a shorter instruction and a rest.
        EXPECT_EQ(r.instructions, 1u);
        EXPECT_TRUE(r.findings.empty()) << pe::isa::describe("code", r.findings.front());
        return;
    }
    // This must stop the test, because front() on an empty list is undefined.
    ASSERT_FALSE(r.findings.empty()) << "not caught";
    std::string text = pe::isa::describe("code", r.findings.front());
    // rfind with position 0 can match only at the start, so this is a prefix check. The finding is
    // at offset 0, hence the address is the one passed in.
    EXPECT_EQ(text.rfind("code: 0x10001000: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.finding), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Instructions, IsaAuditCode, ::testing::ValuesIn(kCode),
                         [](const ::testing::TestParamInfo<CodeCase>& i) { return std::string(i.param.name); });

struct FileCase {
    const char* name;
    // A string and not a pointer, since the path is joined at run time from the build's folder
    // macros.
    std::string path;
    const char* finding;  // what one finding holds; null when the file must pass
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

const FileCase kFiles[] = {
    {"Tolmar_EWD", std::string(GAUGE_DIST_DIR) + "/Tolmar_EWD.gau", nullptr},
    {"Brenik_VSI", std::string(GAUGE_DIST_DIR) + "/Brenik_VSI.gau", nullptr},
    {"fixture_sse2", std::string(WIN32_BUILD_DIR) + "/tests/Fixture_SSE2.gau", "movsd xmm0, qword ptr ["},
    {"fixture_i686", std::string(WIN32_BUILD_DIR) + "/tests/Fixture_CMOV.gau", ": cmov"},
};

class IsaAuditFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(IsaAuditFile, EveryInstructionOfTheCodeSections) {
    const FileCase& c = GetParam();
    pe::isa::Report r = pe::isa::audit_file(c.path);
    // Without this floor a file whose code was never read would have no findings and would pass.
    EXPECT_GT(r.instructions, 500u) << "the code sections were not read";
    // The linker's constructor and destructor lists are the only data in .text.
    ASSERT_EQ(r.data.size(), 2u);
    // Only the text up to "0x" is compared, because the address depends on how the file was
    // linked.
    EXPECT_EQ(r.data[0].rfind("__CTOR_LIST__ (8 bytes at 0x", 0), 0u) << r.data[0];
    EXPECT_EQ(r.data[1].rfind("___DTOR_LIST__ (8 bytes at 0x", 0), 0u) << r.data[1];
    std::string all;
    // All findings are joined, so the expected one may stand anywhere and a failure prints the
    // whole list.
    for (const pe::isa::Finding& f : r.findings) all += pe::isa::describe(c.name, f) + "\n";
    if (!c.finding) {
        EXPECT_EQ(all, "");
        return;
    }
    EXPECT_NE(all.find(c.finding), std::string::npos) << all;
    // A fixture must be caught for its later instructions alone, not for bytes that fail to
    // decode.
    EXPECT_EQ(all.find("they decode to no instruction"), std::string::npos) << all;
}

INSTANTIATE_TEST_SUITE_P(GaugeFiles, IsaAuditFile, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<FileCase>& i) { return std::string(i.param.name); });

}  // namespace
