/*
 * Keeps one run's shared bookkeeping. makeRoom picks the longest-idle connections to close at the
 * connection limit. hold, reserve, charge and release count bytes in flight in held_ under
 * budgetMutex_, and chooseCuts picks the largest holders to close once the budget is passed.
 * shutdown stops every registered part once. Choices are made under a lock and the closing happens
 * after it, because a part's destructor takes the run's locks.
 */
#include "_core/server/http/HHttpRun.h"

#include <algorithm>
#include <tuple>

namespace hhttpdetail {

void HServerRun::makeRoom() {
    std::vector<std::shared_ptr<HRunPart>> idle;
    {
        std::lock_guard lock(mutex_);
        std::vector<std::tuple<HRunPart::Clock::rep, HRunPart*, const std::weak_ptr<HRunPart>*>>
            waiting;
        for (const auto& [key, weak] : parts_) {
            const auto since = key->idleSince();
            if (since != HRunPart::kBusy && since != HRunPart::kClaimed) {
                waiting.emplace_back(since, key, &weak);
            }
        }
        // An eighth of the limit, at least one: a limit of 4096 closes up to 512, and a limit of 5
        // closes one.
        const auto count = std::min(waiting.size(), std::max<std::size_t>(1, connectionLimit_ / 8));
        // Moves the `count` oldest idle times to the front; the rest stay unordered.
        std::nth_element(
            waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(count), waiting.end(),
            [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
        for (std::size_t index = 0; index < count; ++index) {
            const auto& [since, key, weak] = waiting[index];
            // The compare-exchange fails if the connection began a request after it was listed, so
            // that connection stays open.
            if (key->claimIdle(since)) {
                if (auto part = weak->lock()) {
                    idle.push_back(std::move(part));
                }
            }
        }
    }
    report("HHttpServer::connections::LIMIT:" + std::to_string(connectionLimit_) +
           ":CLOSING IDLE:" + std::to_string(idle.size()));
    // Released here, out of the lock that a part's destructor takes.
    for (const auto& part : idle) {
        part->cutOff(Cut::idle);
    }
}

void HServerRun::hold(HRunPart& part, const std::weak_ptr<HRunPart>& weak, std::uint64_t bytes,
                      Held kind) {
    Cuts cut;
    {
        std::lock_guard lock(budgetMutex_);
        // Replaces what the part held before rather than adding to it; zero bytes just removes its
        // entry.
        if (const auto it = holders_.find(&part); it != holders_.end()) {
            held_ -= it->second.bytes;
            replies_ -= it->second.kind == Held::reply ? it->second.bytes : 0;
            holders_.erase(it);
        }
        if (bytes > 0) {
            holders_[&part] = {weak, bytes, kind};
            held_ += bytes;
            replies_ += kind == Held::reply ? bytes : 0;
        }
        // Any holder may be chosen here, `part` itself included.
        chooseCuts(0, Closable::any, cut);
    }
    closeCuts(cut);
}

bool HServerRun::reserve(std::uint64_t bytes) {
    Cuts cut;
    {
        std::lock_guard lock(budgetMutex_);
        // Nobody is closed for a reservation that would not fit even then.
        const std::uint64_t lasting = held_ - replies_;
        // Only reply holders can be closed for a reservation, so the rest must leave room. With a
        // 256 MiB budget, 200 MiB lasting and 64 MiB asked is refused, as 200 > 192. The
        // subtraction form cannot overflow.
        if (bytes > config_->memoryBudget || lasting > config_->memoryBudget - bytes) {
            return false;
        }
        chooseCuts(bytes, Closable::replies, cut);
        // A reservation is counted in held_ only, not as a holder, so chooseCuts cannot pick it;
        // release takes it back.
        held_ += bytes;
    }
    closeCuts(cut);
    return true;
}

// Reservations and charges cannot be closed: they end with what they count.
void HServerRun::chooseCuts(std::uint64_t bytes, Closable closable, Cuts& cut) {
    const auto closes = [closable](const Holder& holder) {
        return closable == Closable::any || holder.kind == Held::reply;
    };
    // Each round scans every holder for the largest closable one. When none is left, the total may
    // stay over the budget.
    while (held_ + bytes > config_->memoryBudget) {
        auto largest = holders_.end();
        for (auto it = holders_.begin(); it != holders_.end(); ++it) {
            if (closes(it->second) &&
                (largest == holders_.end() || it->second.bytes > largest->second.bytes)) {
                largest = it;
            }
        }
        if (largest == holders_.end()) {
            return;
        }
        held_ -= largest->second.bytes;
        replies_ -= largest->second.kind == Held::reply ? largest->second.bytes : 0;
        // The part may be gone already; lock then gives null, and closeCuts only reports it.
        cut.emplace_back(largest->second.part.lock(), largest->second.bytes);
        holders_.erase(largest);
    }
}

void HServerRun::closeCuts(const Cuts& cut) {
    for (const auto& [holder, bytes] : cut) {
        report("HHttpServer::memory::BUDGET:" + std::to_string(config_->memoryBudget) +
               ":CLOSING A CONNECTION HOLDING:" + std::to_string(bytes));
        if (holder) {
            holder->cutOff(Cut::memory);
        }
    }
}

void HServerRun::release(std::uint64_t bytes) {
    std::lock_guard lock(budgetMutex_);
    held_ -= bytes;
}

std::shared_ptr<const void> HServerRun::charge(std::uint64_t bytes) {
    {
        std::lock_guard lock(budgetMutex_);
        held_ += bytes;
    }
    // The returned pointer's deleter keeps the run alive and releases the bytes when its last copy
    // goes; no budget check refuses the charge.
    auto self = shared_from_this();
    const void* counted = self.get();
    return {counted, [self = std::move(self), bytes](const void*) {
                self->release(bytes);
            }};
}

void HServerRun::report(const std::string& line) const {
    if (config_->errorReport) {
        // An exception from the report is swallowed.
        callUser([&] { config_->errorReport(line); });
    }
}

void HServerRun::shutdown() {
    std::vector<std::shared_ptr<HRunPart>> live;
    {
        std::lock_guard lock(mutex_);
        // Only the first call stops the run; later ones return at once.
        if (stopping_) {
            return;
        }
        stopping_ = true;
        stopTime_ = std::chrono::steady_clock::now();
        stopAsked_.notify_all();
        for (const auto& [key, weak] : parts_) {
            if (auto part = weak.lock()) {
                live.push_back(std::move(part));
            }
        }
    }
    // Called outside the lock, since each part posts to its own thread and may be destroyed,
    // removing itself under mutex_.
    for (const auto& part : live) {
        part->shutdown();
    }
}

} // namespace hhttpdetail
