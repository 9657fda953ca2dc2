// Linux stand-in for the Win32 named shared memory and wsprintfA the gauges call.
//
// Named blocks live as Windows keeps them: a block exists while some process holds a handle
// or a view of it, and is gone when the last one lets go, also when that process is killed.
// Each block is a POSIX shared memory object "/gaugeblock.<namespace>.<name>". Every
// holder keeps a shared lock on the object (an open-file-description lock, which the kernel
// drops when the holder's descriptor closes or the holder dies). The holder that lets go
// last can take the lock exclusively and removes the object; a process that finds an
// object it can lock exclusively knows that every former holder is gone (killed), starts it
// over zero-filled, and removes such leftovers of other blocks too. A new block is
// zero-filled; an existing one is opened as it is, with the size its creator gave it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "linux_control.h"
#include "wsprintf_impl.h"
#include "win32.h"

namespace {

// Where the system keeps POSIX shared memory objects, and the prefix of ours among them.
constexpr const char* kShmDir = "/dev/shm";
constexpr const char* kTag = "gaugeblock.";
// A gauge's block holds a few words (the APU block 4 bytes); a request for more than this
// gets the service's failure result, and the gauge goes on without the block.
constexpr uint32_t kMaxBlockBytes = 64u << 10;
constexpr size_t kMaxNameLength = 200;
// Open handles and views of the whole process: past them the services fail, as Windows does
// for a process that has run out (each holds a descriptor and a mapping of the system).
constexpr size_t kMaxOpenHandles = 1024, kMaxOpenViews = 1024;
// How long an opener waits for another process that holds a block alone for a moment
// (creating it, or removing it as its last holder) before the call fails.
constexpr int kWaitSteps = 200, kWaitStepMicroseconds = 5000;

struct Mapping {
    int fd = -1;              // holds the shared lock while the handle or a view is open
    size_t size = 0;
    bool handle_open = false;
    int views = 0;
    std::string object;
};
struct View {
    void* addr = nullptr;
    size_t len = 0;
    size_t mapping = 0;       // index in State::mappings
};

struct State {
    std::mutex lock;
    std::string ns;
    std::vector<Mapping> mappings;  // handle k+1 is mappings[k]; fd -1 once let go
    std::vector<View> views;
    int fail_create = 0;
    int fail_map = 0;
};

bool valid_ns(const char* ns) {
    size_t n = strlen(ns);
    if (n == 0 || n > 64) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = ns[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

State& state() {
    static State* s = [] {
        auto* st = new State;
        const char* env = getenv("GAUGE_SHM_NAMESPACE");
        st->ns = (env && valid_ns(env)) ? env : "gauge";
        return st;
    }();
    return *s;
}

// Block names from a gauge: 1 to 200 printable characters, no '/' (which would leave the
// namespace) and no '\' (which Windows keeps for its session prefixes).
bool object_name(State& s, const char* name, std::string& out) {
    if (!name) return false;
    size_t n = strnlen(name, kMaxNameLength + 1);
    if (n == 0 || n > kMaxNameLength) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c > 0x7E || c == '/' || c == '\\') return false;
    }
    out = std::string("/") + kTag + s.ns + "." + name;
    return true;
}

// Open-file-description locks on the whole object; `wait` false: only if free at once.
bool lock(int fd, short type, bool wait = false) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0)
        if (errno != EINTR) return false;
    return true;
}

bool ours(int fd, struct stat& st) {
    static const uid_t user = geteuid();  // a system call fewer on every open of a block
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == user;
}

// Removes every block of every namespace whose holders are all gone: the lock on a block is
// free only when no descriptor of any live process holds it.
void remove_leftovers() {
    DIR* d = opendir(kShmDir);
    if (!d) return;
    size_t tag = strlen(kTag);
    while (dirent* e = readdir(d)) {
        if (strncmp(e->d_name, kTag, tag) != 0) continue;
        std::string obj = std::string("/") + e->d_name;
        int fd = shm_open(obj.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) continue;
        struct stat st;
        if (ours(fd, st) && lock(fd, F_WRLCK)) shm_unlink(obj.c_str());
        close(fd);
    }
    closedir(d);
}

// Creates or opens the object and returns its descriptor holding the shared lock, or -1.
int open_block(const std::string& obj, uint32_t size, size_t& out_size) {
    for (int attempt = 0; attempt < kWaitSteps; ++attempt) {
        int fd = shm_open(obj.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return -1;
        struct stat st;
        if (!ours(fd, st)) {  // another user's object of the same name
            close(fd);
            return -1;
        }
        if (lock(fd, F_WRLCK)) {
            // Alone: a new object, or one whose holders are all gone. One that its last
            // holder removed after we opened it is left to that holder: open the name again.
            if (fstat(fd, &st) != 0 || st.st_nlink == 0) {
                close(fd);
                continue;
            }
            if (ftruncate(fd, 0) != 0 || ftruncate(fd, size) != 0 || !lock(fd, F_RDLCK)) {
                close(fd);
                return -1;
            }
            out_size = size;
            remove_leftovers();
            return fd;
        }
        // Held by others; one of them may hold it alone for a moment. Wait for the shared lock.
        bool got = false;
        for (int i = 0; i < kWaitSteps && !(got = lock(fd, F_RDLCK)); ++i) {
            timespec ts{0, kWaitStepMicroseconds * 1000L};
            nanosleep(&ts, nullptr);
        }
        if (!got || fstat(fd, &st) != 0) {
            close(fd);
            return -1;
        }
        if (st.st_nlink == 0 || st.st_size == 0) {  // removed, or its creator failed: again
            close(fd);
            continue;
        }
        if (static_cast<uint64_t>(st.st_size) > kMaxBlockBytes) {
            close(fd);
            return -1;
        }
        out_size = static_cast<size_t>(st.st_size);
        return fd;
    }
    return -1;
}

// The handle and every view of a mapping are gone: the last holder of the block removes it.
void let_go(Mapping& m) {
    if (m.fd < 0) return;
    // Still linked: its name is still this object's (platform_remove_block may have given
    // the name to a new block already, which stays).
    struct stat st;
    if (lock(m.fd, F_WRLCK) && fstat(m.fd, &st) == 0 && st.st_nlink > 0) shm_unlink(m.object.c_str());
    close(m.fd);
    m.fd = -1;
}

}  // namespace

extern "C" {

bool platform_set_namespace(const char* ns) {
    if (!ns || !valid_ns(ns)) return false;
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.ns = ns;
    return true;
}

const char* platform_namespace() { return state().ns.c_str(); }

bool platform_remove_block(const char* name) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    std::string obj;
    if (!object_name(s, name, obj)) return false;
    return shm_unlink(obj.c_str()) == 0;
}

bool platform_block_exists(const char* name) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    std::string obj, path;
    if (!object_name(s, name, obj)) return false;
    path = std::string(kShmDir) + obj;
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int platform_open_handles() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    int n = 0;
    for (auto& m : s.mappings) n += m.handle_open;
    return n;
}

int platform_open_views() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return static_cast<int>(s.views.size());
}

size_t platform_view_bytes(const void* view) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    for (const View& v : s.views)
        if (v.addr == view) return v.len;
    return 0;
}

void platform_close_all() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    for (View& v : s.views) munmap(v.addr, v.len);
    s.views.clear();
    for (Mapping& m : s.mappings) {
        m.handle_open = false;
        m.views = 0;
        let_go(m);
    }
}

void platform_fail_create(int count) { state().fail_create = count; }
void platform_fail_map(int count) { state().fail_map = count; }

HANDLE CreateFileMappingA(HANDLE file, void*, uint32_t protect, uint32_t size_high,
                          uint32_t size_low, const char* name) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.fail_create > 0) {
        --s.fail_create;
        return nullptr;
    }
    std::string obj;
    if (file != INVALID_HANDLE_VALUE || protect != PAGE_READWRITE || size_high != 0 ||
        size_low == 0 || size_low > kMaxBlockBytes || !object_name(s, name, obj))
        return nullptr;
    size_t open_handles = 0;
    for (const Mapping& m : s.mappings) open_handles += m.handle_open;
    if (open_handles >= kMaxOpenHandles) return nullptr;
    size_t size = 0;
    int fd = open_block(obj, size_low, size);
    if (fd < 0) return nullptr;
    // A slot whose handle and views are all gone is used again, so create/close cycles keep
    // the table small.
    size_t slot = 0;
    while (slot < s.mappings.size() && s.mappings[slot].fd >= 0) ++slot;
    if (slot == s.mappings.size()) s.mappings.push_back({});
    s.mappings[slot] = {fd, size, true, 0, obj};
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(slot + 1));
}

void* MapViewOfFile(HANDLE mapping, uint32_t access, uint32_t offset_high, uint32_t offset_low,
                    uintptr_t length) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.fail_map > 0) {
        --s.fail_map;
        return nullptr;
    }
    uintptr_t h = reinterpret_cast<uintptr_t>(mapping);
    if (h == 0 || h > s.mappings.size() || !s.mappings[h - 1].handle_open) return nullptr;
    if (access != FILE_MAP_WRITE || offset_high != 0 || offset_low != 0) return nullptr;
    if (s.views.size() >= kMaxOpenViews) return nullptr;
    Mapping& m = s.mappings[h - 1];
    size_t len = length == 0 ? m.size : length;
    if (len > m.size) return nullptr;
    // Mapped in at once: a gauge reads its few words right away, and a page fault costs more
    // than the kernel filling the page table here.
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, m.fd, 0);
    if (p == MAP_FAILED) return nullptr;
    ++m.views;
    s.views.push_back({p, len, h - 1});
    return p;
}

BOOL UnmapViewOfFile(const void* view) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    for (size_t i = 0; i < s.views.size(); ++i) {
        if (!view || s.views[i].addr != view) continue;
        munmap(s.views[i].addr, s.views[i].len);
        Mapping& m = s.mappings[s.views[i].mapping];
        s.views.erase(s.views.begin() + static_cast<long>(i));
        if (--m.views == 0 && !m.handle_open) let_go(m);  // a view keeps the block, as on Windows
        return 1;
    }
    return 0;
}

BOOL CloseHandle(HANDLE handle) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    uintptr_t h = reinterpret_cast<uintptr_t>(handle);
    if (h == 0 || h > s.mappings.size() || !s.mappings[h - 1].handle_open) return 0;
    Mapping& m = s.mappings[h - 1];
    m.handle_open = false;
    if (m.views == 0) let_go(m);
    return 1;
}

int wsprintfA(char* buf, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = wsprintf_format(buf, kWsprintfBytes, format, ap);
    va_end(ap);
    return n;
}

}  // extern "C"
