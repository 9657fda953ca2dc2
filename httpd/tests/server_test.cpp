// The server's own behaviour on loopback sockets, with limits and times made small: answers
// that wait for an event hold no worker and are capped; a request's deadline covers its whole
// head, however its bytes trickle in; a client that reads none of its answer is closed at the
// write time; when connections run out the longest idle gives way; requests follow each other
// on one connection; stop() holds at any moment.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "httpd/server.h"

namespace {

using namespace std::chrono_literals;

// A connection from the loopback address `from` (127.0.0.x).
int connect_to(int port, const char* from = "127.0.0.1") {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in b{};
    b.sin_family = AF_INET;
    inet_pton(AF_INET, from, &b.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&b), sizeof b);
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

void send_text(int fd, const std::string& s) { ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size())); }

// What arrives within `limit`, until `answers` whole answers (head and Content-Length body)
// are in or the server closes; `closed` tells which.
std::string receive(int fd, std::chrono::milliseconds limit, int answers = 1, bool* closed = nullptr) {
    std::string got;
    auto until = std::chrono::steady_clock::now() + limit;
    if (closed) *closed = false;
    auto whole = [&] {
        size_t at = 0;
        for (int i = 0; i < answers; ++i) {
            size_t end = got.find("\r\n\r\n", at);
            if (end == std::string::npos) return false;
            size_t length = got.find("Content-Length: ", at);
            size_t body = length != std::string::npos && length < end ? static_cast<size_t>(atol(got.c_str() + length + 16)) : 0;
            at = end + 4 + body;
            if (got.size() < at) return false;
        }
        return true;
    };
    while (!whole() && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            if (closed) *closed = true;
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

bool closed_by_server(int fd, std::chrono::milliseconds limit) {
    bool closed = false;
    receive(fd, limit, 1000, &closed);
    return closed;
}

int status_of(const std::string& answer) { return answer.rfind("HTTP/1.1 ", 0) == 0 ? atoi(answer.c_str() + 9) : 0; }

std::string body_of(const std::string& answer) {
    size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n"; }

// A server on a free loopback port, served by a thread of its own.
struct Running {
    httpd::Server server;
    std::thread thread;
    std::string ended = "not yet";
    Running(httpd::Limits limits, httpd::Server::Handler handler) : server(limits, std::move(handler)) {
        std::string why = server.listen("127.0.0.1", 0);
        if (!why.empty()) throw std::runtime_error(why);
        thread = std::thread([this] { ended = server.run(); });
    }
    ~Running() {
        server.stop();
        thread.join();
    }
    int port() { return server.port(); }
};

// "/wait" waits for `event`: answers "event" once it is set, "timeout" at the deadline.
// Any other path is answered with itself and the body.
struct Waits {
    std::atomic<bool> event{false};
    std::chrono::milliseconds deadline;
    explicit Waits(std::chrono::milliseconds d) : deadline(d) {}
    httpd::Server::Handler handler() {
        return [this](const httpd::Request& req, httpd::Response& res) {
            if (req.path != "/wait") return res.text(200, req.path + " " + req.body);
            res.wait(httpd::Clock::now() + deadline, [this](httpd::Response& r, bool last) {
                if (event) r.text(200, "event");
                else if (last) r.text(200, "timeout");
                return event || last;
            });
        };
    }
};

TEST(Server, WaitingAnswersHoldNoWorkerAndAreCapped) {
    httpd::Limits limits;
    limits.workers = 1;
    limits.waiting = 2;
    Waits waits(10s);
    Running s(limits, waits.handler());
    int a = connect_to(s.port()), b = connect_to(s.port());
    send_text(a, get("/wait"));
    send_text(b, get("/wait"));
    std::this_thread::sleep_for(100ms);
    // Two answers wait on the one worker's server: a third request is still answered by it.
    int c = connect_to(s.port());
    send_text(c, get("/other"));
    EXPECT_EQ(body_of(receive(c, 5s)), "/other \n");
    // A third waiting answer is one too many: it is given at once, as at its deadline.
    send_text(c, get("/wait"));
    EXPECT_EQ(body_of(receive(c, 5s)), "timeout\n");
    // The two still wait, and notify() gives them their event.
    EXPECT_EQ(receive(a, 300ms), "");
    waits.event = true;
    s.server.notify();
    EXPECT_EQ(body_of(receive(a, 5s)), "event\n");
    EXPECT_EQ(body_of(receive(b, 5s)), "event\n");
    for (int fd : {a, b, c}) close(fd);
}

TEST(Server, WaitingAnswerEndsAtItsDeadline) {
    Waits waits(300ms);
    Running s(httpd::Limits{}, waits.handler());
    int a = connect_to(s.port());
    auto start = std::chrono::steady_clock::now();
    send_text(a, get("/wait"));
    EXPECT_EQ(body_of(receive(a, 5s)), "timeout\n");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    close(a);
}

// A byte every 50 ms never leaves the connection idle for long, yet the head must be whole
// within the request's time; an idle connection ends quietly after the idle time.
TEST(Server, DeadlinesCoverTheWholeRequest) {
    httpd::Limits limits;
    limits.request_time = 400ms;
    limits.idle_time = 400ms;
    limits.linger_time = 200ms;
    Waits waits(1s);
    Running s(limits, waits.handler());
    int idle = connect_to(s.port()), trickle = connect_to(s.port());
    std::string head = "GET /" + std::string(200, 'a');
    std::string answer;
    bool closed = false;
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < head.size() && !closed; ++i) {
        send(trickle, &head[i], 1, MSG_NOSIGNAL);
        answer += receive(trickle, 50ms, 1, &closed);
    }
    EXPECT_EQ(status_of(answer), 408) << answer;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "the deadline was renewed by each byte";
    bool idle_closed = false;
    EXPECT_EQ(receive(idle, 3s, 1, &idle_closed), "");
    EXPECT_TRUE(idle_closed);
    close(idle);
    close(trickle);
}

TEST(Server, LongestIdleConnectionGivesWay) {
    httpd::Limits limits;
    limits.connections_per_address = 2;
    limits.quiet_time = 20ms;
    Waits waits(10s);
    Running s(limits, waits.handler());
    int waiting = connect_to(s.port());
    send_text(waiting, get("/wait"));
    std::this_thread::sleep_for(50ms);
    int idle = connect_to(s.port());
    std::this_thread::sleep_for(100ms);
    // A third connection from the same address: the idle one gives way, though the waiting
    // answer is older.
    int third = connect_to(s.port());
    send_text(third, "GET /third HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(body_of(receive(third, 5s)), "/third \n");
    EXPECT_TRUE(closed_by_server(idle, 2s));
    EXPECT_TRUE(closed_by_server(third, 2s));
    // Two waiting answers and no idle connection: the older answer is given now, and its
    // connection closes, for a new one.
    int fourth = connect_to(s.port());
    send_text(fourth, get("/wait"));
    std::this_thread::sleep_for(50ms);
    int fifth = connect_to(s.port());
    send_text(fifth, get("/fifth"));
    EXPECT_EQ(body_of(receive(fifth, 5s)), "/fifth \n");
    bool closed = false;
    EXPECT_EQ(body_of(receive(waiting, 5s, 2, &closed)), "timeout\n");
    EXPECT_TRUE(closed);
    EXPECT_EQ(receive(fourth, 100ms), "") << "the newer waiting answer still waits";
    for (int fd : {waiting, idle, third, fourth, fifth}) close(fd);
}

TEST(Server, RequestsFollowEachOtherOnOneConnection) {
    Waits waits(1s);
    Running s(httpd::Limits{}, waits.handler());
    int fd = connect_to(s.port());
    // Two requests in one piece: two answers, in order.
    send_text(fd, "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyzGET /b HTTP/1.1\r\n\r\n");
    std::string both = receive(fd, 5s, 2);
    size_t a = both.find("/a xyz"), b = both.find("/b \n");
    EXPECT_NE(a, std::string::npos) << both;
    EXPECT_NE(b, std::string::npos) << both;
    EXPECT_LT(a, b);
    // A client that waits for 100 Continue before its body.
    send_text(fd, "POST /c HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    EXPECT_EQ(receive(fd, 5s).rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u);
    send_text(fd, "body");
    EXPECT_EQ(body_of(receive(fd, 5s)), "/c body\n");
    // Connection: close is kept.
    send_text(fd, "GET /d HTTP/1.1\r\nConnection: close\r\n\r\n");
    bool closed = false;
    std::string last = receive(fd, 5s, 2, &closed);
    EXPECT_NE(last.find("Connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(closed);
    close(fd);
}

// "/hold" keeps its worker until released; "/big" answers 4 MiB; anything else, itself.
struct Holds {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    httpd::Server::Handler handler() {
        return [this](const httpd::Request& req, httpd::Response& res) {
            if (req.path == "/hold") {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [this] { return released; });
            }
            if (req.path == "/big") return res.set(std::string(4 << 20, 'b'), "text/plain");
            res.text(200, req.path);
        };
    }
    void release() {
        std::lock_guard<std::mutex> lock(m);
        released = true;
        cv.notify_all();
    }
};

// Over its address's connections, and none of them able to give way (their handlers run), a
// newcomer waits unread: it is served once one closes, and answered 503 with Retry-After
// when none does in time; never reset.
TEST(Server, ANewcomerOverTheLimitWaitsOrIsToldWhenToComeBack) {
    httpd::Limits limits;
    limits.connections_per_address = 2;
    limits.park_time = 400ms;
    for (bool released : {true, false}) {
        SCOPED_TRACE(released ? "a connection closes" : "none closes");
        Holds holds;
        Running s(limits, holds.handler());
        int a = connect_to(s.port()), b = connect_to(s.port());
        send_text(a, get("/hold"));
        send_text(b, "GET /hold HTTP/1.1\r\nConnection: close\r\n\r\n");
        std::this_thread::sleep_for(100ms);
        int third = connect_to(s.port());
        send_text(third, "GET /third HTTP/1.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(receive(third, 200ms), "") << "served past the limit";
        if (released) holds.release();  // b's answer closes it: room for the third
        bool closed = false;
        std::string answer = receive(third, 5s, 1, &closed);
        if (released) {
            EXPECT_EQ(body_of(answer), "/third\n");
        } else {
            EXPECT_EQ(status_of(answer), 503) << answer;
            EXPECT_NE(answer.find("Retry-After: 1\r\n"), std::string::npos) << answer;
            EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
        }
        EXPECT_TRUE(closed_by_server(third, 3s));
        holds.release();
        for (int fd : {a, b, third}) close(fd);
    }
}

// Connections whose clients never read their answers give way, the longest stalled first, to
// a newcomer of their address; when the server is full, those of the busiest address do.
TEST(Server, ConnectionsThatDoNotReadGiveWay) {
    httpd::Limits limits;
    limits.connections_per_address = 3;
    limits.connections = 4;
    limits.stall_time = 100ms;
    limits.quiet_time = 50ms;
    Holds holds;
    Running s(limits, holds.handler());
    std::vector<int> readers_none;
    for (int i = 0; i < 3; ++i) {
        readers_none.push_back(connect_to(s.port(), "127.0.0.2"));
        send_text(readers_none.back(), get("/big") + get("/big"));
    }
    std::this_thread::sleep_for(400ms);  // the answers fill the sockets and stall
    int same = connect_to(s.port(), "127.0.0.2");
    send_text(same, "GET /same HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(body_of(receive(same, 5s)), "/same\n") << "a newcomer of the address that does not read";
    int other = connect_to(s.port(), "127.0.0.3");
    std::this_thread::sleep_for(200ms);
    // Four open (three of 127.0.0.2, one of 127.0.0.3, quiet): a newcomer of a third address
    // is served in place of one of the busiest address.
    int third = connect_to(s.port(), "127.0.0.4");
    send_text(third, "GET /third HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(body_of(receive(third, 5s)), "/third\n");
    send_text(other, "GET /other HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(body_of(receive(other, 5s)), "/other\n") << "the connection of a less busy address gave way";
    for (int fd : readers_none) close(fd);
    for (int fd : {same, other, third}) close(fd);
}

// A client that takes none of its answer is closed once the write time is up, with no
// newcomer asking for its place: reading afterwards, it finds part of the answer and the end.
// One that reads is given the whole answer, and the connection stays open.
TEST(Server, AClientThatReadsNothingIsClosedAfterTheWriteTime) {
    httpd::Limits limits;
    limits.write_time = 300ms;
    limits.idle_time = 10s;  // so that only the write time can end it
    Holds holds;
    Running s(limits, holds.handler());
    const size_t whole = 4u << 20;  // /big's body
    for (bool reads : {false, true}) {
        SCOPED_TRACE(reads ? "a client that reads" : "a client that reads nothing");
        int fd = connect_to(s.port());
        send_text(fd, get("/big"));
        if (!reads) std::this_thread::sleep_for(1500ms);
        bool closed = false;
        std::string got = receive(fd, 5s, 1, &closed);
        size_t body = got.size() - std::min(got.size(), got.find("\r\n\r\n") + 4);
        if (reads) {
            EXPECT_EQ(body, whole);
            EXPECT_FALSE(closed);
        } else {
            EXPECT_LT(body, whole) << "the whole answer went to a client that read nothing for 1.5 s";
            EXPECT_TRUE(closed);
        }
        close(fd);
    }
}

// HEAD: the head GET would have, Content-Length included, and no body; HTTP/1.0 with
// keep-alive is told the connection stays, and without it the connection closes.
TEST(Server, HeadAndHttp10) {
    Holds holds;
    Running s(httpd::Limits{}, holds.handler());
    int fd = connect_to(s.port());
    send_text(fd, "HEAD /abc HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n");
    std::string got = receive(fd, 5s, 2);
    size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(got.substr(0, end).find("Content-Length: 5"), std::string::npos) << got;
    EXPECT_EQ(got.substr(end + 4, 9), "HTTP/1.1 ") << "a body after HEAD's head: " << got;
    close(fd);
    fd = connect_to(s.port());
    send_text(fd, "GET /a HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
    got = receive(fd, 5s);
    EXPECT_NE(got.find("Connection: keep-alive\r\n"), std::string::npos) << got;
    send_text(fd, "GET /b HTTP/1.0\r\n\r\n");
    bool closed = false;
    got = receive(fd, 5s, 2, &closed);
    EXPECT_EQ(body_of(got), "/b\n");
    EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
    EXPECT_TRUE(closed || closed_by_server(fd, 2s));
    close(fd);
}

TEST(Server, StopAndListenFailures) {
    // Stopped before it ran: run() returns at once.
    httpd::Server early(httpd::Limits{}, [](const httpd::Request&, httpd::Response&) {});
    ASSERT_EQ(early.listen("127.0.0.1", 0), "");
    early.stop();
    EXPECT_EQ(early.run(), "");
    // A port in use, and an address of no interface here (TEST-NET-1): the reason in the system's words.
    Waits waits(1s);
    Running s(httpd::Limits{}, waits.handler());
    httpd::Server second(httpd::Limits{}, waits.handler());
    EXPECT_EQ(second.listen("127.0.0.1", s.port()),
              "cannot listen on 127.0.0.1 port " + std::to_string(s.port()) + ": Address already in use");
    EXPECT_EQ(second.listen("192.0.2.1", 0), "cannot listen on 192.0.2.1 port 0: Cannot assign requested address");
}

}  // namespace
