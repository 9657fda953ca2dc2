// HTTP/1.1 messages as the server reads and writes them: the limits a request must keep,
// the head of a request read within those limits, and an answer. Knows nothing of what the
// server serves.
#pragma once

#include <stddef.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httpd {

using Clock = std::chrono::steady_clock;

// What one client may ask of the server. Sizes in bytes; every limit holds while reading,
// before anything else looks at the request.
struct Limits {
    size_t line_bytes = 8 * 1024;         // the request line, and each header line, without its line end
    size_t head_bytes = 16 * 1024;        // the request line and all header lines with their line ends
    size_t header_count = 64;             // header lines of one request
    size_t body_bytes = 256 * 1024;       // a body, announced by Content-Length
    size_t bodies_bytes = 4 * 1024 * 1024;  // the bodies of all requests being read at once
    std::chrono::milliseconds request_time{5000};  // a request's head and body, from its first byte
    std::chrono::milliseconds idle_time{5000};     // an open connection's wait for the next request
    std::chrono::milliseconds write_time{5000};    // writing one answer
    std::chrono::milliseconds linger_time{1000};   // reading what a client still sends after the last answer
    size_t linger_bytes = 1024 * 1024;             // ... and at most this much of it
    int connections = 256;                // open at once
    int connections_per_address = 32;     // open at once from one client address
    // A connection over those limits gives way to none of the others: it waits, unread, for
    // one to give way, this long at most, then is answered 503 with Retry-After. Waiting
    // connections too are bounded: as many as the limits above, per address and in all.
    std::chrono::milliseconds park_time{2000};
    std::chrono::milliseconds quiet_time{250};   // a connection that sent nothing this long gives way to a newcomer
    std::chrono::milliseconds stall_time{1000};  // ... and one whose client took none of its answer this long
    int waiting = 64;                     // answers waiting for an event at once (long polls)
    int workers = 4;                      // threads running handlers
};

struct Header {
    std::string name, value;
};

struct Request {
    std::string method;  // "GET"
    std::string target;  // "/api/frame?after=3", as sent
    std::string path;    // the target before '?', as sent: routes and checks see the same bytes
    std::vector<std::pair<std::string, std::string>> params;  // the query, decoded ('+' is a space)
    std::vector<Header> headers;                              // in the order sent
    std::string body;
    std::string peer;  // the client's address, "127.0.0.1"
    int minor = 1;     // HTTP/1.minor

    bool has_header(std::string_view name) const;   // names compare without regard to case
    std::string header(std::string_view name) const;  // the first of that name; "" when none
    bool has_param(std::string_view name) const;
    std::string param(std::string_view name) const;  // the first of that name; "" when none
    size_t param_count(std::string_view name) const;
};

// An answer. A handler that has nothing to say yet (a long poll) sets `ready` instead of a
// body: the server asks it again each time Server::notify() is called, and at `until` for
// the last time (`last` true), when it must answer. It runs on the server's own thread and
// must not block; it returns whether it has filled in the answer.
struct Response {
    int status = 200;
    std::vector<Header> headers;  // besides Content-Type, Content-Length and Connection
    std::string content_type;
    std::shared_ptr<const std::string> body;  // shared: one frame's bytes may go to many clients
    std::function<bool(Response&, bool last)> ready;
    Clock::time_point until;

    void set(std::string content, std::string type);
    void share(std::shared_ptr<const std::string> content, std::string type);
    void text(int code, const std::string& message);  // a plain text answer, one line
    void wait(Clock::time_point deadline, std::function<bool(Response&, bool last)> check);
};

// ---- reading a request's head --------------------------------------------------------------

// A request refused before its handler sees it: the status and a line saying why.
struct Refusal {
    int status = 0;  // 0: none
    std::string why;
};

// Finds the end of a request's head in the bytes received so far, keeping the limits on
// them as they come: a line longer than allowed, or more lines or bytes than allowed, is
// refused before the rest arrives. Fed the same growing buffer again after each read.
class HeadScanner {
public:
    enum Result { More, Complete, Refused };
    Result feed(std::string_view received, const Limits& limits);
    size_t head_end() const { return end_; }  // bytes of the head with the blank line, when Complete
    const Refusal& refusal() const { return refusal_; }
    bool started() const { return started_; }  // a byte of the request arrived (blank lines before it do not count)

private:
    Result refuse(int status, std::string why);
    size_t scanned_ = 0;     // bytes looked at
    size_t line_start_ = 0;  // where the current line begins
    size_t lines_ = 0;       // lines ended so far (the request line is the first)
    size_t skipped_ = 0;     // blank lines before the request line
    size_t end_ = 0;
    bool started_ = false;
    Refusal refusal_;
};

// What a complete head says besides the request.
struct Head {
    size_t content_length = 0;
    bool keep_alive = true;
    bool expect_continue = false;  // the client waits for "100 Continue" before its body
    bool head_only = false;        // HEAD: the answer's head alone, as a GET would have it
    int minor = 1;                 // HTTP/1.minor: a 1.0 client is told that the connection stays open
};

// Parses a complete head (as HeadScanner found it) into `req` and `head`; a refusal when
// the request is malformed or asks for what this server does not do (a body without a
// Content-Length, or compressed, or larger than the limit).
Refusal parse_head(std::string_view text, const Limits& limits, Request& req, Head& head);

// "%41+b" -> "A b"; false on a malformed escape.
bool decode_query_part(std::string_view in, std::string& out);

const char* reason_phrase(int status);

}  // namespace httpd
