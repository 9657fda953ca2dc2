// Linux stand-in for the Win32 named shared memory and wsprintfA the gauges call. Named
// blocks are POSIX shared memory objects "/<namespace>.<name>"; a new block is zero-filled
// and an existing one is opened as it is, as the Win32 paging-file mapping behaves. Unlike
// Windows, a block outlives its last handle until platform_remove_block removes it.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "linux_control.h"
#include "wsprintf_impl.h"
#include "win32.h"

namespace {

struct Mapping {
    int fd = -1;
    size_t size = 0;
};
struct View {
    void* addr = nullptr;
    size_t len = 0;
};

struct State {
    std::mutex lock;
    std::string ns;
    std::vector<Mapping> mappings;  // handle k+1 is mappings[k]; fd -1 once closed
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

// Block names from a gauge may hold any character but '/' and NUL; anything else would
// leave the namespace.
bool object_name(State& s, const char* name, std::string& out) {
    if (!name || !*name || strlen(name) > 200 || strchr(name, '/')) return false;
    out = "/" + s.ns + "." + name;
    return true;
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

int platform_open_handles() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    int n = 0;
    for (auto& m : s.mappings) n += m.fd >= 0;
    return n;
}

int platform_open_views() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    int n = 0;
    for (auto& v : s.views) n += v.addr != nullptr;
    return n;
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
        size_low == 0 || !object_name(s, name, obj))
        return nullptr;
    int fd = shm_open(obj.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    // A new block is extended with zeros; an existing one keeps its contents.
    if (static_cast<uint64_t>(st.st_size) < size_low && ftruncate(fd, size_low) != 0) {
        close(fd);
        return nullptr;
    }
    size_t size = static_cast<uint64_t>(st.st_size) < size_low ? size_low : st.st_size;
    // A closed handle's slot is used again, so create/close cycles keep the table small.
    size_t slot = 0;
    while (slot < s.mappings.size() && s.mappings[slot].fd >= 0) ++slot;
    if (slot == s.mappings.size()) s.mappings.push_back({});
    s.mappings[slot] = {fd, size};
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
    if (h == 0 || h > s.mappings.size() || s.mappings[h - 1].fd < 0) return nullptr;
    if (access != FILE_MAP_WRITE || offset_high != 0 || offset_low != 0) return nullptr;
    Mapping& m = s.mappings[h - 1];
    size_t len = length == 0 ? m.size : length;
    if (len > m.size) return nullptr;
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, m.fd, 0);
    if (p == MAP_FAILED) return nullptr;
    s.views.push_back({p, len});
    return p;
}

BOOL UnmapViewOfFile(const void* view) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    for (size_t i = 0; i < s.views.size(); ++i) {
        if (s.views[i].addr && s.views[i].addr == view) {
            munmap(s.views[i].addr, s.views[i].len);
            s.views.erase(s.views.begin() + static_cast<long>(i));
            return 1;
        }
    }
    return 0;
}

BOOL CloseHandle(HANDLE handle) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    uintptr_t h = reinterpret_cast<uintptr_t>(handle);
    if (h == 0 || h > s.mappings.size() || s.mappings[h - 1].fd < 0) return 0;
    close(s.mappings[h - 1].fd);
    s.mappings[h - 1].fd = -1;
    return 1;
}

int wsprintfA(char* buf, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = wsprintf_format(buf, 1024, format, ap);
    va_end(ap);
    return n;
}

}  // extern "C"
