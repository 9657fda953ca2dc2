// JSON for the tools' machine-readable reports and the bench's answers: a writer of objects,
// arrays, numbers and strings, built in one pass. Texts a module wrote are bytes, not UTF-8:
// a byte of 128 and up is written as the Latin-1 character of the same number, control
// characters and DEL escaped, so any bytes give valid JSON.
#pragma once

#include <stdio.h>

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace base {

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

// A number as the shortest text that reads back as the same double; not-a-number and the
// infinities have no JSON form and are written as the strings "nan", "inf" and "-inf".
inline std::string json_number(double v) {
    if (std::isnan(v)) return "\"nan\"";
    if (std::isinf(v)) return v > 0 ? "\"inf\"" : "\"-inf\"";
    char b[40];
    auto [end, ec] = std::to_chars(b, b + sizeof b, v);
    return std::string(b, end);
}

// Compact (the bench's answers) or spaced as people read it, ", " and ": " between items,
// with line() starting a line where a report wants one.
class Json {
public:
    enum Layout { Compact, Spaced };
    explicit Json(Layout layout = Compact) : spaced_(layout == Spaced) {}

    // The next item, or the closing bracket, starts a new line indented by `indent` spaces.
    Json& line(int indent) {
        line_ = indent;
        return *this;
    }
    Json& begin_object() { return open('{'); }
    Json& end_object() { return close('}'); }
    Json& begin_array() { return open('['); }
    Json& end_array() { return close(']'); }
    // The next member's name inside an object.
    Json& key(std::string_view k) {
        comma();
        append_json_string(out_, k);
        out_ += spaced_ ? ": " : ":";
        after_key_ = true;
        return *this;
    }
    Json& value(std::string_view s) {
        comma();
        append_json_string(out_, s);
        return *this;
    }
    Json& value(const char* s) { return value(std::string_view(s)); }
    Json& value(const std::string& s) { return value(std::string_view(s)); }
    Json& null() {
        comma();
        out_ += "null";
        return *this;
    }
    Json& value(bool b) {
        comma();
        out_ += b ? "true" : "false";
        return *this;
    }
    Json& value(int v) { return number(static_cast<double>(v)); }
    Json& value(long v) { return number(static_cast<double>(v)); }
    Json& value(long long v) { return number(static_cast<double>(v)); }
    Json& value(unsigned long v) { return number(static_cast<double>(v)); }
    Json& value(unsigned long long v) { return number(static_cast<double>(v)); }
    Json& value(unsigned v) { return number(static_cast<double>(v)); }
    Json& number(double v) {
        comma();
        out_ += json_number(v);
        return *this;
    }
    Json& value(double v) { return number(v); }
    // JSON made elsewhere, as it is.
    Json& raw(std::string_view json) {
        comma();
        out_ += json;
        return *this;
    }
    template <class T>
    Json& member(std::string_view k, const T& v) {
        key(k);
        return value(v);
    }
    const std::string& str() const { return out_; }

private:
    Json& open(char c) {
        comma();
        out_ += c;
        first_ = true;
        return *this;
    }
    Json& close(char c) {
        new_line();
        out_ += c;
        first_ = false;
        return *this;
    }
    void comma() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (!first_) out_ += ',';
        if (line_ < 0 && !first_ && spaced_) out_ += ' ';
        first_ = false;
        new_line();
    }
    void new_line() {
        if (line_ < 0) return;
        out_ += '\n';
        out_.append(static_cast<size_t>(line_), ' ');
        line_ = -1;
    }

    std::string out_;
    bool first_ = true;
    bool after_key_ = false;
    bool spaced_ = false;
    int line_ = -1;  // the indent of a line to start before the next item, or -1
};

}  // namespace base
