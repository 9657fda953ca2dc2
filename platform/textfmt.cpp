// Number texts without a C runtime: see textfmt.h.
#include "textfmt.h"

namespace textfmt {

namespace {

constexpr uint32_t kPow10[10] = {1,      10,      100,      1000,      10000,
                                 100000, 1000000, 10000000, 100000000, 1000000000};

constexpr double kPow10Double[3] = {1.0, 10.0, 100.0};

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

// The same, mostly from the rounded product: |v| * 10^d in double differs from the exact
// product by at most half a unit in its last place (2^-22 below 2^31), and rounding only
// changes at a half, so a product whose fraction is clearly away from one half rounds
// the same as the exact value. Near a half the exact path decides.
uint64_t scaled_magnitude(double v, int decimals) {
    double a = v < 0.0 ? -v : v;
    double t = a * kPow10Double[decimals];
    if (t < 2147483647.0) {
        int32_t whole = static_cast<int32_t>(t);
        double frac = t - static_cast<double>(whole);  // exact
        constexpr double kMargin = 1.0 / (1 << 20);
        if (frac < 0.5 - kMargin) return static_cast<uint64_t>(whole);
        if (frac > 0.5 + kMargin) return static_cast<uint64_t>(whole) + 1;
    }
    return exact_scaled_magnitude(v, decimals);
}

}  // namespace

int32_t to_int32(double v) {
    if (v != v) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(v);
}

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

void fixed(char* out, int max_chars, double v, int decimals, int width, bool left_align,
           const char* suffix) {
    if (max_chars < 0) max_chars = 0;
    if (decimals < 0) decimals = 0;
    if (decimals > 2) decimals = 2;
    int suffix_len = 0;
    while (suffix[suffix_len]) ++suffix_len;
    if (suffix_len > max_chars) suffix_len = max_chars;

    bool negative = (__builtin_bit_cast(uint64_t, v) >> 63) != 0 && v == v;
    uint64_t k = v == v ? scaled_magnitude(v, decimals) : 0;

    // Room for the number: what the element shows less the suffix.
    int room = max_chars - suffix_len;
    if (room > 9) room = 9;  // 9 characters hold every number this writes
    int frac_chars = decimals ? decimals + 1 : 0;
    int int_digits = room - frac_chars - (negative ? 1 : 0);
    if (int_digits < 1) {
        k = 0;  // no number fits: the smallest text
        int_digits = 1;
    }
    // int_digits + decimals is at most 9, so the widest value fits 32 bits.
    uint32_t limit = kPow10[int_digits + decimals] - 1;
    uint32_t kk = k > limit ? limit : static_cast<uint32_t>(k);

    // Digits from the right: the decimals, the point, the whole part, the sign.
    char num[16];
    char* p = num + sizeof num;
    for (int d = 0; d < decimals; ++d) {
        *--p = static_cast<char>('0' + kk % 10);
        kk /= 10;
    }
    if (decimals) *--p = '.';
    do {
        *--p = static_cast<char>('0' + kk % 10);
        kk /= 10;
    } while (kk);
    if (negative) *--p = '-';
    int len = static_cast<int>(num + sizeof num - p);
    if (len > room) len = room;  // only when not even the smallest text fits

    int n = 0;
    int pad = width - len;
    if (pad > room - len) pad = room - len;
    if (!left_align)
        for (int i = 0; i < pad; ++i) out[n++] = ' ';
    for (int i = 0; i < len; ++i) out[n++] = p[i];
    if (left_align)
        for (int i = 0; i < pad; ++i) out[n++] = ' ';
    for (int i = 0; i < suffix_len; ++i) out[n++] = suffix[i];
    out[n] = 0;
}

}  // namespace textfmt
