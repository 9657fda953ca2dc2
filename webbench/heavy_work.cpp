// Heavy requests, one at a time, the clients taking turns; see heavy_work.h.
#include "webbench/heavy_work.h"

#include <algorithm>

namespace webbench {

// The waiting request's function keeps the ticket alive, while the queued job holds only a weak
// pointer, so dropping the request is what cancels the job. `m` guards the other two fields.
struct HeavyWork::Ticket {
    std::mutex m;
    bool done = false;
    httpd::Response answer;
};

HeavyWork::HeavyWork(std::function<void()> answered) : answered_(std::move(answered)) {
    thread_ = std::thread([this] { run(); });
}

HeavyWork::~HeavyWork() { stop(); }

// Waits for a job already running to finish. Called on the work's own thread, it skips the join,
// since a thread cannot join itself.
void HeavyWork::stop() {
    {
        std::lock_guard<std::mutex> lock(m_);
        quit_ = true;
        queued_.clear();
        turns_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void HeavyWork::submit(const std::string& peer, std::function<void(httpd::Response&)> job, httpd::Response& res) {
    auto ticket = std::make_shared<Ticket>();
    {
        std::lock_guard<std::mutex> lock(m_);
        std::deque<Job>& q = queued_[peer];
        // Jobs whose clients have gone don't count towards the limit: with eight queued and two
        // expired, a new one is accepted as the seventh.
        q.erase(std::remove_if(q.begin(), q.end(), [](const Job& j) { return j.ticket.expired(); }), q.end());
        if (quit_ || q.size() >= kQueuedPerAddress) {
            // The lookup above made an entry for the address; an empty one must not stay behind.
            if (q.empty()) queued_.erase(peer);
            res.text(503, quit_ ? "the server is stopping" : "this address has asked for too much at once; try again");
            return;
        }
        // An address stands in `turns_` at most once. The purge above may have emptied its queue
        // while it still holds a turn.
        if (q.empty() && std::find(turns_.begin(), turns_.end(), peer) == turns_.end()) turns_.push_back(peer);
        q.push_back({ticket, std::move(job)});
    }
    wake_.notify_all();
    res.wait(httpd::Clock::now() + kWait, [ticket](httpd::Response& r, bool last) {
        std::lock_guard<std::mutex> lock(ticket->m);
        if (ticket->done) {
            // Field by field: `r` holds the function running now.
            r.status = ticket->answer.status;
            r.headers = std::move(ticket->answer.headers);
            r.content_type = std::move(ticket->answer.content_type);
            r.body = std::move(ticket->answer.body);
            return true;
        }
        if (last) r.text(503, "the server is busy with other clients' pictures; try again");
        return last;
    });
}

bool HeavyWork::next(Job& job) {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || !turns_.empty(); });
        if (quit_) return false;
        std::string peer = turns_.front();
        turns_.pop_front();
        std::deque<Job>& q = queued_[peer];
        if (q.empty()) {
            queued_.erase(peer);
            continue;
        }
        job = std::move(q.front());
        q.pop_front();
        // One job per turn: if A queues three and then B one, they run A, B, A, A.
        if (q.empty()) queued_.erase(peer);
        else turns_.push_back(peer);
        if (!job.ticket.expired()) return true;
    }
}

void HeavyWork::run() {
    Job job;
    while (next(job)) {
        // Held during the work, so the answer has a place to go even if the client leaves
        // meanwhile.
        std::shared_ptr<Ticket> ticket = job.ticket.lock();
        if (!ticket) continue;  // gone between the queue and here
        httpd::Response out;
        try {
            job.work(out);
        } catch (const std::exception& e) {
            out = httpd::Response{};
            out.text(500, e.what());
        }
        {
            std::lock_guard<std::mutex> lock(ticket->m);
            ticket->answer = std::move(out);
            ticket->done = true;
        }
        // Lets go of the answer and whatever the job captured before the thread may sleep in
        // `next`.
        ticket.reset();
        job = Job{};
        // Comes after `done` is set, so the server's look finds the answer.
        if (answered_) answered_();
    }
}

}  // namespace webbench
