// Source files watched in folders; see rebuild.h.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "base/text.h"
#include "rebuild/rebuild.h"

namespace rebuild {

// Reports which folders had a source file change, using inotify. The constructor adds a watch for
// each folder in the order given. wait() sleeps in poll on the inotify descriptor and an eventfd,
// then reads the queued events and turns each watch number back into the folder's index, with
// is_source filtering the names. wake() writes to the eventfd to end a wait early.
bool SourceWatch::is_source(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    if (name == "CMakeLists.txt") return true;
    for (const char* end : {".cpp", ".h", ".rc", ".def"})
        if (base::ends_with(name, end)) return true;
    return false;
}

SourceWatch::SourceWatch(const std::vector<std::string>& folders) {
    auto fail = [this](const std::string& what) {
        // errno is saved before close_all() can change it. The descriptors are closed here because
        // the destructor does not run for an object whose constructor throws.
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
    // A negative timeout becomes 0 instead of an endless poll, and one above 60 seconds is cut, so
    // wait() can return empty before the time asked for is over.
    int ms = static_cast<int>(std::clamp<int64_t>(timeout.count(), 0, 60'000));
    std::set<size_t> changed;
    if (poll(p, 2, ms) > 0) {
        uint64_t count;
        if (p[1].revents & POLLIN && read(wake_fd_, &count, sizeof count) < 0) {
            // Nothing to read after all.
        }
        alignas(inotify_event) char buf[16384];
        // The descriptor is non-blocking, so the loop ends when the queue is empty, also when only
        // a wake ended the poll.
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                // The name behind the header takes len bytes, padding included, so the next event
                // starts right after it.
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

}  // namespace rebuild
