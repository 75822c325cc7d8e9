#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// One vocabulary for what the page sends and gets: a request's parameters, its result, the data
// of its events. Tables of shapes are constexpr data; the reader (HParams.h) checks a body
// against them, the typed client and the table tests read them.

// clang-format off
enum class HKind : std::uint8_t {
    Any, Null, Boolean, Integer, Number, String, Words, Literal, Object, Map, Array, OneOf };
// clang-format on
enum class HNul : std::uint8_t { Cut, Keep }; // a string up to its first NUL, or whole
enum class HPresence : std::uint8_t { Required, Optional, OneOf }; // neighbouring OneOf: one needed
// What a string holds: for the typed client's comments, the bad-parameter table, the fuzzer.
enum class HFormat : std::uint8_t { None, Path, Base64, ConnectionString, Sql, NameFilter };
enum class HLeniency : std::uint8_t { Strict, Ignored }; // Ignored: a faulty value reads as absent

// A check after kind and range: nullopt, or the rule the value breaks as it follows the value's
// place, "is padded standard base64", or ".text is required for an action" for one of its members.
using HValueCheck = std::optional<std::string> (*)(const boost::json::value& value);

struct HMember;
struct HShape {
    HKind kind = HKind::Any;
    std::int64_t min = std::numeric_limits<std::int64_t>::min(); // Integer; String: shortest
    std::int64_t max = std::numeric_limits<std::int64_t>::max(); // Integer; String: longest
    std::span<const std::string_view> words{};                   // Words; Literal: its one word
    std::span<const HMember> members{};                          // Object
    const HShape* element = nullptr;        // Array, Map; null: elements of any kind
    std::span<const HShape> alternatives{}; // OneOf (results only)
    HNul nul = HNul::Cut;
    HFormat format = HFormat::None;
    HValueCheck check = nullptr; // after kind, range and what the value holds
    HLeniency leniency = HLeniency::Strict;
};
struct HDefault {
    enum class Kind : std::uint8_t { None, Integer, Text, Flag } kind = Kind::None;
    std::int64_t integer = 0;
    std::string_view text{}; // Text: also a Words member's default word
    bool flag = false;
};
struct HMember {
    std::string_view name;
    HPresence presence;
    HShape shape;
    HDefault byDefault{};
};

// Helpers so that tables read as data. Shapes that others point to (elements) have static
// storage: a constexpr table says so at compile time.
namespace hshape {

inline constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();

constexpr HShape any() {
    return {};
}
constexpr HShape boolean() {
    return {.kind = HKind::Boolean};
}
constexpr HShape integer(std::int64_t min = lowest, std::int64_t max = highest) {
    return {.kind = HKind::Integer, .min = min, .max = max};
}
constexpr HShape text(HNul nul = HNul::Cut, std::int64_t shortest = 0,
                      HFormat format = HFormat::None, HValueCheck check = nullptr) {
    return {.kind = HKind::String, .min = shortest, .nul = nul, .format = format, .check = check};
}
constexpr HShape words(std::span<const std::string_view> list) {
    return {.kind = HKind::Words, .words = list};
}
constexpr HShape object(std::span<const HMember> members) {
    return {.kind = HKind::Object, .members = members};
}
constexpr HShape map(const HShape& element) {
    return {.kind = HKind::Map, .element = &element};
}
constexpr HShape arrayOf(const HShape& element) {
    return {.kind = HKind::Array, .element = &element};
}
HShape map(const HShape&& element) = delete; // an element must outlive the table
HShape arrayOf(const HShape&& element) = delete;
constexpr HShape oneOf(std::span<const HShape> shapes) {
    return {.kind = HKind::OneOf, .alternatives = shapes};
}

constexpr HMember required(std::string_view name, HShape shape) {
    return {name, HPresence::Required, shape};
}
constexpr HMember optional(std::string_view name, HShape shape, HDefault byDefault = {}) {
    return {name, HPresence::Optional, shape, byDefault};
}
constexpr HMember either(std::string_view name, HShape shape) {
    return {name, HPresence::OneOf, shape};
}
constexpr HDefault defaultInteger(std::int64_t value) {
    return {.kind = HDefault::Kind::Integer, .integer = value};
}
constexpr HDefault defaultText(std::string_view value) {
    return {.kind = HDefault::Kind::Text, .text = value};
}
constexpr HDefault defaultFlag(bool value) {
    return {.kind = HDefault::Kind::Flag, .flag = value};
}

inline constexpr std::string_view okWord[] = {"ok"};
inline constexpr HShape ok{.kind = HKind::Literal, .words = okWord}; // the result "ok"

// Padded standard base64 (hbase64::decodedSize), for HShape::check.
std::optional<std::string> base64(const boost::json::value& value);

} // namespace hshape
