// A small JSON writer for the bench's answers: objects, arrays, numbers and strings, built
// in one pass; strings as view::append_json_string writes them.
#pragma once

#include <stdio.h>

#include <cmath>
#include <string>
#include <string_view>

#include "view/json_text.h"

namespace webbench {

// Appends JSON text to one string as the calls come, keeping no stack of open containers. Keys,
// values and opening brackets first pass through comma(), which decides from two flags whether a
// separator is due. Nesting is not checked: the caller must pair begin and end calls and follow
// each key with one value.
class Json {
public:
    Json& begin_object() { return open('{'); }
    Json& end_object() { return close('}'); }
    Json& begin_array() { return open('['); }
    Json& end_array() { return close(']'); }
    // The next member's name inside an object.
    Json& key(std::string_view k) {
        comma();
        string_literal(k);
        out_ += ':';
        after_key_ = true;
        return *this;
    }
    Json& value(std::string_view s) {
        comma();
        string_literal(s);
        return *this;
    }
    // Without this overload a string literal would pick value(bool), since pointer to bool is a
    // built-in conversion and outranks the one to string_view.
    Json& value(const char* s) { return value(std::string_view(s)); }
    Json& value(const std::string& s) { return value(std::string_view(s)); }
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
    // Not-a-number and the infinities have no JSON form: they are written as strings.
    Json& number(double v) {
        comma();
        if (std::isnan(v)) out_ += "\"nan\"";
        else if (std::isinf(v)) out_ += v > 0 ? "\"inf\"" : "\"-inf\"";
        else {
            char b[40];
            // Seventeen significant digits bring a finite double back unchanged: 5 prints as 5,
            // 0.1 as 0.10000000000000001.
            snprintf(b, sizeof b, "%.17g", v);
            out_ += b;
        }
        return *this;
    }
    Json& value(double v) { return number(v); }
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
        out_ += c;
        // The closed container, even an empty one, is itself an element of its parent, so in
        // [[],1] the 1 gets its comma.
        first_ = false;
        return *this;
    }
    void comma() {
        // A value right after its key takes no comma; key() has already written any that separates
        // the members.
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (!first_) out_ += ',';
        first_ = false;
    }
    void string_literal(std::string_view s) { view::append_json_string(out_, s); }

    std::string out_;
    bool first_ = true;
    bool after_key_ = false;
};

}  // namespace webbench
