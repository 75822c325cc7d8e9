#pragma once

// What one run of the server keeps together: its open connections against their limit, the bytes
// in flight against the memory budget, and the stop. No Boost; the Beast units share it.

#include "_core/server/http/HHttpPrivate.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hhttpdetail {

template <class Function> bool callUser(Function&& function) noexcept {
    try {
        function();
        return true;
    } catch (...) {
        return false;
    }
}

class HRunPart;

// Why a connection is closed before its time.
enum class Cut { idle, memory };
// What a connection holds against the memory budget: a body it reads, or a reply its client has
// not taken yet.
enum class Held { body, reply };

// The open things of one run, so that a stop can close them all, and what they hold together:
// connections against their limit, bytes in flight against the memory budget.
class HServerRun : public HHttpBudget, public std::enable_shared_from_this<HServerRun> {
public:
    HServerRun(std::shared_ptr<const HHttpConfig> config, std::size_t connectionLimit)
        : config_(std::move(config)), connectionLimit_(connectionLimit) {}

    const HHttpConfig& config() const { return *config_; }
    std::size_t connectionLimit() const { return connectionLimit_; }

    bool add(const std::shared_ptr<HRunPart>& part) {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return false;
        }
        parts_[part.get()] = part;
        return true;
    }

    void remove(HRunPart* part) {
        std::lock_guard lock(mutex_);
        parts_.erase(part);
    }

    void shutdown();
    // Blocks until a stop has been asked for; answers when.
    std::chrono::steady_clock::time_point waitStopping() {
        std::unique_lock lock(mutex_);
        stopAsked_.wait(lock, [&] { return stopping_; });
        return stopTime_;
    }

    std::atomic<std::size_t>& connections() { return connections_; }
    // At the connection limit: closes the eighth of the connections that have waited longest
    // for a request, so that a new client is served.
    void makeRoom();
    // Sets the bytes that `part` holds in flight, and closes the largest holders (`part` may be
    // one) while all of them hold more than the budget.
    void hold(HRunPart& part, const std::weak_ptr<HRunPart>& weak, std::uint64_t bytes, Held kind);
    // Past the budget, closes the largest holders of replies only: a client that does not take
    // its reply is what the host holds with no work in progress, where closing a connection that
    // reads a body would end a request on another's account.
    bool reserve(std::uint64_t bytes) override;
    void release(std::uint64_t bytes) override;
    // Counts `bytes` already in memory (a body read) until the charge goes, whatever the budget
    // holds.
    std::shared_ptr<const void> charge(std::uint64_t bytes);

    void report(const std::string& line) const;

private:
    struct Holder {
        std::weak_ptr<HRunPart> part;
        std::uint64_t bytes = 0;
        Held kind = Held::body;
    };
    using Cuts = std::vector<std::pair<std::shared_ptr<HRunPart>, std::uint64_t>>;
    enum class Closable { any, replies };

    // Under the budget's lock: chooses the largest holders to close while `bytes` more would not
    // fit.
    void chooseCuts(std::uint64_t bytes, Closable closable, Cuts& cut);
    // Out of the lock, which a part's destructor takes.
    void closeCuts(const Cuts& cut);

    std::shared_ptr<const HHttpConfig> config_;
    const std::size_t connectionLimit_;
    std::mutex mutex_;
    std::condition_variable stopAsked_;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stopTime_;
    std::unordered_map<HRunPart*, std::weak_ptr<HRunPart>> parts_;
    std::atomic<std::size_t> connections_{0};
    std::mutex budgetMutex_;
    std::unordered_map<const HRunPart*, Holder> holders_;
    // What the holders hold, reservations and charges included.
    std::uint64_t held_ = 0;
    // What the holders of replies alone hold.
    std::uint64_t replies_ = 0;
};

class HRunPart {
public:
    using Clock = std::chrono::steady_clock;

    explicit HRunPart(std::shared_ptr<HServerRun> run) : run_(std::move(run)) {}
    virtual ~HRunPart() { run_->remove(this); }
    HRunPart(const HRunPart&) = delete;
    HRunPart& operator=(const HRunPart&) = delete;

    // From any thread: closes the part on its own thread.
    virtual void shutdown() = 0;
    // From any thread: closes the part on its own thread if it is still as `why` found it.
    virtual void cutOff(Cut /*why*/) {}

    // Since when a connection waits for a request; kBusy when it does not, kClaimed once the
    // run has chosen to close it. Read by the run under its lock, which the part's destructor
    // takes before this member goes.
    static constexpr Clock::rep kBusy = std::numeric_limits<Clock::rep>::max();
    static constexpr Clock::rep kClaimed = std::numeric_limits<Clock::rep>::min();
    Clock::rep idleSince() const { return idleSince_.load(std::memory_order_relaxed); }
    // Marks the part to be closed if it is still idle since `since`.
    bool claimIdle(Clock::rep since) { return idleSince_.compare_exchange_strong(since, kClaimed); }

protected:
    void setIdleSince(Clock::rep since) { idleSince_.store(since, std::memory_order_relaxed); }

    std::shared_ptr<HServerRun> run_;

private:
    std::atomic<Clock::rep> idleSince_{kBusy};
};

// Counts a connection for as long as it lives.
class HConnectionCount {
public:
    explicit HConnectionCount(HServerRun& run) : count_(run.connections()) { ++count_; }
    ~HConnectionCount() { --count_; }
    HConnectionCount(const HConnectionCount&) = delete;
    HConnectionCount& operator=(const HConnectionCount&) = delete;

private:
    std::atomic<std::size_t>& count_;
};

} // namespace hhttpdetail
