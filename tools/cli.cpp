// The tools' shared command-line handling; see cli.h.
#include "tools/cli.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <new>
#include <system_error>

#include "base/text.h"

namespace fs = std::filesystem;

namespace cli {

namespace {
// Turns option text into checked numbers, library exceptions into user messages, and a run's paths
// into a set with no clashes. The helpers report by throwing UsageError or Failure, so they need
// run_tool() around them to become a message on stderr and an exit code. FileSet keeps what has
// been registered so far and checks a new output against that alone, so a tool must register its
// inputs and input folders before its outputs.
std::string number_text(double v) {
    char b[32];
    snprintf(b, sizeof b, "%g", v);
    return b;
}
}  // namespace

// strtol reports overflow through errno alone, so errno is cleared first. The range is checked
// while the value is still a long, which makes the cast to int lossless. Base 10 reads "010" as
// 10, and "0x10" fails because parsing stops at the x.
int parse_int(const std::string& option, const std::string& text, int lo, int hi) {
    char* end = nullptr;
    errno = 0;
    long n = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || n < lo || n > hi)
        throw UsageError(option + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                         ", not " + base::quoted(text));
    return static_cast<int>(n);
}

// The first character must be a digit because strtoull accepts a minus sign and wraps: "-1" would
// come back as 18446744073709551615 with no error.
uint64_t parse_count(const std::string& option, const std::string& text, uint64_t lo, uint64_t hi) {
    char* end = nullptr;
    errno = 0;
    unsigned long long n = strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end || errno || n < lo || n > hi)
        throw UsageError(option + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                         ", not " + base::quoted(text));
    return n;
}

// The isfinite test is needed beside the range: a NaN compares false with both lo and hi and would
// pass. It also rejects "1e999", which strtod turns into infinity.
double parse_double(const std::string& option, const std::string& text, double lo, double hi) {
    char* end = nullptr;
    double d = strtod(text.c_str(), &end);
    if (text.empty() || *end || !std::isfinite(d) || d < lo || d > hi)
        throw UsageError(option + " needs a number from " + number_text(lo) + " to " + number_text(hi) + ", not " +
                         base::quoted(text));
    return d;
}

void check_readable_file(const std::string& path, const std::string& what) {
    // O_NONBLOCK: opening a pipe must not wait for a writer; a regular file ignores it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Saved at once, since later calls may change errno.
    int error = fd < 0 ? errno : 0;
    struct stat st;
    const char* kind = nullptr;
    if (fd >= 0) {
        if (fstat(fd, &st) != 0) error = errno;
        else if (S_ISDIR(st.st_mode)) error = EISDIR;
        else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) kind = "a device";
        else if (S_ISFIFO(st.st_mode)) kind = "a pipe";
        else if (S_ISSOCK(st.st_mode)) kind = "a socket";
        close(fd);
    }
    if (error) throw Failure(path + ": cannot read the " + what + ": " + strerror(error));
    if (kind) throw Failure(path + ": not a " + what + ": it is " + kind);
}

std::string plain_message(const std::exception& e, const std::string& context) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return context + ": out of memory";
    // The library's own words (vector::_M_range_check, basic_filebuf::underflow) mean a file
    // that ends early or points outside itself, or a read the system refused.
    if (dynamic_cast<const std::out_of_range*>(&e) || dynamic_cast<const std::length_error*>(&e))
        return context + ": damaged: it ends before the data it announces, or points outside itself";
    // Must come before the system_error test, as filesystem_error derives from it and would lose
    // its path. In the same way out_of_range and length_error are tested ahead of their base,
    // logic_error.
    if (auto* f = dynamic_cast<const fs::filesystem_error*>(&e))
        return (f->path1().empty() ? context : f->path1().string()) + ": " + f->code().message();
    if (auto* s = dynamic_cast<const std::system_error*>(&e)) return context + ": " + s->code().message();
    if (dynamic_cast<const std::logic_error*>(&e)) return context + ": unexpected fault in the tool (" + e.what() + ")";
    return e.what();
}

// ---- the files of one run ----------------------------------------------------------------

FileSet::Entry FileSet::entry(const std::string& path, const std::string& what) {
    Entry e;
    e.path = path;
    e.what = what;
    std::error_code ec;
    e.exists = fs::exists(path, ec);
    // Resolves links in the part of the path that exists and tidies the rest as text, so an output
    // not yet made still gets a comparable form.
    e.normal = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) e.normal = fs::absolute(path, ec).lexically_normal();
    return e;
}

// Two existing files match by identity, which catches hard links and symbolic links under
// different names.
bool FileSet::same(const Entry& a, const Entry& b) {
    std::error_code ec;
    if (a.exists && b.exists) return fs::equivalent(a.path, b.path, ec);
    return a.normal == b.normal;
}

// Climbs from the file's parent: /a/b/c.png tries /a/b, /a, then /. The root is its own parent, so
// without the break the loop would not end.
bool FileSet::inside(const Entry& file, const Entry& folder) {
    std::error_code ec;
    for (fs::path p = file.normal.parent_path(); !p.empty(); p = p.parent_path()) {
        if (folder.exists ? fs::equivalent(p, folder.path, ec) : p == folder.normal) return true;
        if (p == p.root_path()) break;
    }
    return false;
}

void FileSet::input(const std::string& path, const std::string& what) { inputs_.push_back(entry(path, what)); }

void FileSet::input_folder(const std::string& path, const std::string& what) { folders_.push_back(entry(path, what)); }

void FileSet::output(const std::string& path, const std::string& what) {
    Entry out = entry(path, what);
    struct stat st;
    // Leaves before the output is recorded, so two outputs of one run may both name /dev/null.
    if (out.exists && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return;
    auto refuse = [&](const std::string& why) { throw UsageError(what + " " + base::quoted(path) + " " + why); };
    for (const Entry& in : inputs_)
        if (same(out, in)) refuse("is the " + in.what + " " + base::quoted(in.path) + ", which this run reads");
    for (const Entry& f : folders_)
        if (inside(out, f)) refuse("lies in the " + f.what + " " + base::quoted(f.path) + ", which this run reads");
    for (const Entry& o : outputs_)
        if (same(out, o)) refuse("is also the " + o.what + " " + base::quoted(o.path) + " of this run");
    outputs_.push_back(out);
}

int run_tool(const char* tool, const std::function<int()>& body, int failure_code) {
    // Off a terminal what a tool prints goes out at its end, in one piece, where a failed
    // write is seen with its reason.
    static char buffer[1 << 20];
    // The buffer is static because stdout goes on using it after this function returns.
    if (!isatty(STDOUT_FILENO)) setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    try {
        int code = body();
        // Cleared so that a stale error from the body is not given as the reason. If an earlier
        // write failed and the flush sets nothing, EIO stands in.
        errno = 0;
        if (fflush(stdout) != 0 || ferror(stdout))
            throw Failure(std::string("cannot write the standard output: ") + strerror(errno ? errno : EIO));
        return code;
    } catch (const UsageError& e) {
        fprintf(stderr, "%s: %s\n(%s --help shows the usage)\n", tool, e.what(), tool);
        return 2;
    } catch (const std::exception& e) {
        fprintf(stderr, "%s: %s\n", tool, plain_message(e, tool).c_str());
        return failure_code;
    }
}

}  // namespace cli
