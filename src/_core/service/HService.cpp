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

namespace {

bool setError(std::string* error, const std::string& name) {
    if (error != nullptr)
        *error = name;
    return false;
}

} // namespace

HService::HService(const HServiceDescriptor& descriptor)
    : requestType(HServiceRequestType::Direct), name(descriptor.name), table(&descriptor) {}

HService::HService(HServiceRequestType requestType, const std::string& name)
    : requestType(requestType), name(name), table(nullptr) {}

HService::~HService() = default;

bool HService::initialize() {
    return true;
}

void HService::terminate() {}

void HService::process(const HJson& request, HServerResponse& response,
                       const std::string& requestName) {
    errorNotImpl(request, response, requestName);
}

void HService::serve(const std::string& requestName, json::value body,
                     const std::shared_ptr<HServerResponse>& response) noexcept {
    try {
        if (table != nullptr)
            serveTable(requestName, std::move(body), response);
        else
            serveProcess(requestName, body, response);
    } catch (...) {
        // Out of memory while failing: the layer answers an empty 500 for the dropped reply.
    }
}

void HService::serveTable(const std::string& requestName, json::value body,
                          const std::shared_ptr<HServerResponse>& response) {
    const auto requests = table->requests;
    const auto spec = std::find_if(requests.begin(), requests.end(), [&](const HRequestSpec& each) {
        return each.name == requestName;
    });
    if (spec == requests.end()) {
        hservice::refuse(*response, requestName, body, {.status = 501, .code = "NOT_IMPLEMENTED"});
        return;
    }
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

void HService::serveProcess(const std::string& requestName, const json::value& body,
                            const std::shared_ptr<HServerResponse>& response) {
    const HJson request(body);
    serving = response;
    servingLater = false;
    std::string reason;
    try {
        process(request, *response, requestName);
        serving = nullptr;
        // Another thread may be ending a reply answered later: it is not looked at again.
        if (servingLater || response->ended())
            return;
        reason = "no reply";
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
        reason = "unknown exception";
    }
    serving = nullptr;
    HLOG_WARN("HService::serve::", name, "/", requestName, "::", reason);
    if (servingLater || response->ended())
        return;
    json::object failure = details(request, requestName, "");
    failure["reason"] = reason;
    response->error(500, "GENERIC_ERROR", "GENERIC ERROR", failure);
}

std::shared_ptr<HServerResponse> HService::answerLater() {
    servingLater = serving != nullptr;
    return serving;
}

json::object HService::details(const HJson& request, const std::string& id,
                               const std::string& param) {
    json::object details;
    details["id"] = id;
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
    if (bodyBytes <= echoLimit)
        details["request"] = nullptr;
    else
        details["requestTruncated"] = true;
    return details;
}

void HService::end(HServerResponse& response, int status, const json::value& result,
                   const std::string& key) {
    json::object body;
    body[key] = result;
    response.write(json::value(std::move(body)));
    response.end(status);
}

// Written around the request's text, so that a large request is not copied first. The reply is
// a string of its own length: the serializer's text has room for twice as much, all of it touched.
void HService::echo(const HJson& request, HServerResponse& response,
                    const std::string& requestName) {
    const std::string name = HJson::stringify(json::value(requestName));
    std::string text = '{' + name + R"(:{"echo":{"id":)" + name + R"(,"request":)";
    text += request.text();
    text += "}}}";
    response.setContentJson();
    response.setBody(std::move(text));
    response.end(200);
}

void HService::errorGeneric(const HJson& request, HServerResponse& response, const std::string& id,
                            const std::string& param) {
    response.error(500, "GENERIC_ERROR", "GENERIC ERROR", details(request, id, param));
}

void HService::errorParam(const HJson& request, HServerResponse& response, const std::string& param,
                          const std::string& id) {
    response.error(400, "INVALID_SERVICE_PARAMETER", "INVALID SERVICE PARAMETER",
                   details(request, id, param));
}

void HService::errorNotImpl(const HJson& request, HServerResponse& response,
                            const std::string& id) {
    response.error(501, "NOT_IMPLEMENTED", "NOT IMPLEMENTED", details(request, id, ""));
}

bool HService::getParam(const HJson& request, const std::string& name, json::array& out,
                        std::string* error) {
    return request.getArray(name, out) || setError(error, name);
}

bool HService::getParam(const HJson& request, const std::string& name, json::object& out,
                        std::string* error) {
    return request.getObject(name, out) || setError(error, name);
}

bool HService::getParam(const HJson& request, const std::string& name, std::string& out,
                        std::string* error) {
    return request.getString(name, out) || setError(error, name);
}

bool HService::getParam(const HJson& request, const std::string& name, int& out,
                        std::string* error) {
    return request.getInt(name, out) || setError(error, name);
}

bool HService::getParamPtr(const HJson& request, const std::string& name, void*& out,
                           std::string* error) {
    return request.getPtr(name, out) || setError(error, name);
}
