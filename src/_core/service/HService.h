#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class HJson;
class HServerResponse;
struct HServiceDescriptor;

// Base of the services the page calls with PATCH /<name>/<request>, each served from its
// descriptor's request table (HRequestTable.h). A reply holds one member named after the
// request; errors carry "id", "request" and, when there is one, "param".
class HService : public std::enable_shared_from_this<HService> {
public:
    explicit HService(const HServiceDescriptor& descriptor);
    HService(const HService&) = delete;
    HService& operator=(const HService&) = delete;
    virtual ~HService();

    virtual bool initialize();
    // Called once at shutdown from another thread, possibly while a handler runs: asks running
    // work to end soon. The one member a service must make safe from another thread.
    virtual void terminate();

    // The one way the server runs a request, on the service's thread, with its parsed body (null
    // for an empty one). From the table: an unknown name is 501 "NOT_IMPLEMENTED"; a body that
    // is not an object, or parameters that do not pass the request's members, 400
    // "INVALID_SERVICE_PARAMETER"; then the handler, on the service's own thread, one request at
    // a time. An exception that leaves the handler, or a handler that answers nothing, is logged
    // as a warning and answered 500 "GENERIC_ERROR" with its "reason". A reply taken to be
    // answered later is left to its new holder.
    void serve(const std::string& requestName, boost::json::value body,
               const std::shared_ptr<HServerResponse>& response) noexcept;

    const std::string name;
    // The service's descriptor with its request table.
    const HServiceDescriptor& table;

    // A refusal echoes the request's JSON when it is at most this long.
    static constexpr std::size_t echoLimit = 4096;
    // The start of a refusal's body: "id"; "request", the request (or, when its JSON is over
    // echoLimit, "requestTruncated": true); and "param" unless empty.
    static boost::json::object details(const HJson& request, const std::string& id,
                                       const std::string& param);
    // The same for a body that was not read as JSON (none, or not yet): "request" is null when
    // the body is at most echoLimit bytes long.
    static boost::json::object unreadDetails(std::uint64_t bodyBytes, const std::string& id);

private:
    void serveTable(const std::string& requestName, boost::json::value body,
                    const std::shared_ptr<HServerResponse>& response);
};
