// What the bench's server answers, route by route (routes.cpp has the table), and the checks
// every request passes first: the Host it names, the site it comes from, the access token.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "httpd/server.h"
#include "webbench/heavy_work.h"
#include "webbench/simulator.h"

namespace webbench {

// Who may ask: the Host values that name this server and, away from the loopback address,
// the access token.
struct Peers {
    std::set<std::string> hosts;  // allowed Host values, lower case; empty: any (with the token)
    std::string token;            // required on /api/ when not empty

    // Why a request must be refused, with its status; "" when it may go on.
    std::string refusal(const httpd::Request& req, int& status) const;
};

// A picture's file, made once for a frame and a scale: the same still asked for again costs
// nothing.
class StillFiles {
public:
    std::shared_ptr<const std::string> of(const std::shared_ptr<const Frame>& frame, int scale);

private:
    std::mutex m_;
    uint64_t seq_ = 0;
    int scale_ = 0;
    std::shared_ptr<const std::string> png_;
};

// The answer to a frame request (a 32-bit little-endian length, the state as JSON, then the
// pixels), made once for each frame and shared by every client that asks for it.
class FrameAnswers {
public:
    std::shared_ptr<const std::string> of(const std::shared_ptr<const Frame>& frame);

private:
    std::mutex m_;
    uint64_t seq_ = 0;
    std::shared_ptr<const std::string> body_;
};

// What the routes work with.
struct Bench {
    explicit Bench(Simulator& simulator);

    Simulator& sim;
    Peers peers;
    const std::string meta;  // made once: it never changes
    FrameAnswers frames;
    StillFiles stills;
    std::atomic<int> polls{0};  // frame requests waiting
    std::atomic<httpd::Server*> server{nullptr};
    HeavyWork heavy;  // last: its thread stops first
};

// Every request that kept the server's limits: the peer checks, the parameters, then its route.
void answer(Bench& bench, const httpd::Request& req, httpd::Response& res);

}  // namespace webbench
