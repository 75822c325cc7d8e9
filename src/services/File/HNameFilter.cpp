#include "services/File/HNameFilter.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <new>

namespace {

// PCRE2 compiles nested groups recursively on the calling thread's stack.
constexpr std::uint32_t parenthesesNestLimit = 100;
// The interpreter keeps its backtracking on the heap; these bound one name's match. Names are at
// most 255 bytes, so an ordinary filter stays far below them.
constexpr std::uint32_t matchLimit = 1'000'000;
constexpr std::uint32_t depthLimit = 10'000;
constexpr std::uint32_t heapLimitKiB = 8 * 1024;

// As close to JavaScript as PCRE2 goes (\uhhhh, \u{h...} and two-digit \xhh, [] and [^], $ only
// at the very end, unset backreferences match empty), anchored at both ends like a whole-name
// match. Names are matched as UTF-8 and never refused for their bytes; \C, which could split a
// character, is refused.
constexpr std::uint32_t compileOptions = PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_UTF |
                                         PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_BSUX |
                                         PCRE2_ALLOW_EMPTY_CLASS | PCRE2_DOLLAR_ENDONLY |
                                         PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C;

std::string errorMessage(int code) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0)
        return "PCRE2 error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

template <typename T> T* created(T* pointer) {
    if (pointer == nullptr)
        throw std::bad_alloc();
    return pointer;
}

} // namespace

// No JIT: it would bring its own stack and ignore the depth and heap limits, cost several times
// the compile time of the interpreter (more than it saves over a folder of short names) and need
// memory that is writable and executable, which hardened systems refuse.
struct HNameFilter::Compiled {
    std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code{nullptr, pcre2_code_free};
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context{
        nullptr, pcre2_match_context_free};
    // One slot: only whether it matches counts. It also keeps the heap frames between names.
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data{nullptr,
                                                                             pcre2_match_data_free};
    std::chrono::nanoseconds budget{};
    std::chrono::nanoseconds spent{};
    std::string limitReason;
};

std::variant<HNameFilter, HNameFilter::Fault>
HNameFilter::compile(const std::string& pattern, std::chrono::nanoseconds budget) {
    const std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> options(
        created(pcre2_compile_context_create(nullptr)), pcre2_compile_context_free);
    pcre2_set_parens_nest_limit(options.get(), parenthesesNestLimit);
    // `.` stops at CR and LF, as JavaScript's does (which also stops at U+2028 and U+2029).
    pcre2_set_newline(options.get(), PCRE2_NEWLINE_ANYCRLF);
    pcre2_set_compile_extra_options(options.get(), PCRE2_EXTRA_ALT_BSUX);

    auto compiled = std::make_unique<Compiled>();
    int error = 0;
    PCRE2_SIZE offset = 0;
    compiled->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()),
                                       pattern.size(), compileOptions, &error, &offset,
                                       options.get()));
    if (!compiled->code)
        return Fault{errorMessage(error), offset};

    compiled->context.reset(created(pcre2_match_context_create(nullptr)));
    pcre2_set_match_limit(compiled->context.get(), matchLimit);
    pcre2_set_depth_limit(compiled->context.get(), depthLimit);
    pcre2_set_heap_limit(compiled->context.get(), heapLimitKiB);
    compiled->data.reset(created(pcre2_match_data_create(1, nullptr)));
    compiled->budget = budget;
    return HNameFilter(std::move(compiled));
}

HNameFilter::HNameFilter(std::unique_ptr<Compiled> compiled) : compiled(std::move(compiled)) {}
HNameFilter::HNameFilter(HNameFilter&&) noexcept = default;
HNameFilter& HNameFilter::operator=(HNameFilter&&) noexcept = default;
HNameFilter::~HNameFilter() = default;

HNameFilter::Verdict HNameFilter::test(std::string_view name) {
    Compiled& filter = *compiled;
    if (!filter.limitReason.empty())
        return Verdict::Limit;
    const auto start = std::chrono::steady_clock::now();
    const int result = pcre2_match(filter.code.get(), reinterpret_cast<PCRE2_SPTR>(name.data()),
                                   name.size(), 0, 0, filter.data.get(), filter.context.get());
    filter.spent += std::chrono::steady_clock::now() - start;
    // Any other failure (a limit, memory) means the name could not be decided.
    if (result < 0 && result != PCRE2_ERROR_NOMATCH) {
        filter.limitReason = errorMessage(result);
        return Verdict::Limit;
    }
    if (filter.spent >= filter.budget) {
        filter.limitReason =
            "time budget of " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(filter.budget).count()) +
            " ms exceeded";
        return Verdict::Limit;
    }
    return result >= 0 ? Verdict::Match : Verdict::NoMatch;
}

const std::string& HNameFilter::limitReason() const {
    return compiled->limitReason;
}
