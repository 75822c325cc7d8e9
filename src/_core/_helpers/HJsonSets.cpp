/*
 * Writes into JSON objects and arrays. Object setters insert the key or replace its value, so they
 * always succeed. Array setters go through setElement, which only replaces an existing element and
 * never grows the array.
 */
#include "_core/_helpers/HJsonSets.h"

namespace json = boost::json;

namespace {

// A negative index wraps on the cast and fails the bound, as an index past the end does. The value
// is taken by value and moved into place.
bool setElement(json::array& array, int index, json::value value) {
    if (static_cast<std::size_t>(index) >= array.size())
        return false;
    array[static_cast<std::size_t>(index)] = std::move(value);
    return true;
}

} // namespace

bool setString(json::object& object, std::string_view key, std::string_view text) {
    object[key] = text;
    return true;
}

bool setString(json::array& array, int index, std::string_view text) {
    return setElement(array, index, json::string(text));
}

bool setValue(json::object& object, std::string_view key, const json::value& value) {
    object[key] = value;
    return true;
}

bool setValue(json::array& array, int index, const json::value& value) {
    return setElement(array, index, value);
}

bool setInt(json::object& object, std::string_view key, int number) {
    object[key] = number;
    return true;
}

bool setInt(json::array& array, int index, int number) {
    return setElement(array, index, number);
}

bool setArray(json::object& object, std::string_view key, const json::array& value) {
    object[key] = value;
    return true;
}

bool setArray(json::array& array, int index, const json::array& value) {
    return setElement(array, index, value);
}
