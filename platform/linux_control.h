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
// Removes a named block of the current namespace (the name as the gauge gives it).
__attribute__((visibility("default"))) bool platform_remove_block(const char* name);

__attribute__((visibility("default"))) int platform_open_handles();
__attribute__((visibility("default"))) int platform_open_views();
// The next N calls of CreateFileMappingA / MapViewOfFile fail (0 to stop failing).
__attribute__((visibility("default"))) void platform_fail_create(int count);
__attribute__((visibility("default"))) void platform_fail_map(int count);
}
