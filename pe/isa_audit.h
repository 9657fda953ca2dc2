// The instruction-set audit of a gauge file: every instruction of its executable sections,
// decoded one after the other (Capstone), must be one that a Pentium (P5) runs: integer
// instructions of the i386, i486 and Pentium and x87 floating point. Anything later is a
// finding: CMOV, FCMOV, FCOMI/FUCOMI, FISTTP, the multi-byte NOP, MMX, 3DNow!, SSE and AVX
// of any kind, SYSENTER and the like.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace pe::isa {

struct Finding {
    uint32_t address = 0;     // image address (preferred base + RVA)
    std::string instruction;  // as decoded, "cmovne eax, edx", or the bytes that decode to none
    std::string why;          // what rules it out
};

struct Report {
    uint64_t instructions = 0;     // decoded and checked
    std::vector<std::string> data; // words in code sections named as data by the symbol table
    std::vector<Finding> findings;
};

// Checks code bytes that the image holds at `address`.
void audit_code(const uint8_t* code, size_t size, uint32_t address, Report& report);

// Checks every executable section of a 32-bit PE file; throws std::runtime_error when the
// file cannot be read as one. Ranges that the file's symbol table names as data (the
// linker's constructor and destructor lists at the end of .text) are skipped and listed.
Report audit_file(const std::string& path);

// "Tolmar_EWD.gau: 0x65341234: cmovne eax, edx (CMOV, a Pentium Pro instruction)".
std::string describe(const std::string& file, const Finding& f);

}  // namespace pe::isa
