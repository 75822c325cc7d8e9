/*
 * HJson wraps a borrowed pointer to a boost::json value, array or object, read-only or writable
 * depending on the constructor chosen. Each getter and setter resolves that pointer through
 * object(), array() or the writable pointers to whichever form fits, and fails when none does.
 * Request bodies are parsed under a depth limit into a caller-given memory resource, after lone
 * UTF-16 surrogate escapes are rewritten. Values are serialised so the text stays valid JSON:
 * non-finite doubles become null and invalid UTF-8 is repaired.
 */
#include "_core/_helpers/HJson.h"

#include "_core/_helpers/HUtf8.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace json = boost::json;

// The const overloads set only a view pointer, so every setter on such an HJson returns false. The
// non-const ones also set the matching writable pointer. Only the address is kept, so the viewed
// JSON must outlive the HJson.
HJson::HJson(const json::value& value) : valueView(&value) {}
HJson::HJson(json::value& value) : valueView(&value), writableValue(&value) {}
HJson::HJson(const json::array& array) : arrayView(&array) {}
HJson::HJson(json::array& array) : arrayView(&array), writableArray(&array) {}
HJson::HJson(const json::object& object) : objectView(&object) {}
HJson::HJson(json::object& object) : objectView(&object), writableObject(&object) {}

// An object view wins. A value view counts only while it holds an object, so an HJson over a value
// holding an array gives nullptr here.
const json::object* HJson::object() const {
    if (objectView != nullptr)
        return objectView;
    if (valueView != nullptr && valueView->is_object())
        return &valueView->get_object();
    return nullptr;
}

const json::array* HJson::array() const {
    if (arrayView != nullptr)
        return arrayView;
    if (valueView != nullptr && valueView->is_array())
        return &valueView->get_array();
    return nullptr;
}

bool HJson::getString(std::string_view key, std::string& out) const {
    const json::object* resolved = object();
    return resolved != nullptr && ::getString(*resolved, key, out);
}

bool HJson::getString(int index, std::string& out) const {
    const json::array* resolved = array();
    return resolved != nullptr && ::getString(*resolved, index, out);
}

// With no key or index, only a value view can answer, so an HJson made from an array or object
// gives false.
bool HJson::getString(std::string& out) const {
    return valueView != nullptr && ::getString(*valueView, out);
}

bool HJson::getInt(std::string_view key, int& out) const {
    const json::object* resolved = object();
    return resolved != nullptr && ::getInt(*resolved, key, out);
}

bool HJson::getInt(int index, int& out) const {
    const json::array* resolved = array();
    return resolved != nullptr && ::getInt(*resolved, index, out);
}

bool HJson::getInt(int& out) const {
    return valueView != nullptr && ::getInt(*valueView, out);
}

bool HJson::getBool(std::string_view key, bool& out) const {
    const json::object* resolved = object();
    return resolved != nullptr && ::getBool(*resolved, key, out);
}

bool HJson::getObject(std::string_view key, json::object& out) const {
    const json::object* resolved = object();
    return resolved != nullptr && ::getObject(*resolved, key, out);
}

bool HJson::getObject(int index, json::object& out) const {
    const json::array* resolved = array();
    return resolved != nullptr && ::getObject(*resolved, index, out);
}

// Copies the whole resolved object into out, whether it came from an object view or from a value
// that holds an object.
bool HJson::getObject(json::object& out) const {
    const json::object* resolved = object();
    if (resolved == nullptr)
        return false;
    out = *resolved;
    return true;
}

bool HJson::getArray(std::string_view key, json::array& out) const {
    const json::object* resolved = object();
    return resolved != nullptr && ::getArray(*resolved, key, out);
}

bool HJson::getArray(int index, json::array& out) const {
    const json::array* resolved = array();
    return resolved != nullptr && ::getArray(*resolved, index, out);
}

bool HJson::getArray(json::array& out) const {
    const json::array* resolved = array();
    if (resolved == nullptr)
        return false;
    out = *resolved;
    return true;
}

// Gives nullptr both when the key is absent and when nothing object-like is viewed, so callers
// cannot tell the two apart from the result.
const json::value* HJson::member(std::string_view key) const {
    const json::object* viewed = object();
    return viewed != nullptr ? viewed->if_contains(key) : nullptr;
}

json::value HJson::json() const {
    // A copy of a value takes the original's memory resource, which may be a request's counted
    // one: copies are made in the default one.
    if (valueView != nullptr)
        return json::value(*valueView, json::storage_ptr());
    if (arrayView != nullptr)
        return json::array(*arrayView, json::storage_ptr());
    if (objectView != nullptr)
        return json::object(*objectView, json::storage_ptr());
    return nullptr;
}

// Serialises into a buffer one byte larger than the limit. The text fits only if at most `bytes`
// characters come out and the serializer has finished. For example, with bytes = 3, "[1]" yields 3
// characters and is done, so the answer is true; "[10]" fills all 4 and fails.
bool HJson::fitsWithin(std::size_t bytes) const {
    json::serializer serializer;
    if (valueView != nullptr)
        serializer.reset(valueView);
    else if (arrayView != nullptr)
        serializer.reset(arrayView);
    else if (objectView != nullptr)
        serializer.reset(objectView);
    else
        return bytes >= 4; // null
    std::string chunk(bytes + 1, '\0');
    return serializer.read(chunk.data(), chunk.size()).size() <= bytes && serializer.done();
}

// Gives -1 when nothing viewed is a container. This lets a caller tell a scalar or null apart from
// an empty container, which gives 0.
std::int64_t HJson::size() const {
    if (objectView != nullptr)
        return static_cast<std::int64_t>(objectView->size());
    if (arrayView != nullptr)
        return static_cast<std::int64_t>(arrayView->size());
    if (valueView != nullptr && valueView->is_object())
        return static_cast<std::int64_t>(valueView->get_object().size());
    if (valueView != nullptr && valueView->is_array())
        return static_cast<std::int64_t>(valueView->get_array().size());
    return -1;
}

// Writes into the object viewed, or into a value that holds an object.
template <typename Set> bool HJson::setMember(Set set) {
    if (writableObject != nullptr)
        return set(*writableObject);
    if (writableValue != nullptr && writableValue->is_object())
        return set(writableValue->get_object());
    return false;
}

// Same order as setMember: a writable array first, then a writable value only while it holds an
// array.
template <typename Set> bool HJson::setElement(Set set) {
    if (writableArray != nullptr)
        return set(*writableArray);
    if (writableValue != nullptr && writableValue->is_array())
        return set(writableValue->get_array());
    return false;
}

bool HJson::setString(std::string_view key, std::string_view text) {
    return setMember([&](json::object& target) { return ::setString(target, key, text); });
}

bool HJson::setValue(std::string_view key, const json::value& value) {
    return setMember([&](json::object& target) { return ::setValue(target, key, value); });
}

bool HJson::setInt(std::string_view key, int number) {
    return setMember([&](json::object& target) { return ::setInt(target, key, number); });
}

bool HJson::setString(int index, std::string_view text) {
    return setElement([&](json::array& target) { return ::setString(target, index, text); });
}

bool HJson::setInt(int index, int number) {
    return setElement([&](json::array& target) { return ::setInt(target, index, number); });
}

bool HJson::setValue(int index, const json::value& value) {
    return setElement([&](json::array& target) { return ::setValue(target, index, value); });
}

namespace {

// The UTF-16 code unit of the \uXXXX escape at `at`; none when there is none.
std::optional<unsigned> escapedUnit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    unsigned unit = 0;
    for (std::size_t digit = at + 2; digit < at + 6; ++digit) {
        const char c = text[digit];
        unit <<= 4;
        if (c >= '0' && c <= '9')
            unit |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            unit |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            unit |= static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return unit;
}

bool isHighSurrogate(std::optional<unsigned> unit) {
    return unit && *unit >= 0xD800 && *unit <= 0xDBFF;
}

bool isLowSurrogate(std::optional<unsigned> unit) {
    return unit && *unit >= 0xDC00 && *unit <= 0xDFFF;
}

} // namespace

void HJson::replaceLoneSurrogates(std::string& text) {
    if (text.find("\\u") == std::string::npos)
        return; // no escape to look at, which is most bodies, large ones above all
    // Quotes and backslashes are single bytes in UTF-8, never part of another character.
    bool inString = false;
    // Jumps from one quote or backslash to the next. inString flips only on quotes reached
    // directly. An escaped quote is stepped over together with its backslash, so it never flips
    // the state.
    for (std::size_t at = text.find_first_of("\"\\"); at != std::string::npos;
         at = text.find_first_of("\"\\", at)) {
        if (text[at] == '"') {
            inString = !inString;
            ++at;
            continue;
        }
        if (!inString) {
            ++at; // not JSON: the parser will say so
            continue;
        }
        const auto unit = escapedUnit(text, at);
        if (!unit) {
            at += 2; // a one-letter escape, such as \" or \\ (or a broken one)
            continue;
        }
        if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(text, at + 6))) {
            at += 12;
            continue;
        }
        if (isHighSurrogate(unit) || isLowSurrogate(unit))
            text.replace(at + 2, 4, "FFFD");
        at += 6;
    }
}

HJsonRequest HJson::parseRequest(std::string& text, json::storage_ptr storage) {
    // An empty body reads as null, allocated in the given storage, rather than as a parse error.
    if (text.empty())
        return {HJsonRead::parsed, json::value(storage)};
    replaceLoneSurrogates(text);
    json::parse_options options;
    options.max_depth = maxDepth;
    try {
        json::stream_parser parser(storage, options);
        parser.reset(storage);
        boost::system::error_code error;
        parser.write(text.data(), text.size(), error);
        if (!error)
            parser.finish(error);
        // Depth overflow is told apart from other syntax errors so the caller can report it
        // separately.
        if (error == json::error::too_deep)
            return {HJsonRead::tooDeep, nullptr};
        if (error)
            return {HJsonRead::invalid, nullptr};
        return {HJsonRead::parsed, parser.release()};
    } catch (const std::bad_alloc&) {
        return {HJsonRead::tooLarge, nullptr};
    }
}

// Unlike parseRequest, this uses the default storage and no depth option, and leaves surrogates
// alone. Any error gives null, which looks the same as parsing the text "null".
json::value HJson::parse(std::string_view text) {
    json::stream_parser parser;
    boost::system::error_code error;
    parser.write(text.data(), text.size(), error);
    if (error)
        return nullptr;
    parser.finish(error);
    if (error)
        return nullptr;
    return parser.release();
}

namespace {

bool finiteThroughout(const json::value& value);

bool finiteThroughout(const json::array& array) {
    return std::all_of(array.begin(), array.end(),
                       [](const json::value& element) { return finiteThroughout(element); });
}

bool finiteThroughout(const json::object& object) {
    return std::all_of(object.begin(), object.end(),
                       [](const auto& member) { return finiteThroughout(member.value()); });
}

// Every kind other than double is finite by nature, so only doubles are tested, recursing through
// arrays and objects.
bool finiteThroughout(const json::value& value) {
    switch (value.kind()) {
    case json::kind::double_:
        return std::isfinite(value.get_double());
    case json::kind::array:
        return finiteThroughout(value.get_array());
    case json::kind::object:
        return finiteThroughout(value.get_object());
    default:
        return true;
    }
}

// Works in place, so [1.5, inf] becomes [1.5, null].
void replaceNonFinite(json::value& value) {
    if (value.is_double() && !std::isfinite(value.get_double()))
        value = nullptr;
    else if (value.is_array())
        std::for_each(value.get_array().begin(), value.get_array().end(), replaceNonFinite);
    else if (value.is_object())
        for (auto& member : value.get_object())
            replaceNonFinite(member.value());
}

// JSON has no Infinity or NaN, and its text is UTF-8: a non-finite number is written as null, and
// bytes that are not UTF-8 (which a library may hand over in a name or a message) as U+FFFD.
template <class Json> std::string stringifyAny(const Json& value) {
    std::string text;
    // The value is walked first so the common all-finite case is serialised directly with no copy.
    // Only otherwise is a copy made in the default storage and patched.
    if (finiteThroughout(value)) {
        text = json::serialize(value);
    } else {
        json::value finite(value, json::storage_ptr());
        replaceNonFinite(finite);
        text = json::serialize(finite);
    }
    // Repair runs on the finished text, so bad bytes in names and in string values are both
    // caught.
    if (!hutf8::isValid(text))
        text = hutf8::repaired(text);
    return text;
}

} // namespace

std::string HJson::stringify(const json::value& value) {
    return stringifyAny(value);
}

// With nothing viewed, the text of null is returned.
std::string HJson::text() const {
    if (valueView != nullptr)
        return stringifyAny(*valueView);
    if (arrayView != nullptr)
        return stringifyAny(*arrayView);
    if (objectView != nullptr)
        return stringifyAny(*objectView);
    return "null";
}

// Each string becomes a JSON string element in the same order. The reserve call sizes the array
// once, so the loop does not regrow it.
json::array HJson::toArray(const std::vector<std::string>& list) {
    json::array array;
    array.reserve(list.size());
    for (const auto& entry : list)
        array.emplace_back(entry);
    return array;
}
