// The few Win32 services the gauges call: named shared memory and integer text. On Windows
// these are the system's own (KERNEL32, USER32); on Linux the platform library gives the
// same behaviour over POSIX shared memory.
#pragma once

#include <stdint.h>

typedef void* HANDLE;
typedef int BOOL;
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
constexpr uint32_t PAGE_READWRITE = 0x04;
constexpr uint32_t FILE_MAP_WRITE = 0x02;

#if defined(_WIN32)
#define WIN32_IMPORT extern "C" __declspec(dllimport)
#define WIN32_API __stdcall
#define WIN32_VARARGS __cdecl
#else
#define WIN32_IMPORT extern "C" __attribute__((visibility("default")))
#define WIN32_API
#define WIN32_VARARGS
#endif

// Creates the named block (zero-filled) or opens it when it exists; null on failure.
WIN32_IMPORT HANDLE WIN32_API CreateFileMappingA(HANDLE file, void* security, uint32_t protect,
                                                 uint32_t size_high, uint32_t size_low,
                                                 const char* name);
// Maps the block; length 0 maps all of it. Null on failure.
WIN32_IMPORT void* WIN32_API MapViewOfFile(HANDLE mapping, uint32_t access, uint32_t offset_high,
                                           uint32_t offset_low, uintptr_t length);
WIN32_IMPORT BOOL WIN32_API UnmapViewOfFile(const void* view);
WIN32_IMPORT BOOL WIN32_API CloseHandle(HANDLE handle);
// Formats into buf (at most 1024 bytes); supports %d/%i/%u/%x/%X/%c/%s with '-', '0',
// width and precision, and %%. Returns the number of characters written.
WIN32_IMPORT int WIN32_VARARGS wsprintfA(char* buf, const char* format, ...);
