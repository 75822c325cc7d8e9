/*
 * Tests the logging gates and macros, the command-line choice of the lowest kind written, the rate
 * limiter and the text of HOS::details. hlogEnabled is checked as a function of level and switches
 * alone, and the macros through LogCapture, which collects each line written while it lives, with
 * its severity. The test that calls hlogWriteFrom sets the threshold back to info at its end.
 */
#include "_core/_helpers/HLogs.h"
#include "_core/_os/HOS.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace logging = boost::log;

// In these rows trace is on only at level 0 or below and info only up to level 2, while warnings
// and errors follow their own switches: level -5 with errors off still writes trace.
TEST(HLogs, GatesFollowTheSwitches) {
    struct Case {
        int level;
        bool warns;
        bool errors;
        bool trace, info, warning, error;
    };
    const Case cases[] = {
        {2, true, true, false, true, true, true},   {0, true, true, true, true, true, true},
        {3, true, true, false, false, true, true},  {1, false, true, false, true, false, true},
        {-5, true, false, true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        EXPECT_EQ(hlogEnabled(HLogKind::trace, c.level, c.warns, c.errors), c.trace);
        EXPECT_EQ(hlogEnabled(HLogKind::info, c.level, c.warns, c.errors), c.info);
        EXPECT_EQ(hlogEnabled(HLogKind::warning, c.level, c.warns, c.errors), c.warning);
        EXPECT_EQ(hlogEnabled(HLogKind::error, c.level, c.warns, c.errors), c.error);
    }
}

TEST(HLogs, BuiltInSwitchesWriteInfoWarningErrorButNotTrace) {
    std::vector<LogCapture::Line> lines;
    int evaluated = 0;
    // Counts its calls, so the test can show that a suppressed HLOG_TRACE never evaluates it.
    auto part = [&] {
        ++evaluated;
        return "x";
    };
    {
        LogCapture capture;
        HLOG_TRACE("trace:", part());
        HLOG_INFO("RC:", 3);
        HLOG_WARN("warn:", 1.5);
        HLOG_ERROR("err:", std::string("e"));
        // Copied while the capture lives, since the scope ends it before the checks.
        lines = capture.lines();
    }

    EXPECT_EQ(evaluated, 0) << "a suppressed line must not evaluate its parts";
    using logging::trivial::severity_level;
    // A macro joins its parts with no separator, so "RC:" and 3 become "RC:3".
    const std::vector<std::pair<severity_level, std::string>> expected{
        {severity_level::info, "RC:3"},
        {severity_level::warning, "warn:1.5"},
        {severity_level::error, "err:e"},
    };
    EXPECT_EQ(lines, expected);
}

// A section appears only for a non-empty list: its heading, each line ending in a newline, then a
// blank line, with DETAILS before ARGS.
TEST(HOSDetails, SectionsAppearOnlyWithLines) {
    struct Case {
        std::vector<std::string> errors, args;
        std::string body;
    };
    const Case cases[] = {
        {{}, {}, ""},
        {{}, {"/bin/taviro"}, "ARGS:\n/bin/taviro\n\n"},
        {{"CANNOT FIND BEST APPLICATION"},
         {"/path/Taviro", "-app:x"},
         "DETAILS:\nCANNOT FIND BEST APPLICATION\n\nARGS:\n/path/Taviro\n-app:x\n\n"},
        {{"two\nlines"}, {}, "DETAILS:\ntwo\nlines\n\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HOS::details(c.errors, c.args), c.body);
    EXPECT_EQ(join({}), "");
    EXPECT_EQ(join({"a", "b"}), "a\nb\n");
    EXPECT_EQ(memStatus(), "");
}

TEST(HLogs, TheCommandLineChoosesTheLowestKindWritten) {
    struct Case {
        const char* word;
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {"trace", {"t", "i", "w", "e"}},
        {"info", {"i", "w", "e"}},
        {"warning", {"w", "e"}},
        {"error", {"e"}},
    };
    for (const auto& c : cases) {
        // Only the exact lower-case words are accepted, so "INFO" gives no kind.
        const auto kind = hlogKind(c.word);
        ASSERT_TRUE(kind.has_value()) << c.word;
        hlogWriteFrom(*kind);
        LogCapture capture;
        HLOG_TRACE("t");
        HLOG_INFO("i");
        HLOG_WARN("w");
        HLOG_ERROR("e");
        std::vector<std::string> written;
        for (const auto& [severity, text] : capture.lines())
            written.push_back(text);
        EXPECT_EQ(written, c.written) << c.word;
    }
    // Puts back the info threshold the other tests expect.
    hlogWriteFrom(HLogKind::info);
    EXPECT_FALSE(hlogKind("verbose").has_value());
    EXPECT_FALSE(hlogKind("INFO").has_value());
}

TEST(HLogs, ALimiterLetsABurstThroughThenHoldsBack) {
    // A burst of 5 passes at once; after that one line is admitted each fifth of a second, and the
    // admitting call sets leftOut to the count refused before it.
    HLogLimiter limiter("kind", 5);
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t leftOut = 0;
    for (int line = 0; line < 5; ++line)
        EXPECT_TRUE(limiter.admit(leftOut)) << line;
    const bool sixth = limiter.admit(leftOut);
    // The sixth comes a fifth of a second after the first at the earliest.
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200)) {
        EXPECT_FALSE(sixth);
    }
    // Then one a fifth of a second, with the count of those held back before it.
    std::uint64_t heldBack = sixth ? 0 : 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // heldBack starts at 1 when the sixth was refused, then counts each later refusal up to the
    // first admission.
    while (!limiter.admit(leftOut) && std::chrono::steady_clock::now() < deadline)
        ++heldBack;
    EXPECT_EQ(leftOut, heldBack);
}
