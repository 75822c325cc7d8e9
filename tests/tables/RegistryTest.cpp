// Every registered request table is consistent with itself: what the door, the reader, the typed
// client and the concurrency work take for granted about a table holds for each.

#include "_core/service/HParams.h"
#include "_core/service/HRequestTable.h"
#include "_core/service/HServiceRegistry.h"

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

namespace json = boost::json;

namespace {

// "fileManager/readFile", the request's place in messages.
std::string placeOf(const HServiceDescriptor& service, const HRequestSpec& request) {
    return std::string(service.name) + "/" + std::string(request.name);
}

// Each request of each registered service, with its place.
void eachRequest(const std::function<void(const std::string&, const HRequestSpec&)>& visit) {
    // Visits services in the order registered() returns them. A service with no requests adds
    // nothing here; EveryServiceAndRequestIsServed reports that case.
    for (const HServiceDescriptor* service : hservice::registered())
        for (const HRequestSpec& request : service->requests)
            visit(placeOf(*service, request), request);
}

// Declared ahead because eachMemberList walks nested shapes through it, and eachShape is defined
// after.
void eachShape(const HShape& shape, const std::string& place,
               const std::function<void(const std::string&, const HShape&)>& visit);

// Each member list reachable from `members`, the top one included, with its place.
void eachMemberList(
    std::span<const HMember> members, const std::string& place,
    const std::function<void(const std::string&, std::span<const HMember>)>& visit) {
    // The top list is visited under the request's own place, so top-level params get the same
    // checks as nested ones.
    visit(place, members);
    // Nested member lists are found by walking each member's shape and reporting every Object
    // shape's members. For example, an object parameter "filter" of fileManager/readFile is
    // reported as "fileManager/readFile.filter". An object inside an array element or an
    // alternative is reached as well, with "[]" or "|" added to the place.
    for (const HMember& member : members)
        eachShape(member.shape, place + "." + std::string(member.name),
                  [&](const std::string& inner, const HShape& shape) {
                      if (shape.kind == HKind::Object)
                          visit(inner, shape.members);
                  });
}

// `shape` and every shape inside it, depth first.
void eachShape(const HShape& shape, const std::string& place,
               const std::function<void(const std::string&, const HShape&)>& visit) {
    // Pre-order: a shape is reported before its members, element and alternatives. Every
    // alternative of one shape gets the same place ending in "|".
    visit(place, shape);
    for (const HMember& member : shape.members)
        eachShape(member.shape, place + "." + std::string(member.name), visit);
    if (shape.element != nullptr)
        eachShape(*shape.element, place + "[]", visit);
    for (const HShape& alternative : shape.alternatives)
        eachShape(alternative, place + "|", visit);
}

// Each shape of a request: its members', its result's and its events' data.
void eachRequestShape(const std::function<void(const std::string&, const HShape&)>& visit) {
    // Params, result and event data are each walked as full shape trees, so the range checks reach
    // results and events too. Their places look like "fileManager/readFile result".
    eachRequest([&](const std::string& place, const HRequestSpec& request) {
        for (const HMember& member : request.params)
            eachShape(member.shape, place + " " + std::string(member.name), visit);
        eachShape(request.result, place + " result", visit);
        for (const HEventSpec* event : request.events)
            eachShape(event->data, place + " event " + std::string(event->type), visit);
    });
}

// The default as the page would have written it.
json::value defaultValue(const HDefault& byDefault) {
    // Builds the default as JSON so that hparams::fault can judge it as it would judge a sent
    // value.
    switch (byDefault.kind) {
    case HDefault::Kind::Integer:
        return byDefault.integer;
    case HDefault::Kind::Text:
        return json::string(byDefault.text);
    case HDefault::Kind::Flag:
        return byDefault.flag;
    // None yields null. DefaultsPassTheirOwnShape skips members without a default before calling
    // this.
    case HDefault::Kind::None:
        break;
    }
    return nullptr;
}

TEST(Registry, ServicesAreRegistered) {
    EXPECT_FALSE(hservice::registered().empty());
    // An unknown name finds nothing. Each registered service must be found by its own name as the
    // same descriptor, which fails for one of any two services that share a name.
    EXPECT_EQ(hservice::find("noSuchService"), nullptr);
    for (const HServiceDescriptor* service : hservice::registered())
        EXPECT_EQ(hservice::find(service->name), service) << service->name;
}

TEST(Registry, NamesAreUniqueAndNotEmpty) {
    // Service names must be unique across the registry. Request names need only be unique within
    // their service, since the set is renewed for each service.
    std::set<std::string_view> services;
    for (const HServiceDescriptor* service : hservice::registered()) {
        EXPECT_FALSE(service->name.empty());
        EXPECT_TRUE(services.insert(service->name).second) << "service " << service->name;
        std::set<std::string_view> requests;
        for (const HRequestSpec& request : service->requests) {
            EXPECT_FALSE(request.name.empty()) << service->name;
            EXPECT_TRUE(requests.insert(request.name).second)
                << "request " << placeOf(*service, request);
            eachMemberList(request.params, placeOf(*service, request),
                           [](const std::string& place, std::span<const HMember> members) {
                               // Member names are unique within each list on its own, so a nested
                               // object may reuse a name from the level above.
                               std::set<std::string_view> names;
                               for (const HMember& member : members) {
                                   EXPECT_FALSE(member.name.empty()) << place;
                                   EXPECT_TRUE(names.insert(member.name).second)
                                       << place << ": member " << member.name;
                               }
                           });
        }
    }
}

// A service needs a non-null make and at least one request, and each request needs a non-null
// handler.
TEST(Registry, EveryServiceAndRequestIsServed) {
    for (const HServiceDescriptor* service : hservice::registered()) {
        EXPECT_NE(service->make, nullptr) << service->name;
        EXPECT_FALSE(service->requests.empty()) << service->name;
    }
    eachRequest([](const std::string& place, const HRequestSpec& request) {
        EXPECT_NE(request.handler, nullptr) << place;
    });
}

TEST(Registry, RangesAreOrderedAndWordsListed) {
    eachRequestShape([](const std::string& place, const HShape& shape) {
        switch (shape.kind) {
        case HKind::Integer:
            // Equal bounds pass; only min above max fails.
            EXPECT_LE(shape.min, shape.max) << place;
            break;
        case HKind::String:
            // A String's min must also be nonnegative.
            EXPECT_GE(shape.min, 0) << place;
            EXPECT_LE(shape.min, shape.max) << place;
            break;
        case HKind::Words:
            EXPECT_FALSE(shape.words.empty()) << place;
            // Duplicates show as a smaller set. For example, {"a", "b", "a"} gives a set of 2
            // against 3 words and fails.
            EXPECT_EQ(std::set<std::string_view>(shape.words.begin(), shape.words.end()).size(),
                      shape.words.size())
                << place << ": a word listed twice";
            break;
        case HKind::Literal:
            // A Literal holds exactly one word.
            EXPECT_EQ(shape.words.size(), 1U) << place;
            break;
        case HKind::OneOf:
            EXPECT_FALSE(shape.alternatives.empty()) << place;
            break;
        // Other kinds have no bounds or lists checked here.
        default:
            break;
        }
    });
}

TEST(Registry, DefaultsPassTheirOwnShape) {
    eachRequest([](const std::string& request, const HRequestSpec& spec) {
        eachMemberList(spec.params, request,
                       [](const std::string& place, std::span<const HMember> members) {
                           for (const HMember& member : members) {
                               if (member.byDefault.kind == HDefault::Kind::None)
                                   continue;
                               // Places nest. A default "mode" inside param "filter" of
                               // fileManager/readFile is reported as
                               // "fileManager/readFile.filter.mode".
                               const std::string name = place + "." + std::string(member.name);
                               // A default is allowed only on an Optional member, and the value
                               // must pass that member's own shape. fault gives a message only
                               // when the value fails.
                               EXPECT_EQ(member.presence, HPresence::Optional)
                                   << name << ": a default of a member that must be there";
                               const json::value value = defaultValue(member.byDefault);
                               const auto fault = hparams::fault(member.shape, value, name);
                               EXPECT_FALSE(fault) << name << ": the default " << value << ": "
                                                   << fault.value_or("");
                           }
                       });
    });
}

// Members that are one of a group (`either`) stand together: a group is a run of them, and a
// run of one would be a required member under another name.
TEST(Registry, EitherMembersStandTogether) {
    eachRequest([](const std::string& request, const HRequestSpec& spec) {
        eachMemberList(
            spec.params, request, [](const std::string& place, std::span<const HMember> members) {
                // Groups are checked within one member list only. For example, presences [OneOf,
                // Required, OneOf] fail twice, because each OneOf member has no OneOf neighbour,
                // while [OneOf, OneOf, Required] passes.
                for (std::size_t at = 0; at < members.size(); ++at) {
                    if (members[at].presence != HPresence::OneOf)
                        continue;
                    const bool before = at > 0 && members[at - 1].presence == HPresence::OneOf;
                    const bool after =
                        at + 1 < members.size() && members[at + 1].presence == HPresence::OneOf;
                    EXPECT_TRUE(before || after)
                        << place << "." << members[at].name << " stands alone";
                }
            });
    });
}

TEST(Registry, OrderKeysAreMembersOfTheirRequest) {
    eachRequest([](const std::string& place, const HRequestSpec& request) {
        // Order keys must name top-level params of the request. Members of nested objects do not
        // count.
        for (std::string_view key : request.order.params)
            EXPECT_TRUE(std::any_of(request.params.begin(), request.params.end(),
                                    [&](const HMember& member) { return member.name == key; }))
                << place << ": order key " << key;
        const HOrderKind kind = request.order.kind;
        // Path, Connection and Job orders need at least one key, None must have none, and any
        // other kind is not checked here.
        if (kind == HOrderKind::Path || kind == HOrderKind::Connection || kind == HOrderKind::Job) {
            EXPECT_FALSE(request.order.params.empty()) << place << ": ordered by no member";
        }
        if (kind == HOrderKind::None) {
            EXPECT_TRUE(request.order.params.empty()) << place << ": keys without an order";
        }
    });
}

} // namespace
