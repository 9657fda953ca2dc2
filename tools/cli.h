// What the command-line tools share: their two kinds of error and the exit codes (0 done,
// 1 failure, 2 usage error), numbers read from options, plain words for what the libraries
// throw, and the files a run reads and writes, so that no output replaces an input or
// another output of the same run.
#pragma once

#include <stdint.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// A mistake in the command line: exit code 2, with a pointer to --help.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Anything else that stops the command: exit code 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The value of `option` as a whole number or a number from lo to hi; a UsageError naming
// the option, the range and the text otherwise.
int parse_int(const std::string& option, const std::string& text, int lo, int hi);
uint64_t parse_count(const std::string& option, const std::string& text, uint64_t lo, uint64_t hi);
double parse_double(const std::string& option, const std::string& text, double lo, double hi);

// Refuses a file that cannot be read: missing, a folder, no permission, with the system's
// reason ("PATH: cannot read the WHAT: No such file or directory"). Throws Failure.
void check_readable_file(const std::string& path, const std::string& what);

// The message of an exception for the user: the project's own messages as they are, and for
// what the C++ library throws, plain words about `context` (a file or a step).
std::string plain_message(const std::exception& e, const std::string& context);

// The files of one run. An output is refused (UsageError) when it is an input, lies inside
// an input folder, or is another output; existing files are compared by device and inode,
// others by their normalised path. An existing device or pipe (/dev/null) is never refused:
// writing it replaces nothing.
class FileSet {
public:
    void input(const std::string& path, const std::string& what);
    void input_folder(const std::string& path, const std::string& what);
    void output(const std::string& path, const std::string& what);

private:
    struct Entry {
        std::string path, what;
        std::filesystem::path normal;
        bool exists = false;
    };
    static Entry entry(const std::string& path, const std::string& what);
    static bool same(const Entry& a, const Entry& b);
    static bool inside(const Entry& file, const Entry& folder);
    std::vector<Entry> inputs_, folders_, outputs_;
};

// Runs a tool's body and flushes the standard output; on an error prints "TOOL: message" on
// stderr and returns its exit code (2 for UsageError, after which "(TOOL --help shows the
// usage)"; `failure_code` otherwise, also when the standard output cannot be written: 1, or 2
// for a command whose 1 means an answer, as diff's "something differs").
int run_tool(const char* tool, const std::function<int()>& body, int failure_code = 1);

}  // namespace cli
