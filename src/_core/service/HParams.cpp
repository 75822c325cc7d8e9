/*
 * Checks a request's JSON body against its table of members and reads the checked values for the
 * handler. hparams::read walks the members in table order through membersFault, which takes each
 * present value through valueFault depth first, and turns the first fault into an HParamFault
 * naming the top-level member. Only when nothing is at fault does it run the request's own check
 * and build an HParams. Place chains parent pointers on the stack and is written out as text only
 * for a fault. The HParams accessors look each member up again, read an unfitting Ignored value as
 * absent through the same memberValue, and fall back to the member's default.
 */
#include "_core/service/HParams.h"

#include "_core/_helpers/HBase64.h"
#include "_core/service/HRequestTable.h"

#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace json = boost::json;

namespace {

// Boost.JSON 1.81 reads a number with a fraction or an exponent to within a few units of its
// last bit ("9007199254740991.0" arrives as ...990). Below 2^48 such an error stays a fraction
// away from every other integer, so a whole double there is the integer the page wrote; larger
// ones could be another, and only integers written without fraction or exponent reach 64 bits.
constexpr double wholeDoubleLimit = 0x1p48;

// Accepts a JSON integer, or a whole double below 2^48 in magnitude, and converts it. A double
// such as 3.5, a double at or above the limit such as 2^50, and an unsigned value too large for
// int64 all answer nullopt, because to_number reports an error for a value it cannot convert
// exactly. The negated comparison also sends NaN to nullopt.
std::optional<std::int64_t> exactInteger(const json::value& value) {
    if (value.is_double() && !(std::fabs(value.get_double()) < wholeDoubleLimit))
        return std::nullopt;
    boost::system::error_code error;
    const auto number = value.to_number<std::int64_t>(error);
    if (error)
        return std::nullopt;
    return number;
}

// With HNul::Cut the view stops at the first NUL byte. strnlen is bounded by the string's size, so
// a string with no NUL keeps its full length. Otherwise the view is the whole string, NULs
// included. Example: "ab\0c" is 2 bytes when cut and 4 when kept.
std::string_view cut(const json::string& text, HNul nul) {
    const std::size_t size = nul == HNul::Cut ? strnlen(text.data(), text.size()) : text.size();
    return {text.data(), size};
}

// Only a string equal byte for byte to one of the words matches. A number or null never matches,
// even when its text would.
bool isWord(std::span<const std::string_view> words, const json::value& value) {
    return value.is_string() && std::find(words.begin(), words.end(),
                                          std::string_view(value.get_string())) != words.end();
}

// Joins the words for a message: {"a","b","c"} gives a, b or c. An empty word is shown as two
// quote marks so that it stays visible.
std::string wordList(std::span<const std::string_view> words) {
    std::string list;
    for (std::size_t at = 0; at < words.size(); ++at) {
        if (at > 0)
            list += at + 1 == words.size() ? " or " : ", ";
        list += words[at].empty() ? std::string_view(R"("")") : words[at];
    }
    return list;
}

// Leaves out a bound that is still at hshape::lowest or hshape::highest. Min 1 and max 9999 read
// as an integer from 1 to 9999; min 0 alone reads as an integer of at least 0.
std::string integerRule(const HShape& shape) {
    const bool low = shape.min != hshape::lowest;
    const bool high = shape.max != hshape::highest;
    if (low && high)
        return "an integer from " + std::to_string(shape.min) + " to " + std::to_string(shape.max);
    if (low)
        return "an integer of at least " + std::to_string(shape.min);
    if (high)
        return "an integer of at most " + std::to_string(shape.max);
    return "an integer";
}

std::string stringRule(const HShape& shape) {
    // A negative minimum is shown as 0, since no string is shorter: min -5 with max 64 gives a
    // string of 0 to 64 bytes.
    const std::int64_t shortest = std::max<std::int64_t>(shape.min, 0);
    if (shape.max != hshape::highest)
        return "a string of " + std::to_string(shortest) + " to " + std::to_string(shape.max) +
               " bytes";
    if (shortest == 0)
        return "a string";
    if (shortest == 1)
        return "a non-empty string";
    return "a string of at least " + std::to_string(shortest) + " bytes";
}

// What a value of `shape` is, as it follows "is".
std::string rule(const HShape& shape) {
    // Each kind returns from inside the switch; the trailing return covers a value outside the
    // enumerators.
    switch (shape.kind) {
    case HKind::Any:
        return "any value";
    case HKind::Null:
        return "null";
    case HKind::Boolean:
        return "true or false";
    case HKind::Integer:
        return integerRule(shape);
    case HKind::Number:
        return "a number";
    case HKind::String:
        return stringRule(shape);
    case HKind::Words:
    case HKind::Literal:
        return wordList(shape.words);
    case HKind::Object:
    case HKind::Map:
        return "an object";
    case HKind::Array:
        return "an array";
    // Alternatives are joined with or, recursively, as in an integer from 1 to 9 or null.
    case HKind::OneOf: {
        std::string rules;
        for (const HShape& alternative : shape.alternatives)
            rules += (rules.empty() ? "" : " or ") + rule(alternative);
        return rules;
    }
    }
    return "any value";
}

// Where a value lies: "options.userSize.height", "filters[1]". Written out only for a fault, so
// that a body that passes costs no text.
struct Place {
    // Points at the enclosing place on the caller's stack. This holds because each Place is made
    // for one nested call and dies with it.
    const Place* parent = nullptr;
    std::string_view name{}; // a member or a map's key
    std::optional<std::size_t> index{};
    // Rebuilds the path from the root each time it is written. Root options, child userSize, then
    // height gives options.userSize.height. An index appends [n] to its parent with no dot, so the
    // element at 1 under filters gives filters[1].
    std::string text() const {
        std::string place = parent == nullptr ? std::string() : parent->text();
        if (index)
            return place + "[" + std::to_string(*index) + "]";
        return place.empty() ? std::string(name) : place + "." + std::string(name);
    }
};

struct Fault {
    std::string place; // the value at fault, "options.copies"
    std::string rule;  // what it breaks, as it follows the place: "is required", ".text is ..."
    // True when the rule continues the path instead of following it after a space. A check may
    // answer .text is ... for a part of the value, and text then writes options.copies.text is ...
    // with no space.
    bool within() const { return !rule.empty() && (rule.front() == '.' || rule.front() == '['); }
    std::string text() const { return place + (within() ? "" : " ") + rule; }
};

// A member's fault, with the member's position in its table; `group` for a OneOf group none of
// whose members is there.
struct MemberFault {
    std::size_t at;
    bool group;
    Fault fault;
};

// Declared ahead because valueFault and membersFault call each other for nested objects.
std::optional<MemberFault> membersFault(std::span<const HMember> members,
                                        const json::object* object, const Place& place);

// Kind, then range, length or word, then what the value holds, depth first, then the check.
std::optional<Fault> valueFault(const HShape& shape, const json::value& value, const Place& place) {
    // fits holds the kind and range test. A nested fault returns at once from inside the switch,
    // so the innermost fault wins over this value's own rule and its check.
    bool fits = true;
    switch (shape.kind) {
    case HKind::Any:
        break;
    case HKind::Null:
        fits = value.is_null();
        break;
    case HKind::Boolean:
        fits = value.is_bool();
        break;
    case HKind::Integer: {
        const auto number = exactInteger(value);
        // Both ends of the range are inclusive. A value that does not convert exactly fails the
        // same way as one out of range.
        fits = number && *number >= shape.min && *number <= shape.max;
        break;
    }
    case HKind::Number:
        fits = value.is_number();
        break;
    case HKind::String: {
        // The length is counted in bytes after the NUL rule. A non-string gets -1, so it fails the
        // size test even when min is negative.
        const std::int64_t size =
            value.is_string() ? static_cast<std::int64_t>(cut(value.get_string(), shape.nul).size())
                              : -1;
        fits = size >= 0 && size >= shape.min && size <= shape.max;
        break;
    }
    case HKind::Words:
    case HKind::Literal:
        fits = isWord(shape.words, value);
        break;
    case HKind::Object:
        fits = value.is_object();
        // A fault inside the object keeps the inner member's place, and this object's own check is
        // not run.
        if (fits)
            if (auto inner = membersFault(shape.members, &value.get_object(), place))
                return std::move(inner->fault);
        break;
    case HKind::Map:
        fits = value.is_object();
        // With no element shape any object passes. Otherwise each value is checked with its key as
        // its place, in the object's order, and the walk stops at the first fault.
        if (fits && shape.element != nullptr)
            for (const auto& [key, element] : value.get_object())
                if (auto inner = valueFault(*shape.element, element, Place{&place, key}))
                    return inner;
        break;
    case HKind::Array:
        fits = value.is_array();
        // Each element is checked with its index as its place, and the walk stops at the first
        // failing element.
        if (fits && shape.element != nullptr) {
            const json::array& elements = value.get_array();
            for (std::size_t at = 0; at < elements.size(); ++at)
                if (auto inner = valueFault(*shape.element, elements[at], Place{&place, {}, at}))
                    return inner;
        }
        break;
    case HKind::OneOf:
        // A value fits when any alternative has no fault. The alternatives' own faults are
        // dropped, and the message lists them all through rule.
        fits = std::any_of(
            shape.alternatives.begin(), shape.alternatives.end(),
            [&](const HShape& alternative) { return !valueFault(alternative, value, place); });
        break;
    }
    // The message is the place, then is and the rule, as in options.copies is an integer from 1 to
    // 9999.
    if (!fits)
        return Fault{place.text(), "is " + rule(shape)};
    // The shape's check runs only on a value that fits its kind and range. Its text is a rule that
    // follows the place.
    if (shape.check != nullptr)
        if (auto broken = shape.check(value))
            return Fault{place.text(), std::move(*broken)};
    return std::nullopt;
}

// An Ignored member whose value does not fit reads as absent.
const json::value* memberValue(const HMember& member, const json::object* object) {
    // A null object, which an empty body gives, makes every member absent. An Ignored member is
    // checked in full on each read, both by read and by every HParams accessor. Its place has no
    // parent because only whether a fault exists is used.
    const json::value* value = object == nullptr ? nullptr : object->if_contains(member.name);
    if (value != nullptr && member.shape.leniency == HLeniency::Ignored &&
        valueFault(member.shape, *value, Place{nullptr, member.name}))
        return nullptr;
    return value;
}

// A OneOf group begins at `at`: one of its members must be there.
std::optional<MemberFault> groupFault(std::span<const HMember> members, std::size_t at,
                                      const json::object* object, const Place& place) {
    // The group is the run of consecutive OneOf members starting at `at`, and the first present
    // member ends the check. With connectionId and connectionString both absent, the fault reads
    // connectionId or connectionString is required.
    std::string names;
    for (std::size_t next = at; next < members.size(); ++next) {
        if (members[next].presence != HPresence::OneOf)
            break;
        if (memberValue(members[next], object) != nullptr)
            return std::nullopt;
        names += (names.empty() ? "" : " or ") + Place{&place, members[next].name}.text();
    }
    return MemberFault{at, true, {names, "is required"}};
}

std::optional<MemberFault> membersFault(std::span<const HMember> members,
                                        const json::object* object, const Place& place) {
    // Members are checked in table order and the first fault stops the walk, so an earlier
    // member's fault hides a later one. A present member is checked against its shape and an
    // absent Required member fails. Other absent members pass unless they open a OneOf group.
    for (std::size_t at = 0; at < members.size(); ++at) {
        const HMember& member = members[at];
        const Place memberPlace{&place, member.name};
        if (const json::value* value = memberValue(member, object)) {
            if (auto fault = valueFault(member.shape, *value, memberPlace))
                return MemberFault{at, false, std::move(*fault)};
            continue;
        }
        if (member.presence == HPresence::Required)
            return MemberFault{at, false, {memberPlace.text(), "is required"}};
        // Only the first member of a run of OneOf members checks the group, so the group is
        // reported once, at its first member's position. Two groups with no other member between
        // them form one run.
        const bool startsGroup = at == 0 || members[at - 1].presence != HPresence::OneOf;
        if (member.presence == HPresence::OneOf && startsGroup)
            if (auto fault = groupFault(members, at, object, place))
                return fault;
    }
    return std::nullopt;
}

// A fault of a top-level member names it as "param"; one inside it says where in "reason".
HParamFault paramFault(std::span<const HMember> members, const MemberFault& found) {
    // A group fault names every member of the run, comma separated with no spaces, and leaves
    // reason empty.
    if (found.group) {
        std::string names;
        for (std::size_t at = found.at;
             at < members.size() && members[at].presence == HPresence::OneOf; ++at)
            names += (names.empty() ? "" : ",") + std::string(members[at].name);
        return {names, {}};
    }
    std::string param(members[found.at].name);
    // A fault on the top-level member itself gives an empty reason, and param alone names the
    // member. A fault deeper inside, such as options.copies is ..., keeps its whole text as the
    // reason. A check's text that begins with . or [ also counts as deeper.
    const bool itself = found.fault.place == param && !found.fault.within();
    return {std::move(param), itself ? std::string() : found.fault.text()};
}

// Builds the logic_error thrown when a handler reads a member against its table, naming the
// member.
std::logic_error misread(std::string_view name, std::string_view what) {
    return std::logic_error("the parameter \"" + std::string(name) + "\" " + std::string(what));
}

} // namespace

std::variant<HParams, HParamFault> hparams::read(const HRequestSpec& request,
                                                 const json::value& body) {
    // A non-object body is refused only when the table wants an object. Null, which an empty body
    // gives, passes with a null object, so every member reads as absent and only Required or OneOf
    // members can fail. With HBody::Any a non-object body also reads as having no members.
    const json::object* object = body.if_object();
    if (request.body == HBody::Object && object == nullptr && !body.is_null())
        return HParamFault{{}, "the body is a JSON object"};
    if (auto found = membersFault(request.params, object, Place{}))
        return paramFault(request.params, *found);
    // The HParams points into body, so it is valid only while body lives.
    HParams params(object, request.params);
    // The request's check sees only bodies whose members each passed, and its fault is returned
    // unchanged.
    if (request.check != nullptr)
        if (auto fault = request.check(params))
            return std::move(*fault);
    return params;
}

std::optional<std::string> hparams::fault(const HShape& shape, const json::value& value,
                                          const std::string& place) {
    // place is the root name; nested places follow it with dots and brackets.
    if (auto found = valueFault(shape, value, Place{nullptr, place}))
        return found->text();
    return std::nullopt;
}

// Serves as a shape check: nullopt when hbase64::decodedSize accepts the text, otherwise a rule
// that follows the place after a space.
std::optional<std::string> hshape::base64(const json::value& value) {
    // The text as a Cut member reads it, up to its first NUL.
    if (value.is_string() && hbase64::decodedSize(cut(value.get_string(), HNul::Cut)))
        return std::nullopt;
    return "is padded standard base64";
}

// Searches the table linearly by name; an empty kinds list accepts any kind. A name missing from
// the table, or one read as another kind, throws logic_error because the handler disagrees with
// the table, not the body.
const HMember& HParams::member(Name name, std::initializer_list<HKind> kinds) const {
    const auto found = std::find_if(members.begin(), members.end(),
                                    [&](const HMember& each) { return each.name == name; });
    if (found == members.end())
        throw misread(name, "is not in the request's table");
    if (kinds.size() > 0 && std::find(kinds.begin(), kinds.end(), found->shape.kind) == kinds.end())
        throw misread(name, "is read as another kind than its table's");
    return *found;
}

// Goes through memberValue, so an Ignored member whose value failed its shape reads as absent here
// too, just as it did during read.
const json::value* HParams::find(const HMember& member) const {
    return memberValue(member, body);
}

const json::value& HParams::present(const HMember& member) const {
    if (const json::value* value = find(member))
        return *value;
    throw misread(member.name, "is absent");
}

bool HParams::has(Name name) const {
    return find(member(name, {})) != nullptr;
}

std::optional<std::int64_t> HParams::optionalInteger(Name name) const {
    const HMember& integer = member(name, {HKind::Integer});
    // A present value passed the Integer shape during read, so exactInteger converts it. The
    // default is used only when its kind is Integer.
    if (const json::value* value = find(integer))
        return exactInteger(*value);
    if (integer.byDefault.kind == HDefault::Kind::Integer)
        return integer.byDefault.integer;
    return std::nullopt;
}

std::int64_t HParams::integer(Name name) const {
    if (auto number = optionalInteger(name))
        return *number;
    throw misread(name, "is absent and has no default");
}

bool HParams::flag(Name name) const {
    const HMember& flag = member(name, {HKind::Boolean});
    // get_bool holds because read checked the Boolean kind.
    if (const json::value* value = find(flag))
        return value->get_bool();
    if (flag.byDefault.kind == HDefault::Kind::Flag)
        return flag.byDefault.flag;
    throw misread(name, "is absent and has no default");
}

std::optional<std::string_view> HParams::optionalText(Name name) const {
    const HMember& text = member(name, {HKind::String, HKind::Words});
    // Words compare whole, so a word never holds a NUL.
    const HNul nul = text.shape.kind == HKind::Words ? HNul::Keep : text.shape.nul;
    // A default is returned as written; the NUL rule applies only to values from the body.
    if (const json::value* value = find(text))
        return cut(value->get_string(), nul);
    if (text.byDefault.kind == HDefault::Kind::Text)
        return text.byDefault.text;
    return std::nullopt;
}

std::string_view HParams::text(Name name) const {
    if (auto text = optionalText(name))
        return *text;
    throw misread(name, "is absent and has no default");
}

const json::string& HParams::whole(Name name) const {
    const HMember& text = member(name, {HKind::String});
    // Only a Keep member may be read whole, since a Cut member's value can hold bytes beyond what
    // text returns.
    if (text.shape.nul != HNul::Keep)
        throw misread(name, "is cut at its first NUL");
    return present(text).get_string();
}

std::size_t HParams::wordIndex(Name name) const {
    const HMember& word = member(name, {HKind::Words});
    const std::span<const std::string_view> words = word.shape.words;
    // A present value is always one of the words, since read checked it, so only a default can
    // miss and throw. With words {"a4","letter"}, letter gives index 1, which word<Enum> casts.
    std::string_view chosen;
    if (const json::value* value = find(word))
        chosen = value->get_string();
    else if (word.byDefault.kind == HDefault::Kind::Text)
        chosen = word.byDefault.text;
    else
        throw misread(name, "is absent and has no default");
    const auto found = std::find(words.begin(), words.end(), chosen);
    if (found == words.end())
        throw misread(name, "has a default that is none of its words");
    return static_cast<std::size_t>(found - words.begin());
}

std::optional<HParams> HParams::optionalObject(Name name) const {
    const HMember& object = member(name, {HKind::Object});
    // The nested HParams reads with the object shape's own members and points into the same body.
    if (const json::value* value = find(object))
        return HParams(&value->get_object(), object.shape.members);
    return std::nullopt;
}

HParams HParams::object(Name name) const {
    if (auto object = optionalObject(name))
        return *object;
    throw misread(name, "is absent");
}

std::vector<HParams> HParams::objects(Name name) const {
    const HMember& array = member(name, {HKind::Array});
    // read checked each element against the Object element shape, so get_object holds for every
    // element.
    if (array.shape.element == nullptr || array.shape.element->kind != HKind::Object)
        throw misread(name, "is not an array of objects");
    std::vector<HParams> objects;
    for (const json::value& element : present(array).get_array())
        objects.push_back(HParams(&element.get_object(), array.shape.element->members));
    return objects;
}

std::vector<std::string_view> HParams::texts(Name name) const {
    const HMember& array = member(name, {HKind::Array});
    const HShape* element = array.shape.element;
    if (element == nullptr || (element->kind != HKind::String && element->kind != HKind::Words))
        throw misread(name, "is not an array of texts");
    // Words elements keep NULs because they were compared whole; String elements follow their
    // shape's rule.
    const HNul nul = element->kind == HKind::Words ? HNul::Keep : element->nul;
    std::vector<std::string_view> texts;
    for (const json::value& text : present(array).get_array())
        texts.push_back(cut(text.get_string(), nul));
    return texts;
}

const json::array& HParams::array(Name name) const {
    // read checked the elements against the element shape; they are returned unconverted.
    return present(member(name, {HKind::Array})).get_array();
}

const json::value& HParams::value(Name name) const {
    return present(member(name, {}));
}
