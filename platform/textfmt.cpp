// Number texts without a C runtime: see textfmt.h.
#include "textfmt.h"

namespace textfmt {

namespace {

constexpr uint32_t kPow10[10] = {1,      10,      100,      1000,      10000,
                                 100000, 1000000, 10000000, 100000000, 1000000000};

constexpr double kPow10Double[3] = {1.0, 10.0, 100.0};

// "00" to "99": two digits for one remainder by 100.
struct DigitPairs {
    char c[200];
    constexpr DigitPairs() : c() {
        for (int i = 0; i < 100; ++i) {
            c[2 * i] = static_cast<char>('0' + i / 10);
            c[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr DigitPairs kPairs;

// round(|v| * 10^decimals), an exact half away from zero, decided on the exact binary value
// |v| = m * 2^e. Values of 2^40 and above give UINT64_MAX (wider than any element).
uint64_t exact_scaled_magnitude(double v, int decimals) {
    uint64_t bits = __builtin_bit_cast(uint64_t, v);
    int exp = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    int e;
    if (exp == 0) {
        e = -1074;  // denormal
    } else {
        m |= uint64_t{1} << 52;
        e = exp - 1075;
    }
    if (exp == 0x7FF || e > 40 - 53) return UINT64_MAX;  // infinity, or |v| >= 2^40
    uint64_t big = m * kPow10[decimals];                   // below 2^60: exact
    int s = -e;                                            // e is negative here
    if (s >= 64) return 0;                                 // below 2^-4: rounds to 0
    uint64_t whole = big >> s;
    uint64_t rest = big & ((uint64_t{1} << s) - 1);
    return whole + (rest >= (uint64_t{1} << (s - 1)) ? 1 : 0);
}

inline void put_pair(char* at, uint32_t n) { __builtin_memcpy(at, kPairs.c + 2 * n, 2); }

}  // namespace

int32_t fit_int(int32_t n, int max_chars) {
    if (max_chars <= 0) return 0;
    if (max_chars < 10) {
        int32_t hi = static_cast<int32_t>(kPow10[max_chars] - 1);
        int32_t lo = -static_cast<int32_t>(kPow10[max_chars - 1] - 1);
        if (n > hi) return hi;
        if (n < lo) return lo;
        return n;
    }
    if (max_chars == 10 && n < -999999999) return -999999999;
    return n;
}

void fixed(char* out, double v, const Layout& f) {
    bool negative = static_cast<int32_t>(__builtin_bit_cast(uint64_t, v) >> 32) < 0;

    // round(|v| * 10^decimals), an exact half away from zero. The product in double differs
    // from the exact one by at most half a unit in its last place (2^-22 below 2^31), and
    // the rounding only changes at a half, so a product clearly away from a half rounds to
    // its nearest integer as the exact value does. Near a half, from 2^31 on, for an
    // infinity and for NaN (which compares false) the exact path decides.
    uint32_t k;
    double t = __builtin_fabs(v) * kPow10Double[f.decimals];
    int32_t n;
    constexpr double kClearOfHalf = 0.5 - 1.0 / (1 << 20);
    if (t < 2147483647.0 && (n = fpu::nearest_int32(t), __builtin_fabs(t - n) < kClearOfHalf)) {
        k = static_cast<uint32_t>(n);
    } else if (v != v) {
        negative = false;  // NaN is written as 0
        k = 0;
    } else {
        uint64_t exact = exact_scaled_magnitude(v, f.decimals);
        k = exact > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(exact);
    }
    if (k > f.limit[negative]) k = f.limit[negative];

    // The number ends at num + kEnd with blanks on either side for the padding (at most 8);
    // digits from the right, two at a time: the decimals, the point, the whole part, the sign.
    constexpr int kEnd = 16;
    char num[kEnd + 12];
    __builtin_memcpy(num + kEnd - 9, "    ", 4);
    __builtin_memcpy(num + kEnd - 5, "    ", 4);
    __builtin_memcpy(num + kEnd, "    ", 4);
    __builtin_memcpy(num + kEnd + 4, "    ", 4);
    char* p = num + kEnd;
    uint32_t whole = k;
    if (f.decimals == 1) {
        whole = k / 10;
        *--p = static_cast<char>('0' + (k - whole * 10));
        *--p = '.';
    } else if (f.decimals == 2) {
        whole = k / 100;
        p -= 2;
        put_pair(p, k - whole * 100);
        *--p = '.';
    }
    while (whole >= 100) {
        uint32_t q = whole / 100;
        p -= 2;
        put_pair(p, whole - q * 100);
        whole = q;
    }
    if (whole >= 10) {
        p -= 2;
        put_pair(p, whole);
    } else {
        *--p = static_cast<char>('0' + whole);
    }
    if (negative) *--p = '-';
    int len = static_cast<int>(num + kEnd - p);
    if (len > f.room) len = f.room;  // only when not even the smallest text fits

    // The number with its blanks: at least `field` characters.
    int chars = len > f.field ? len : f.field;
    const char* from = f.left_align ? p : p + len - chars;
    if (chars >= 4) {
        // Four bytes at each end, and the middle when there is one; they may overlap.
        __builtin_memcpy(out, from, 4);
        if (chars > 8) __builtin_memcpy(out + 4, from + 4, 4);
        __builtin_memcpy(out + chars - 4, from + chars - 4, 4);
    } else {
        for (int i = 0; i < chars; ++i) out[i] = from[i];
    }
    char* o = out + chars;
    for (int i = 0; i < f.suffix_len; ++i) *o++ = f.suffix[i];
    *o = 0;
}

}  // namespace textfmt
