// Checked, all-or-nothing file output; see output.h.
#include "image/output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace image {

namespace {

[[noreturn]] void fail(const std::string& path, int error) {
    throw WriteError("cannot write " + path + ": " + strerror(error));
}

// Writes all of `bytes` to fd; returns 0 or the errno of the write that failed.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

mode_t current_umask() {
    mode_t m = umask(022);
    umask(m);
    return m;
}

// A device or a pipe: written in place, as it cannot be replaced.
void write_in_place(const std::string& path, std::string_view bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) fail(path, errno);
    int error = write_all(fd, bytes);
    if (close(fd) != 0 && error == 0) error = errno;
    if (error) fail(path, error);
}

}  // namespace

void write_file(const std::string& path, std::string_view bytes) {
    if (path.empty()) throw WriteError("cannot write a file without a name");
    std::string target = path;
    mode_t mode = 0666 & ~current_umask();
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) fail(path, EISDIR);
        if (!S_ISREG(st.st_mode)) return write_in_place(path, bytes);
        // A link to a file replaces the file it points to, not the link.
        char resolved[PATH_MAX];
        if (!realpath(path.c_str(), resolved)) fail(path, errno);
        target = resolved;
        mode = st.st_mode & 07777;
    }
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = folder + "/." + name + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) fail(path, errno);
    int error = write_all(fd, bytes);
    if (error == 0 && fchmod(fd, mode) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error) {
        unlink(temp.c_str());
        fail(path, error);
    }
}

}  // namespace image
