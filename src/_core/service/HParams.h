#pragma once

#include "_core/service/HShape.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct HRequestSpec;
class HParams;

// Why a body was refused: a 400 "INVALID_SERVICE_PARAMETER".
struct HParamFault {
    std::string param;  // a top-level member; "connectionId,connectionString" for a group; empty
                        // when the body itself is not an object
    std::string reason; // empty for a fault of the top-level member itself
};

namespace hparams {
// Checks `body` (null for an empty one) against the request's members in table order, then
// against the request's own check; answers the first fault. Unknown members are ignored.
std::variant<HParams, HParamFault> read(const HRequestSpec& request,
                                        const boost::json::value& body);
// The rule that `value` breaks as the shape says, "options.copies is an integer from 1 to 9999",
// with `place` as the value's name; nullopt when it fits.
std::optional<std::string> fault(const HShape& shape, const boost::json::value& value,
                                 const std::string& place);
} // namespace hparams

// A view of a checked body, valid while the body lives. An accessor that the members do not allow
// (an unknown name, another kind, an absent value without default) throws std::logic_error:
// a fault of the handler, not of the page. Values of members with a default read as that.
class HParams {
public:
    using Name = std::string_view;
    bool has(Name name) const;             // present, and fitting when Ignored
    std::int64_t integer(Name name) const; // present or defaulted
    std::optional<std::int64_t> optionalInteger(Name name) const;
    bool flag(Name name) const;             // present or defaulted
    std::string_view text(Name name) const; // String or Words, HNul applied
    std::optional<std::string_view> optionalText(Name name) const;
    const boost::json::string& whole(Name name) const; // HNul::Keep, present; not copied
    template <class Enum> Enum word(Name name) const { return static_cast<Enum>(wordIndex(name)); }
    HParams object(Name name) const; // present
    std::optional<HParams> optionalObject(Name name) const;
    std::vector<HParams> objects(Name name) const;        // an array of objects, present
    std::vector<std::string_view> texts(Name name) const; // an array of texts, HNul applied
    const boost::json::array& array(Name name) const;     // present; elements checked
    const boost::json::value& value(Name name) const;     // present, of any kind

private:
    friend std::variant<HParams, HParamFault> hparams::read(const HRequestSpec&,
                                                            const boost::json::value&);
    HParams(const boost::json::object* body, std::span<const HMember> members)
        : body(body), members(members) {}
    const HMember& member(Name name, std::initializer_list<HKind> kinds) const;
    const boost::json::value* find(const HMember& member) const; // null when absent
    const boost::json::value& present(const HMember& member) const;
    std::size_t wordIndex(Name name) const; // the position in the member's `words`

    const boost::json::object* body = nullptr; // null for an empty body
    std::span<const HMember> members;
};
