// Reading a request's head: every limit at its boundary (one byte within, one byte past),
// the forms of request line and header line refused, and what the head says about the body
// and the connection. The limits are small here so that each boundary is easy to count.
#include <gtest/gtest.h>

#include "httpd/message.h"

namespace {

// Sets only the four limits the cases in kHeads are counted against; the others keep their
// defaults. The strings there are built to these numbers, so a changed limit means recounting
// them: with 100 for the body, a Content-Length of 100 is read and 101 gives 413.
httpd::Limits small_limits() {
    httpd::Limits l;
    l.line_bytes = 32;
    l.head_bytes = 128;
    l.header_count = 3;
    l.body_bytes = 100;
    return l;
}

// Rows are filled in by position, so the order of the fields matters. A row that leaves out the
// last three expects no body, a kept connection and no 100 Continue.
struct HeadCase {
    // Also becomes part of the test's name, so it must stay unique once everything but letters and
    // digits has turned into an underscore.
    const char* name;
    // Built from a plain literal, which ends at its first zero byte: a case containing one would
    // need an explicit length.
    std::string head;  // as sent, the blank line included
    int status;        // 0: read
    size_t content_length = 0;
    bool keep_alive = true;
    bool expect_continue = false;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of HeadCase.
// Without it a parameter would be printed as raw bytes.
void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

// Scans the head as the server does, in pieces of 5 bytes, then parses it when complete.
httpd::Refusal read_head(const std::string& bytes, httpd::Request& req, httpd::Head& head) {
    httpd::Limits limits = small_limits();
    // One scanner serves all pieces of a head.
    httpd::HeadScanner scan;
    for (size_t n = 5;; n += 5) {
        // Each turn passes everything received so far, not just the new bytes. The 27 bytes of
        // "plain GET" arrive as 5, 10, 15, 20, 25 and 27; the piece of 15 ends between the CR and
        // LF of the request line, so a split line end is covered too.
        std::string_view got = std::string_view(bytes).substr(0, std::min(n, bytes.size()));
        httpd::HeadScanner::Result r = scan.feed(got, limits);
        // A refusal while scanning ends the case before parse_head sees the bytes.
        if (r == httpd::HeadScanner::Refused) return scan.refusal();
        if (r == httpd::HeadScanner::Complete) {
            EXPECT_EQ(scan.head_end(), bytes.size()) << "the head ends at its blank line";
            return httpd::parse_head(got.substr(0, scan.head_end()), limits, req, head);
        }
        // Checked after feeding, so the last, shorter piece has had its turn. No row expects -1,
        // so a head that is neither completed nor refused fails its test. The overlong request
        // line with no end must therefore be refused from its 41 bytes alone.
        if (n >= bytes.size()) return {-1, "incomplete"};
    }
}

// Lengths by hand: "GET /abcdefghijklmnopqr HTTP/1.1" is 4 + 19 + 9 = 32 bytes,
// "Host: abcdefghijklmnopqrstuvwxyz" 6 + 26 = 32, "A: abcdefghijklmnopqrstuvwxyz012" 3 + 29 = 32.
const HeadCase kHeads[] = {
    {"plain GET", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", 0},
    {"line ends without CR", "GET / HTTP/1.1\nHost: a\n\n", 0},
    {"request line of exactly the limit", "GET /abcdefghijklmnopqr HTTP/1.1\r\n\r\n", 0},
    {"request line one byte past the limit", "GET /abcdefghijklmnopqrs HTTP/1.1\r\n\r\n", 414},
    {"request line past the limit with no end", "GET /abcdefghijklmnopqrstuvwxyz0123456789", 414},
    {"header line of exactly the limit", "GET / HTTP/1.1\r\nHost: abcdefghijklmnopqrstuvwxyz\r\n\r\n", 0},
    {"header line one byte past the limit", "GET / HTTP/1.1\r\nHost: abcdefghijklmnopqrstuvwxyz0\r\n\r\n", 431},
    {"as many header lines as allowed", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", 0},
    {"one header line too many", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", 431},
    // 34 + 34 + 34 + (3 + 19 + 2) + 2 = 128 bytes, then 129.
    {"head of exactly the limit",
     "GET /abcdefghijklmnopqr HTTP/1.1\r\nHost: abcdefghijklmnopqrstuvwxyz\r\nA: abcdefghijklmnopqrstuvwxyz012\r\n"
     "B: 0123456789012345678\r\n\r\n", 0},
    {"head one byte past the limit",
     "GET /abcdefghijklmnopqr HTTP/1.1\r\nHost: abcdefghijklmnopqrstuvwxyz\r\nA: abcdefghijklmnopqrstuvwxyz012\r\n"
     "B: 01234567890123456789\r\n\r\n", 431},
    {"empty line first", "\r\nGET / HTTP/1.1\r\n\r\n", 400},
    {"no request line", "GARBAGE\r\n\r\n", 400},
    {"two spaces", "GET  / HTTP/1.1\r\n\r\n", 400},
    {"target not a path", "GET http://a/ HTTP/1.1\r\n\r\n", 400},
    {"target with a byte past ASCII", "GET /\xc3\xa9 HTTP/1.1\r\n\r\n", 400},
    {"method with a slash", "G/T / HTTP/1.1\r\n\r\n", 400},
    {"another HTTP version", "GET / HTTP/2.0\r\n\r\n", 505},
    {"version in lower case", "GET / http/1.1\r\n\r\n", 400},
    {"folded header line", "GET / HTTP/1.1\r\nA: 1\r\n 2\r\n\r\n", 400},
    {"space before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
    {"header without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", 400},
    {"control character in a value", "GET / HTTP/1.1\r\nA: x\x01y\r\n\r\n", 400},
    {"carriage return inside a line", "GET / HTTP/1.1\r\nA: x\ry\r\n\r\n", 400},
    {"two Host headers", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
    {"body of exactly the limit", "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n", 0, 100},
    {"body one byte past the limit", "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", 413},
    {"negative length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400},
    {"length as a list", "POST / HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\n", 400},
    {"two equal lengths", "POST / HTTP/1.1\r\nA: 5\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n", 0, 5},
    {"two different lengths", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
    {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
    {"compressed body", "POST / HTTP/1.1\r\nContent-Encoding: gzip\r\n\r\n", 415},
    {"body said to be uncompressed", "POST / HTTP/1.1\r\nContent-Encoding: identity\r\n\r\n", 0},
    {"connection closed after", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 0, 0, false},
    {"close among other options", "GET / HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n", 0, 0, false},
    {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 0, 0, false},
    {"HTTP/1.0 kept alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 0, 0, true},
    {"waits for 100 Continue", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", 0, 3, true, true},
    {"another expectation", "POST / HTTP/1.1\r\nExpect: coffee\r\n\r\n", 417},
};

class HeadTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HeadTest, ReadOrRefused) {
    const HeadCase& c = GetParam();
    httpd::Request req;
    httpd::Head head;
    httpd::Refusal r = read_head(c.head, req, head);
    EXPECT_EQ(r.status, c.status) << r.why;
    // The remaining fields are compared only for a head that was meant to be read and was; a wrong
    // status has already been reported above.
    if (c.status != 0 || r.status != 0) return;
    EXPECT_EQ(head.content_length, c.content_length);
    EXPECT_EQ(head.keep_alive, c.keep_alive);
    EXPECT_EQ(head.expect_continue, c.expect_continue);
}

INSTANTIATE_TEST_SUITE_P(Heads, HeadTest, ::testing::ValuesIn(kHeads),
                         [](const ::testing::TestParamInfo<HeadCase>& i) {
                             std::string n;
                             // GoogleTest accepts only letters, digits and underscores here:
                             // "HTTP/1.0 kept alive" becomes "HTTP_1_0_kept_alive". The cast is
                             // needed because isalnum is undefined for negative char values.
                             for (char c : std::string(i.param.name)) n += isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

// Calls parse_head directly with the default limits, since the request line here is longer than
// the 32 bytes of small_limits().
TEST(Head, TargetPathAndQuery) {
    httpd::Limits limits;
    httpd::Request req;
    httpd::Head head;
    std::string text = "POST /api/x?a=1&b=x+y&&c=%41%2f%00&d&=e HTTP/1.1\r\nHost: h\r\nX-Two:  v  w \r\n\r\n";
    ASSERT_EQ(httpd::parse_head(text, limits, req, head).status, 0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/api/x");
    // In the query, "+" becomes a space, the empty piece in "&&" adds nothing, "d" gets an empty
    // value and "=e" an empty name. "%41%2f%00" decodes to three bytes ending in zero, hence the
    // explicit length 3.
    std::vector<std::pair<std::string, std::string>> params = {
        {"a", "1"}, {"b", "x y"}, {"c", std::string("A/\0", 3)}, {"d", ""}, {"", "e"}};
    // Compares vectors, so the order and number of parameters count as well.
    EXPECT_EQ(req.params, params);
    EXPECT_EQ(req.header("x-two"), "v  w") << "names without case, values trimmed at both ends";
    EXPECT_EQ(req.header("Missing"), "");
    // The path is kept as sent, so that a check on it and the route see the same bytes.
    ASSERT_EQ(httpd::parse_head("GET /%61pi/x HTTP/1.1\r\n\r\n", limits, req = {}, head).status, 0);
    EXPECT_EQ(req.path, "/%61pi/x");
    // An escape cut short by the end of the target, one with digits that are not hexadecimal, and
    // one without digits in a parameter's name. Assigning {} in the call empties the request
    // first, so nothing is carried over from the previous parse.
    for (const char* bad : {"GET /?a=%4 HTTP/1.1\r\n\r\n", "GET /?a=%zz HTTP/1.1\r\n\r\n", "GET /?%=1 HTTP/1.1\r\n\r\n"})
        EXPECT_EQ(httpd::parse_head(bad, limits, req = {}, head).status, 400) << bad;
}

}  // namespace
