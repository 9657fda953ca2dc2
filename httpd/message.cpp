// Reading a request's head within the limits, and the parts of a message; see message.h.
#include "httpd/message.h"

#include <string.h>

#include <algorithm>
#include <cctype>

namespace httpd {

namespace {

// Folds only ASCII A to Z, by adding 32, so the result does not depend on the locale. The size
// test comes first because std::equal reads b for as long as a lasts.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// The characters of a method or a header's name.
bool is_token_char(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    // strchr also matches the terminating NUL of its string, so a zero byte must be ruled out
    // first.
    return c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// An empty string is no token, which makes parse_head refuse a header line that starts with its
// colon.
bool is_token(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// Returns a narrower view of the same bytes, so it is valid only as long as the caller's text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The comma-separated parts of a header value, trimmed and in lower case.
std::vector<std::string> list_of(std::string_view value) {
    std::vector<std::string> out;
    size_t at = 0;
    // The last part sets at to size + 1, which ends the loop. "close, Upgrade" (14 bytes) gives
    // "close" from 0 to 5, then "upgrade" from 6 to 14, and at becomes 15. Empty parts, as in
    // "a,,b", are dropped.
    while (at <= value.size()) {
        size_t comma = value.find(',', at);
        if (comma == std::string_view::npos) comma = value.size();
        std::string_view part = trim(value.substr(at, comma - at));
        if (!part.empty()) out.push_back(lower(part));
        at = comma + 1;
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Refusal refused(int status, std::string why) { return {status, std::move(why)}; }

}  // namespace

// ---- Request and Response ----------------------------------------------------------------------

bool Request::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return same_name(h.name, name); });
}

// A header sent with an empty value also gives ""; has_header tells the two apart.
std::string Request::header(std::string_view name) const {
    for (const Header& h : headers)
        if (same_name(h.name, name)) return h.value;
    return "";
}

bool Request::has_param(std::string_view name) const { return param_count(name) > 0; }

std::string Request::param(std::string_view name) const {
    for (const auto& [k, v] : params)
        if (k == name) return v;
    return "";
}

// Unlike header names, parameter names must match exactly, case included, and are compared in
// their decoded form.
size_t Request::param_count(std::string_view name) const {
    return static_cast<size_t>(std::count_if(params.begin(), params.end(), [&](const auto& p) { return p.first == name; }));
}

void Response::set(std::string content, std::string type) {
    body = std::make_shared<const std::string>(std::move(content));
    content_type = std::move(type);
}

// Takes a reference to the bytes without copying them; set() makes a new string for this answer
// alone.
void Response::share(std::shared_ptr<const std::string> content, std::string type) {
    body = std::move(content);
    content_type = std::move(type);
}

// Replaces status, body and type only. Headers and a ready callback set earlier stay, so a caller
// that wants a fresh answer resets the Response first, as the server's worker does after an
// exception.
void Response::text(int code, const std::string& message) {
    status = code;
    set(message + "\n", "text/plain; charset=utf-8");
}

// Only stores the two. The server sees that ready is set once the handler has returned, and calls
// it then for the first time.
void Response::wait(Clock::time_point deadline, std::function<bool(Response&, bool last)> check) {
    until = deadline;
    ready = std::move(check);
}

// ---- the head ----------------------------------------------------------------------------------

HeadScanner::Result HeadScanner::refuse(int status, std::string why) {
    // Keeping the refusal makes it final: feed() returns Refused from then on without looking at
    // more bytes.
    refusal_ = refused(status, std::move(why));
    return Refused;
}

// Resumes at scanned_, so each byte is examined once however often the buffer grows. The offsets
// count from the buffer's start, so the caller must not remove bytes from its front between calls
// for one request.
HeadScanner::Result HeadScanner::feed(std::string_view b, const Limits& limits) {
    if (refusal_.status) return Refused;
    if (end_) return Complete;
    for (; scanned_ < b.size(); ++scanned_) {
        if (scanned_ + 1 > limits.head_bytes)
            return refuse(431, "the request's head is longer than " + std::to_string(limits.head_bytes) + " bytes");
        char c = b[scanned_];
        // Equally this byte's zero-based place in its line. With line_bytes at 8192, places 0 to
        // 8191 may hold anything, place 8192 only a CR or the LF, and place 8193 only the LF.
        size_t length = scanned_ - line_start_;  // of the line before this byte
        if (c == '\n') {
            if (length > 0 && b[scanned_ - 1] == '\r') --length;
            if (length == 0 && lines_ > 0) {
                // Counts the blank line's LF too: "GET / HTTP/1.1" with CR LF twice takes 16 + 2
                // bytes, so end_ is 18. Zero means no end found yet.
                end_ = scanned_ + 1;
                return Complete;
            }
            if (length == 0) return refuse(400, "the request begins with an empty line");
            // The extra one is the request line: with header_count at 64, the 66th line is
            // refused.
            if (++lines_ > limits.header_count + 1)
                return refuse(431, "more than " + std::to_string(limits.header_count) + " header lines");
            line_start_ = scanned_ + 1;
        } else if (length + 1 > limits.line_bytes + 1 || (length + 1 == limits.line_bytes + 1 && c != '\r')) {
            // One byte past the limit may only be the CR of the line's end.
            if (lines_ == 0)
                return refuse(414, "the request line is longer than " + std::to_string(limits.line_bytes) + " bytes");
            return refuse(431, "a header line is longer than " + std::to_string(limits.line_bytes) + " bytes");
        }
    }
    return More;
}

namespace {

// The head's lines without their line ends, up to the blank line that ends it.
Refusal split_lines(std::string_view text, std::vector<std::string_view>& lines) {
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos) return refused(400, "a line holds a carriage return");
        if (line.empty()) break;
        lines.push_back(line);
        at = nl + 1;
    }
    if (lines.empty()) return refused(400, "no request line");
    return {};
}

Refusal parse_query(std::string_view query, Request& req) {
    for (size_t at = 0; at <= query.size();) {
        size_t amp = query.find('&', at);
        if (amp == std::string_view::npos) amp = query.size();
        std::string_view part = query.substr(at, amp - at);
        at = amp + 1;
        if (part.empty()) continue;
        size_t eq = part.find('=');
        std::string k, v;
        if (!decode_query_part(part.substr(0, eq), k) ||
            (eq != std::string_view::npos && !decode_query_part(part.substr(eq + 1), v)))
            return refused(400, "a malformed %-escape in the address");
        req.params.emplace_back(std::move(k), std::move(v));
    }
    return {};
}

// METHOD SP TARGET SP HTTP/1.x
Refusal parse_request_line(std::string_view rl, Request& req, Head& head) {
    size_t sp1 = rl.find(' '), sp2 = sp1 == std::string_view::npos ? sp1 : rl.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return refused(400, "the request line is not METHOD TARGET HTTP/1.1");
    std::string_view method = rl.substr(0, sp1), target = rl.substr(sp1 + 1, sp2 - sp1 - 1), version = rl.substr(sp2 + 1);
    if (!is_token(method)) return refused(400, "the request line is not METHOD TARGET HTTP/1.1");
    head.head_only = method == "HEAD";
    if (target.empty() || target[0] != '/' ||
        !std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
        return refused(400, "the address must begin with / and hold printable ASCII characters only");
    if (version == "HTTP/1.1") req.minor = 1;
    else if (version == "HTTP/1.0") req.minor = 0;
    else if (version.size() == 8 && version.substr(0, 5) == "HTTP/" && isdigit(static_cast<unsigned char>(version[5])) &&
             version[6] == '.' && isdigit(static_cast<unsigned char>(version[7])))
        return refused(505, "this server speaks HTTP/1.1 and HTTP/1.0");
    else return refused(400, "the request line is not METHOD TARGET HTTP/1.1");
    head.minor = req.minor;
    head.keep_alive = req.minor == 1;
    req.method = std::string(method);
    req.target = std::string(target);
    size_t q = target.find('?');
    req.path = std::string(target.substr(0, q));
    return q == std::string_view::npos ? Refusal{} : parse_query(target.substr(q + 1), req);
}

// One header line, NAME: VALUE, into the request, and what it says of the body and the
// connection into `head`.
Refusal take_header(std::string_view line, Request& req, Head& head, int& hosts, bool& have_length) {
    if (line[0] == ' ' || line[0] == '\t') return refused(400, "folded header lines are not read");
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
        return refused(400, "a header line is not NAME: VALUE");
    std::string_view name = line.substr(0, colon), value = trim(line.substr(colon + 1));
    if (!std::all_of(value.begin(), value.end(), [](char ch) {
            unsigned char c = static_cast<unsigned char>(ch);
            return c == '\t' || (c >= 0x20 && c != 0x7f);
        }))
        return refused(400, "a header value holds a control character");
    req.headers.push_back({std::string(name), std::string(value)});
    if (same_name(name, "Content-Length")) {
        if (value.empty() || value.size() > 18 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return refused(400, "Content-Length must be a number of bytes");
        size_t n = std::stoull(std::string(value));
        if (have_length && n != head.content_length) return refused(400, "two different Content-Length headers");
        head.content_length = n;
        have_length = true;
    } else if (same_name(name, "Transfer-Encoding")) {
        return refused(411, "a body must come with a Content-Length (a chunked body is not read)");
    } else if (same_name(name, "Content-Encoding")) {
        for (const std::string& coding : list_of(value))
            if (coding != "identity") return refused(415, "a compressed body is not read");
    } else if (same_name(name, "Host")) {
        if (++hosts > 1) return refused(400, "two Host headers");
    } else if (same_name(name, "Connection")) {
        for (const std::string& option : list_of(value))
            if (option == "keep-alive" && req.minor == 0) head.keep_alive = true;
    } else if (same_name(name, "Expect")) {
        if (lower(value) != "100-continue") return refused(417, "the only expectation met is 100-continue");
        head.expect_continue = true;
    }
    return {};
}

}  // namespace

Refusal parse_head(std::string_view text, const Limits& limits, Request& req, Head& head) {
    std::vector<std::string_view> lines;
    head = Head{};
    Refusal r = split_lines(text, lines);
    if (!r.status) r = parse_request_line(lines[0], req, head);
    int hosts = 0;
    bool have_length = false;
    for (size_t i = 1; i < lines.size() && !r.status; ++i) r = take_header(lines[i], req, head, hosts, have_length);
    if (r.status) return r;
    // "Connection: close" wins, wherever it stands among the Connection headers.
    for (const Header& h : req.headers)
        if (same_name(h.name, "Connection"))
            for (const std::string& option : list_of(h.value))
                if (option == "close") head.keep_alive = false;
    if (head.content_length > limits.body_bytes)
        return refused(413, "the body is larger than " + std::to_string(limits.body_bytes) + " bytes");
    return {};
}

// Clears out first; on failure it holds what was decoded before the bad escape.
bool decode_query_part(std::string_view in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must lie within the input: "%4" has size 2, and 0 + 2 >= 2 fails it.
            if (i + 2 >= in.size()) return false;
            int hi = hex_digit(in[i + 1]), lo = hex_digit(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            // "%41" gives 4 * 16 + 1 = 65, 'A'. The result is not decoded again, so "%2B" yields a
            // plus and not a space.
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return true;
}

const char* reason_phrase(int status) {
    static const struct {
        int status;
        const char* text;
    } phrases[] = {
        {100, "Continue"},
        {200, "OK"},
        {204, "No Content"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {411, "Length Required"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {417, "Expectation Failed"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Content"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"},
        {503, "Service Unavailable"},
        {505, "HTTP Version Not Supported"},
    };
    for (const auto& p : phrases)
        if (p.status == status) return p.text;
    // A status missing from the table takes a general phrase: 201 reads "OK", 502 "Internal Server
    // Error".
    return status < 300 ? "OK" : status < 500 ? "Bad Request" : "Internal Server Error";
}

}  // namespace httpd
