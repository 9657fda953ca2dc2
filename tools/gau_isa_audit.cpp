// gau_isa_audit: checks that gauge files hold only instructions a Pentium (P5) runs.
//
//   gau_isa_audit [FILE.gau...]
//
// Without files, checks the .gau of every registered gauge where the build put it. Prints,
// per file, the instructions checked and the data words skipped, and every finding with its
// address and instruction; exits with 1 when there is a finding, 2 when a file cannot be read.
#include <stdio.h>

#include <exception>
#include <string>
#include <vector>

#include "pe/isa_audit.h"
#include "registry/registry.h"
#include "sim/build_files.h"

int main(int argc, char** argv) {
    std::vector<std::string> files(argv + 1, argv + argc);
    if (files.size() == 1 && (files[0] == "--help" || files[0] == "-h")) {
        printf("usage: gau_isa_audit [FILE.gau...]  (no file: every registered gauge's .gau)\n");
        return 0;
    }
    if (files.empty())
        for (const registry::Gauge* g : registry::gauges()) {
            std::string gau = sim::built_gau(g->module);
            if (gau.empty()) {
                fprintf(stderr, "gau_isa_audit: no %s.gau built (./run builds it into dist/)\n", g->module);
                return 2;
            }
            files.push_back(gau);
        }
    int status = 0;
    for (const std::string& file : files) {
        try {
            pe::isa::Report r = pe::isa::audit_file(file);
            printf("%s: %llu instructions checked", file.c_str(), static_cast<unsigned long long>(r.instructions));
            for (const std::string& d : r.data) printf(", data %s skipped", d.c_str());
            printf(", %zu beyond the Pentium\n", r.findings.size());
            for (const pe::isa::Finding& f : r.findings) printf("%s\n", pe::isa::describe(file, f).c_str());
            if (!r.findings.empty()) status = 1;
        } catch (const std::exception& e) {
            fprintf(stderr, "gau_isa_audit: %s: %s\n", file.c_str(), e.what());
            status = 2;
        }
    }
    return status;
}
