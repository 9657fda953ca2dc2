// The bitmaps a gauge links, three ways; see linked_bitmaps.h.
#include "art/linked_bitmaps.h"

#include <stdexcept>
#include <string_view>
#include <vector>

namespace art {

namespace {

// The index is the element's place in the walk over the whole tree, counted from 0, not its place
// in its own list: an element with two children at index 3 puts its next sibling at index 6,
// provided those children have none of their own.
std::string element_name(size_t index, const ElementHeader& e) {
    return "element " + std::to_string(index) + " (" + element_kind_name(e.type) + " at " +
           std::to_string(e.position.x) + ", " + std::to_string(e.position.y) + ")";
}

// In drawing order: an element, then the elements of its child list, then its siblings.
void walk(ElementHeader* const* list, std::set<const ElementHeader*>& seen, std::vector<const ElementHeader*>& order) {
    // A null list, as for an element without children, is skipped. A list ends at its null entry
    // or at MAX_LIST_ENTRIES, whichever comes first, so one that lacks the null is still bounded.
    for (size_t i = 0; list && i < MAX_LIST_ENTRIES && list[i]; ++i)
        if (seen.insert(list[i]).second) {
            // The element is already in seen before its children are followed, so a child list
            // that leads back to an ancestor ends here instead of recursing for ever.
            order.push_back(list[i]);
            walk(list[i]->children, seen, order);
        }
}

}  // namespace

std::map<int64_t, std::string> tree_bitmaps(const GaugeHeader& header) {
    std::set<const ElementHeader*> seen;
    std::vector<const ElementHeader*> order;
    walk(header.elements, seen, order);
    std::map<int64_t, std::string> out;
    for (size_t i = 0; i < order.size(); ++i) {
        const ElementHeader& e = *order[i];
        const std::string name = element_name(i, e);
        switch (e.type) {
        case ELEMENT_STATIC_IMAGE:
        case ELEMENT_NEEDLE:
            // emplace keeps the first entry, so a bitmap shared by several elements is reported
            // under the first of them in drawing order.
            out.emplace(e.resource_id, name);
            break;
        case ELEMENT_ICON: {
            // The cast holds only because the type field has just said that this header begins an
            // IconElement.
            const auto& icon = reinterpret_cast<const IconElement&>(e);
            for (int32_t k = 0; k < icon.picture_count; ++k)
                out.emplace(icon_picture_resource(e.resource_id, k), name + ", picture " + std::to_string(k));
            break;
        }
        default:
            break;  // a string draws no bitmap
        }
    }
    return out;
}

std::map<int64_t, std::string> resource_bitmaps(const std::string& text, const std::string& script) {
    std::map<int64_t, std::string> out;
    size_t line_no = 0;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        std::string_view line(text.data() + at, (nl == std::string::npos ? text.size() : nl) - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        ++line_no;
        // The cut comes before quotes are looked at, so a // inside a file name leaves its quote
        // unclosed and the line is rejected below.
        if (size_t c = line.find("//"); c != std::string_view::npos) line = line.substr(0, c);
        auto trim = [](std::string_view s) {
            while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
            while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
            return s;
        };
        line = trim(line);
        if (line.empty() || line.rfind("LANGUAGE ", 0) == 0) continue;
        const std::string where = script + " line " + std::to_string(line_no) + ": ";
        // Six digits at most keep the number well within stoll's range. A seventh stays in rest:
        // 1234567 leaves "7 BITMAP", which fails the keyword test.
        size_t digits = 0;
        while (digits < line.size() && digits < 6 && line[digits] >= '0' && line[digits] <= '9') ++digits;
        std::string_view rest = trim(line.substr(digits));
        const std::string_view keyword = "BITMAP";
        if (digits == 0 || rest.rfind(keyword, 0) != 0)
            throw std::runtime_error(where + "expected <id> BITMAP \"<id>.bmp\", not \"" + std::string(line) + "\"");
        rest = trim(rest.substr(keyword.size()));
        if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"' ||
            rest.substr(1, rest.size() - 2).find('"') != std::string_view::npos)
            throw std::runtime_error(where + "expected a quoted file name after BITMAP");
        const int64_t id = std::stoll(std::string(line.substr(0, digits)));
        const std::string file(rest.substr(1, rest.size() - 2));
        // The name is compared with the parsed number, not with the digits as written: 042 gives
        // 42 and needs "42.bmp".
        if (file != std::to_string(id) + ".bmp")
            throw std::runtime_error(where + "links " + file + " as bitmap " + std::to_string(id) +
                                     ", but the art writes bitmap " + std::to_string(id) + " to " +
                                     std::to_string(id) + ".bmp");
        if (!out.emplace(id, file).second)
            throw std::runtime_error(where + "links bitmap " + std::to_string(id) + " a second time");
    }
    return out;
}

// The script's bitmaps are the common side of all four passes. Tree and art are not compared
// directly, since each agreeing with the script makes them agree with each other. A bitmap both
// named and drawn but not linked therefore gives two lines, one from each side.
std::string bitmap_disagreements(const std::map<int64_t, std::string>& tree,
                                 const std::map<int64_t, std::string>& linked, const std::set<int64_t>& drawn,
                                 const std::string& script) {
    std::string out;
    for (const auto& [id, name] : tree)
        if (!linked.count(id))
            out += name + " names bitmap " + std::to_string(id) + ", which " + script + " does not link\n";
    for (const auto& [id, file] : linked)
        if (!tree.count(id))
            out += script + " links bitmap " + std::to_string(id) + " (" + file + "), which no element names\n";
    for (int64_t id : drawn)
        if (!linked.count(id))
            out += "the art draws bitmap " + std::to_string(id) + ", which " + script + " does not link\n";
    for (const auto& [id, file] : linked)
        if (!drawn.count(id))
            out += script + " links bitmap " + std::to_string(id) + " (" + file + "), which the art does not draw\n";
    return out;
}

}  // namespace art
