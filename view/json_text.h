// A text as a JSON string, for the tools' machine-readable reports and the bench's answers.
// Texts a module wrote are bytes, not UTF-8: a byte of 128 and up is written as the Latin-1
// character of the same number, control characters and DEL escaped, so any bytes give valid
// JSON.
#pragma once

#include <stdio.h>

#include <string>
#include <string_view>

namespace view {

inline void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char b[8];
            snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

inline std::string json_string(std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

}  // namespace view
