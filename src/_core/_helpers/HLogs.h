#pragma once

#include <boost/log/trivial.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// Log switches, fixed when the program is built.
extern const int HLOG_LEVEL;
extern const bool HLOG_WARNS;
extern const bool HLOG_ERRORS;

enum class HLogKind { trace, info, warning, error };

// Whether a line of that kind is written under the given switches.
constexpr bool hlogEnabled(HLogKind kind, int level, bool warns, bool errors) {
    switch (kind) {
    case HLogKind::trace:
        return level <= 0;
    case HLogKind::info:
        return level <= 2;
    case HLogKind::warning:
        return warns;
    case HLogKind::error:
        return errors;
    }
    return false;
}

// Whether a line of that kind is written: the build's switches, unless the command line chose
// the lowest kind to write (`--log:`).
bool hlogEnabled(HLogKind kind);
// Writes lines of `lowest` and above from now on; called at start, before other threads log.
void hlogWriteFrom(HLogKind lowest);
// The kind a `--log:` word names: "trace", "info", "warning" or "error".
std::optional<HLogKind> hlogKind(std::string_view word);
// The severity lines of that kind are written with.
boost::log::trivial::severity_level hlogSeverity(HLogKind kind);

// Writes the parts, concatenated, as one record of the trivial logger.
template <typename... Parts>
void hlogWrite(boost::log::trivial::severity_level severity, const Parts&... parts) {
    std::ostringstream line;
    (line << ... << parts);
    BOOST_LOG_SEV(boost::log::trivial::logger::get(), severity) << line.str();
}

// The gate is tested before any part is evaluated or formatted.
#define HLOG_TRACE(...)                                                                            \
    do {                                                                                           \
        if (hlogEnabled(HLogKind::trace))                                                          \
            hlogWrite(boost::log::trivial::trace, __VA_ARGS__);                                    \
    } while (0)
#define HLOG_INFO(...)                                                                             \
    do {                                                                                           \
        if (hlogEnabled(HLogKind::info))                                                           \
            hlogWrite(boost::log::trivial::info, __VA_ARGS__);                                     \
    } while (0)
#define HLOG_WARN(...)                                                                             \
    do {                                                                                           \
        if (hlogEnabled(HLogKind::warning))                                                        \
            hlogWrite(boost::log::trivial::warning, __VA_ARGS__);                                  \
    } while (0)
#define HLOG_ERROR(...)                                                                            \
    do {                                                                                           \
        if (hlogEnabled(HLogKind::error))                                                          \
            hlogWrite(boost::log::trivial::error, __VA_ARGS__);                                    \
    } while (0)

// Lets through at most `perSecond` lines of one kind a second (as many at once, then one each
// 1/perSecond s), so that a client repeating a request cannot flood the log. The lines held back
// are counted, and the next line let through is preceded by "<kind>::LEFT OUT:<count>". Safe
// from any thread; a line held back costs two atomic operations and is not formatted.
class HLogLimiter {
public:
    explicit HLogLimiter(std::string kind, unsigned perSecond = 1);
    HLogLimiter(const HLogLimiter&) = delete;
    HLogLimiter& operator=(const HLogLimiter&) = delete;

    // Whether a line may go out now; if so, `leftOut` is how many were held back before it.
    bool admit(std::uint64_t& leftOut);
    const std::string& kind() const { return kind_; }

private:
    using Clock = std::chrono::steady_clock;

    const std::string kind_;
    // Between two lines, and how far ahead of the clock the next one may be due.
    const Clock::rep spacing_;
    const Clock::rep burst_;
    // When the next line is due if lines came at the steady rate; ahead of the clock by at most
    // `burst_`.
    std::atomic<Clock::rep> due_;
    std::atomic<std::uint64_t> heldBack_ = 0;
};

// Writes how many lines `limiter` held back, if any, then the line.
template <typename... Parts>
void hlogWriteAdmitted(const HLogLimiter& limiter, HLogKind kind, std::uint64_t leftOut,
                       const Parts&... parts) {
    const auto severity = hlogSeverity(kind);
    if (leftOut > 0)
        hlogWrite(severity, limiter.kind(), "::LEFT OUT:", leftOut);
    hlogWrite(severity, parts...);
}

// A line of the given kind (HLogKind::warning, say) through `limiter`, which names the kind.
// The parts are evaluated only for a line that goes out.
#define HLOG_LIMITED(limiter, kind, ...)                                                           \
    do {                                                                                           \
        std::uint64_t hlogLeftOut = 0;                                                             \
        if (hlogEnabled(kind) && (limiter).admit(hlogLeftOut))                                     \
            hlogWriteAdmitted(limiter, kind, hlogLeftOut, __VA_ARGS__);                            \
    } while (0)

// Each entry followed by a newline.
std::string join(const std::vector<std::string>& lines);

// Memory figures of the process; empty on this platform.
std::string memStatus();
