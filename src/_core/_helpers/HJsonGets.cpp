/*
 * Typed reads from JSON values, object members and array elements. Each keyed or indexed getter
 * finds its value with member or element and passes it to the value getter of the same name
 * through getMember or getElement, so the kind checks live only in the value getters. A value of
 * the wrong kind is traced through traceKind, except in getString, which fails without a trace.
 */
#include "_core/_helpers/HJsonGets.h"

#include "_core/_helpers/HLogs.h"

#include <cstring>

namespace json = boost::json;

namespace {

// A value of another kind than asked for is worth a trace line; null is simply absent.
void traceKind(const json::value& value) {
    // A null member reads as false without a trace line, the same as a missing one.
    if (!value.is_null())
        HLOG_TRACE(json::to_string(value.kind()));
}

const json::value* member(const json::object& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &found->value();
}

// The index is cast to size_t, so a negative one wraps to a huge value and fails the bound: -1
// becomes SIZE_MAX, which is past the end of any array.
const json::value* element(const json::array& array, int index) {
    return static_cast<std::size_t>(index) < array.size() ? &array[static_cast<std::size_t>(index)]
                                                          : nullptr;
}

// Out is given explicitly at each call. That fixes the function pointer's type, which picks the
// value overload of getString, getInt and the rest out of their overload sets.
template <typename Out>
bool getMember(const json::object& object, std::string_view key, Out& out,
               bool (*get)(const json::value&, Out&)) {
    const json::value* value = member(object, key);
    return value != nullptr && get(*value, out);
}

template <typename Out>
bool getElement(const json::array& array, int index, Out& out,
                bool (*get)(const json::value&, Out&)) {
    const json::value* value = element(array, index);
    return value != nullptr && get(*value, out);
}

} // namespace

bool getString(const json::value& value, std::string& out) {
    if (!value.is_string())
        return false;
    const json::string& text = value.get_string();
    // strnlen stops at the first NUL, so a string holding "ab\0c" reads as "ab"; HJson::member
    // gives the whole string.
    out.assign(text.data(), strnlen(text.data(), text.size()));
    return true;
}

bool getString(const json::object& object, std::string_view key, std::string& out) {
    return getMember<std::string>(object, key, out, getString);
}

bool getString(const json::array& array, int index, std::string& out) {
    return getElement<std::string>(array, index, out, getString);
}

bool getInt(const json::value& value, int& out) {
    json::error_code error;
    // to_number also reports an error for every value that is not a number, so a string such as
    // "7" is not read as an int.
    const int number = value.to_number<int>(error);
    if (error) {
        traceKind(value);
        return false;
    }
    out = number;
    return true;
}

bool getInt(const json::object& object, std::string_view key, int& out) {
    return getMember<int>(object, key, out, getInt);
}

bool getInt(const json::array& array, int index, int& out) {
    return getElement<int>(array, index, out, getInt);
}

bool getBool(const json::value& value, bool& out) {
    if (!value.is_bool()) {
        traceKind(value);
        return false;
    }
    out = value.get_bool();
    return true;
}

bool getBool(const json::object& object, std::string_view key, bool& out) {
    return getMember<bool>(object, key, out, getBool);
}

bool getObject(const json::value& value, json::object& out) {
    if (!value.is_object()) {
        traceKind(value);
        return false;
    }
    // Assignment copies the object, with all its nesting, into out, so out keeps no reference into
    // value.
    out = value.get_object();
    return true;
}

bool getObject(const json::object& object, std::string_view key, json::object& out) {
    return getMember<json::object>(object, key, out, getObject);
}

bool getObject(const json::array& array, int index, json::object& out) {
    return getElement<json::object>(array, index, out, getObject);
}

bool getArray(const json::value& value, json::array& out) {
    if (!value.is_array()) {
        traceKind(value);
        return false;
    }
    // As in getObject, the array and everything in it is copied into out.
    out = value.get_array();
    return true;
}

bool getArray(const json::object& object, std::string_view key, json::array& out) {
    return getMember<json::array>(object, key, out, getArray);
}

bool getArray(const json::array& array, int index, json::array& out) {
    return getElement<json::array>(array, index, out, getArray);
}
