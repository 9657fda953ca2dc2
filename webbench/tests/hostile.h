// Hostile clients of `gaugeview serve`, for its tests and its benchmark: floods on one
// connection (a chunked or compressed body, an endless request line, endless header lines),
// many held connections (long polls, idle ones, heads that trickle in a byte a second), the
// server's peak memory and a normal request's delay. Loopback only; every loop is bounded in
// bytes and in time.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace benchtest {

using HostileClock = std::chrono::steady_clock;

// A connection to the server on 127.0.0.1, from the loopback address `from` (127.0.0.x).
inline int connect_loopback(int port, const char* from = nullptr) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
        sockaddr_in b{};
        b.sin_family = AF_INET;
        inet_pton(AF_INET, from, &b.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The status of an answer's first line; 0 when there is none.
inline int answer_status(const std::string& got) {
    return got.rfind("HTTP/1.", 0) == 0 && got.size() >= 12 ? atoi(got.c_str() + 9) : 0;
}

// The peak resident memory of process `pid` so far (VmHWM), in KiB; -1 when unknown.
inline long peak_kb(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmHWM:", 6) == 0) kb = atol(line + 6);
    fclose(f);
    return kb;
}

// ---- floods on one connection ----------------------------------------------------------------

// `head`, then `pattern` again and again until `total` bytes have gone.
struct Flood {
    std::string head, pattern;
    size_t total;
};

struct FloodResult {
    int status = 0;     // of the server's answer; 0 when it closed without one
    size_t sent = 0;    // bytes the server took before it answered or closed
    std::string answer;
};

// Sends the flood while reading what the server says; stops at the server's first answer,
// at its close, when all is sent (then waits up to 5 s for the answer), or after `limit`.
inline FloodResult send_flood(int port, const Flood& flood, std::chrono::seconds limit = std::chrono::seconds(20)) {
    FloodResult r;
    int fd = connect_loopback(port);
    if (fd < 0) return r;
    fcntl(fd, F_SETFL, O_NONBLOCK);
    auto until = HostileClock::now() + limit;
    auto answer_until = HostileClock::time_point::max();  // once all is sent
    size_t at = 0;  // in the head, then in the pattern
    bool in_head = !flood.head.empty();
    while (HostileClock::now() < std::min(until, answer_until)) {
        bool more = r.sent < flood.total + flood.head.size();
        pollfd p{fd, static_cast<short>(POLLIN | (more ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n > 0) r.answer.append(buf, static_cast<size_t>(n));
            if (n <= 0 && !(n < 0 && errno == EAGAIN)) break;
            if (r.answer.find("\r\n\r\n") != std::string::npos) break;
            continue;
        }
        if (!(p.revents & POLLOUT) || !more) continue;
        const std::string& from = in_head ? flood.head : flood.pattern;
        size_t left = in_head ? from.size() - at : std::min(from.size() - at, flood.total + flood.head.size() - r.sent);
        ssize_t n = send(fd, from.data() + at, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) {
            // Reset: what the server said before it may still be read.
            char buf[4096];
            ssize_t got = recv(fd, buf, sizeof buf, 0);
            if (got > 0) r.answer.append(buf, static_cast<size_t>(got));
            break;
        }
        r.sent += static_cast<size_t>(n);
        at += static_cast<size_t>(n);
        if (at == from.size()) {
            at = 0;
            in_head = false;
        }
        if (r.sent >= flood.total + flood.head.size()) answer_until = HostileClock::now() + std::chrono::seconds(5);
    }
    close(fd);
    r.status = answer_status(r.answer);
    return r;
}

constexpr size_t kFloodBytes = 64u << 20;

// A gzip stream that expands to `expanded` zero bytes (some 200 KB for 200 MiB).
inline std::string gzip_bomb(size_t expanded) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
    std::vector<unsigned char> zeros(1 << 20, 0), out(1 << 16);
    std::string bomb;
    for (size_t done = 0; done < expanded || z.avail_in;) {
        if (z.avail_in == 0 && done < expanded) {
            z.next_in = zeros.data();
            z.avail_in = static_cast<uInt>(std::min(zeros.size(), expanded - done));
            done += z.avail_in;
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_NO_FLUSH);
        bomb.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    }
    for (int r = Z_OK; r != Z_STREAM_END;) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        r = deflate(&z, Z_FINISH);
        bomb.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    }
    deflateEnd(&z);
    return bomb;
}

inline Flood chunked_body(const std::string& host) {
    return {"POST /api/scenario HTTP/1.1\r\nHost: " + host + "\r\nTransfer-Encoding: chunked\r\n\r\n",
            "10000\r\n" + std::string(0x10000, 'c') + "\r\n", kFloodBytes};
}

inline Flood compressed_body(const std::string& host) {
    static const std::string bomb = gzip_bomb(200u << 20);
    return {"POST /api/scenario HTTP/1.1\r\nHost: " + host + "\r\nContent-Encoding: gzip\r\nContent-Length: " +
                std::to_string(bomb.size()) + "\r\n\r\n",
            bomb, bomb.size()};
}

inline Flood endless_request_line(const std::string&) { return {"GET /", std::string(1 << 16, 'a'), kFloodBytes}; }

// Blank lines, which may come between requests, and no request.
inline Flood blank_lines(const std::string&) { return {"", std::string(1 << 16, '\n'), kFloodBytes}; }

// Header lines of 8 KB each, without end.
inline Flood header_flood(const std::string& host) {
    return {"GET /api/meta HTTP/1.1\r\nHost: " + host + "\r\n", "X-Flood: " + std::string(8180, 'f') + "\r\n", kFloodBytes};
}

// ---- held connections ---------------------------------------------------------------------------

// Takes one whole answer (head and Content-Length body) off the front of `got`: its status,
// or -1 when none is whole yet.
inline int take_answer(std::string& got) {
    size_t end = got.find("\r\n\r\n");
    if (end == std::string::npos) return -1;
    size_t length = got.find("Content-Length: ");
    size_t body = length != std::string::npos && length < end ? static_cast<size_t>(atol(got.c_str() + length + 16)) : 0;
    if (got.size() < end + 4 + body) return -1;
    int status = answer_status(got);
    got.erase(0, end + 4 + body);
    return status;
}

// Many connections of one kind, each sending `opening`, then, for a trickle, a byte of
// `trickle` a second, or `again` after each answer (a long poll). Keeps the status of every
// answer, and whether and when the server closed the connection.
struct Held {
    struct One {
        int fd = -1;
        std::string got;
        std::vector<int> statuses;
        bool closed = false;
        HostileClock::time_point closed_at;
        size_t trickled = 0;
    };
    std::vector<One> all;
    std::string trickle, again;
    HostileClock::time_point started = HostileClock::now(), last_trickle = started;

    Held(int port, int count, const std::string& opening, std::string trickle_bytes = "", std::string send_again = "")
        : trickle(std::move(trickle_bytes)), again(std::move(send_again)) {
        for (int i = 0; i < count; ++i) {
            One o;
            o.fd = connect_loopback(port);
            if (o.fd < 0) throw std::runtime_error("cannot connect to the server");
            if (!opening.empty()) send(o.fd, opening.data(), opening.size(), MSG_NOSIGNAL);
            all.push_back(o);
        }
    }
    ~Held() {
        for (One& o : all) close(o.fd);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    // Reads what comes and sends what is due, for `d` or until the server has closed every
    // connection.
    void pump(std::chrono::milliseconds d) {
        auto until = HostileClock::now() + d;
        while (HostileClock::now() < until && open_count() > 0) {
            std::vector<pollfd> p;
            for (One& o : all) p.push_back({o.fd, static_cast<short>(o.closed ? 0 : POLLIN), 0});
            poll(p.data(), p.size(), 20);
            for (size_t i = 0; i < all.size(); ++i) {
                One& o = all[i];
                if (o.closed || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[65536];
                ssize_t n = recv(o.fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    o.closed = true;
                    o.closed_at = HostileClock::now();
                    continue;
                }
                o.got.append(buf, static_cast<size_t>(n));
                for (int status; (status = take_answer(o.got)) >= 0;) {
                    o.statuses.push_back(status);
                    if (!again.empty()) send(o.fd, again.data(), again.size(), MSG_NOSIGNAL);
                }
            }
            if (!trickle.empty() && HostileClock::now() - last_trickle >= std::chrono::seconds(1)) {
                last_trickle = HostileClock::now();
                for (One& o : all)
                    if (!o.closed && o.trickled < trickle.size()) send(o.fd, &trickle[o.trickled++], 1, MSG_NOSIGNAL);
            }
        }
    }
    int open_count() const {
        int n = 0;
        for (const One& o : all) n += !o.closed;
        return n;
    }
};

// Connections that send the same request again and again and never read an answer, from
// the loopback addresses given in turn; one the server closes is opened again. Each sends at
// most 1 MiB over its life.
struct Pipelining {
    struct One {
        int fd = -1;
        size_t sent = 0, at = 0;
        std::string from;
    };
    std::vector<One> all;
    std::string request;
    int port;
    int reopened = 0;

    Pipelining(int server_port, int count, std::string req, const std::vector<std::string>& from)
        : request(std::move(req)), port(server_port) {
        for (int i = 0; i < count; ++i) {
            One o;
            o.from = from[static_cast<size_t>(i) % from.size()];
            open(o);
            all.push_back(o);
        }
    }
    ~Pipelining() {
        for (One& o : all)
            if (o.fd >= 0) close(o.fd);
    }
    Pipelining(const Pipelining&) = delete;
    Pipelining& operator=(const Pipelining&) = delete;

    void open(One& o) {
        o.fd = connect_loopback(port, o.from.c_str());
        if (o.fd < 0) throw std::runtime_error("cannot connect from " + o.from);
        fcntl(o.fd, F_SETFL, O_NONBLOCK);
        o.sent = o.at = 0;
    }
    // Sends what the sockets take for `d`; reopens what the server closed.
    void pump(std::chrono::milliseconds d) {
        auto until = HostileClock::now() + d;
        do {
            for (One& o : all) {
                pollfd p{o.fd, POLLOUT | POLLRDHUP, 0};
                poll(&p, 1, 0);
                bool gone = p.revents & (POLLRDHUP | POLLHUP | POLLERR);
                while (!gone && (p.revents & POLLOUT) && o.sent < (1u << 20)) {
                    ssize_t n = send(o.fd, request.data() + o.at, request.size() - o.at, MSG_NOSIGNAL);
                    if (n < 0 && errno == EAGAIN) break;
                    if (n <= 0) {
                        gone = true;
                        break;
                    }
                    o.sent += static_cast<size_t>(n);
                    o.at = (o.at + static_cast<size_t>(n)) % request.size();
                }
                if (gone) {
                    close(o.fd);
                    ++reopened;
                    open(o);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (HostileClock::now() < until);
    }
};

// A page's ordinary request, /api/meta on a connection of its own: the time to its whole
// answer in ms, or -1 when it is not a 200 within `limit`.
inline double normal_request_ms(int port, const std::string& host, const std::string& token = "",
                                std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    auto start = HostileClock::now();
    int fd = connect_loopback(port);
    if (fd < 0) return -1;
    std::string req = "GET /api/meta HTTP/1.1\r\nHost: " + host + "\r\n" +
                      (token.empty() ? "" : "X-Gaugeview-Token: " + token + "\r\n") + "Connection: close\r\n\r\n";
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string got;
    int status = -1;
    while (HostileClock::now() - start < limit && (status = take_answer(got)) < 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (status != 200) return -1;
    return std::chrono::duration<double, std::milli>(HostileClock::now() - start).count();
}

}  // namespace benchtest
