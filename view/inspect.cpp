// Describing a gauge module; see inspect.h.
#include "view/inspect.h"

#include <stdio.h>

#include <algorithm>
#include <map>

#include "contract/gauge.h"
#include "emu/emulated_module.h"
#include "view/inputs.h"
#include "view/json_text.h"

namespace view {

namespace {

// Reads a loaded gauge module into a ModuleDescription and renders that as readable text or as
// JSON. describe_module walks the host's elements once to number and read them, then again to link
// parents and fill in names, pictures, variables and callbacks. describe_text and describe_json
// work from the finished description alone and need no host. Elements are known by their place in
// the walk, and the links between them are such indexes. The small helpers above them format
// numbers, flags and points; rgb_text is open to callers outside as well.
constexpr int64_t kListedPictures = 64;  // an icon lists at most this many pictures

// digits is a minimum width filled with zeros, and longer values are not cut: hex(0x1F) gives 0x1F
// and hex(0x1F, 8) gives 0x0000001F.
std::string hex(uint64_t v, int digits = 1) {
    char b[32];
    snprintf(b, sizeof b, "0x%0*llX", digits, static_cast<unsigned long long>(v));
    return b;
}

// Seventeen significant digits are enough to read the same double back, at the price of forms such
// as 0.10000000000000001 for 0.1.
std::string number(double v) {
    char b[32];
    snprintf(b, sizeof b, "%.17g", v);
    return b;
}


// Splits the word into the draw option bits, the hidden bit and the rest, so no set bit goes
// unreported. Zero gives an empty list.
std::vector<std::string> flag_names(uint32_t flags) {
    std::vector<std::string> out;
    if (flags & ELEMENT_DRAW_OPTIONS) out.push_back("draw options " + hex(flags & ELEMENT_DRAW_OPTIONS));
    if (flags & ELEMENT_HIDDEN) out.push_back("hidden");
    if (uint32_t rest = flags & ~(ELEMENT_DRAW_OPTIONS | ELEMENT_HIDDEN)) out.push_back("unknown " + hex(rest));
    return out;
}

// Looks the token up in the inputs table. Several inputs may share one token: each adds its name
// and unit, and the first meaning that is not empty is kept. A token not in the table keeps its
// number with no meaning and no names.
VariableDescription variable(int32_t token) {
    VariableDescription v;
    v.token = token;
    // Token 0 stands for no variable, so the table is not searched for it.
    if (token == 0) return v;
    for (const Input& in : inputs())
        if (in.token == token) {
            if (v.meaning.empty()) v.meaning = in.meaning;
            v.names.push_back(std::string(in.name) + " (" + in.unit + ")");
        }
    return v;
}

// Puts the separator before each part but the first, so an empty list gives an empty string and a
// single part stands alone.
std::string join(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
    return out;
}

std::string point_text(int32_t x, int32_t y) { return "(" + std::to_string(x) + "," + std::to_string(y) + ")"; }

}  // namespace

// The lowest byte is red, then green, then blue, and the top byte is ignored: 0x00FF8040 gives
// #4080FF. The seven characters and the terminator fill b exactly.
std::string rgb_text(uint32_t w) {
    char b[8];
    snprintf(b, sizeof b, "#%02X%02X%02X", w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF);
    return b;
}

// Works in two passes because an element's children may come later in the walk; a parent can be
// linked only when each element has its index.
ModuleDescription describe_module(host::PanelHost& host, const std::string& path) {
    ModuleDescription d;
    d.path = path;
    d.module = host.module();
    // Maps the module's own references to places in d.elements, which the second pass needs to
    // turn child lists into parent links.
    std::map<host::Ref, int> index;
    for (host::Ref e : host.walk()) {
        ElementDescription el;
        el.index = static_cast<int>(d.elements.size());
        el.record = host.backend().read_element(e);
        index[e] = el.index;
        d.elements.push_back(std::move(el));
    }
    for (ElementDescription& el : d.elements) {
        const host::ElementRecord& r = el.record;
        // A child that the walk did not reach is skipped, and the first element to list a child
        // stays its parent. Element 0 gets no parent: if 0 lists 1, and 1 lists 2 and 0, then 1 is
        // below 0, 2 is below 1, and 0 stays on top.
        for (host::Ref child : host.backend().read_list(r.children, 64))
            if (auto it = index.find(child); it != index.end() && d.elements[it->second].parent < 0 && it->second > 0)
                d.elements[it->second].parent = el.index;
        el.flag_names = flag_names(r.flags);
        if (r.type == ELEMENT_ICON) {
            // A negative count read from the module is treated as no pictures.
            int64_t n = std::max(0, r.picture_count);
            for (int64_t k = 0; k < std::min(n, kListedPictures); ++k)
                el.pictures.push_back(icon_picture_resource(r.resource_id, static_cast<int32_t>(k)));
            // With 100 pictures, 64 are listed and 36 are counted as left out.
            el.pictures_left_out = n - static_cast<int64_t>(el.pictures.size());
        } else if (r.type == ELEMENT_STATIC_IMAGE || r.type == ELEMENT_NEEDLE) {
            // These kinds have a single bitmap, whose number is the resource id itself.
            el.pictures.push_back(r.resource_id);
        }
        for (int v = 0; v < r.var_count; ++v) el.variables.push_back(variable(r.tokens[v]));
        // A .gau names its callbacks when the linker kept its symbol table; a shared object
        // loaded here keeps them hidden, and its addresses mean nothing outside this run.
        if (r.callback && emu::emulator_of(host.backend())) {
            std::string name = emu::emulated_function_at(host.backend(), static_cast<uint32_t>(r.callback));
            // Without a symbol the address stands in for the name, padded to eight digits.
            el.callback = name.empty() ? hex(r.callback, 8) : name;
        } else if (r.callback) {
            el.callback = "present";
        }
    }
    return d;
}

// Writes a heading line and then, for each element, one line flush left with its details indented
// below. Lines that do not apply to an element's kind are left out.
std::string describe_text(const ModuleDescription& d) {
    const host::ModuleRecords& m = d.module;
    std::string out = d.path + ": gauge \"" + m.name + "\", version " + std::to_string(m.version) +
                      ", default size " + std::to_string(m.default_size) + ", " +
                      std::to_string(d.elements.size()) +
                      " elements in drawing order, each drawn over the ones before it\n";
    for (const ElementDescription& el : d.elements) {
        const host::ElementRecord& r = el.record;
        char head[16];
        // For indexes up to 99 this prefix is five characters wide, the same as pad, so the detail
        // lines start under the kind.
        snprintf(head, sizeof head, "[%2d] ", el.index);
        const std::string pad(5, ' ');
        out += head + std::string(element_kind_name(r.type));
        // A parent below zero means that no element lists this one as its child.
        out += el.parent < 0 ? ", the background" : ", below [" + std::to_string(el.parent) + "]";
        out += ", at " + point_text(r.x, r.y);
        if (r.origin_x || r.origin_y) out += ", origin " + point_text(r.origin_x, r.origin_y);
        out += ", flags " + hex(r.flags) + (el.flag_names.empty() ? "" : " (" + join(el.flag_names, ", ") + ")") + "\n";
        if (r.type == ELEMENT_ICON) {
            // Uses the full count and not el.pictures, which stops at 64, so the last bitmap named
            // here is the true end of the range.
            int64_t n = std::max(0, r.picture_count);
            out += pad + std::to_string(n) + (n == 1 ? " picture" : " pictures");
            if (n == 1) out += ", bitmap " + std::to_string(r.resource_id);
            if (n > 1)
                out += ", bitmaps " + std::to_string(r.resource_id) + " to " +
                       std::to_string(icon_picture_resource(r.resource_id, static_cast<int32_t>(n - 1))) +
                       " in steps of " + std::to_string(ICON_PICTURE_STRIDE);
            out += "\n";
        } else if (!el.pictures.empty()) {
            // Icons were dealt with above, so what is left here is a static image or a needle with
            // exactly one bitmap.
            out += pad + "bitmap " + std::to_string(el.pictures[0]) + "\n";
        }
        if (!el.variables.empty()) {
            std::vector<std::string> vs;
            for (const VariableDescription& v : el.variables) {
                // An empty slot is still printed, so that the place of a variable in the line
                // matches its slot in the record.
                if (v.token == 0) {
                    vs.push_back("0 (none)");
                    continue;
                }
                std::string s = std::to_string(v.token);
                if (!v.meaning.empty()) s += " " + v.meaning + " [" + join(v.names, ", ") + "]";
                vs.push_back(s);
            }
            out += pad + "variables " + join(vs, "; ") + "\n";
        }
        if (r.type == ELEMENT_NEEDLE) {
            out += pad + "max_step " + std::to_string(r.max_step) + ", points";
            for (const host::PointRec& p : r.points) out += " " + point_text(p.x, p.y) + "=" + number(p.value);
            out += "\n";
        }
        if (r.type == ELEMENT_STRING) {
            out += pad + "box " + std::to_string(r.width) + "x" + std::to_string(r.height) + ", max_chars " +
                   std::to_string(r.max_chars) + ", font \"" + r.font_face + "\" weight " +
                   std::to_string(r.font_weight) + " charset " + std::to_string(r.font_charset) + ", text_flags " +
                   hex(r.text_flags, 2) + "\n";
            out += pad + "colours text " + rgb_text(r.text_color) + " background " + rgb_text(r.background_color) +
                   " highlight " + rgb_text(r.highlight_color) + "\n";
        }
        std::vector<std::string> fs;
        // Entries with key 0 are unused slots and are skipped here and in the JSON; if none is
        // left, the line says none.
        for (const host::FailureRec& f : r.failure_list)
            if (f.key != 0) fs.push_back("(key " + std::to_string(f.key) + ", action " + std::to_string(f.action) + ")");
        out += pad + "failures " + (fs.empty() ? "none" : join(fs, " "));
        out += ", callback " + (el.callback.empty() ? std::string("none") : el.callback) + "\n";
    }
    return out;
}

// Builds the JSON by appending text, so commas and brackets are kept right by hand. Strings go
// through json_string, and fields that belong to one kind of element follow the common ones.
std::string describe_json(const ModuleDescription& d) {
    const host::ModuleRecords& m = d.module;
    std::string j = "{\n  \"module\": " + json_string(d.path) + ",\n  \"gauge\": " + json_string(m.name) +
                    ",\n  \"version\": " + std::to_string(m.version) + ",\n  \"default_size\": " +
                    std::to_string(m.default_size) + ",\n  \"elements\": [";
    for (const ElementDescription& el : d.elements) {
        const host::ElementRecord& r = el.record;
        // The index doubles as the test for the first element, which takes no comma before it.
        j += el.index ? ",\n    {" : "\n    {";
        j += "\"index\": " + std::to_string(el.index) + ", \"below\": " +
             (el.parent < 0 ? std::string("null") : std::to_string(el.parent)) +
             ", \"kind\": " + json_string(element_kind_name(r.type)) + ", \"type\": " + std::to_string(r.type) +
             ", \"position\": [" + std::to_string(r.x) + ", " + std::to_string(r.y) + "], \"origin\": [" +
             std::to_string(r.origin_x) + ", " + std::to_string(r.origin_y) + "], \"flags\": " +
             std::to_string(r.flags) + ", \"flag_names\": [";
        for (size_t k = 0; k < el.flag_names.size(); ++k) j += (k ? ", " : "") + json_string(el.flag_names[k]);
        j += "], \"resource_id\": " + std::to_string(r.resource_id) + ", \"pictures\": [";
        for (size_t k = 0; k < el.pictures.size(); ++k) j += (k ? ", " : "") + std::to_string(el.pictures[k]);
        j += "], \"variables\": [";
        for (size_t k = 0; k < el.variables.size(); ++k) {
            const VariableDescription& v = el.variables[k];
            // The std::string wrapper is needed because C++ cannot add two string literals with +;
            // the other wrappers in this function serve the same end.
            j += std::string(k ? ", " : "") + "{\"token\": " + std::to_string(v.token) + ", \"meaning\": " +
                 json_string(v.meaning) + ", \"names\": [";
            for (size_t n = 0; n < v.names.size(); ++n) j += (n ? ", " : "") + json_string(v.names[n]);
            j += "]}";
        }
        j += "], \"failures\": [";
        // A flag is needed because skipped entries make the position useless for placing commas:
        // with keys 0, 5, 0, 7 the 5 comes first though it is second in the list.
        bool first = true;
        for (const host::FailureRec& f : r.failure_list)
            if (f.key != 0) {
                j += std::string(first ? "" : ", ") + "[" + std::to_string(f.key) + ", " + std::to_string(f.action) + "]";
                first = false;
            }
        j += "], \"callback\": " + (el.callback.empty() ? std::string("null") : json_string(el.callback));
        // This is the count as the module holds it, neither limited to 64 nor raised to zero, so
        // it may differ from the length of pictures.
        if (r.type == ELEMENT_ICON)
            j += ", \"picture_count\": " + std::to_string(r.picture_count);
        if (r.type == ELEMENT_NEEDLE) {
            j += ", \"max_step\": " + std::to_string(r.max_step) + ", \"points\": [";
            for (size_t k = 0; k < r.points.size(); ++k)
                j += std::string(k ? ", " : "") + "{\"x\": " + std::to_string(r.points[k].x) + ", \"y\": " +
                     std::to_string(r.points[k].y) + ", \"value\": " + number(r.points[k].value) + "}";
            j += "]";
        }
        if (r.type == ELEMENT_STRING)
            j += ", \"size\": [" + std::to_string(r.width) + ", " + std::to_string(r.height) + "], \"max_chars\": " +
                 std::to_string(r.max_chars) + ", \"font\": {\"face\": " + json_string(r.font_face) +
                 ", \"weight\": " + std::to_string(r.font_weight) + ", \"charset\": " +
                 std::to_string(r.font_charset) + "}, \"text_flags\": " + std::to_string(r.text_flags) +
                 ", \"colours\": {\"text\": " + json_string(rgb_text(r.text_color)) + ", \"background\": " +
                 json_string(rgb_text(r.background_color)) + ", \"highlight\": " +
                 json_string(rgb_text(r.highlight_color)) + "}";
        j += "}";
    }
    return j + "\n  ]\n}\n";
}

}  // namespace view
