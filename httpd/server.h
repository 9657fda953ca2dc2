// A small HTTP/1.1 server for a program's own page: one thread reads and writes every
// connection (epoll), a few workers run the handler on requests that have arrived whole.
// What one client can hold is bounded in bytes (Limits, kept while reading), in time (a
// deadline for each request's head and body together, one for each answer, one for an idle
// connection) and in connections (per client address and in all: when they are used up, a
// connection of the newcomer's address, or of the busiest, gives way if one has finished, gone
// quiet or stopped reading; else the newcomer waits unread, then is answered 503). An answer
// that waits for an event (a long poll) holds no thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "httpd/message.h"

namespace httpd {

class Server {
public:
    // Runs on a worker thread for every request that arrived whole and within the limits.
    // An exception it throws becomes a 500 answer with the exception's message.
    using Handler = std::function<void(const Request&, Response&)>;

    Server(Limits limits, Handler handler);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Headers sent with every answer, the server's own refusals included. Before run().
    void set_default_headers(std::vector<Header> headers);
    // Listens on `address` (a numeric address, or a name such as localhost) and `port` (0:
    // any free one). "" when listening; otherwise why not, in the system's words.
    std::string listen(const std::string& address, int port);
    int port() const;  // the port listened on
    // Serves until stop(). Returns "" then, or why the event loop failed.
    std::string run();
    // From any thread, at any time (before run() too): run() closes every connection and
    // returns; a handler running then finishes and its answer is dropped.
    void stop();
    // From any thread: what waiting answers wait for may have happened (see Response::wait).
    void notify();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace httpd
