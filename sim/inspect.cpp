// Describing a gauge module; see inspect.h.
#include "sim/inspect.h"

#include <stdio.h>

#include <algorithm>
#include <map>

#include "base/json.h"
#include "base/text.h"
#include "contract/gauge.h"
#include "emu/emulated_module.h"
#include "sim/inputs.h"

namespace sim {

using base::hex;

namespace {

// Reads a loaded module's records through its panel host into a plain description, then prints
// that as text or JSON. describe_module does all the reading: one pass over the walk numbers the
// elements, and a second links parents, names flags and variables, lists pictures and resolves
// callbacks. describe_text and describe_json work from the finished description alone and never go
// back to the host, so both show the same module state. What they print differs in places, such as
// how an absent parent or callback is written.
constexpr int64_t kListedPictures = 64;  // an icon lists at most this many pictures

// Seventeen significant digits are enough to read back the same double, at the price of longer
// text: 0.1 prints as 0.10000000000000001.
std::string number(double v) {
    char b[32];
    snprintf(b, sizeof b, "%.17g", v);
    return b;
}


// Each set bit ends up in one of the entries, because whatever the two known masks leave over is
// reported as unknown. Flags of 0 give an empty list.
std::vector<std::string> flag_names(uint32_t flags) {
    std::vector<std::string> out;
    if (flags & ELEMENT_DRAW_OPTIONS) out.push_back("draw options " + hex(flags & ELEMENT_DRAW_OPTIONS));
    if (flags & ELEMENT_HIDDEN) out.push_back("hidden");
    if (uint32_t rest = flags & ~(ELEMENT_DRAW_OPTIONS | ELEMENT_HIDDEN)) out.push_back("unknown " + hex(rest));
    return out;
}

VariableDescription variable(int32_t token) {
    VariableDescription v;
    v.token = token;
    // Token 0 means no source. Without this return it would match the inputs that are words of
    // named blocks, since their token is 0 too.
    if (token == 0) return v;
    // Several inputs may set one variable, for example from different gauges: all their names are
    // collected, but the meaning comes from the first that has one. A token no input names keeps
    // its number alone.
    for (const Input& in : inputs())
        if (in.token == token) {
            if (v.meaning.empty()) v.meaning = in.meaning;
            v.names.push_back(std::string(in.name) + " (" + in.unit + ")");
        }
    return v;
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
    return out;
}

std::string point_text(int32_t x, int32_t y) { return "(" + std::to_string(x) + "," + std::to_string(y) + ")"; }

}  // namespace

// Red sits in the low byte, so 0x00102030 becomes "#302010". The top byte is ignored.
std::string rgb_text(uint32_t w) {
    char b[8];
    snprintf(b, sizeof b, "#%02X%02X%02X", w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF);
    return b;
}

// The host must already have its module loaded. Parents are linked in a second pass because a
// child's index is known only once the whole walk has been numbered.
ModuleDescription describe_module(host::PanelHost& host, const std::string& path) {
    ModuleDescription d;
    d.path = path;
    d.module = host.module();
    // From a record's reference in the module to its place in `elements`, which is also its place
    // in drawing order.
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
        // Children the walk did not reach are skipped, and an element that appears in several
        // lists keeps the first parent found. Index 0 never gets a parent, so the background stays
        // the root even if a list points back to it.
        for (host::Ref child : host.backend().read_list(r.children, MAX_LIST_ENTRIES))
            if (auto it = index.find(child); it != index.end() && d.elements[it->second].parent < 0 && it->second > 0)
                d.elements[it->second].parent = el.index;
        el.flag_names = flag_names(r.flags);
        if (r.type == ELEMENT_ICON) {
            // A negative count in the record is treated as no pictures.
            int64_t n = std::max(0, r.picture_count);
            for (int64_t k = 0; k < std::min(n, kListedPictures); ++k)
                el.pictures.push_back(icon_picture_resource(r.resource_id, static_cast<int32_t>(k)));
            // An icon declaring 100 pictures lists 64 and leaves out 36.
            el.pictures_left_out = n - static_cast<int64_t>(el.pictures.size());
        } else if (r.type == ELEMENT_STATIC_IMAGE || r.type == ELEMENT_NEEDLE) {
            // These kinds draw the one bitmap whose identifier is in the record, with no stepping
            // from picture to picture.
            el.pictures.push_back(r.resource_id);
        }
        for (int v = 0; v < r.var_count; ++v) el.variables.push_back(variable(r.tokens[v]));
        // A .gau names its callbacks when the linker kept its symbol table; a shared object
        // loaded here keeps them hidden, and its addresses mean nothing outside this run.
        if (r.callback && emu::emulator_of(host.backend())) {
            std::string name = emu::emulated_function_at(host.backend(), static_cast<uint32_t>(r.callback));
            // Without a symbol for the address, the address itself stands in as the name.
            el.callback = name.empty() ? hex(r.callback, 8) : name;
        } else if (r.callback) {
            el.callback = "present";
        }
    }
    return d;
}

// Writes one line for the module, then for each element a numbered line and indented detail lines
// that depend on its kind. The failures and callback line closes each element, whatever the kind.
std::string describe_text(const ModuleDescription& d) {
    const host::ModuleRecords& m = d.module;
    std::string out = d.path + ": gauge \"" + m.name + "\", version " + std::to_string(m.version) +
                      ", default size " + std::to_string(m.default_size) + ", " +
                      std::to_string(d.elements.size()) +
                      " elements in drawing order, each drawn over the ones before it\n";
    for (const ElementDescription& el : d.elements) {
        const host::ElementRecord& r = el.record;
        char head[16];
        snprintf(head, sizeof head, "[%2d] ", el.index);
        // Five spaces match the width of "[ 7] " and "[42] ", so details line up under the kind
        // for indexes below 100.
        const std::string pad(5, ' ');
        out += head + std::string(element_kind_name(r.type));
        out += el.parent < 0 ? ", the background" : ", below [" + std::to_string(el.parent) + "]";
        out += ", at " + point_text(r.x, r.y);
        if (r.origin_x || r.origin_y) out += ", origin " + point_text(r.origin_x, r.origin_y);
        out += ", flags " + hex(r.flags) + (el.flag_names.empty() ? "" : " (" + join(el.flag_names, ", ") + ")") + "\n";
        if (r.type == ELEMENT_ICON) {
            // The count comes from the record, not from `pictures`, which stops at 64, so the
            // range below reaches the last bitmap the icon declares.
            int64_t n = std::max(0, r.picture_count);
            out += pad + std::to_string(n) + (n == 1 ? " picture" : " pictures");
            if (n == 1) out += ", bitmap " + std::to_string(r.resource_id);
            // Pictures count from 0, so for three pictures the range ends at the bitmap of picture
            // 2.
            if (n > 1)
                out += ", bitmaps " + std::to_string(r.resource_id) + " to " +
                       std::to_string(icon_picture_resource(r.resource_id, static_cast<int32_t>(n - 1))) +
                       " in steps of " + std::to_string(ICON_PICTURE_STRIDE);
            out += "\n";
        } else if (!el.pictures.empty()) {
            out += pad + "bitmap " + std::to_string(el.pictures[0]) + "\n";
        }
        if (!el.variables.empty()) {
            std::vector<std::string> vs;
            for (const VariableDescription& v : el.variables) {
                // An empty source is still printed, so that the position in the line matches the
                // position in the element's sources.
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
        // Entries with key 0 are passed over; a list holding nothing else reads "none".
        for (const host::FailureRec& f : r.failure_list)
            if (f.key != 0) fs.push_back("(key " + std::to_string(f.key) + ", action " + std::to_string(f.action) + ")");
        out += pad + "failures " + (fs.empty() ? "none" : join(fs, " "));
        out += ", callback " + (el.callback.empty() ? std::string("none") : el.callback) + "\n";
    }
    return out;
}

// Each element carries the same common members, with empty arrays where there is nothing to list,
// followed by members that only its kind has. A reader should therefore look at "kind" or "type"
// before expecting "points", "font" or "picture_count". The begin and end calls must stay paired
// in this order, or the nesting breaks.
std::string describe_json(const ModuleDescription& d) {
    const host::ModuleRecords& m = d.module;
    base::Json j(base::Json::Spaced);
    j.begin_object();
    j.line(2).member("module", d.path).line(2).member("gauge", m.name);
    j.line(2).member("version", m.version).line(2).member("default_size", m.default_size);
    j.line(2).key("elements").begin_array();
    for (const ElementDescription& el : d.elements) {
        const host::ElementRecord& r = el.record;
        j.line(4).begin_object();
        j.member("index", el.index).key("below");
        // A missing parent is null here, where the text says "the background".
        if (el.parent < 0) j.null();
        else j.value(el.parent);
        j.member("kind", element_kind_name(r.type)).member("type", r.type);
        j.key("position").begin_array().value(r.x).value(r.y).end_array();
        j.key("origin").begin_array().value(r.origin_x).value(r.origin_y).end_array();
        j.member("flags", r.flags).key("flag_names").begin_array();
        for (const std::string& f : el.flag_names) j.value(f);
        j.end_array().member("resource_id", r.resource_id).key("pictures").begin_array();
        // At most 64 identifiers are written for an icon; comparing their number with
        // "picture_count" shows whether the list was cut.
        for (int64_t p : el.pictures) j.value(static_cast<long long>(p));
        j.end_array().key("variables").begin_array();
        // A token of 0 is written too, with an empty meaning and no names, which keeps the array
        // in step with the element's sources.
        for (const VariableDescription& v : el.variables) {
            j.begin_object().member("token", v.token).member("meaning", v.meaning).key("names").begin_array();
            for (const std::string& n : v.names) j.value(n);
            j.end_array().end_object();
        }
        j.end_array().key("failures").begin_array();
        // Each failure is a [key, action] pair, and key 0 is skipped as in the text.
        for (const host::FailureRec& f : r.failure_list)
            if (f.key != 0) j.begin_array().value(f.key).value(f.action).end_array();
        j.end_array().key("callback");
        if (el.callback.empty()) j.null();
        else j.value(el.callback);
        // This is the record's own value, so a negative count shows here although the text prints
        // it as 0.
        if (r.type == ELEMENT_ICON) j.member("picture_count", r.picture_count);
        if (r.type == ELEMENT_NEEDLE) {
            j.member("max_step", r.max_step).key("points").begin_array();
            for (const host::PointRec& p : r.points)
                j.begin_object().member("x", p.x).member("y", p.y).member("value", p.value).end_object();
            j.end_array();
        }
        if (r.type == ELEMENT_STRING) {
            j.key("size").begin_array().value(r.width).value(r.height).end_array();
            j.member("max_chars", r.max_chars).key("font").begin_object().member("face", r.font_face);
            j.member("weight", r.font_weight).member("charset", r.font_charset).end_object();
            j.member("text_flags", r.text_flags).key("colours").begin_object();
            // Colours are written as "#RRGGBB" strings, not as the colour words of the record,
            // whose bytes run the other way.
            j.member("text", rgb_text(r.text_color)).member("background", rgb_text(r.background_color));
            j.member("highlight", rgb_text(r.highlight_color)).end_object();
        }
        j.end_object();
    }
    j.line(2).end_array().line(0).end_object();
    return j.str() + "\n";
}

}  // namespace sim
