// The inputs of the two gauges; see inputs.h.
#include "sim/inputs.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/text.h"
#include "registry/registry.h"

namespace sim {

namespace {

// Gathers the inputs of the registered gauges into one table, built on first use, and turns
// written names and values into raw simulator values against it. A name goes through input_ref, or
// block_ref for a block given by itself, and the InputRef that comes back is handed to input_value
// with the written value, which needs its detents and unit. A ref points into the table, a static
// that does not change once built, so it stays valid while the program runs. Input and detent
// names compare without case, block names exactly.
bool same_word(std::string_view a, const char* b) {
    return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// A decimal number, all of the text; also nan, inf and -inf (any case, with a sign).
bool parse_number(std::string_view s, double& out) {
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (same_word(body, "nan")) {
        out = negative ? -NAN : NAN;
        return true;
    }
    if (same_word(body, "inf") || same_word(body, "infinity")) {
        out = negative ? -INFINITY : INFINITY;
        return true;
    }
    // The sign is already gone, so a second one ("--5") must be refused here: from_chars would
    // accept the minus. It would also take forms such as "nan(1)", which this test keeps out.
    if (body.empty() || !((body.front() >= '0' && body.front() <= '9') || body.front() == '.')) return false;
    double v = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    // Text left over ("12x") and a number too large for a double ("1e999") both fail.
    if (ec != std::errc() || end != body.data() + body.size()) return false;
    // Negating afterwards keeps the sign of zero, so "-0" gives negative zero.
    out = negative ? -v : v;
    return true;
}

std::string number_text(double v) {
    char b[32];
    snprintf(b, sizeof b, "%g", v);
    return b;
}

}  // namespace

const std::vector<Input>& inputs() {
    static const std::vector<Input> table = [] {
        std::vector<Input> all;
        for (const registry::Gauge* g : registry::gauges()) all.insert(all.end(), g->inputs.begin(), g->inputs.end());
        return all;
    }();
    return table;
}

// When two gauges use the same name, the one earlier in the registry's order wins.
const Input* find_input(std::string_view name) {
    for (const Input& in : inputs())
        if (same_word(name, in.name)) return &in;
    return nullptr;
}

bool InputRef::holds() const {
    if (input) return input->holds;
    if (block_word()) return true;
    // A variable given by number has no input of its own, so it holds if any named input on the
    // same token does.
    for (const Input& in : inputs())
        if (!in.block_word() && in.token == token && in.holds) return true;
    return false;
}

InputRef input_ref(std::string_view name) {
    InputRef ref;
    ref.name = std::string(name);
    if (name.empty()) throw std::invalid_argument("an input needs a name");
    if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // More than five digits become 65536, which the range test refuses, so stol never sees a
        // number that could overflow.
        long token = name.size() > 5 ? kMaxVariable + 1 : std::stol(std::string(name));
        if (token < 1 || token > kMaxVariable)
            throw std::invalid_argument("variable number " + base::quoted(name, 40) + " is not between 1 and " +
                                        std::to_string(kMaxVariable));
        ref.token = static_cast<int>(token);
        return ref;
    }
    ref.input = find_input(name);
    if (!ref.input)
        throw std::invalid_argument("unknown input " + base::quoted(name, 40) +
                                    " (an input name or a variable number; list-inputs shows the names)");
    ref.token = ref.input->token;
    if (ref.input->block) ref.block = ref.input->block;
    return ref;
}

InputRef block_ref(std::string_view block) {
    InputRef ref;
    ref.name = std::string(block);
    ref.block = std::string(block);
    // A block that no input names leaves `input` null; the ref still works, but its word can then
    // be given only as a number.
    for (const Input& in : inputs())
        if (in.block_word() && block == in.block) ref.input = &in;
    return ref;
}

double input_value(const InputRef& ref, std::string_view text) {
    // Detents come first because their raw values must not go through the unit conversion below.
    if (ref.input)
        for (const Detent& d : ref.input->detents)
            if (same_word(text, d.name)) return d.raw;
    double v = 0;
    if (!parse_number(text, v)) {
        std::string names;
        if (ref.input)
            for (const Detent& d : ref.input->detents) names += std::string(names.empty() ? "" : ", ") + d.name;
        throw std::invalid_argument("value " + base::quoted(text, 40) + " of " + ref.name + " is not a number" +
                                    (names.empty() ? std::string() : " nor one of " + names));
    }
    if (ref.block_word()) {
        // The range spans signed and unsigned words, so -1 and 4294967295 both pass. NaN fails the
        // floor comparison and the infinities fail the limits.
        if (v != std::floor(v) || v < -2147483648.0 || v > 4294967295.0)
            throw std::invalid_argument("the word " + base::quoted(text, 40) + " of " + ref.name +
                                        " is not a whole 32-bit number");
        return v;
    }
    // With 0.5 units per raw step, a written 10 becomes raw 20.
    double raw = v / ref.unit_per_raw();
    if (std::isinf(raw) && std::isfinite(v))
        throw std::invalid_argument("value " + base::quoted(text, 40) + " of " + ref.name + " is out of range");
    return raw;
}

std::string inputs_table_text() {
    std::string out;
    char line[512];
    snprintf(line, sizeof line, "  %-15s %-8s %-7s %-17s %s\n", "input", "variable", "unit", "range", "what it is");
    out += line;
    for (const Input& in : inputs()) {
        std::string var = in.block_word() ? in.block : std::to_string(in.token);
        std::string range = number_text(in.low) + " to " + number_text(in.high);
        // For a plain raw lever or switch the detents listed in the last column already show the
        // range.
        if (in.unit == std::string("raw") && in.unit_per_raw == 1.0 && !in.detents.empty()) range = "";
        std::string what = std::string(in.meaning) + " (" + in.gauge + ")";
        if (!in.detents.empty()) {
            what += "; ";
            for (size_t i = 0; i < in.detents.size(); ++i)
                what += std::string(i ? ", " : "") + in.detents[i].name + " " + number_text(in.detents[i].raw);
        }
        snprintf(line, sizeof line, "  %-15s %-8s %-7s %-17s %s\n", in.name, var.c_str(), in.unit, range.c_str(),
                 what.c_str());
        out += line;
    }
    std::string examples;  // a detent of each of the first few inputs that have them
    int shown = 0;
    // The count goes up only for inputs that have detents, so the examples come from the first
    // three of those, each with its last detent.
    for (const Input& in : inputs())
        if (!in.detents.empty() && shown++ < 3)
            examples += std::string(examples.empty() ? "" : ", ") + in.name + "=" + in.detents.back().name;
    out += "  or a variable number (1 to 65535), raw. A value is a number in the input's unit, nan, inf,\n"
           "  -inf or -0" + (examples.empty() ? std::string() : ", or a detent's name (" + examples + ")") + ".\n";
    return out;
}

}  // namespace sim
