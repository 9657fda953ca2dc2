// Small texts every part writes into its messages and reports: addresses and words in hex,
// a user's text quoted, a file name's ending.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <string_view>

namespace base {

// "0x1f": at least `digits` hex digits, lower case.
inline std::string hex(uint64_t v, int digits = 1) {
    char b[24];
    snprintf(b, sizeof b, "0x%0*llx", digits, static_cast<unsigned long long>(v));
    return b;
}

// A text from outside (a name, a value, a path) as a message shows it: in double quotes,
// bytes that are no printable ASCII as '?', cut after `max_chars` with "...".
inline std::string quoted(std::string_view s, size_t max_chars = 60) {
    std::string out = "\"";
    for (char c : s.substr(0, max_chars)) out += (c >= 32 && c < 127) ? c : '?';
    if (s.size() > max_chars) out += "...";
    return out + "\"";
}

inline bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace base
