#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

// The page's name filter: a regular expression of ECMAScript-like syntax (PCRE2, UTF-8) that must
// match a whole name. Matching keeps its backtracking on the heap and stops at fixed limits, and
// one filter stops answering once its matches together have used up the time budget, so no
// pattern can overflow a stack or hold a listing for long.
class HNameFilter {
public:
    // Why a pattern did not compile: PCRE2's message and the byte offset in the pattern.
    struct Fault {
        std::string message;
        std::size_t offset = 0;
    };

    enum class Verdict { Match, NoMatch, Limit };

    static constexpr std::chrono::milliseconds defaultBudget{250};

    static std::variant<HNameFilter, Fault>
    compile(const std::string& pattern, std::chrono::nanoseconds budget = defaultBudget);

    HNameFilter(HNameFilter&&) noexcept;
    HNameFilter& operator=(HNameFilter&&) noexcept;
    ~HNameFilter();

    // Limit once a match stopped at a limit or the budget is spent; `limitReason` then says which.
    Verdict test(std::string_view name);
    const std::string& limitReason() const;

private:
    struct Compiled;
    explicit HNameFilter(std::unique_ptr<Compiled> compiled);
    std::unique_ptr<Compiled> compiled;
};
