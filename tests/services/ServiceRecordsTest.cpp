/*
 * Checks service records without a running host: font descriptor conversions and their JSON form,
 * the parameter rules that hparams::read applies to printJobManager requests taken from the
 * service registry, and the verdicts and limits of compiled name filters. Each test walks a table
 * of inputs and expected results, and prints the input on failure so a bad row names itself.
 */
#include "_core/_helpers/HJson.h"
#include "_core/service/HParams.h"
#include "_core/service/HRequestTable.h"
#include "_core/service/HServiceRegistry.h"
#include "services/App/HAppFonts.h"
#include "services/File/HNameFilter.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>
#include <variant>

TEST(FontConversion, WeightAndWidthClasses) {
    // Pairs of normalised weight and expected weight class, placed on both sides of the class
    // boundaries. For example, -0.8 still gives 100 while -0.7 gives 200, and 0.0 gives 400 while
    // 0.001 already gives 500. NaN is expected to land in the top class, 900.
    const std::pair<float, int> weights[] = {
        {-1.0f, 100}, {-0.8f, 100},
        {-0.7f, 200}, {-0.4f, 300},
        {0.0f, 400},  {0.001f, 500},
        {0.23f, 500}, {0.3f, 600},
        {0.4f, 700},  {0.41f, 800},
        {0.56f, 800}, {0.62f, 900},
        {1.0f, 900},  {std::numeric_limits<float>::quiet_NaN(), 900},
    };
    for (const auto& [normalised, weight] : weights)
        EXPECT_EQ(convertWeight(normalised), weight) << normalised;
    // Width classes run from 1 at -1.0 through 5 at 0.0 to 9 at 1.0. The rows are not symmetric
    // around zero: -0.1 gives 4 but 0.1 stays at 5.
    const std::pair<float, int> widths[] = {
        {-1.0f, 1}, {-0.5f, 3}, {-0.25f, 4}, {-0.1f, 4}, {0.0f, 5},
        {0.1f, 5},  {0.25f, 6}, {0.5f, 7},   {0.75f, 8}, {1.0f, 9},
    };
    for (const auto& [normalised, width] : widths)
        EXPECT_EQ(convertWidth(normalised), width) << normalised;
}

TEST(FontConversion, JsonFormKeepsMemberOrder) {
    // With all three flags set, options lists italic, oblique and monospace in that order. The
    // expected text also fixes the member order and shows FontWeightBold as 700 and
    // FontWidthCondensed as 3.
    FontDescriptor face{"Mono-It",          "Mono", "Italic", FontWeightBold,
                        FontWidthCondensed, true,   true,     true};
    EXPECT_EQ(HJson::stringify(toJson(face)),
              R"({"postscriptName":"Mono-It","family":"Mono","style":"Italic","weight":700,)"
              R"("width":3,"options":["italic","oblique","monospace"]})");
    // A default descriptor still writes every member: empty strings, weight 400, width 5 and an
    // empty options array.
    FontDescriptor upright;
    EXPECT_EQ(
        HJson::stringify(toJson(upright)),
        R"({"postscriptName":"","family":"","style":"","weight":400,"width":5,"options":[]})");
}

// printJobManager's table reads what `create` and `drawText` were given, and refuses what they
// once took leniently: a side alone, a negative side, a copy count of another kind, a colour that
// is not a number.
TEST(PrintJobRecords, OptionsAndText) {
    const HServiceDescriptor* printJobs = hservice::find("printJobManager");
    ASSERT_NE(printJobs, nullptr);
    // Looks up a request by name; an unknown name throws, which ends the test instead of binding a
    // reference to nothing.
    const auto spec = [&](std::string_view name) -> const HRequestSpec& {
        for (const HRequestSpec& request : printJobs->requests)
            if (request.name == name)
                return request;
        throw std::out_of_range(std::string(name));
    };
    const HRequestSpec& create = spec("create");
    const HRequestSpec& drawText = spec("drawText");
    struct Case {
        const HRequestSpec& request;
        const char* body;
        std::string param, reason; // empty param: read
    };
    // Left unclosed: each create row supplies the options member and the closing brace.
    const std::string created = R"({"printerName":"PDF","paperName":"A4","jobName":"j",)";
    const std::string copies = "options.copies is an integer from 1 to 9999";
    const std::string sides = "options.userSize.width is an integer from 10 to 100000";
    // Copies accepts 2.0 as an integer but refuses -1, 4294967298 and the string "3" with one
    // shared reason. A negative width is reported with the width rule even when copies in the same
    // body is valid.
    const Case cases[] = {
        {create,
         R"("options":{"userSize":{"width":2100,"height":2970},"copies":2,"orientation":"landscape"}})",
         "", ""},
        {create, R"("options":{"copies":2.0}})", "", ""},
        // What devmode answers for a printer without the setting goes back as it came.
        {create, R"("options":{"bothSides":"","orientation":""}})", "", ""},
        {create, R"("options":{"userSize":{"width":2100}}})", "options",
         "options.userSize.height is required"},
        {create, R"("options":{"userSize":{"width":-15,"height":5},"copies":2.0}})", "options",
         sides},
        {create, R"("options":{"orientation":5}})", "options",
         R"(options.orientation is portrait, landscape or "")"},
        {create, R"("options":{"copies":-1}})", "options", copies},
        {create, R"("options":{"copies":4294967298}})", "options", copies},
        {create, R"("options":{"copies":"3"}})", "options", copies},
        {create, R"("options":5})", "options", ""},
        {drawText, R"({"jobId":1,"text":"hi","position":{"x":3,"y":4},"pointSize":12})", "", ""},
        {drawText, R"({"jobId":1,"text":"hi","color":"red"})", "color", ""},
        {drawText, R"({"jobId":1,"text":"hi","position":{"x":3}})", "position",
         "position.y is required"},
    };
    for (const Case& c : cases) {
        // Rows are told apart by the address of their spec, so only create rows get the common
        // prefix; drawText bodies are complete as written.
        const std::string body = &c.request == &create ? created + c.body : c.body;
        SCOPED_TRACE(body);
        const boost::json::value parsed = boost::json::parse(body);
        const auto read = hparams::read(c.request, parsed);
        // An empty param means the body must read into HParams. Otherwise the read must give an
        // HParamFault with that param and reason, and an empty reason is itself expected, as for
        // options given as a number.
        if (c.param.empty()) {
            EXPECT_TRUE(std::holds_alternative<HParams>(read));
            continue;
        }
        const auto* fault = std::get_if<HParamFault>(&read);
        ASSERT_NE(fault, nullptr);
        EXPECT_EQ(fault->param, c.param);
        EXPECT_EQ(fault->reason, c.reason);
    }
}

TEST(NameFilter, VerdictsAndLimits) {
    using Verdict = HNameFilter::Verdict;
    struct Case {
        std::string pattern, name;
        Verdict verdict;
        std::string reason;
    };
    // The third row backtracks over 45 letters until the match limit stops it, and limitReason
    // then names that limit; after an ordinary verdict it stays empty.
    const Case cases[] = {
        {"a.*", "abc", Verdict::Match, ""},
        {"a.*", "cab", Verdict::NoMatch, ""},
        {"(a|a)*b", std::string(45, 'a') + "bc", Verdict::Limit, "match limit exceeded"},
    };
    for (const auto& c : cases) {
        auto compiled = HNameFilter::compile(c.pattern);
        auto* filter = std::get_if<HNameFilter>(&compiled);
        ASSERT_NE(filter, nullptr) << c.pattern;
        EXPECT_EQ(filter->test(c.name), c.verdict) << c.pattern;
        EXPECT_EQ(filter->limitReason(), c.reason) << c.pattern;
    }

    // The budget counts for the whole listing: once spent, every further name is refused.
    auto compiled = HNameFilter::compile("a.*", std::chrono::nanoseconds(0));
    auto* spent = std::get_if<HNameFilter>(&compiled);
    ASSERT_NE(spent, nullptr);
    // A zero budget is used up before the first name, so even a name the pattern matches gets
    // Limit.
    EXPECT_EQ(spent->test("abc"), Verdict::Limit);
    EXPECT_EQ(spent->limitReason(), "time budget of 0 ms exceeded");
    EXPECT_EQ(spent->test("abc"), Verdict::Limit);
}
