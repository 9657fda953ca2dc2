// Fuzz target for the x86 machine's fast paths: the bytes choose a module of generated code
// (tests/machine_diff.h: code that rewrites itself, control words changed in memory,
// segment loads, loops, calls of the host and of each other), which runs on the machine with
// its fast paths and on the exact machine. Any difference in how the two end (a result, a
// message, the registers, memory, the x87 state, an instruction count) is a finding, and so
// is a sanitizer report or a hang.
#include <stdio.h>
#include <stdlib.h>

#include "tests/machine_diff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    machine_diff::Choices c = machine_diff::from_bytes(data, size);
    machine_diff::Program p = machine_diff::generate(c);
    std::string d = machine_diff::compare(machine_diff::run(p, false), machine_diff::run(p, true));
    if (!d.empty()) {
        fprintf(stderr, "the fast paths and the exact path differ:%s\n%s", p.listing.c_str(), d.c_str());
        abort();
    }
    return 0;
}
