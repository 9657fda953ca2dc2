// Rebuilding on a saved change, the parts that know nothing of gauges: a program run within
// bounds of time and output, without a shell; source files watched in folders (inotify); the
// first errors a compiler, the linker or the resource compiler printed.
#pragma once

#include <stddef.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace rebuild {

// One error a compiler, the linker or the resource compiler reported.
struct BuildError {
    std::string file;         // relative to the source tree when inside it
    int line = 0, column = 0; // 0 where the tool gives none (the linker)
    std::string message;      // "error: 'x' was not declared in this scope"
};

// The first `max` errors of a build's output, in the order the build printed them. A file
// named by a relative path is taken from `build_dir`, where the build runs the compiler (a
// compiler cache with a base folder, or a Makefile build, names sources that way).
std::vector<BuildError> first_errors(const std::string& output, const std::string& source_dir,
                                     const std::string& build_dir, size_t max);

// ---- running the build system ----------------------------------------------------------------

struct Bounds {
    std::chrono::milliseconds time;  // the program (and every process it starts) is killed after it
    size_t output_bytes;             // kept of its output, standard output and errors together
};

struct RunResult {
    int status = -1;          // the exit status; -1 when it was killed or could not start
    bool timed_out = false;
    bool cancelled = false;
    std::string output;       // the first Bounds::output_bytes of it
    bool output_cut = false;  // there was more
    double seconds = 0;
    std::string failure;      // why it could not start
};

// Runs argv[0] (a path, no shell, no search) with `argv` in a process group of its own, its
// standard input /dev/null, no descriptor of ours but its output, and our environment with
// `env`'s NAME=VALUE over it. `cancel` set from another thread kills it within 50 ms.
RunResult run_bounded(const std::vector<std::string>& argv, const Bounds& bounds,
                      const std::atomic<bool>* cancel = nullptr, const std::vector<std::string>& env = {});

// ---- watching ---------------------------------------------------------------------------------

// Source files changing in folders (not their subfolders): a file whose name ends in .cpp, .h,
// .rc or .def, or CMakeLists.txt, written and closed, moved in or out, or removed. Editors'
// swap and backup files (".x.swp", "x~") are no sources.
class SourceWatch {
public:
    explicit SourceWatch(const std::vector<std::string>& folders);  // throws runtime_error
    ~SourceWatch();
    SourceWatch(const SourceWatch&) = delete;
    SourceWatch& operator=(const SourceWatch&) = delete;

    // Waits up to `timeout` for changes or wake(); the indexes of the folders where a source
    // changed (every folder when the kernel's queue overflowed), each once.
    std::vector<size_t> wait(std::chrono::milliseconds timeout);
    void wake();  // from any thread

    static bool is_source(const std::string& name);

private:
    void close_all();

    int fd_ = -1, wake_fd_ = -1;
    std::vector<int> watches_;  // by folder
};

}  // namespace rebuild
