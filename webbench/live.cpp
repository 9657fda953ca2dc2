// The bench's live rebuilds; see live.h.
#include "webbench/live.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>

#include "base/text.h"
#include "registry/registry.h"
#include "webbench/simulator.h"

extern char** environ;

namespace webbench {

namespace {

using Clock = std::chrono::steady_clock;

// Changes closer together than this are one change: an editor saving several files, a
// checkout, a formatter run over a folder.
constexpr auto kQuiet = std::chrono::milliseconds(100);
// A build of every gauge with the sanitizers from nothing takes some minutes on two cores.
constexpr Bounds kBuildBounds = {std::chrono::minutes(10), 256 * 1024};
constexpr size_t kMaxErrors = 5;        // the first errors, as a compiler's own summary would
constexpr size_t kLogTailLines = 12;    // of a failed build that printed no error line

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int small_number(const std::string& s) { return s.size() > 9 ? 0 : std::stoi(s); }

// `path` as the page shows it: from the source tree when inside it.
std::string shown_path(const std::string& path, const std::string& source_dir) {
    std::string p = std::filesystem::path(path).lexically_normal().string();
    std::string root = std::filesystem::path(source_dir).lexically_normal().string();
    if (!root.empty() && root.back() != '/') root += '/';
    return p.compare(0, root.size(), root) == 0 ? p.substr(root.size()) : p;
}

// A compiler told to colour its messages (CMAKE_COLOR_DIAGNOSTICS) puts terminal escapes
// ("\x1b[01;31m") in them.
std::string without_colours(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            i += 2;
            while (i < s.size() && !(s[i] >= '@' && s[i] <= '~')) ++i;
            continue;
        }
        out += s[i];
    }
    return out;
}

std::string tail_lines(const std::string& text, size_t n) {
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '\n') --end;
    size_t at = end;
    for (size_t lines = 0; at > 0 && lines < n; ++lines) {
        at = text.rfind('\n', at - 1);
        if (at == std::string::npos) {
            at = 0;
            break;
        }
    }
    return text.substr(at == 0 ? 0 : at + 1, end - (at == 0 ? 0 : at + 1));
}

}  // namespace

std::vector<BuildError> first_errors(const std::string& output, const std::string& source_dir, size_t max) {
    std::vector<BuildError> out;
    size_t start = 0;
    while (out.size() < max && start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = trim(without_colours(output.substr(start, end - start)));
        start = end + 1;
        BuildError e;
        size_t at = std::string::npos;
        for (const char* kind : {": fatal error: ", ": error: "})
            if ((at = line.find(kind)) != std::string::npos) {
                e.message = line.substr(at + 2);
                break;
            }
        if (at != std::string::npos) {
            // FILE:LINE:COLUMN or FILE:LINE before it; the file may hold ':' itself.
            std::string place = line.substr(0, at);
            size_t c2 = place.rfind(':');
            if (c2 == std::string::npos || !all_digits(place.substr(c2 + 1))) continue;  // "collect2: error: ..."
            size_t c1 = place.rfind(':', c2 - 1);
            if (c1 != std::string::npos && c2 > 0 && all_digits(place.substr(c1 + 1, c2 - c1 - 1))) {
                e.file = place.substr(0, c1);
                e.line = small_number(place.substr(c1 + 1, c2 - c1 - 1));
                e.column = small_number(place.substr(c2 + 1));
            } else {
                e.file = place.substr(0, c2);
                e.line = small_number(place.substr(c2 + 1));
            }
        } else if ((at = line.find(": undefined reference to ")) != std::string::npos ||
                   (at = line.find(": multiple definition of ")) != std::string::npos) {
            // The linker: "readouts.cpp:(.text+0x1c): undefined reference to `f'".
            std::string place = line.substr(0, at);
            size_t paren = place.find(":(");
            e.file = paren == std::string::npos ? place : place.substr(0, paren);
            e.message = "error: " + line.substr(at + 2);
        } else {
            continue;
        }
        e.file = shown_path(e.file, source_dir);
        bool seen = false;  // a source built into two targets fails twice
        for (const BuildError& o : out)
            seen = seen || (o.file == e.file && o.line == e.line && o.column == e.column && o.message == e.message);
        if (!seen) out.push_back(e);
    }
    return out;
}

// ---- running the build system ----------------------------------------------------------------

RunResult run_bounded(const std::vector<std::string>& argv, const Bounds& bounds, const std::atomic<bool>* cancel,
                      const std::vector<std::string>& env) {
    RunResult r;
    auto started = Clock::now();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        r.failure = std::string("cannot make a pipe: ") + strerror(errno);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A process group of its own (the compilers ninja starts are killed with it), no signal
    // blocked, and the default action for those the server ignores or handles (SIGPIPE).
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The environment, with each NAME=VALUE of `env` over the inherited NAME.
    auto name_of = [](const char* e) { return std::string_view(e, strcspn(e, "=") + 1); };
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        if (std::none_of(env.begin(), env.end(), [&](const std::string& g) { return name_of(g.c_str()) == name_of(*e); }))
            envp.push_back(*e);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    int failed = argv.empty() ? EINVAL : posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (failed != 0) {
        close(fds[0]);
        r.failure = "cannot start " + (argv.empty() ? std::string("nothing") : argv[0]) + ": " + strerror(failed);
        return r;
    }
    auto deadline = started + bounds.time;
    bool open = true, killed = false;
    int status = 0;
    std::optional<Clock::time_point> exited;  // the program ended; what it started may hold the pipe
    char buf[16384];
    for (;;) {
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = Clock::now();
        auto now = Clock::now();
        bool cancelled = cancel && cancel->load();
        if (!killed && (cancelled || (!exited && now >= deadline) || (exited && open && now - *exited > std::chrono::seconds(1)))) {
            kill(-pid, SIGKILL);
            killed = true;
            r.cancelled = cancelled;
            r.timed_out = !cancelled && !exited;
        }
        if (killed || (exited && !open)) break;
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, open ? 1 : 0, 50) <= 0 || !open) continue;  // closed its output, still running
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            open = false;
            continue;
        }
        size_t keep = std::min(static_cast<size_t>(n), bounds.output_bytes - std::min(bounds.output_bytes, r.output.size()));
        r.output.append(buf, keep);
        r.output_cut = r.output_cut || keep < static_cast<size_t>(n);
    }
    close(fds[0]);
    if (!exited) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (killed && !exited) status = -1;
    r.status = status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return r;
}

// ---- watching ---------------------------------------------------------------------------------

bool SourceWatch::is_source(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    if (name == "CMakeLists.txt") return true;
    for (const char* end : {".cpp", ".h", ".rc", ".def"})
        if (base::ends_with(name, end)) return true;
    return false;
}

SourceWatch::SourceWatch(const std::vector<std::string>& folders) {
    auto fail = [this](const std::string& what) {
        int err = errno;
        close_all();
        throw std::runtime_error(what + ": " + strerror(err) +
                                 (err == ENOSPC ? " (the system's limit of watches, fs.inotify.max_user_watches)" : ""));
    };
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) fail("cannot watch files");
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) fail("cannot watch files");
    for (const std::string& f : folders) {
        int w = inotify_add_watch(fd_, f.c_str(),
                                  IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR);
        if (w < 0) fail("cannot watch " + f);
        watches_.push_back(w);
    }
}

SourceWatch::~SourceWatch() { close_all(); }

void SourceWatch::close_all() {
    if (fd_ >= 0) close(fd_);
    if (wake_fd_ >= 0) close(wake_fd_);
    fd_ = wake_fd_ = -1;
}

void SourceWatch::wake() {
    uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0) {
        // The counter is full: a wake is pending anyway.
    }
}

std::vector<size_t> SourceWatch::wait(std::chrono::milliseconds timeout) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int ms = static_cast<int>(std::clamp<int64_t>(timeout.count(), 0, 60'000));
    std::set<size_t> changed;
    if (poll(p, 2, ms) > 0) {
        uint64_t count;
        if (p[1].revents & POLLIN && read(wake_fd_, &count, sizeof count) < 0) {
            // Nothing to read after all.
        }
        alignas(inotify_event) char buf[16384];
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if (e->mask & IN_Q_OVERFLOW) {
                    for (size_t i = 0; i < watches_.size(); ++i) changed.insert(i);
                    continue;
                }
                if (e->len == 0 || !is_source(e->name)) continue;
                auto w = std::find(watches_.begin(), watches_.end(), e->wd);
                if (w != watches_.end()) changed.insert(static_cast<size_t>(w - watches_.begin()));
            }
        }
    }
    return {changed.begin(), changed.end()};
}

// ---- the rebuilds -------------------------------------------------------------------------

namespace {

struct Folders {
    std::vector<std::string> names, paths;
    std::vector<std::vector<size_t>> touches;
};

// Each registered gauge's folder and its art/, and what every gauge is built from.
Folders folders_of(const sim::BuildTree& tree) {
    Folders f;
    auto is_dir = [](const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    const auto& gauges = registry::gauges();
    std::vector<size_t> all;
    for (size_t i = 0; i < gauges.size(); ++i) {
        all.push_back(i);
        std::string key = gauges[i]->key;
        if (!is_dir(tree.source + "/" + key))
            throw std::runtime_error("the gauge " + std::string(gauges[i]->module) + " has no folder " + tree.source + "/" + key);
        for (const std::string& name : {key, key + "/art"})
            if (is_dir(tree.source + "/" + name)) {
                f.names.push_back(name);
                f.touches.push_back({i});
            }
    }
    for (const char* common : {"contract", "platform", "art"})
        if (is_dir(tree.source + "/" + common)) {
            f.names.push_back(common);
            f.touches.push_back(all);
        }
    for (const std::string& n : f.names) f.paths.push_back(tree.source + "/" + n);
    return f;
}

}  // namespace

LiveBuild::LiveBuild(sim::BuildTree tree, Simulator& sim)
    : tree_(std::move(tree)), sim_(sim), watch_([&] {
          Folders f = folders_of(tree_);
          names_ = f.names;
          touches_ = f.touches;
          return f.paths;
      }()) {
    sim_.live_watching(names_, !tree_.cross.empty());
    sim_.on_backend_change([this] { watch_.wake(); });
    thread_ = std::thread([this] { loop(); });
}

LiveBuild::~LiveBuild() { stop(); }

void LiveBuild::stop() {
    stop_ = true;
    watch_.wake();
    if (thread_.joinable()) thread_.join();
    sim_.on_backend_change(nullptr);
}

bool LiveBuild::build(const std::vector<size_t>& gauges, bool cross, double* seconds) {
    const auto& all = registry::gauges();
    std::vector<std::string> modules;
    std::vector<std::string> argv = {tree_.cmake, "--build", cross ? tree_.cross : tree_.dir, "--target"};
    for (size_t i : gauges) {
        modules.push_back(all[i]->module);
        argv.push_back(all[i]->module);
        if (!cross) argv.push_back(std::string(all[i]->module) + "_artwork");
    }
    sim_.live_building(modules, cross ? "the .gau" : "the native module and bitmaps");
    // Messages in plain ASCII, as the page shows them: a compiler in a UTF-8 locale quotes
    // names with U+2018 and U+2019.
    RunResult r = run_bounded(argv, kBuildBounds, &stop_, {"LC_ALL=C"});
    *seconds = r.seconds;
    if (r.cancelled) return false;
    if (r.status == 0) return true;
    LiveFailure f;
    f.modules = modules;
    f.seconds = r.seconds;
    f.errors = first_errors(r.output, tree_.source, kMaxErrors);
    if (!r.failure.empty()) f.summary = r.failure;
    else if (r.timed_out) f.summary = "the build ran longer than 10 minutes and was stopped";
    else f.summary = std::string("the build of ") + (cross ? "the .gau" : "the native module and bitmaps") +
                     " failed (exit status " + std::to_string(r.status) + ")";
    if (f.errors.empty()) f.log = tail_lines(r.output, kLogTailLines);
    sim_.live_failed(f);
    return false;
}

void LiveBuild::loop() {
    std::set<size_t> native_dirty, cross_dirty;  // gauges changed since their last build
    bool native_ok = true;     // the last native build succeeded: the .gau may be built
    double carried = 0;        // seconds of a native build whose reload waits for the .gau
    std::optional<Clock::time_point> last_change;
    auto take = [&](const std::vector<size_t>& folders) {
        for (size_t f : folders)
            for (size_t g : touches_[f]) {
                native_dirty.insert(g);
                cross_dirty.insert(g);
            }
        if (!folders.empty()) last_change = Clock::now();
    };
    while (!stop_) {
        auto timeout = std::chrono::milliseconds(1000);
        if (last_change)
            timeout = std::max(std::chrono::milliseconds(0),
                               std::chrono::duration_cast<std::chrono::milliseconds>(kQuiet - (Clock::now() - *last_change)));
        std::vector<size_t> changed = watch_.wait(timeout);
        if (stop_) break;
        take(changed);
        if (!changed.empty()) continue;
        if (last_change && Clock::now() - *last_change >= kQuiet && !native_dirty.empty()) {
            last_change.reset();
            std::vector<size_t> gauges(native_dirty.begin(), native_dirty.end());
            native_dirty.clear();
            double s = 0;
            native_ok = build(gauges, false, &s);
            if (stop_) break;
            std::vector<std::string> modules;
            for (size_t g : gauges) modules.push_back(registry::gauges()[g]->module);
            take(watch_.wait(std::chrono::milliseconds(0)));  // saved during the build: built next
            if (native_ok && (sim_.shown_backend() == Backend::Native || tree_.cross.empty()))
                sim_.live_built(Backend::Native, modules, s);
            else if (native_ok)
                carried = s;
        }
        if (native_ok && !last_change && !tree_.cross.empty() && !cross_dirty.empty() &&
            sim_.shown_backend() == Backend::Emulated) {
            std::vector<size_t> gauges(cross_dirty.begin(), cross_dirty.end());
            // Each change builds its .gau once, failed or not: showing the emulated backend
            // again starts no build of its own.
            cross_dirty.clear();
            double s = 0;
            bool ok = build(gauges, true, &s);
            if (stop_) break;
            std::vector<std::string> modules;
            for (size_t g : gauges) modules.push_back(registry::gauges()[g]->module);
            if (ok) sim_.live_built(Backend::Emulated, modules, carried + s);
            carried = 0;
        }
    }
}

}  // namespace webbench
