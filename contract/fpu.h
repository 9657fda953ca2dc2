// The floating point every element callback computes in, the same for both gauges.
//
// The 32-bit Windows build computes on the x87, the one floating-point unit every Pentium
// has and every Windows version saves (Windows 95 never enables SSE state). The x87 rounds
// to the precision the control word names, and the host leaves there whatever suits it
// (Direct3D sets 24 bits), so a callback runs inside a guard: on entry it keeps the host's
// control word and sets 53-bit precision, round to nearest, every exception masked; on
// return it clears the exception flags, so that none waits for the host's word to unmask
// it, and gives the host its word back, with the result alone on the x87 stack (the flags
// are the callee's to change in the Windows convention, the control word is not). Inside
// the guard + - * / round their significand exactly as 64-bit IEEE arithmetic does; only
// the exponent range is wider. The helpers below take care of that range where a result is
// seen: a product, quotient or sum beyond the largest double becomes infinity, and one in
// the subnormal range is rounded once, on the subnormal grid. Conversions to integer use the
// guard's own rounding words.
//
// The native build computes in SSE doubles, which are IEEE already: there the guard is empty
// and the helpers are the plain expressions.
//
// A callback is defined through one of the macros below, so that the guard is applied in
// one place and the exported routine keeps the callback's own name:
//
//   GAUGE_VAR_CALLBACK(n1_needle_callback_1, source) { ... return v; }    // ModuleVar* source
//   GAUGE_TEXT_CALLBACK(n1_text_callback_1, value) { ... return v; }      // double value
//   GAUGE_PICTURE_CALLBACK(rev_icon_callback_1, source) { ... return 1; } // no arithmetic
//
// A picture callback does no floating-point arithmetic (it reads doubles through the
// predicates below, which look at their bits) and returns a whole picture number, so it
// needs no guard: its result is loaded as an integer, which raises nothing.
#pragma once

#include <stdint.h>

#include "gauge.h"

#if defined(__i386__) && !defined(__SSE2_MATH__)
#define GAUGE_X87 1
#endif

namespace fpu {

// v < 0.0 and v > 0.0, decided on the bits: false for zeros of either sign and for NaN.
inline bool below_zero(double v) {
    uint64_t b = __builtin_bit_cast(uint64_t, v);
    return b > 0x8000000000000000u && b <= 0xFFF0000000000000u;
}
inline bool above_zero(double v) {
    uint64_t b = __builtin_bit_cast(uint64_t, v);
    return b != 0 && b <= 0x7FF0000000000000u;
}

#if defined(GAUGE_X87)

// Control words: 53-bit precision, every exception masked; rounding to nearest for
// arithmetic, toward zero for conversions to integer.
inline const uint16_t gauge_fpu_word = 0x027F;
inline const uint16_t gauge_fpu_chop_word = 0x0E7F;

// 2^-15360 moves the double's subnormal range (below 2^-1022) onto the x87's own (below
// 2^-16382), where a 53-bit result is rounded on a grid of 2^-16434 = 2^-1074 * 2^-15360:
// a result scaled down, rounded there and scaled back is rounded as a double would be. Both
// scalings are exact for every double.
constexpr long double kDown = 0x1p-15360L;
constexpr long double kUp = 0x1p15360L;

// Makes the compiler store x as a 64-bit double and read it back: the store rounds a value
// beyond the double's range to infinity, and later comparisons see the double.
inline void as_double(double& x) { asm("" : "+m"(x)); }

// a * b as 64-bit IEEE arithmetic gives it.
inline double mul(double a, double b) {
    long double p = static_cast<long double>(a) * kDown * b;
    double r = static_cast<double>(p * kUp);
    as_double(r);
    return r;
}

// a / b as 64-bit IEEE arithmetic gives it.
inline double div(double a, double b) {
    long double q = static_cast<long double>(a) * kDown / b;
    double r = static_cast<double>(q * kUp);
    as_double(r);
    return r;
}

// a + b as 64-bit IEEE arithmetic gives it; a subnormal sum is exact anyway. With a NaN in
// a, a itself, as SSE gives it (the x87 would pick the NaN of larger significand).
inline double add(double a, double b) {
    double r = a != a ? a : a + b;
    as_double(r);
    return r;
}

// Truncation toward zero; NaN gives 0, values beyond 32 bits saturate. The x87 stores
// 0x80000000 for all of those, so one comparison sends them to the slow path.
inline int32_t trunc_int32(double v) {
    int32_t n;
    asm("fldcw %2\n\tfistl %0\n\tfldcw %3"
        : "=m"(n)
        : "t"(v), "m"(gauge_fpu_chop_word), "m"(gauge_fpu_word));
    if (__builtin_expect(n != INT32_MIN, 1)) return n;
    if (v != v) return 0;
    return v > 0.0 ? INT32_MAX : INT32_MIN;
}

// The nearest integer, a half to even; for |v| below 2^31.
inline int32_t nearest_int32(double v) {
    int32_t n;
    asm("fistl %0" : "=m"(n) : "t"(v));
    return n;
}

// The whole picture number as the callback's result, loaded as an integer.
inline double picture(int32_t n) {
    double r;
    asm("fildl %1" : "=t"(r) : "m"(n));
    return r;
}

struct Guard {
    uint16_t host;  // the host's control word, given back on return

    // Before any floating-point instruction of the callback: nothing may live on the x87
    // stack across this, and nothing is read before it.
    Guard() {
        asm volatile("fnstcw %0\n\tfldcw %1"
                     : "=m"(host)
                     : "m"(gauge_fpu_word)
                     : "memory", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
    }

    // The result as a double in ST0, no exception flag left for the host's word to find,
    // the host's word back. Every store of the callback is done before.
    double leave(double r) {
        double out;
        asm volatile("fldl %1\n\tfnclex\n\tfldcw %2" : "=t"(out) : "m"(r), "m"(host) : "memory");
        return out;
    }
};

// A text callback's argument at its place on the stack (4-byte aligned), read only after the
// guard has set the control word.
typedef double stack_double __attribute__((aligned(4)));
inline void read_after_guard(stack_double& v) { asm volatile("" : "+m"(v)); }

#define GAUGE_VAR_CALLBACK(name, param)                                                      \
    static inline __attribute__((always_inline)) double name##_guarded(ModuleVar* param);  \
    double GAUGE_CALL name(ModuleVar* param) {                                              \
        fpu::Guard guard;                                                                   \
        return guard.leave(name##_guarded(param));                                          \
    }                                                                                       \
    static inline __attribute__((always_inline)) double name##_guarded([[maybe_unused]] ModuleVar* param)

#define GAUGE_TEXT_CALLBACK(name, param)                                                     \
    static inline __attribute__((always_inline)) double name##_guarded(double param);      \
    double GAUGE_CALL name(fpu::stack_double param) {                                      \
        fpu::Guard guard;                                                                   \
        fpu::read_after_guard(param);                                                       \
        return guard.leave(name##_guarded(param));                                          \
    }                                                                                       \
    static inline __attribute__((always_inline)) double name##_guarded([[maybe_unused]] double param)

#else  // native build: SSE doubles are IEEE doubles

inline double mul(double a, double b) { return a * b; }
inline double div(double a, double b) { return a / b; }
inline double add(double a, double b) { return a + b; }

inline int32_t trunc_int32(double v) {
    if (v != v) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

inline int32_t nearest_int32(double v) { return static_cast<int32_t>(__builtin_rint(v)); }

inline double picture(int32_t n) { return n; }

#define GAUGE_VAR_CALLBACK(name, param) double GAUGE_CALL name([[maybe_unused]] ModuleVar* param)
#define GAUGE_TEXT_CALLBACK(name, param) double GAUGE_CALL name([[maybe_unused]] double param)

#endif

#define GAUGE_PICTURE_CALLBACK(name, param)                                                  \
    static inline __attribute__((always_inline)) int32_t name##_picture(ModuleVar* param); \
    double GAUGE_CALL name(ModuleVar* param) { return fpu::picture(name##_picture(param)); } \
    static inline __attribute__((always_inline)) int32_t name##_picture([[maybe_unused]] ModuleVar* param)

}  // namespace fpu
