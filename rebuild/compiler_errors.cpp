// The first errors of a build's output; see rebuild.h.
#include <algorithm>
#include <filesystem>

#include "rebuild/rebuild.h"

namespace rebuild {

namespace {

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

// An empty text must fail here: all_of alone would accept it, and small_number would then hand
// stoi something it throws on.
bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Needs a text that passed all_digits. Nine digits stay below 2^31, so stoi cannot overflow; a
// longer number gives 0, as if the tool had named none.
int small_number(const std::string& s) { return s.size() > 9 ? 0 : std::stoi(s); }

// `path` as the page shows it: from the source tree when inside it.
std::string shown_path(const std::string& path, const std::string& source_dir, const std::string& build_dir) {
    std::filesystem::path full(path);
    if (full.is_relative() && !build_dir.empty()) full = std::filesystem::path(build_dir) / full;
    // Tidied as text, without a look at the disk: "../src/vsi/a.cpp" under "/build" becomes
    // "/src/vsi/a.cpp", which the prefix test below can match.
    std::string p = full.lexically_normal().string();
    std::string root = std::filesystem::path(source_dir).lexically_normal().string();
    // The closing slash keeps "/src2/a.cpp" from passing as a file inside "/src".
    if (!root.empty() && root.back() != '/') root += '/';
    return p.compare(0, root.size(), root) == 0 ? p.substr(root.size()) : p;
}

// A compiler told to colour its messages (CMAKE_COLOR_DIAGNOSTICS) puts terminal escapes
// ("\x1b[01;31m") in them.
std::string without_colours(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            // Goes on to the character that ends the sequence, the 'm' of "\x1b[01;31m"; the
            // loop's own ++i then steps over it. A sequence cut short swallows the rest of the
            // text.
            i += 2;
            while (i < s.size() && !(s[i] >= '@' && s[i] <= '~')) ++i;
            continue;
        }
        out += s[i];
    }
    return out;
}

}  // namespace

std::vector<BuildError> first_errors(const std::string& output, const std::string& source_dir,
                                     const std::string& build_dir, size_t max) {
    std::vector<BuildError> out;
    size_t start = 0;
    while (out.size() < max && start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        // Colours go first: an escape between the ':' and "error: " would hide the marks searched
        // for below.
        std::string line = trim(without_colours(output.substr(start, end - start)));
        // Moved on before the first continue, or a skipped line would be read again without end.
        start = end + 1;
        BuildError e;
        size_t at = std::string::npos;
        for (const char* kind : {": fatal error: ", ": error: "})
            if ((at = line.find(kind)) != std::string::npos) {
                e.message = line.substr(at + 2);
                break;
            }
        if (at != std::string::npos) {
            // FILE:LINE:COLUMN or FILE:LINE before it; the file may hold ':' itself.
            std::string place = line.substr(0, at);
            size_t c2 = place.rfind(':');
            if (c2 == std::string::npos || !all_digits(place.substr(c2 + 1))) continue;  // "collect2: error: ..."
            // With c2 at 0 the position wraps round and the search finds the same colon again; the
            // c2 > 0 test below then sends the line to the branch without a column.
            size_t c1 = place.rfind(':', c2 - 1);
            if (c1 != std::string::npos && c2 > 0 && all_digits(place.substr(c1 + 1, c2 - c1 - 1))) {
                e.file = place.substr(0, c1);
                e.line = small_number(place.substr(c1 + 1, c2 - c1 - 1));
                e.column = small_number(place.substr(c2 + 1));
            } else {
                e.file = place.substr(0, c2);
                e.line = small_number(place.substr(c2 + 1));
            }
        } else if ((at = line.find(": undefined reference to ")) != std::string::npos ||
                   (at = line.find(": multiple definition of ")) != std::string::npos) {
            // The linker: "readouts.cpp:(.text+0x1c): undefined reference to `f'".
            std::string place = line.substr(0, at);
            size_t paren = place.find(":(");
            e.file = paren == std::string::npos ? place : place.substr(0, paren);
            // The linker's line has no "error: " of its own, so it is added; line and column stay
            // 0.
            e.message = "error: " + line.substr(at + 2);
        } else {
            continue;
        }
        e.file = shown_path(e.file, source_dir, build_dir);
        // Compared once shown_path has run, so two spellings of one file count as the same. A
        // repeat is not stored and so uses up none of `max`.
        bool seen = false;  // a source built into two targets fails twice
        for (const BuildError& o : out)
            seen = seen || (o.file == e.file && o.line == e.line && o.column == e.column && o.message == e.message);
        if (!seen) out.push_back(e);
    }
    return out;
}

}  // namespace rebuild
