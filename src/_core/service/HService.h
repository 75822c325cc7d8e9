#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class HJson;
class HServerResponse;
struct HServiceDescriptor;

enum class HServiceRequestType { Direct = 0 };

// Base of the services the page calls with PATCH /<name>/<request>. A reply holds one member
// named after the request; errors carry "id", "request" and, when there is one, "param".
// A service made from its descriptor is served from its request table (HRequestTable.h); one
// made with a request type still runs its own `process`.
class HService : public std::enable_shared_from_this<HService> {
public:
    explicit HService(const HServiceDescriptor& descriptor);
    HService(HServiceRequestType requestType, const std::string& name);
    HService(const HService&) = delete;
    HService& operator=(const HService&) = delete;
    virtual ~HService();

    virtual bool initialize();
    // Called once at shutdown from another thread, possibly while `process` runs: asks running
    // work to end soon. The one member a service must make safe from another thread.
    virtual void terminate();
    // Ends the reply exactly once, on every path. Runs on the service's own thread, one request
    // at a time. For a service without a table; this one answers 501 "NOT_IMPLEMENTED".
    virtual void process(const HJson& request, HServerResponse& response,
                         const std::string& requestName);

    // The one way the server runs a request, on the service's thread, with its parsed body (null
    // for an empty one). From the table: an unknown name is 501 "NOT_IMPLEMENTED"; a body that
    // is not an object, or parameters that do not pass the request's members, 400
    // "INVALID_SERVICE_PARAMETER"; then the handler. An exception that leaves the handler (or
    // `process`), or one that answers nothing, is logged as a warning and answered 500
    // "GENERIC_ERROR" with its "reason". A reply taken to be answered later is left to its new
    // holder.
    void serve(const std::string& requestName, boost::json::value body,
               const std::shared_ptr<HServerResponse>& response) noexcept;

    const HServiceRequestType requestType;
    const std::string name;
    // The service's descriptor with its request table; null for one that runs its own `process`.
    const HServiceDescriptor* const table;

    // A refusal echoes the request's JSON when it is at most this long.
    static constexpr std::size_t echoLimit = 4096;
    // The start of a refusal's body: "id"; "request", the request (or, when its JSON is over
    // echoLimit, "requestTruncated": true); and "param" unless empty.
    static boost::json::object details(const HJson& request, const std::string& id,
                                       const std::string& param);
    // The same for a body that was not read as JSON (none, or not yet): "request" is null when
    // the body is at most echoLimit bytes long.
    static boost::json::object unreadDetails(std::uint64_t bodyBytes, const std::string& id);

protected:
    void end(HServerResponse& response, int status, const boost::json::value& result,
             const std::string& key);
    void echo(const HJson& request, HServerResponse& response, const std::string& requestName);
    void errorGeneric(const HJson& request, HServerResponse& response, const std::string& id,
                      const std::string& param);
    void errorParam(const HJson& request, HServerResponse& response, const std::string& param,
                    const std::string& id);
    void errorNotImpl(const HJson& request, HServerResponse& response, const std::string& id);
    // For a request that the user answers later (a dialog): takes the running request's reply
    // out of `serve`'s hands. The holder ends it once, from any thread, and `serve` no longer
    // touches it. Only from `process` run by `serve`; null otherwise.
    std::shared_ptr<HServerResponse> answerLater();

    // On failure `out` keeps its value and `*error`, when given, becomes the member's name.
    bool getParam(const HJson& request, const std::string& name, boost::json::array& out,
                  std::string* error);
    bool getParam(const HJson& request, const std::string& name, boost::json::object& out,
                  std::string* error);
    bool getParam(const HJson& request, const std::string& name, std::string& out,
                  std::string* error);
    bool getParam(const HJson& request, const std::string& name, int& out, std::string* error);
    bool getParamPtr(const HJson& request, const std::string& name, void*& out, std::string* error);

private:
    void serveTable(const std::string& requestName, boost::json::value body,
                    const std::shared_ptr<HServerResponse>& response);
    void serveProcess(const std::string& requestName, const boost::json::value& body,
                      const std::shared_ptr<HServerResponse>& response);

    // The reply of the request that `serve` runs, and whether `answerLater` took it; touched
    // only on the service's own thread.
    std::shared_ptr<HServerResponse> serving;
    bool servingLater = false;
};
