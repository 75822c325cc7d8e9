#pragma once

#include "_core/service/HParams.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

// A service as data: its requests, each with its parameters, result, errors, events, whether it
// needs the window and what it stays in order with. The door dispatches from it; the typed
// client, the table tests and the fuzzer read it.

class HService;
class HRequest;         // the running request and its one reply
struct HServiceContext; // what a maker may hand its service

enum class HBody : std::uint8_t { Object, Any };                  // Any: taken as received
enum class HWindowNeed : std::uint8_t { None, Required, IfOpen }; // IfOpen: "ok" headless
enum class HOrderKind : std::uint8_t { None, Connection, Path, Job, Window };
// What a request stays in order with: the members that name it.
struct HOrder {
    HOrderKind kind = HOrderKind::None;
    std::span<const std::string_view> params{};
};
struct HErrorSpec {
    int status;
    std::string_view code;
    std::string_view param = {};
};
struct HEventSpec {
    std::string_view type;
    HShape data;
};
// A rule across members, after each has passed its own.
using HRequestCheck = std::optional<HParamFault> (*)(const HParams& params);
using HHandler = void (*)(HService& service, const HParams& params, HRequest& request);

struct HRequestSpec {
    std::string_view name;
    std::span<const HMember> params{};
    HBody body = HBody::Object;
    HRequestCheck check = nullptr;
    HShape result{};                      // the value under {"<name>": ...}
    std::span<const HErrorSpec> errors{}; // the service's own; the door adds the common ones
    std::span<const HEventSpec* const> events{};
    HWindowNeed window = HWindowNeed::None;
    HOrder order{};
    HHandler handler = nullptr;
};

using HMake = std::shared_ptr<HService> (*)(const HServiceContext& host);
struct HServiceDescriptor {
    std::string_view name;
    HMake make;
    std::span<const HRequestSpec> requests;
};

namespace hservice {

template <class> struct HMemberOf;
template <class S> struct HMemberOf<void (S::*)(const HParams&, HRequest&)> { using Service = S; };

// A public member `void request(const HParams&, HRequest&)` as a table's handler:
// `.handler = hservice::handle<&HFileManager::info>`. The cast holds because a descriptor's
// `make` is the only maker of its service.
template <auto Member> void handle(HService& service, const HParams& params, HRequest& request) {
    using Service = typename HMemberOf<decltype(Member)>::Service;
    (static_cast<Service&>(service).*Member)(params, request);
}

} // namespace hservice
