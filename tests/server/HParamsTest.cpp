/*
 * Checks how a parameter table (an HRequestSpec of HMember entries built from the hshape helpers)
 * decides whether a JSON body is accepted, and what the accepted HParams then give back.
 * hparams::read takes a spec and an already parsed body and returns a variant: HParams when the
 * body fits, or an HParamFault naming the first top-level member at fault and, for nested or
 * body-level faults, a reason giving the place and the rule. One table of cases pins down
 * acceptance and faults; later tests read accepted bodies through the HParams accessors, covering
 * defaults, NUL handling, nested objects, lenient members and reads the table does not allow.
 * hparams::fault applies the same shapes to results.
 */
#include "_core/service/HParams.h"
#include "_core/service/HRequestTable.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace json = boost::json;

namespace {

using namespace hshape;

// Upper bound for "job": 2147483647 is accepted and 2147483648 refused. 4294967307 is 2^32 + 11,
// so a read that kept only the low 32 bits would see 11, inside the range, yet the case expects a
// refusal.
constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();

// Every kind and both extremes of 64 bits.
constexpr HMember numberParams[] = {required("n", integer())};
// Both bounds are inclusive: -5 and 5 pass, -6 and 6 are refused.
constexpr HMember rangedParams[] = {required("low", integer(-5, 5)),
                                    optional("job", integer(1, int32Max))};

// Words match exactly and case by case: "UTF8", "utf8" followed by a NUL, and "" are all refused.
constexpr std::string_view encodings[] = {"utf8", "base64"};
// Element shapes given to arrayOf and map are named constants rather than temporaries, as
// everywhere in this file.
constexpr HShape anyValue = any();
constexpr HShape integers = integer();
constexpr HMember kindParams[] = {
    optional("path", text(HNul::Cut, 1, HFormat::Path)),
    optional("data", text(HNul::Keep)),
    optional("trash", boolean(), defaultFlag(false)),
    optional("encoding", words(encodings), defaultText("utf8")),
    optional("count", integer(0, 1000), defaultInteger(12)),
    optional("fontName", text(), defaultText("Sans")),
    optional("bind", arrayOf(anyValue)),
    optional("limits", map(integers)),
    optional("image", text(HNul::Cut, 0, HFormat::Base64, base64)),
    optional("short", text(HNul::Cut, 2, HFormat::None)),
    optional("plain", text()),
    optional("whatever", any()),
};

// Nested members: a fault inside names the top-level member and says where.
constexpr std::string_view sides[] = {"none", "longEdge", "shortEdge"};
// Both sizes are required, so a userSize that has only width is refused as
// "options.userSize.height is required".
constexpr HMember userSize[] = {required("width", integer(10, 100000)),
                                required("height", integer(10, 100000))};
// The same rule text is the reason whether "copies" is out of range, fractional, a string or null.
constexpr HMember options[] = {optional("bothSides", words(sides)),
                               optional("copies", integer(1, 9999)),
                               optional("userSize", object(userSize))};
constexpr HShape pattern = text();
// A fault inside an element carries its array index: a number in the second filter's patterns
// gives "filters[1].patterns[0] is a string".
constexpr HMember filter[] = {required("name", text()), required("patterns", arrayOf(pattern))};
constexpr HShape filterShape = object(filter);
constexpr std::string_view itemTypes[] = {"action", "separator"};
// An object shape's own check: the reason it returns starts with a dot because the reader puts the
// item's path before it, giving "menu[2].text is required for an action".
std::optional<std::string> actionHasText(const json::value& value) {
    const json::object& item = value.get_object();
    if (item.at("type") == "action" && !item.contains("text"))
        return ".text is required for an action";
    return std::nullopt;
}
constexpr HMember itemMembers[] = {required("type", words(itemTypes)), optional("text", text())};
// Built with designated initializers because .check is set here, which the object helper used
// elsewhere does not take.
constexpr HShape item{.kind = HKind::Object, .members = itemMembers, .check = actionHasText};
constexpr HMember nestedParams[] = {optional("options", object(options)),
                                    optional("filters", arrayOf(filterShape)),
                                    optional("menu", arrayOf(item))};

// A group of which one member is needed, between two others.
constexpr HMember connectionParams[] = {optional("connectionContext", text(), defaultText("")),
                                        either("connectionId", text(HNul::Cut, 1)),
                                        either("connectionString", text(HNul::Cut, 1)),
                                        required("sql", text())};

// A rule across members, checked after each member's own.
enum class Encoding { Utf8, Base64 };
// A request-wide check, run only once every member has passed its own shape. In the cases,
// encoding "hex" with data "x" fails on encoding before this runs. A truthy result from base64
// refuses the data ("QUJ" is refused and "QUJD" is not). The fault names "data" with an empty
// reason.
std::optional<HParamFault> base64Data(const HParams& params) {
    // Encoding lists its values in the order of encodings; word<Encoding> gives Base64 for the
    // word "base64", as DefaultsStandForAbsentMembers checks.
    if (params.word<Encoding>("encoding") == Encoding::Base64 && base64(params.value("data")))
        return HParamFault{"data", {}};
    return std::nullopt;
}
constexpr HMember writeParams[] = {required("path", text(HNul::Cut, 1)),
                                   required("data", text(HNul::Keep)),
                                   optional("encoding", words(encodings), defaultText("utf8"))};
// A member whose faulty value reads as absent.
constexpr HMember accelerator = {"accelerator", HPresence::Optional,
                                 HShape{.kind = HKind::String, .leniency = HLeniency::Ignored}};
// Leniency is per member: "id" stays required, so a body holding only accelerator is refused on
// "id".
constexpr HMember lenientParams[] = {required("id", text()), accelerator};

constexpr HRequestSpec numbers{.name = "numbers", .params = numberParams};
constexpr HRequestSpec ranged{.name = "ranged", .params = rangedParams};
constexpr HRequestSpec kinds{.name = "kinds", .params = kindParams};
constexpr HRequestSpec nested{.name = "nested", .params = nestedParams};
constexpr HRequestSpec connection{.name = "connect", .params = connectionParams};
constexpr HRequestSpec writeFile{.name = "write", .params = writeParams, .check = base64Data};
constexpr HRequestSpec lenient{.name = "lenient", .params = lenientParams};
// HBody::Any lets a body that is not an object through; the spec has no parameters.
constexpr HRequestSpec anyBody{.name = "read", .body = HBody::Any};
// No parameters and the default body rule: an empty or null body passes, and any other non-object
// is refused with an empty param and the reason "the body is a JSON object".
constexpr HRequestSpec none{.name = "info"};

// An empty body reads as null, as the door passes it.
json::value parsed(std::string_view body) {
    // json::parse throws on malformed text; every body in this file is well formed, so only the
    // empty case needs handling.
    return body.empty() ? json::value() : json::parse(body);
}

struct Case {
    const HRequestSpec& request;
    std::string_view body;
    // When set, both param and reason must match exactly. Top-level member faults expect an empty
    // reason.
    std::optional<HParamFault> fault; // nullopt: accepted
};
HParamFault refused(std::string_view param, std::string_view reason = {}) {
    return {std::string(param), std::string(reason)};
}

// The integer cases show the rule: whole literals within signed 64 bits pass at both extremes,
// while 9223372036854775808 and beyond are refused. Integral doubles pass only up to a magnitude
// of 281474976710655 (2^48 - 1): 281474976710656.0 and 1e17 are refused, while 1e3 and -0.0 pass.
// Strings, booleans, null, containers and an absent member are refused.
const Case cases[] = {
    // Integers: 64-bit and exact.
    {numbers, R"({"n": 0})", {}},
    {numbers, R"({"n": 2.0})", {}},
    {numbers, R"({"n": 1e3})", {}},
    {numbers, R"({"n": -0.0})", {}},
    {numbers, R"({"n": 9223372036854775807})", {}},
    {numbers, R"({"n": -9223372036854775808})", {}},
    {numbers, R"({"n": 281474976710655.0})", {}},
    {numbers, R"({"n": -281474976710655.0})", {}},
    {numbers, R"({"n": 281474976710656.0})", refused("n")},
    {numbers, R"({"n": 9007199254740991.0})", refused("n")},
    {numbers, R"({"n": 2.5})", refused("n")},
    {numbers, R"({"n": 1e999})", refused("n")},
    {numbers, R"({"n": -1e999})", refused("n")},
    {numbers, R"({"n": 9223372036854775808})", refused("n")},
    {numbers, R"({"n": -9223372036854775809})", refused("n")},
    {numbers, R"({"n": 18446744073709551615})", refused("n")},
    {numbers, R"({"n": 18446744073709551616})", refused("n")},
    {numbers, R"({"n": 9007199254740993.0})", refused("n")},
    {numbers, R"({"n": 1e17})", refused("n")},
    {numbers, R"({"n": "3"})", refused("n")},
    {numbers, R"({"n": true})", refused("n")},
    {numbers, R"({"n": null})", refused("n")},
    {numbers, R"({"n": []})", refused("n")},
    {numbers, R"({"n": {}})", refused("n")},
    {numbers, R"({})", refused("n")},
    {numbers, "", refused("n")},
    {ranged, R"({"low": -5, "job": 1})", {}},
    {ranged, R"({"low": 5, "job": 2147483647})", {}},
    {ranged, R"({"low": -6})", refused("low")},
    {ranged, R"({"low": 6})", refused("low")},
    {ranged, R"({"low": 0, "job": 0})", refused("job")},
    {ranged, R"({"low": 0, "job": 2147483648})", refused("job")},
    {ranged, R"({"low": 0, "job": 4294967307})", refused("job")},
    {ranged, R"({"low": 0, "job": -1})", refused("job")},
    // Strings, booleans, words, arrays, maps, any.
    {kinds, R"({"path": "a\u0000b"})", {}},
    {kinds, R"({"path": "\u0000b"})", refused("path")},
    {kinds, R"({"path": ""})", refused("path")},
    {kinds, R"({"path": 5})", refused("path")},
    {kinds, R"({"data": "\u0000"})", {}},
    {kinds, R"({"data": null})", refused("data")},
    {kinds, R"({"short": "ab"})", {}},
    {kinds, R"({"short": "a\u0000bc"})", refused("short")},
    {kinds, R"({"trash": true})", {}},
    {kinds, R"({"trash": 1})", refused("trash")},
    {kinds, R"({"trash": "true"})", refused("trash")},
    {kinds, R"({"encoding": "base64"})", {}},
    {kinds, R"({"encoding": "UTF8"})", refused("encoding")},
    {kinds, R"({"encoding": "utf8\u0000"})", refused("encoding")},
    {kinds, R"({"encoding": ""})", refused("encoding")},
    {kinds, R"({"count": 1001})", refused("count")},
    {kinds, R"({"fontName": 5})", refused("fontName")},
    {kinds, R"({"bind": [1, "a", null, true, {}, []]})", {}},
    {kinds, R"({"bind": {"0": 1}})", refused("bind")},
    {kinds, R"({"limits": {"a": 1, "b": -2}})", {}},
    {kinds, R"({"limits": {"a": 1, "b": "x"}})", refused("limits", "limits.b is an integer")},
    {kinds, R"({"limits": [1]})", refused("limits")},
    {kinds, R"({"image": "QUJD"})", {}},
    {kinds, R"({"image": "QUJD\u0000garbage"})", {}},
    {kinds, R"({"image": "QUJ"})", refused("image")},
    {kinds, R"({"image": 5})", refused("image")},
    {kinds, R"({"whatever": null})", {}},
    {kinds, R"({"plain": "x", "unknown": 5, "other": null})", {}},
    // Inside members: "param" the top-level member, "reason" the place and the rule.
    {nested, R"({"options": {"copies": 2, "bothSides": "longEdge"}})", {}},
    {nested, R"({"options": {"copies": 0}})",
     refused("options", "options.copies is an integer from 1 to 9999")},
    {nested, R"({"options": {"copies": 2.5}})",
     refused("options", "options.copies is an integer from 1 to 9999")},
    {nested, R"({"options": {"copies": "3"}})",
     refused("options", "options.copies is an integer from 1 to 9999")},
    {nested, R"({"options": {"copies": null}})",
     refused("options", "options.copies is an integer from 1 to 9999")},
    {nested, R"({"options": {"bothSides": "both"}})",
     refused("options", "options.bothSides is none, longEdge or shortEdge")},
    {nested, R"({"options": {"userSize": {"width": 10}}})",
     refused("options", "options.userSize.height is required")},
    {nested, R"({"options": {"userSize": {"width": 9, "height": 10}}})",
     refused("options", "options.userSize.width is an integer from 10 to 100000")},
    {nested, R"({"options": 5})", refused("options")},
    {nested, R"({"options": null})", refused("options")},
    {nested, R"({"filters": [{"name": "a", "patterns": ["*"]}, {"name": "b", "patterns": [5]}]})",
     refused("filters", "filters[1].patterns[0] is a string")},
    {nested, R"({"filters": [{"name": "a", "patterns": ["*"]}, 5]})",
     refused("filters", "filters[1] is an object")},
    {nested, R"({"menu": [{"type": "separator"}, {"type": "action", "text": "Go"}]})", {}},
    {nested, R"({"menu": [{"type": "separator"}, {"type": "separator"}, {"type": "action"}]})",
     refused("menu", "menu[2].text is required for an action")},
    {nested, R"({"menu": [{"type": "button"}]})",
     refused("menu", "menu[0].type is action or separator")},
    // One of a group.
    {connection, R"({"connectionId": "a", "sql": "select 1"})", {}},
    {connection, R"({"connectionString": "x.db", "sql": "select 1"})", {}},
    {connection, R"({"connectionId": "a", "connectionString": "x.db", "sql": "s"})", {}},
    {connection, R"({"sql": "select 1"})", refused("connectionId,connectionString")},
    {connection, R"({})", refused("connectionId,connectionString")},
    {connection, R"({"connectionId": "a"})", refused("sql")},
    {connection, R"({"connectionId": 5, "sql": "s"})", refused("connectionId")},
    {connection, R"({"connectionId": null, "connectionString": "x.db", "sql": "s"})",
     refused("connectionId")},
    {connection, R"({"connectionString": "", "connectionId": "a", "sql": "s"})",
     refused("connectionString")},
    {connection, R"({"sql": 1, "connectionContext": 5})", refused("connectionContext")},
    // The first fault in table order, whatever the body's order, then the request's own check.
    {writeFile, R"({"data": 5, "path": ""})", refused("path")},
    {writeFile, R"({"encoding": "hex", "data": 5, "path": "a"})", refused("data")},
    {writeFile, R"({"encoding": "hex", "data": "x", "path": "a"})", refused("encoding")},
    {writeFile, R"({"encoding": "base64", "data": "QUJ", "path": "a"})", refused("data")},
    {writeFile, R"({"encoding": "base64", "data": "QUJD", "path": "a"})", {}},
    // A lenient member reads as absent when it does not fit.
    {lenient, R"({"id": "a", "accelerator": 5})", {}},
    {lenient, R"({"accelerator": "x"})", refused("id")},
    // The body itself.
    {none, "", {}},
    {none, "null", {}},
    {none, "5", refused("", "the body is a JSON object")},
    {none, R"("text")", refused("", "the body is a JSON object")},
    {none, "[]", refused("", "the body is a JSON object")},
    {anyBody, R"([1, 2])", {}},
    {anyBody, "5", {}},
};

TEST(HParams, TableOfBodies) {
    for (const Case& each : cases) {
        SCOPED_TRACE(std::string(each.request.name) + " " + std::string(each.body));
        const json::value body = parsed(each.body);
        const auto read = hparams::read(each.request, body);
        if (!each.fault) {
            // On an unexpected refusal, prints the fault, so the message shows which member was
            // refused and why.
            EXPECT_TRUE(std::holds_alternative<HParams>(read))
                << std::get<HParamFault>(read).param << ": " << std::get<HParamFault>(read).reason;
            continue;
        }
        // ASSERT rather than EXPECT: std::get below would throw if the read was accepted. The
        // assertion ends the whole test, so cases after it go unchecked.
        ASSERT_TRUE(std::holds_alternative<HParamFault>(read));
        EXPECT_EQ(std::get<HParamFault>(read).param, each.fault->param);
        EXPECT_EQ(std::get<HParamFault>(read).reason, each.fault->reason);
    }
}

// Turns a refusal into an exception, which the test framework reports as a failure naming the
// param and reason. Tests keep the parsed body in a named variable that outlives the HParams read
// from it.
HParams accepted(const HRequestSpec& request, const json::value& body) {
    auto read = hparams::read(request, body);
    if (auto* fault = std::get_if<HParamFault>(&read))
        throw std::runtime_error("refused: " + fault->param + " " + fault->reason);
    return std::get<HParams>(read);
}

// integer and optionalInteger must agree on every accepted number. -2814749767106.55e2 equals
// -281474976710655 exactly, and 4294967307 is read whole past 32 bits.
TEST(HParams, IntegersReadExactly) {
    const struct {
        std::string_view body;
        std::int64_t value;
    } integers[] = {
        {R"({"n": 2.0})", 2},
        {R"({"n": 1e3})", 1000},
        {R"({"n": -0.0})", 0},
        {R"({"n": 9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
        {R"({"n": -9223372036854775808})", std::numeric_limits<std::int64_t>::min()},
        {R"({"n": 281474976710655.0})", 281474976710655},
        {R"({"n": -2814749767106.55e2})", -281474976710655},
        {R"({"n": 4294967307})", 4294967307},
    };
    for (const auto& each : integers) {
        SCOPED_TRACE(each.body);
        const json::value body = parsed(each.body);
        const HParams params = accepted(numbers, body);
        EXPECT_EQ(params.integer("n"), each.value);
        EXPECT_EQ(params.optionalInteger("n"), each.value);
    }
}

// An absent member with a default still reports has() as false, while the typed readers return the
// default. Members without a default come back from the optional readers as nullopt.
TEST(HParams, DefaultsStandForAbsentMembers) {
    const json::value body = parsed("");
    const HParams params = accepted(kinds, body);
    EXPECT_FALSE(params.has("count"));
    EXPECT_EQ(params.integer("count"), 12);
    EXPECT_EQ(params.text("fontName"), "Sans");
    EXPECT_FALSE(params.flag("trash"));
    EXPECT_EQ(params.word<Encoding>("encoding"), Encoding::Utf8);
    EXPECT_EQ(params.optionalText("path"), std::nullopt);
    EXPECT_EQ(accepted(nested, body).optionalObject("options"), std::nullopt);

    // Given values win over defaults, even a count of 0 and a false-looking flag.
    const json::value given = parsed(R"({"count": 0, "fontName": "Serif", "trash": true,
                                         "encoding": "base64"})");
    const HParams chosen = accepted(kinds, given);
    EXPECT_TRUE(chosen.has("count"));
    EXPECT_EQ(chosen.integer("count"), 0);
    EXPECT_EQ(chosen.text("fontName"), "Serif");
    EXPECT_TRUE(chosen.flag("trash"));
    EXPECT_EQ(chosen.word<Encoding>("encoding"), Encoding::Base64);
}

// A Cut member reads up to its first NUL, while a Keep member keeps all three bytes. whole is
// allowed only for Keep members and throws a logic_error on a Cut one.
TEST(HParams, StringsCutOrKeptAtNul) {
    const json::value body = parsed(R"({"path": "a\u0000b", "data": "c\u0000d"})");
    const HParams params = accepted(kinds, body);
    EXPECT_EQ(params.text("path"), "a");
    EXPECT_EQ(params.text("data"), std::string_view("c\0d", 3));
    EXPECT_EQ(params.whole("data").size(), 3U);
    EXPECT_THROW(params.whole("path"), std::logic_error);
}

// object returns the sub-object as its own HParams, objects returns one per array element, texts
// returns the strings of an array, and array returns the raw JSON array.
TEST(HParams, NestedObjectsAndArrays) {
    const json::value body = parsed(R"({"options": {"copies": 3, "userSize": {"width": 10,
        "height": 20}}, "filters": [{"name": "Text", "patterns": ["*.txt", "*.md"]}]})");
    const HParams params = accepted(nested, body);
    const HParams chosen = params.object("options");
    EXPECT_EQ(chosen.integer("copies"), 3);
    EXPECT_FALSE(chosen.has("bothSides"));
    EXPECT_EQ(chosen.object("userSize").integer("height"), 20);
    const std::vector<HParams> filters = params.objects("filters");
    ASSERT_EQ(filters.size(), 1U);
    EXPECT_EQ(filters[0].text("name"), "Text");
    EXPECT_EQ(filters[0].texts("patterns"), (std::vector<std::string_view>{"*.txt", "*.md"}));
    EXPECT_EQ(params.array("filters").size(), 1U);
}

// A misfit lenient value is as absent to has() and optionalText as a missing one; a fitting value
// reads normally.
TEST(HParams, LenientMemberReadsAsAbsent) {
    const json::value wrong = parsed(R"({"id": "a", "accelerator": 5})");
    EXPECT_FALSE(accepted(lenient, wrong).has("accelerator"));
    EXPECT_EQ(accepted(lenient, wrong).optionalText("accelerator"), std::nullopt);
    const json::value right = parsed(R"({"id": "a", "accelerator": "<Control>q"})");
    EXPECT_EQ(accepted(lenient, right).text("accelerator"), "<Control>q");
}

// What the table does not allow is the handler's fault, not the page's.
TEST(HParams, ReadsOutsideTheTableThrow) {
    const json::value body = parsed(R"({"n": 1})");
    const HParams params = accepted(numbers, body);
    EXPECT_THROW(params.integer("m"), std::logic_error);
    EXPECT_THROW(params.text("n"), std::logic_error);
    EXPECT_THROW(params.flag("n"), std::logic_error);
    const json::value empty = parsed("");
    const HParams absent = accepted(kinds, empty);
    EXPECT_THROW(absent.text("path"), std::logic_error);
    EXPECT_THROW(absent.value("whatever"), std::logic_error);
    EXPECT_THROW(absent.array("bind"), std::logic_error);
    EXPECT_THROW(absent.objects("bind"), std::logic_error);
    EXPECT_THROW(accepted(nested, empty).object("options"), std::logic_error);
}

// The same vocabulary describes results.
TEST(HParams, ShapesCheckResults) {
    static constexpr HMember created[] = {required("jobId", integer()),
                                          required("width", integer())};
    static constexpr HShape results[] = {ok, object(created)};
    constexpr HShape result = oneOf(results);
    const struct {
        std::string_view value;
        std::optional<std::string> fault;
    } values[] = {
        {R"("ok")", std::nullopt},
        {R"({"jobId": 1, "width": 2})", std::nullopt},
        {R"("no")", "create is ok or an object"},
        {R"({"jobId": 1})", "create is ok or an object"},
        {"null", "create is ok or an object"},
    };
    for (const auto& each : values) {
        SCOPED_TRACE(each.value);
        EXPECT_EQ(hparams::fault(result, parsed(each.value), "create"), each.fault);
    }
    // A C string converts to a JSON string value, so "ok" here is the string ok rather than parsed
    // JSON text.
    EXPECT_EQ(hparams::fault(ok, "ok", "result"), std::nullopt);
    EXPECT_EQ(hparams::fault(object(created), parsed(R"({"jobId": 1.5})"), "create"),
              "create.jobId is an integer");
}

} // namespace
