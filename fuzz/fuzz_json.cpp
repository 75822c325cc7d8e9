// HJson::parse of the input up to the first NUL, then every getter over the result, with the
// document's own keys and indexes and the rest of the input as an extra key (getInt against
// Boost.JSON's own exact reading); and the same text
// read as a request's body, which must keep its length and agree with parse where that takes it.
#include "_core/_helpers/HJson.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace {

// getInt reads exactly the numbers that are whole and fit an int, and reads them as they are.
void checkInt(const boost::json::value& value) {
    int number = 77;
    const bool read = getInt(value, number);
    boost::json::error_code error;
    const double exact = value.to_number<double>(error);
    const bool whole = !error && std::trunc(exact) == exact &&
                       exact >= std::numeric_limits<int>::min() &&
                       exact <= std::numeric_limits<int>::max();
    if (read != whole || (read ? number != exact : number != 77))
        __builtin_trap();
}

void getAll(const HJson& view, std::string_view key, int index) {
    std::string text;
    int number = 0;
    bool flag = false;
    boost::json::object object;
    boost::json::array array;
    view.getString(key, text);
    view.getString(index, text);
    view.getString(text);
    view.getInt(key, number);
    view.getInt(index, number);
    view.getInt(number);
    view.getBool(key, flag);
    view.getObject(key, object);
    view.getObject(index, object);
    view.getObject(object);
    view.getArray(key, array);
    view.getArray(index, array);
    view.getArray(array);
    view.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view text = input.substr(0, split);
    const std::string_view extraKey =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    const int extraIndex = extraKey.empty() ? -1 : static_cast<signed char>(extraKey.front());

    const boost::json::value value = HJson::parse(text);
    const HJson view(value);
    getAll(view, extraKey, extraIndex);
    checkInt(value);
    if (const auto* object = value.if_object()) {
        int index = 0;
        for (const auto& member : *object) {
            checkInt(member.value());
            getAll(view, member.key(), index++);
            getAll(HJson(member.value()), extraKey, extraIndex);
        }
        getAll(HJson(*object), extraKey, extraIndex);
    } else if (const auto* array = value.if_array()) {
        for (int index = -1; index <= static_cast<int>(array->size()); ++index)
            getAll(view, extraKey, index);
        for (const auto& element : *array)
            checkInt(element);
        getAll(HJson(*array), extraKey, extraIndex);
    }

    HJson::stringify(value);

    std::string body(text);
    const HJsonRequest request = HJson::parseRequest(body, {});
    // Compared as text: a number such as 0e999 reads as NaN, which equals nothing.
    if (body.size() != text.size() ||
        (!value.is_null() && HJson::stringify(request.value) != HJson::stringify(value)))
        __builtin_trap();
    if (request.read == HJsonRead::parsed) {
        const HJson read(request.value);
        read.fitsWithin(4096);
        read.text();
    }
    return 0;
}
