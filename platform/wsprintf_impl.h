// The formatting rules of Win32 wsprintfA, over any source of 32-bit arguments: the Linux
// stand-in reads a va_list, the emulated host reads the caller's stack. Supported: %d %i %u
// %x %X %c %s %%, flags '-', '0', '#', width, precision, size prefixes 'l' and 'h'. No
// floating point, as in Win32. At most cap - 1 characters and a zero are written.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include <algorithm>
#include <string>

// What Windows' wsprintfA writes at most, the terminating zero included.
inline constexpr int kWsprintfBytes = 1024;

template <class Args>
int wsprintf_core(char* out, int cap, const char* fmt, Args& args) {
    if (cap <= 0) return 0;
    int n = 0;
    auto put = [&](char c) {
        if (n < cap - 1) out[n++] = c;
    };
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            put(*p);
            continue;
        }
        ++p;
        bool left = false, zero = false, alt = false;
        for (;; ++p) {
            if (*p == '-') left = true;
            else if (*p == '0') zero = true;
            else if (*p == '#') alt = true;
            else break;
        }
        // Widths and precisions count up to the most that can be written and no further;
        // every digit is read either way.
        int width = 0, prec = -1;
        for (; *p >= '0' && *p <= '9'; ++p) width = std::min(width * 10 + (*p - '0'), kWsprintfBytes);
        if (*p == '.') {
            ++p;
            prec = 0;
            for (; *p >= '0' && *p <= '9'; ++p) prec = std::min(prec * 10 + (*p - '0'), kWsprintfBytes);
        }
        while (*p == 'l' || *p == 'h') ++p;
        char body[1100];
        int len = 0;
        const char* prefix = "";
        char t = *p;
        if (t == 0) break;
        std::string str;
        if (t == 'd' || t == 'i' || t == 'u' || t == 'x' || t == 'X') {
            uint32_t w = args.next_word();
            bool neg = (t == 'd' || t == 'i') && static_cast<int32_t>(w) < 0;
            uint32_t mag = neg ? 0u - w : w;
            unsigned base = (t == 'x' || t == 'X') ? 16 : 10;
            const char* digits = t == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            char tmp[16];
            int k = 0;
            do {
                tmp[k++] = digits[mag % base];
                mag /= base;
            } while (mag);
            if (prec == 0 && w == 0) k = 0;
            if (neg) prefix = "-";
            else if (alt && base == 16 && w != 0) prefix = t == 'X' ? "0X" : "0x";
            for (int z = prec - k; z > 0 && len < 1024; --z) body[len++] = '0';  // minimum digits
            for (int i = k - 1; i >= 0; --i) body[len++] = tmp[i];
        } else if (t == 'c') {
            body[len++] = static_cast<char>(args.next_word() & 0xFF);
            zero = false;
        } else if (t == 's') {
            args.next_string(str);
            if (str.empty() && !args.last_string_valid()) str = "(null)";
            for (char c : str) {
                if (prec >= 0 && len >= prec) break;
                if (len >= 1024) break;
                body[len++] = c;
            }
            zero = false;
        } else {
            put(t);  // "%%" and unknown types give the character itself
            continue;
        }
        int plen = 0;
        while (prefix[plen]) ++plen;
        int pad = width - len - plen;
        if (!left && !zero)
            for (; pad > 0; --pad) put(' ');
        for (int i = 0; i < plen; ++i) put(prefix[i]);
        if (!left && zero)
            for (; pad > 0; --pad) put('0');
        for (int i = 0; i < len; ++i) put(body[i]);
        for (; pad > 0; --pad) put(' ');
    }
    out[n] = 0;
    return n;
}

struct VaListArgs {
    va_list* ap;
    bool valid = true;
    uint32_t next_word() { return va_arg(*ap, uint32_t); }
    void next_string(std::string& s) {
        const char* p = va_arg(*ap, const char*);
        valid = p != nullptr;
        s = p ? p : "";
    }
    bool last_string_valid() const { return valid; }
};

inline int wsprintf_format(char* out, int cap, const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    VaListArgs a{&copy};
    int n = wsprintf_core(out, cap, fmt, a);
    va_end(copy);
    return n;
}
