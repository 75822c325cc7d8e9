// Every member of every registered request, given wrong, is refused by the real host with 400
// "INVALID_SERVICE_PARAMETER" naming it, before anything is looked up or done: the members before
// it are given valid values made from their shapes, and it is left out (when it must be there),
// of each other kind, out of range, an unknown word, or wrong one level down. Requests that need
// the window run headless: their parameters are checked before the window's absence answers.

#include "HostFixture.h"
#include "_core/service/HParams.h"
#include "_core/service/HRequestTable.h"
#include "_core/service/HServiceRegistry.h"

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// The JSON kinds a page can send, each as one value written as the page writes it.
enum class Sent { Null, Boolean, Integer, Fraction, Beyond64Bits, String, Array, Object };
struct Sample {
    Sent kind;
    std::string text;
};
const Sample samples[] = {
    {Sent::Null, "null"},
    {Sent::Boolean, "true"},
    {Sent::Integer, "2"},
    {Sent::Fraction, "2.5"},
    {Sent::Beyond64Bits, "18446744073709551616"},
    {Sent::String, "\"x\""},
    {Sent::Array, "[]"},
    {Sent::Object, "{}"},
};

// Whether a value of that kind is of the shape's kind (its range, words and checks aside).
bool ofKind(const HShape& shape, Sent kind) {
    switch (shape.kind) {
    case HKind::Any:
    case HKind::OneOf: // results only
        return true;
    case HKind::Null:
        return kind == Sent::Null;
    case HKind::Boolean:
        return kind == Sent::Boolean;
    case HKind::Integer:
        return kind == Sent::Integer;
    case HKind::Number:
        return kind == Sent::Integer || kind == Sent::Fraction || kind == Sent::Beyond64Bits;
    case HKind::String:
    case HKind::Words:
    case HKind::Literal:
        return kind == Sent::String;
    case HKind::Object:
    case HKind::Map:
        return kind == Sent::Object;
    case HKind::Array:
        return kind == Sent::Array;
    }
    return true;
}

std::string jsonString(std::string_view text) {
    return json::serialize(json::string(text));
}

// A member and its value as JSON text, in the order written.
using Members = std::vector<std::pair<std::string, std::string>>;

std::string objectText(const Members& members) {
    std::string text = "{";
    for (const auto& [name, value] : members)
        text += (text.size() > 1 ? "," : "") + jsonString(name) + ":" + value;
    return text + "}";
}

// Values of the shape's own kind that break it: beyond its range or length, an unknown word.
std::vector<std::string> outOfRange(const HShape& shape) {
    std::vector<std::string> values;
    switch (shape.kind) {
    case HKind::Integer:
        values.push_back(shape.min > hshape::lowest ? std::to_string(shape.min - 1)
                                                    : "-9223372036854775809");
        values.push_back(shape.max < hshape::highest ? std::to_string(shape.max + 1)
                                                     : "9223372036854775808");
        break;
    case HKind::String:
        // A path must not be empty.
        if (shape.min > 0)
            values.push_back(jsonString(std::string(static_cast<std::size_t>(shape.min - 1), 'x')));
        if (shape.max < 1 << 16)
            values.push_back(jsonString(std::string(static_cast<std::size_t>(shape.max + 1), 'x')));
        break;
    case HKind::Words:
    case HKind::Literal: {
        std::string word = "unknownWord";
        while (std::find(shape.words.begin(), shape.words.end(), word) != shape.words.end())
            word += "s";
        values.push_back(jsonString(word));
        break;
    }
    default:
        break;
    }
    return values;
}

// Values that break the shape itself: of each other kind, or of its kind out of range.
std::vector<std::string> wrongValues(const HShape& shape) {
    std::vector<std::string> values;
    for (const Sample& sample : samples)
        if (!ofKind(shape, sample.kind))
            values.push_back(sample.text);
    const auto beyond = outOfRange(shape);
    values.insert(values.end(), beyond.begin(), beyond.end());
    return values;
}

// Valid values made from shapes. Paths and databases point into `scratch`, so that a handler
// that runs where the host should have refused leaves a trace there.
class Examples {
public:
    explicit Examples(fs::path scratch) : scratch(std::move(scratch)) {}

    // A value of the shape, as JSON text, that the reader takes; nullopt when none of those
    // tried fits (a check this test does not know).
    std::optional<std::string> of(const HShape& shape, const std::string& place) const {
        for (const std::string& candidate : candidates(shape, place)) {
            boost::system::error_code error;
            const json::value value = json::parse(candidate, error);
            if (!error && !hparams::fault(shape, value, place))
                return candidate;
        }
        return std::nullopt;
    }

    // The members of an object with a value each: all of them, or those that must be there.
    enum class Which { All, Needed };
    std::optional<Members> members(std::span<const HMember> list, Which which,
                                   const std::string& place) const {
        Members given;
        for (std::size_t at = 0; at < list.size(); ++at) {
            const HMember& member = list[at];
            const bool firstOfGroup = member.presence == HPresence::OneOf &&
                                      (at == 0 || list[at - 1].presence != HPresence::OneOf);
            if (which == Which::Needed && member.presence != HPresence::Required && !firstOfGroup)
                continue;
            auto value = of(member.shape, place + "." + std::string(member.name));
            if (!value)
                return std::nullopt;
            given.emplace_back(member.name, std::move(*value));
        }
        return given;
    }

private:
    std::string text(const HShape& shape) const {
        std::string value;
        switch (shape.format) {
        case HFormat::Path:
            value = (scratch / "example").string();
            break;
        case HFormat::Base64:
            value = "AAAA";
            break;
        case HFormat::ConnectionString:
            value = "sqlite3:db=" + (scratch / "example.db").string();
            break;
        case HFormat::Sql:
            value = "select 1";
            break;
        case HFormat::NameFilter:
            value = ".*";
            break;
        case HFormat::None:
            value = "example";
            break;
        }
        if (static_cast<std::int64_t>(value.size()) < shape.min)
            value.resize(static_cast<std::size_t>(shape.min), 'x');
        return value;
    }

    std::vector<std::string> candidates(const HShape& shape, const std::string& place) const {
        switch (shape.kind) {
        case HKind::Any:
            return {"1", "\"example\"", "null"};
        case HKind::Null:
            return {"null"};
        case HKind::Boolean:
            return {"false", "true"};
        case HKind::Integer:
            return {std::to_string(std::clamp<std::int64_t>(1, shape.min, shape.max))};
        case HKind::Number:
            return {"1"};
        case HKind::String:
            // An existing folder, for a member that must name one.
            return {jsonString(text(shape)), jsonString(scratch.string()), jsonString("")};
        case HKind::Words:
        case HKind::Literal: {
            std::vector<std::string> words;
            for (std::string_view word : shape.words)
                words.push_back(jsonString(word));
            return words;
        }
        case HKind::Object: {
            std::vector<std::string> objects;
            for (Which which : {Which::All, Which::Needed})
                if (auto given = members(shape.members, which, place))
                    objects.push_back(objectText(*given));
            return objects;
        }
        case HKind::Map:
            return {"{}"};
        case HKind::Array: {
            std::vector<std::string> arrays{"[]"};
            if (shape.element != nullptr)
                if (auto element = of(*shape.element, place + "[0]"))
                    arrays.push_back("[" + *element + "]");
            return arrays;
        }
        case HKind::OneOf:
            for (const HShape& alternative : shape.alternatives)
                if (auto value = of(alternative, place))
                    return {*value};
            return {};
        }
        return {};
    }

    fs::path scratch;
};

// A body the host must refuse, naming `param`; a fault inside the member says where in a
// "reason" that begins with `reasonStart`, one of the member itself has none.
struct Case {
    std::string target;
    std::string body;
    std::string param;
    std::optional<std::string> reasonStart;
};

// Faults one level down: in a member of an object, in an element of an array or of a map. Each
// is the member's value as JSON text with the place its reason names.
std::vector<std::pair<std::string, std::string>>
innerFaults(const HShape& shape, const std::string& name, const Examples& examples) {
    std::vector<std::pair<std::string, std::string>> faults;
    switch (shape.kind) {
    case HKind::Object: {
        auto valid = examples.members(shape.members, Examples::Which::All, name);
        if (!valid)
            valid = examples.members(shape.members, Examples::Which::Needed, name);
        if (!valid) {
            ADD_FAILURE() << name << ": no valid value tried fits each of its members";
            break;
        }
        const auto list = shape.members;
        for (std::size_t at = 0; at < list.size(); ++at) {
            const HMember& member = list[at];
            const std::string place = name + "." + std::string(member.name);
            const auto without = [&](auto leftOut) {
                Members given;
                for (const auto& each : *valid)
                    if (!leftOut(each.first))
                        given.push_back(each);
                return given;
            };
            if (member.presence == HPresence::Required)
                faults.emplace_back(
                    objectText(without([&](const std::string& n) { return n == member.name; })),
                    place);
            const bool firstOfGroup = member.presence == HPresence::OneOf &&
                                      (at == 0 || list[at - 1].presence != HPresence::OneOf);
            if (firstOfGroup) {
                std::vector<std::string_view> group;
                for (std::size_t next = at;
                     next < list.size() && list[next].presence == HPresence::OneOf; ++next)
                    group.push_back(list[next].name);
                faults.emplace_back(objectText(without([&](const std::string& n) {
                                        return std::find(group.begin(), group.end(), n) !=
                                               group.end();
                                    })),
                                    place);
            }
            if (member.shape.leniency == HLeniency::Ignored)
                continue;
            for (const std::string& wrong : wrongValues(member.shape)) {
                Members given = without([&](const std::string& n) { return n == member.name; });
                given.emplace_back(member.name, wrong);
                faults.emplace_back(objectText(given), place);
            }
        }
        break;
    }
    case HKind::Array:
        if (shape.element != nullptr)
            for (const std::string& wrong : wrongValues(*shape.element))
                faults.emplace_back("[" + wrong + "]", name + "[0]");
        break;
    case HKind::Map:
        if (shape.element != nullptr)
            for (const std::string& wrong : wrongValues(*shape.element))
                faults.emplace_back(R"({"key":)" + wrong + "}", name + ".key");
        break;
    default:
        break;
    }
    return faults;
}

// The cases of one request: for each member in table order, with those before it valid.
std::vector<Case> requestCases(const HServiceDescriptor& service, const HRequestSpec& request,
                               const Examples& examples) {
    std::vector<Case> cases;
    const std::string target = "/" + std::string(service.name) + "/" + std::string(request.name);
    const auto list = request.params;
    Members before;
    for (std::size_t at = 0; at < list.size(); ++at) {
        const HMember& member = list[at];
        const std::string name(member.name);
        const auto with = [&](const std::string& value) {
            Members given = before;
            given.emplace_back(name, value);
            return objectText(given);
        };
        if (member.presence == HPresence::Required)
            cases.push_back({target, objectText(before), name, std::nullopt});
        const bool firstOfGroup = member.presence == HPresence::OneOf &&
                                  (at == 0 || list[at - 1].presence != HPresence::OneOf);
        if (firstOfGroup) {
            std::string group;
            for (std::size_t next = at;
                 next < list.size() && list[next].presence == HPresence::OneOf; ++next)
                group += (group.empty() ? "" : ",") + std::string(list[next].name);
            cases.push_back({target, objectText(before), group, std::nullopt});
        }
        if (member.shape.leniency != HLeniency::Ignored) {
            for (const std::string& wrong : wrongValues(member.shape))
                cases.push_back({target, with(wrong), name, std::nullopt});
            for (const auto& [value, place] : innerFaults(member.shape, name, examples))
                cases.push_back({target, with(value), name, place});
        }
        auto valid = examples.of(member.shape, name);
        if (!valid) {
            ADD_FAILURE() << target << ": no valid value tried fits \"" << name
                          << "\"; the members after it are not tried";
            break;
        }
        before.emplace_back(name, std::move(*valid));
    }
    return cases;
}

// Every file and folder under `root`, by path.
std::vector<std::string> contents(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        found.push_back(fs::relative(entry.path(), root).string());
    std::sort(found.begin(), found.end());
    return found;
}

// Where a reply differs from the refusal the case expects; empty when it matches.
std::string mismatch(const Case& test, const HTestResponse& reply) {
    if (reply.status != 400)
        return "status " + std::to_string(reply.status);
    boost::system::error_code error;
    const json::value parsed = json::parse(reply.body, error);
    const json::object* body = parsed.if_object();
    if (error || body == nullptr)
        return "not a JSON object";
    const json::value* code = body->if_contains("code");
    if (code == nullptr || *code != "INVALID_SERVICE_PARAMETER")
        return "another code";
    const json::value* param = body->if_contains("param");
    if (param == nullptr || *param != json::string(test.param))
        return "\"param\" is not \"" + test.param + "\"";
    const json::value* reason = body->if_contains("reason");
    if (!test.reasonStart)
        return reason == nullptr ? "" : "a \"reason\" for a fault of the member itself";
    if (reason == nullptr || !reason->is_string() ||
        !std::string_view(reason->get_string()).starts_with(*test.reasonStart))
        return "\"reason\" does not begin with \"" + *test.reasonStart + "\"";
    return "";
}

TEST(BadParameters, EveryMemberOfEveryRequestIsRefusedNamingIt) {
    TempFolder scratch;
    const Examples examples(scratch.path);
    std::vector<Case> cases;
    std::string services;
    for (const HServiceDescriptor* service : hservice::registered()) {
        services += (services.empty() ? "" : ", ") + jsonString(service->name);
        for (const HRequestSpec& request : service->requests) {
            if (request.body == HBody::Any)
                continue;
            const auto more = requestCases(*service, request, examples);
            cases.insert(cases.end(), more.begin(), more.end());
        }
    }
    ASSERT_FALSE(cases.empty());

    // The host works in the scratch folder, so that a relative path lands there too.
    HostOptions options;
    options.launcher = {"/usr/bin/env", "--chdir=" + scratch.path.string()};
    Host host(catalogueWith(R"("services": [)" + services + "]"), {}, {"-app:app", "--noUI"},
              options);
    ASSERT_TRUE(host.waitServing()) << host.log();
    const auto scratchFiles = contents(scratch.path);
    const auto hostFiles = contents(host.folder.path);

    std::optional<HTestHttpConnection> connection;
    for (const Case& test : cases) {
        if (!connection)
            connection.emplace("127.0.0.1", host.port);
        const HTestResponse reply = connection->request("PATCH", test.target, {}, test.body);
        if (!reply.keepAlive)
            connection.reset();
        const std::string wrong = mismatch(test, reply);
        EXPECT_EQ(wrong, "") << "PATCH " << test.target << " " << test.body << "\n  expected 400 "
                             << "naming \"" << test.param << "\"\n  got " << reply.status << " "
                             << reply.body;
    }
    std::cout << cases.size() << " bad parameters refused\n";
    // Nothing ran: no file, no folder, no database.
    EXPECT_EQ(contents(scratch.path), scratchFiles);
    EXPECT_EQ(contents(host.folder.path), hostFiles);
    connection.reset();
    EXPECT_EQ(host.stop(), 0) << host.log();
}

} // namespace
