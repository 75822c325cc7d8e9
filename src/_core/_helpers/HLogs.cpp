#include "_core/_helpers/HLogs.h"

#include <algorithm>
#include <atomic>

#ifndef HLOG_LEVEL_VALUE
#define HLOG_LEVEL_VALUE 2
#endif
#ifndef HLOG_WARNS_VALUE
#define HLOG_WARNS_VALUE true
#endif
#ifndef HLOG_ERRORS_VALUE
#define HLOG_ERRORS_VALUE true
#endif

const int HLOG_LEVEL = HLOG_LEVEL_VALUE;
const bool HLOG_WARNS = HLOG_WARNS_VALUE;
const bool HLOG_ERRORS = HLOG_ERRORS_VALUE;

namespace {

// -1 until `--log:` chooses; then the lowest kind written.
std::atomic<int> lowestKind = -1;

} // namespace

bool hlogEnabled(HLogKind kind) {
    const int lowest = lowestKind.load(std::memory_order_relaxed);
    if (lowest >= 0)
        return static_cast<int>(kind) >= lowest;
    return hlogEnabled(kind, HLOG_LEVEL, HLOG_WARNS, HLOG_ERRORS);
}

void hlogWriteFrom(HLogKind lowest) {
    lowestKind.store(static_cast<int>(lowest), std::memory_order_relaxed);
}

std::optional<HLogKind> hlogKind(std::string_view word) {
    for (const auto& [name, kind] :
         {std::pair{"trace", HLogKind::trace}, std::pair{"info", HLogKind::info},
          std::pair{"warning", HLogKind::warning}, std::pair{"error", HLogKind::error}})
        if (word == name)
            return kind;
    return std::nullopt;
}

boost::log::trivial::severity_level hlogSeverity(HLogKind kind) {
    switch (kind) {
    case HLogKind::trace:
        return boost::log::trivial::trace;
    case HLogKind::info:
        return boost::log::trivial::info;
    case HLogKind::warning:
        return boost::log::trivial::warning;
    case HLogKind::error:
        return boost::log::trivial::error;
    }
    return boost::log::trivial::error;
}

HLogLimiter::HLogLimiter(std::string kind, unsigned perSecond)
    : kind_(std::move(kind)),
      spacing_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count() /
               std::max(perSecond, 1u)),
      burst_(spacing_ * (std::max(perSecond, 1u) - 1)),
      due_(Clock::time_point::min().time_since_epoch().count()) {}

bool HLogLimiter::admit(std::uint64_t& leftOut) {
    const auto now = Clock::now().time_since_epoch().count();
    auto due = due_.load(std::memory_order_relaxed);
    // A line goes out while the lines before it are not more than a burst ahead of the steady
    // rate; of threads that race for the last one, one wins and the others are held back. A
    // line counted while the winner takes the count is reported with the next one.
    for (;;) {
        const auto start = std::max(due, now);
        if (start - now > burst_) {
            heldBack_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        if (due_.compare_exchange_weak(due, start + spacing_, std::memory_order_relaxed))
            break;
    }
    leftOut = heldBack_.exchange(0, std::memory_order_relaxed);
    return true;
}

std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

std::string memStatus() {
    return {};
}
