// A program run within bounds; see rebuild.h.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "rebuild/rebuild.h"

// Starts a program in its own process group and collects its output and exit status under limits
// of time and size. After the spawn, one loop checks for the exit, decides whether to kill the
// group, and waits on the pipe for at most 50 ms at a time. It ends once the group was killed, or
// once the program has exited and the pipe is finished. A program that was not yet reaped in the
// loop is reaped after it.
extern char** environ;

namespace rebuild {

namespace {
using Clock = std::chrono::steady_clock;
}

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
    // File actions run in the order they were added, so the pipe is already on 1 and 2 when
    // everything from 3 up is closed.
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
    // The parent has to drop its own write end, or the read below would never see the end of the
    // output.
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
        // Three reasons to kill: a cancel, the deadline while the program still runs, or a pipe
        // held open for more than a second after the exit by something it started. In the last
        // case timed_out stays false and the program's own status is kept.
        if (!killed && (cancelled || (!exited && now >= deadline) || (exited && open && now - *exited > std::chrono::seconds(1)))) {
            // The negative pid addresses the whole group, whose id is the program's pid because
            // the spawn set the group to 0.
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
        // The inner min keeps the subtraction from wrapping below zero. With a bound of 1000 and
        // 900 bytes held, a read of 300 keeps 100 and sets output_cut. Later reads keep nothing
        // but still drain the pipe, so the program does not block on a full one.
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

}  // namespace rebuild
