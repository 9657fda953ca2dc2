// gau_isa_audit: checks that gauge files hold only instructions a Pentium (P5) runs.
//
//   gau_isa_audit FILE.gau...
//
// Prints, per file, the instructions checked and the data words skipped, and every finding
// with its address and instruction; exits with 1 when there is a finding.
#include <stdio.h>

#include <exception>

#include "pe/isa_audit.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: gau_isa_audit FILE.gau...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        try {
            pe::isa::Report r = pe::isa::audit_file(argv[i]);
            printf("%s: %llu instructions checked", argv[i], static_cast<unsigned long long>(r.instructions));
            for (const std::string& d : r.data) printf(", data %s skipped", d.c_str());
            printf(", %zu beyond the Pentium\n", r.findings.size());
            for (const pe::isa::Finding& f : r.findings) printf("%s\n", pe::isa::describe(argv[i], f).c_str());
            if (!r.findings.empty()) status = 1;
        } catch (const std::exception& e) {
            fprintf(stderr, "gau_isa_audit: %s: %s\n", argv[i], e.what());
            status = 2;
        }
    }
    return status;
}
