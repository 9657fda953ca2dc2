// Work too long for a request's worker (a still picture, the inspector, loading a backend or
// a scenario, a seek): one job at a time on a thread of its own, so that cheap requests never
// wait behind it. The client addresses take turns, each with at most kQueuedPerAddress jobs
// waiting; a job whose client has gone (its connection closed, or it stopped waiting) is
// dropped unrun. The request waits for its job's answer without holding a worker.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "httpd/message.h"

namespace webbench {

class HeavyWork {
public:
    static constexpr size_t kQueuedPerAddress = 8;
    static constexpr std::chrono::seconds kWait{10};  // a job not answered by then is a 503

    // `answered` is called (on the work's thread) after each job ends: the server looks at
    // the waiting answers again.
    explicit HeavyWork(std::function<void()> answered);
    ~HeavyWork();
    HeavyWork(const HeavyWork&) = delete;
    HeavyWork& operator=(const HeavyWork&) = delete;

    // Queues `job` for the client at `peer` and makes `res` wait for the answer it fills in;
    // `res` is a 503 at once when the address has too many jobs waiting. `job` must not throw.
    void submit(const std::string& peer, std::function<void(httpd::Response&)> job, httpd::Response& res);
    void stop();  // jobs not started are dropped; from any thread

private:
    struct Ticket;  // the answer, shared by the job and the waiting request
    struct Job {
        std::weak_ptr<Ticket> ticket;  // expired: the client has gone
        std::function<void(httpd::Response&)> work;
    };
    void run();
    bool next(Job& job);  // waits for a job; false when stopping

    std::function<void()> answered_;
    std::mutex m_;
    std::condition_variable wake_;
    std::map<std::string, std::deque<Job>> queued_;  // by client address
    std::deque<std::string> turns_;                  // addresses with jobs, in the order they take turns
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace webbench
