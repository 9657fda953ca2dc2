// Controls of the Linux stand-in for the Win32 services, for hosts and tests: where named
// blocks live, how many handles and views are open, and failures to inject.
#pragma once

#include <stddef.h>

extern "C" {
// Block names are prefixed with this namespace (letters, digits, '.', '_', '-'; at most 64
// characters), so that test hosts never share a block by accident. The environment variable
// GAUGE_SHM_NAMESPACE sets it for a whole process; default "gauge".
__attribute__((visibility("default"))) bool platform_set_namespace(const char* ns);
__attribute__((visibility("default"))) const char* platform_namespace();
// Removes the name of a block of the current namespace (the name as the gauge gives it) at
// once, for tests that start from a clean slate: holders keep their view of the old block,
// and the next creator makes a new one. A block goes by itself when its last holder lets
// go, also when that holder is killed.
__attribute__((visibility("default"))) bool platform_remove_block(const char* name);
// Whether the system keeps a block of that name in the current namespace.
__attribute__((visibility("default"))) bool platform_block_exists(const char* name);

__attribute__((visibility("default"))) int platform_open_handles();
__attribute__((visibility("default"))) int platform_open_views();
// The length of a view MapViewOfFile returned (0 for anything else).
__attribute__((visibility("default"))) size_t platform_view_bytes(const void* view);
// Unmaps every view and closes every handle of this process, as its end would: for a host
// that goes on after abandoning a module stopped half way (a fuzzer).
__attribute__((visibility("default"))) void platform_close_all();
// The next N calls of CreateFileMappingA / MapViewOfFile fail (0 to stop failing).
__attribute__((visibility("default"))) void platform_fail_create(int count);
__attribute__((visibility("default"))) void platform_fail_map(int count);
}
