/*
 * Base of a table-driven service: it keeps the descriptor and dispatches a named request to the
 * matching table entry. serve is the noexcept entry point. serveTable finds the entry, checks the
 * body with hparams::read and calls the handler. It answers 501 for an unknown name, 400 for a
 * parameter fault, and 500 for a throw or a missing reply. details and unreadDetails build the
 * common error members, echoing the request only when it fits echoLimit.
 */
#include "_core/service/HService.h"

#include "_core/_helpers/HJson.h"
#include "_core/_helpers/HLogs.h"
#include "_core/server/response/HServerResponse.h"
#include "_core/service/HParams.h"
#include "_core/service/HRequest.h"
#include "_core/service/HRequestTable.h"

#include <algorithm>
#include <stdexcept>
#include <variant>

namespace json = boost::json;

HService::HService(const HServiceDescriptor& descriptor)
    : name(descriptor.name), table(descriptor) {}

HService::~HService() = default;

// The default has nothing to set up and reports success.
bool HService::initialize() {
    return true;
}

void HService::terminate() {}

void HService::serve(const std::string& requestName, json::value body,
                     const std::shared_ptr<HServerResponse>& response) noexcept {
    try {
        serveTable(requestName, std::move(body), response);
    } catch (...) {
        // Out of memory while failing: the layer answers an empty 500 for the dropped reply.
    }
}

void HService::serveTable(const std::string& requestName, json::value body,
                          const std::shared_ptr<HServerResponse>& response) {
    // Linear lookup by exact name; the first entry with the name wins.
    const auto requests = table.requests;
    const auto spec = std::find_if(requests.begin(), requests.end(), [&](const HRequestSpec& each) {
        return each.name == requestName;
    });
    if (spec == requests.end()) {
        hservice::refuse(*response, requestName, body, {.status = 501, .code = "NOT_IMPLEMENTED"});
        return;
    }
    // The body moves into a shared value so that a request taken later keeps it alive.
    // request.body() refers to it, so the HParams built from it stays valid through the handler
    // call.
    HRequest request(requestName, *spec, std::make_shared<const json::value>(std::move(body)),
                     response);
    std::string reason;
    try {
        auto params = hparams::read(*spec, request.body());
        if (auto* fault = std::get_if<HParamFault>(&params)) {
            request.refuse({.status = 400,
                            .code = "INVALID_SERVICE_PARAMETER",
                            .param = std::move(fault->param),
                            .reason = std::move(fault->reason)});
            return;
        }
        if (spec->handler == nullptr)
            throw std::logic_error("the request has no handler");
        spec->handler(*this, std::get<HParams>(params), request);
        // A handler that answered, refused or took the request later is done. One that returned
        // without doing any of these falls through to the 500 below with the reason no reply.
        if (request.settled())
            return;
        reason = "no reply";
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
        reason = "unknown exception";
    }
    HLOG_WARN("HService::serve::", name, "/", requestName, "::", reason);
    // Another thread may be ending a reply taken for later: it is not looked at again.
    if (!request.settled())
        request.refuse({.status = 500, .code = "GENERIC_ERROR", .reason = std::move(reason)});
}

json::object HService::details(const HJson& request, const std::string& id,
                               const std::string& param) {
    json::object details;
    details["id"] = id;
    // fitsWithin chooses between echoing the whole body and only flagging requestTruncated; param
    // is added only when it names a member.
    if (request.fitsWithin(echoLimit))
        details["request"] = request.json();
    else
        details["requestTruncated"] = true;
    if (!param.empty())
        details["param"] = param;
    return details;
}

json::object HService::unreadDetails(std::uint64_t bodyBytes, const std::string& id) {
    json::object details;
    details["id"] = id;
    // For a body that was never parsed, one within echoLimit is echoed as null and a larger one is
    // flagged as truncated. This keeps the same members that details gives.
    if (bodyBytes <= echoLimit)
        details["request"] = nullptr;
    else
        details["requestTruncated"] = true;
    return details;
}
