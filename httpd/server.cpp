// The server's event loop, its connections and its workers; see server.h.
#include "httpd/server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace httpd {

namespace {

constexpr uint64_t kListenKey = 0;  // epoll keys: the listening socket, the wake-up event, then connections
constexpr uint64_t kWakeKey = 1;
constexpr size_t kReadChunk = 64 * 1024;  // bytes taken from a socket at a time
// How often parked connections look again for one that gives way, as others grow quiet.
constexpr auto kAdmissionPeriod = std::chrono::milliseconds(20);

std::string peer_of(const sockaddr_storage& a) {
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
    } else if (a.ss_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
        else inet_ntop(AF_INET6, &v6, text, sizeof text);
    }
    return text;
}

bool is_retry_after(const std::string& name) { return strcasecmp(name.c_str(), "Retry-After") == 0; }

std::string seconds_text(std::chrono::milliseconds t) {
    char s[32];
    snprintf(s, sizeof s, "%g s", static_cast<double>(t.count()) / 1000.0);
    return s;
}

}  // namespace

struct Server::Impl {
    enum class State {
        Parked,     // over the connection limits: unread until another gives way, or answered 503
        Reading,    // waiting for a request, or for the rest of one
        Busy,       // a worker runs the handler
        Waiting,    // the answer waits for an event
        Writing,    // the answer goes out
        Lingering,  // the last answer went out: what the client still sends is read and dropped
    };
    struct Conn {
        uint64_t key = 0;
        int fd = -1;
        std::string peer;
        State state = State::Parked;
        bool counted = false;        // held against the connection limits (a parked one, or one
                                     // that gave way and is saying its last, is not)
        Clock::time_point since;     // entered this state
        Clock::time_point progress;  // a byte last came or went, or the state began
        Clock::time_point deadline;  // the state's end; none while Busy
        uint32_t events = 0;         // as registered with epoll (0: not registered)
        bool started = false;        // a byte of the current request arrived
        size_t blank = 0;            // CR and LF bytes passed over before it
        std::string in;              // received and not yet taken: at most one head and a little more
        HeadScanner scan;
        bool have_head = false;
        Head head;
        Request req;
        size_t reserved = 0;         // body bytes counted in bodies_
        Response res;
        std::string out;             // the answer's head
        size_t out_done = 0, body_done = 0;
        bool close_after = false;
        size_t lingered = 0;
    };
    struct Job {
        uint64_t key;
        Request req;
    };
    struct Done {
        uint64_t key;
        Response res;
    };

    Limits limits;
    Handler handler;
    std::vector<Header> default_headers;
    int listen_fd = -1, epoll_fd = -1, wake_fd = -1, spare_fd = -1;
    int bound_port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> notified{false};

    // The event loop's own.
    std::map<uint64_t, std::unique_ptr<Conn>> conns;  // in the order accepted
    std::map<std::string, int> per_peer;              // counted connections by address
    int counted = 0;
    std::map<std::string, int> parked_per_peer;
    int parked = 0;
    int leaving = 0;      // answered past the limits, not counted: saying their last
    bool room_freed = false;
    Clock::time_point next_admission;
    uint64_t next_key = 2;
    size_t bodies = 0;   // body bytes of requests being read or handled
    int waiting = 0;     // connections in State::Waiting

    // Shared with the workers.
    std::mutex m;
    std::condition_variable work;
    std::deque<Job> jobs;
    std::deque<Done> done;
    bool quit = false;
    std::vector<std::thread> workers;

    Impl(Limits l, Handler h) : limits(l), handler(std::move(h)) {
        epoll_fd = epoll_create1(EPOLL_CLOEXEC);
        wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // Kept to be given up when the process runs out of descriptors, so that a waiting
        // connection can be accepted and closed instead of being left to wake the loop forever.
        spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (epoll_fd < 0 || wake_fd < 0) throw std::runtime_error(std::string("cannot start the server: ") + strerror(errno));
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeKey;
        epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &ev);
    }
    ~Impl() {
        stop_workers();
        for (auto& [key, c] : conns) ::close(c->fd);
        for (int fd : {listen_fd, epoll_fd, wake_fd, spare_fd})
            if (fd >= 0) ::close(fd);
    }

    void wake() {
        uint64_t one = 1;
        ssize_t n = write(wake_fd, &one, sizeof one);
        (void)n;  // a full counter already wakes the loop
    }

    void stop_workers() {
        {
            std::lock_guard<std::mutex> lock(m);
            quit = true;
        }
        work.notify_all();
        for (std::thread& t : workers) t.join();
        workers.clear();
    }

    void worker() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m);
                work.wait(lock, [&] { return quit || !jobs.empty(); });
                if (quit) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            Response res;
            try {
                handler(job.req, res);
            } catch (const std::exception& e) {
                res = Response{};
                res.text(500, e.what());
            } catch (...) {
                res = Response{};
                res.text(500, "internal error");
            }
            {
                std::lock_guard<std::mutex> lock(m);
                done.push_back({job.key, std::move(res)});
            }
            wake();
        }
    }

    // ---- connections ------------------------------------------------------------------------

    void watch(Conn& c, uint32_t events) {
        if (events == c.events) return;
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = c.key;
        if (events == 0) epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, &ev);
        else epoll_ctl(epoll_fd, c.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd, &ev);
        c.events = events;
    }

    void release_body(Conn& c) {
        bodies -= c.reserved;
        c.reserved = 0;
    }

    void enter(Conn& c, State s, Clock::time_point now, Clock::time_point deadline) {
        c.state = s;
        c.since = c.progress = now;
        c.deadline = deadline;
    }

    // No longer held against the limits: it gave way, or its time is up.
    void uncount(Conn& c) {
        if (c.counted) {
            if (--per_peer[c.peer] == 0) per_peer.erase(c.peer);
            --counted;
            room_freed = true;
        } else if (c.state == State::Parked) {
            if (--parked_per_peer[c.peer] == 0) parked_per_peer.erase(c.peer);
            --parked;
        } else {
            --leaving;
        }
        c.counted = false;
    }

    // Closes the connection. With `drain`, what the client sent and nobody read is read first
    // (up to a bound), so that the close reaches it as an end, not as a reset.
    void close_conn(Conn& c, bool drain = false) {
        watch(c, 0);
        if (drain) {
            char buf[kReadChunk];
            for (size_t total = 0; total < kReadChunk * 4;) {
                ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) break;
                total += static_cast<size_t>(n);
            }
        }
        ::close(c.fd);
        release_body(c);
        if (c.state == State::Waiting) --waiting;
        uncount(c);
        conns.erase(c.key);  // c is gone
    }

    // ---- room for connections ------------------------------------------------------------

    bool room_for(const std::string& peer) const {
        auto it = per_peer.find(peer);
        return (it == per_peer.end() || it->second < limits.connections_per_address) && counted < limits.connections;
    }

    // How soon `c` gives way to a newcomer: rank 0 first; -1 not (yet). Within a rank, the
    // connection whose last byte moved longest ago goes first.
    int rank_to_give_way(const Conn& c, Clock::time_point now) const {
        if (!c.counted) return -1;
        switch (c.state) {
        case State::Lingering: return 0;                                            // its last answer went out
        case State::Reading: return now - c.progress >= limits.quiet_time ? 1 : -1;  // idle, or a head that stalls
        case State::Writing: return now - c.progress >= limits.stall_time ? 2 : -1;  // a client that does not read
        case State::Waiting: return 3;                                              // answered now
        default: return -1;
        }
    }

    // Of each address, the connection that gives way first.
    std::map<std::string, Conn*> first_to_give_way(Clock::time_point now) {
        std::map<std::string, std::pair<int, Conn*>> best;
        for (auto& [key, c] : conns) {
            int rank = rank_to_give_way(*c, now);
            if (rank < 0) continue;
            auto [it, fresh] = best.try_emplace(c->peer, rank, c.get());
            if (!fresh && (rank < it->second.first || (rank == it->second.first && c->progress < it->second.second->progress)))
                it->second = {rank, c.get()};
        }
        std::map<std::string, Conn*> out;
        for (auto& [peer, ranked] : best) out[peer] = ranked.second;
        return out;
    }

    void give_way(Conn& c, Clock::time_point now) {
        if (c.state != State::Waiting) return close_conn(c, true);
        uncount(c);
        ++leaving;
        c.close_after = true;
        finish_waiting(c, true, now);
    }

    // Room for a newcomer from `peer`: when its address holds all it may, one of its own
    // connections gives way; when the server does, one of the busiest address that has one to
    // give (an address left with no fewer than the newcomer's), else one of its own.
    bool make_room(const std::string& peer, Clock::time_point now) {
        std::map<std::string, Conn*> first = first_to_give_way(now);
        auto from = [&](const std::string& p) {
            auto it = first.find(p);
            if (it == first.end()) return false;
            give_way(*it->second, now);
            return true;
        };
        auto own = per_peer.find(peer);
        int own_count = own == per_peer.end() ? 0 : own->second;
        if (own_count >= limits.connections_per_address) return from(peer);
        std::vector<std::pair<int, std::string>> busier;
        for (const auto& [p, n] : per_peer)
            if (n > own_count + 1) busier.emplace_back(n, p);
        std::sort(busier.begin(), busier.end(), std::greater<>());
        for (const auto& [n, p] : busier)
            if (from(p)) return true;
        return from(peer);
    }

    void admit(Conn& c, Clock::time_point now) {
        c.counted = true;
        ++per_peer[c.peer];
        ++counted;
        enter(c, State::Reading, now, now + limits.idle_time);
        watch(c, EPOLLIN | EPOLLRDHUP);
    }

    void park(Conn& c, Clock::time_point now) {
        ++parked_per_peer[c.peer];
        ++parked;
        enter(c, State::Parked, now, now + limits.park_time);
        watch(c, EPOLLRDHUP);  // its request waits in the socket
    }

    void unpark(Conn& c) {
        if (--parked_per_peer[c.peer] == 0) parked_per_peer.erase(c.peer);
        --parked;
    }

    // A parked connection is told to come back later, and closes.
    void answer_parked(Conn& c, Clock::time_point now) {
        unpark(c);
        ++leaving;
        c.res = Response{};
        c.res.text(503, "every connection this server keeps is in use; try again");
        c.close_after = true;
        start_answer(c, now);
    }

    // Room to park a newcomer from `peer`; when the parked are as many as the connections,
    // the oldest of the address with the most parked (more than the newcomer's) is answered.
    bool park_room(const std::string& peer, Clock::time_point now) {
        auto own = parked_per_peer.find(peer);
        int own_count = own == parked_per_peer.end() ? 0 : own->second;
        if (own_count >= limits.connections_per_address) return false;
        if (parked < limits.connections) return true;
        std::string most;
        int most_count = own_count + 1;
        for (const auto& [p, n] : parked_per_peer)
            if (n > most_count) most = p, most_count = n;
        if (most.empty() || leaving >= limits.connections) return false;
        for (auto& [key, c] : conns)
            if (c->state == State::Parked && c->peer == most) {
                answer_parked(*c, now);
                return true;
            }
        return false;
    }

    // A new connection is served, or parked until another gives way; past every bound it
    // closes unanswered.
    void place(int fd, const std::string& peer, Clock::time_point now) {
        bool serve = room_for(peer) || make_room(peer, now);
        if (!serve && !park_room(peer, now)) {
            char buf[kReadChunk];
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);  // so that the close is no reset
            (void)n;
            ::close(fd);
            return;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Conn>();
        c->key = next_key++;
        c->fd = fd;
        c->peer = peer;
        Conn& ref = *c;
        conns.emplace(c->key, std::move(c));
        if (serve) admit(ref, now);
        else park(ref, now);
    }

    // Parked connections, oldest first, take the room there is or that another gives them:
    // when a connection closes, and as others grow quiet or stall.
    void admit_parked(Clock::time_point now) {
        if (parked == 0 || (!room_freed && now < next_admission)) return;
        room_freed = false;
        next_admission = now + kAdmissionPeriod;
        std::vector<Conn*> queue;
        for (auto& [key, c] : conns)
            if (c->state == State::Parked) queue.push_back(c.get());
        std::set<std::string> no_room;
        for (Conn* c : queue) {
            if (no_room.count(c->peer)) continue;
            if (!room_for(c->peer) && !make_room(c->peer, now)) {
                no_room.insert(c->peer);
                continue;
            }
            unpark(*c);
            admit(*c, now);
        }
    }

    void accept_all(Clock::time_point now) {
        for (;;) {
            sockaddr_storage a{};
            socklen_t n = sizeof a;
            int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&a), &n, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if ((errno == EMFILE || errno == ENFILE) && spare_fd >= 0) {
                    ::close(spare_fd);
                    int dropped = accept(listen_fd, nullptr, nullptr);
                    if (dropped >= 0) ::close(dropped);
                    spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
                    continue;
                }
                return;  // EAGAIN: none left
            }
            place(fd, peer_of(a), now);
        }
    }

    // ---- reading a request ------------------------------------------------------------------

    void refuse(Conn& c, const Refusal& r, Clock::time_point now) {
        c.res = Response{};
        c.res.text(r.status, r.why);
        c.close_after = true;  // what follows in the stream cannot be told apart from this request
        start_answer(c, now);
    }

    // Takes what has arrived; false once the request has gone on (to a worker or an answer)
    // or the connection closed, true when more bytes are needed.
    bool take(Conn& c, Clock::time_point now) {
        if (!c.started) {
            // Blank lines between requests are passed over, as many as a head's bytes.
            size_t skip = c.in.find_first_not_of("\r\n");
            c.blank += skip == std::string::npos ? c.in.size() : skip;
            c.in.erase(0, skip == std::string::npos ? c.in.size() : skip);
            if (c.blank > limits.head_bytes) {
                refuse(c, {400, "blank lines and no request"}, now);
                return false;
            }
            if (c.in.empty()) return true;
            c.started = true;
            c.deadline = now + limits.request_time;
        }
        if (!c.have_head) {
            switch (c.scan.feed(c.in, limits)) {
            case HeadScanner::More: return true;
            case HeadScanner::Refused: refuse(c, c.scan.refusal(), now); return false;
            case HeadScanner::Complete: break;
            }
            size_t end = c.scan.head_end();
            Refusal r = parse_head(std::string_view(c.in).substr(0, end), limits, c.req, c.head);
            if (r.status) {
                refuse(c, r, now);
                return false;
            }
            if (bodies + c.head.content_length > limits.bodies_bytes) {
                refuse(c, {503, "the server is reading other uploads; try again"}, now);
                return false;
            }
            c.have_head = true;
            c.reserved = c.head.content_length;
            bodies += c.reserved;
            c.req.body.reserve(c.head.content_length);
            size_t take_now = std::min(c.in.size() - end, c.head.content_length);
            c.req.body.append(c.in, end, take_now);
            c.in.erase(0, end + take_now);
            if (c.head.expect_continue && c.req.body.size() < c.head.content_length) {
                static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
                ssize_t n = send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
                (void)n;  // a new connection's buffer takes these bytes; if not, the client sends anyway
            }
        }
        if (c.req.body.size() < c.head.content_length) return true;
        dispatch(c);
        return false;
    }

    void on_readable(Conn& c, Clock::time_point now) {
        char buf[kReadChunk];
        for (;;) {
            if (!take(c, now)) return;
            // Never more than the limits still allow: the head's bytes (and one more, which
            // shows it is too long), or what is left of the announced body.
            size_t want = c.have_head ? c.head.content_length - c.req.body.size() : limits.head_bytes + 1 - c.in.size();
            if (want == 0) {  // cannot happen: take() has refused or passed on a head this long
                refuse(c, {431, "the request's head is too long"}, now);
                return;
            }
            ssize_t n = recv(c.fd, buf, std::min(want, sizeof buf), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                close_conn(c);
                return;
            }
            c.progress = now;
            if (c.have_head) c.req.body.append(buf, static_cast<size_t>(n));
            else c.in.append(buf, static_cast<size_t>(n));
        }
    }

    void dispatch(Conn& c) {
        c.state = State::Busy;
        c.deadline = Clock::time_point::max();
        watch(c, 0);  // the next request waits in the socket until this one is answered
        c.req.peer = c.peer;
        {
            std::lock_guard<std::mutex> lock(m);
            jobs.push_back({c.key, std::move(c.req)});
        }
        c.req = Request{};
        work.notify_one();
    }

    // ---- answering --------------------------------------------------------------------------

    void on_done(Done& d, Clock::time_point now) {
        auto it = conns.find(d.key);
        if (it == conns.end()) return;
        Conn& c = *it->second;
        release_body(c);
        c.res = std::move(d.res);
        if (!c.res.ready) {
            start_answer(c, now);
        } else if (waiting >= limits.waiting || ask(c, false)) {
            // Beyond the waiting answers allowed, one is given at once.
            if (c.res.ready) ask(c, true);
            start_answer(c, now);
        } else {
            enter(c, State::Waiting, now, c.res.until);
            ++waiting;
            watch(c, EPOLLRDHUP);  // a client that goes away ends its wait
        }
    }

    // Asks a waiting answer whether it is ready; true when it has been filled in.
    bool ask(Conn& c, bool last) {
        bool filled = false;
        try {
            filled = c.res.ready(c.res, last);
        } catch (const std::exception& e) {
            c.res.text(500, e.what());
            filled = true;
        }
        if (last && !filled) {
            c.res.text(500, "the answer was not ready in time");
            filled = true;
        }
        if (filled) c.res.ready = nullptr;
        return filled;
    }

    void finish_waiting(Conn& c, bool last, Clock::time_point now) {
        if (!ask(c, last)) return;
        --waiting;
        c.state = State::Busy;  // left Waiting; start_answer moves it on
        start_answer(c, now);
    }

    void on_notified(Clock::time_point now) {
        std::vector<Conn*> w;
        for (auto& [key, c] : conns)
            if (c->state == State::Waiting) w.push_back(c.get());
        for (Conn* c : w) finish_waiting(*c, false, now);
    }

    // The answer's head: a 503 says when to come back, a HEAD request gets no body, a 1.0
    // client is told when the connection stays open (it would read to the end otherwise).
    void start_answer(Conn& c, Clock::time_point now) {
        if (!c.head.keep_alive || stopping) c.close_after = true;
        const Response& r = c.res;
        bool bodyless = r.status < 200 || r.status == 204 || r.status == 304;
        std::string& h = c.out;
        h = "HTTP/1.1 " + std::to_string(r.status) + " " + reason_phrase(r.status) + "\r\n";
        for (const Header& x : default_headers) h += x.name + ": " + x.value + "\r\n";
        bool retry_after = false;
        for (const Header& x : r.headers) {
            h += x.name + ": " + x.value + "\r\n";
            retry_after = retry_after || is_retry_after(x.name);
        }
        if (r.status == 503 && !retry_after) h += "Retry-After: 1\r\n";
        if (!bodyless) {
            if (!r.content_type.empty()) h += "Content-Type: " + r.content_type + "\r\n";
            h += "Content-Length: " + std::to_string(r.body ? r.body->size() : 0) + "\r\n";
        }
        if (c.close_after) h += "Connection: close\r\n";
        else if (c.head.minor == 0) h += "Connection: keep-alive\r\n";
        h += "\r\n";
        if (bodyless || c.head.head_only) c.res.body.reset();
        c.out_done = c.body_done = 0;
        enter(c, State::Writing, now, now + limits.write_time);
        on_writable(c, now);
    }

    void on_writable(Conn& c, Clock::time_point now) {
        for (;;) {
            iovec iov[2];
            int count = 0;
            if (c.out_done < c.out.size()) iov[count++] = {c.out.data() + c.out_done, c.out.size() - c.out_done};
            size_t body_size = c.res.body ? c.res.body->size() : 0;
            if (c.body_done < body_size)
                iov[count++] = {const_cast<char*>(c.res.body->data()) + c.body_done, body_size - c.body_done};
            if (count == 0) break;
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = static_cast<size_t>(count);
            ssize_t n = sendmsg(c.fd, &msg, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                watch(c, EPOLLOUT);
                return;
            }
            if (n < 0) {
                close_conn(c);
                return;
            }
            size_t sent = static_cast<size_t>(n);
            c.progress = now;
            size_t head_part = std::min(sent, c.out.size() - c.out_done);
            c.out_done += head_part;
            c.body_done += sent - head_part;
        }
        if (c.close_after) {
            linger(c, now);
            return;
        }
        // Ready for the next request, which may have arrived with this one.
        enter(c, State::Reading, now, now + limits.idle_time);
        c.started = false;
        c.blank = 0;
        c.scan = HeadScanner{};
        c.have_head = false;
        c.head = Head{};
        c.res = Response{};
        c.out.clear();
        watch(c, EPOLLIN | EPOLLRDHUP);
        on_readable(c, now);
    }

    // The client may still be sending (a body not read, or the rest of a flood): reading and
    // dropping it for a while lets the answer reach the client before the connection closes;
    // closing with bytes unread would reset it and could lose the answer.
    void linger(Conn& c, Clock::time_point now) {
        shutdown(c.fd, SHUT_WR);
        enter(c, State::Lingering, now, now + limits.linger_time);
        c.in.clear();
        c.in.shrink_to_fit();
        c.lingered = 0;
        watch(c, EPOLLIN | EPOLLRDHUP);
        on_lingering(c);
    }

    void on_lingering(Conn& c) {
        char buf[kReadChunk];
        for (;;) {
            ssize_t n = recv(c.fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            c.lingered += n > 0 ? static_cast<size_t>(n) : 0;
            if (n <= 0 || c.lingered > limits.linger_bytes) {
                close_conn(c);
                return;
            }
        }
    }

    // ---- the loop ---------------------------------------------------------------------------

    void on_event(uint64_t key, uint32_t events, Clock::time_point now) {
        auto it = conns.find(key);
        if (it == conns.end()) return;
        Conn& c = *it->second;
        switch (c.state) {
        case State::Parked:
            // The client stopped sending, or went: it is told now to come back later.
            if (events & (EPOLLERR | EPOLLHUP)) close_conn(c, true);
            else answer_parked(c, now);
            break;
        case State::Reading: on_readable(c, now); break;
        case State::Writing:
            if (events & (EPOLLERR | EPOLLHUP)) close_conn(c);
            else on_writable(c, now);
            break;
        case State::Lingering: on_lingering(c); break;
        case State::Waiting:
            if (events & (EPOLLERR | EPOLLHUP)) {
                close_conn(c);
            } else {
                // The client stopped sending: it is told now what there is, and the connection closes.
                c.close_after = true;
                finish_waiting(c, true, now);
            }
            break;
        case State::Busy: break;  // not watched: a client gone is found when its answer is written
        }
    }

    void expire(Clock::time_point now) {
        std::vector<Conn*> due;
        for (auto& [key, c] : conns)
            if (c->deadline <= now) due.push_back(c.get());
        for (Conn* c : due) {
            switch (c->state) {
            case State::Parked: answer_parked(*c, now); break;
            case State::Reading:
                if (!c->started) close_conn(*c);  // an idle connection ends quietly
                else refuse(*c, {408, "the request did not arrive whole within " + seconds_text(limits.request_time)}, now);
                break;
            case State::Waiting: finish_waiting(*c, true, now); break;
            case State::Writing:
            case State::Lingering: close_conn(*c); break;
            case State::Busy: break;
            }
        }
    }

    int timeout_ms(Clock::time_point now) const {
        Clock::time_point next = parked > 0 ? next_admission : Clock::time_point::max();
        for (const auto& [key, c] : conns) next = std::min(next, c->deadline);
        if (next == Clock::time_point::max()) return -1;
        if (next <= now) return 0;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        return static_cast<int>(std::min<long long>(ms, 60'000));
    }

    std::string run() {
        if (listen_fd < 0) return "the server is not listening";
        for (int i = 0; i < std::max(1, limits.workers); ++i) workers.emplace_back([this] { worker(); });
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kListenKey;
        epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listen_fd, &ev);
        std::string error;
        epoll_event events[64];
        while (!stopping) {
            int n = epoll_wait(epoll_fd, events, 64, timeout_ms(Clock::now()));
            if (n < 0 && errno != EINTR) {
                error = std::string("waiting for connections: ") + strerror(errno);
                break;
            }
            if (stopping) break;
            Clock::time_point now = Clock::now();
            for (int i = 0; i < n; ++i) {
                uint64_t key = events[i].data.u64;
                if (key == kListenKey) {
                    accept_all(now);
                } else if (key == kWakeKey) {
                    uint64_t count;
                    ssize_t r = read(wake_fd, &count, sizeof count);
                    (void)r;
                    std::deque<Done> finished;
                    {
                        std::lock_guard<std::mutex> lock(m);
                        finished.swap(done);
                    }
                    for (Done& d : finished) on_done(d, now);
                    if (notified.exchange(false)) on_notified(now);
                } else {
                    on_event(key, events[i].events, now);
                }
            }
            expire(now);
            admit_parked(now);
        }
        stop_workers();
        while (!conns.empty()) close_conn(*conns.begin()->second);
        ::close(listen_fd);
        listen_fd = -1;
        return error;
    }

    std::string listen(const std::string& address, int port) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        std::string where = address + " port " + std::to_string(port);
        if (int e = getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found))
            return "cannot listen on " + where + ": " + gai_strerror(e);
        std::string why = "no address";
        for (addrinfo* a = found; a; a = a->ai_next) {
            int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) {
                why = strerror(errno);
                continue;
            }
            int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
                why = strerror(errno);
                ::close(fd);
                continue;
            }
            sockaddr_storage bound{};
            socklen_t n = sizeof bound;
            getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &n);
            bound_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                           : reinterpret_cast<sockaddr_in&>(bound).sin_port);
            listen_fd = fd;
            freeaddrinfo(found);
            return "";
        }
        freeaddrinfo(found);
        return "cannot listen on " + where + ": " + why;
    }
};

Server::Server(Limits limits, Handler handler) : impl_(std::make_unique<Impl>(limits, std::move(handler))) {}
Server::~Server() = default;

void Server::set_default_headers(std::vector<Header> headers) { impl_->default_headers = std::move(headers); }
std::string Server::listen(const std::string& address, int port) { return impl_->listen(address, port); }
int Server::port() const { return impl_->bound_port; }
std::string Server::run() {
    if (impl_->stopping) return "";
    return impl_->run();
}

void Server::stop() {
    impl_->stopping = true;
    impl_->wake();
}

void Server::notify() {
    impl_->notified = true;
    impl_->wake();
}

}  // namespace httpd
