/*
 * Wraps one dispatched request for its handler. It holds the name, the table entry and a shared
 * body, and owns the reply until the reply is answered, refused or handed on. Each answering
 * method goes through reply, which throws once later has taken the reply, so the original object
 * can no longer write. The copy that later makes shares the body and owns the reply.
 * hservice::refuse builds the details that every refusal sends.
 */
#include "_core/service/HRequest.h"

#include "_core/_helpers/HJson.h"
#include "_core/browser/HWebBrowser.h"
#include "_core/server/response/HServerResponse.h"
#include "_core/service/HRequestTable.h"
#include "_core/service/HService.h"

#include <algorithm>
#include <stdexcept>

namespace json = boost::json;

HRequest::HRequest(std::string name, const HRequestSpec& spec,
                   std::shared_ptr<const json::value> body,
                   std::shared_ptr<HServerResponse> response)
    : requestName(std::move(name)), spec(spec), requestBody(std::move(body)),
      response(std::move(response)) {}

std::string_view HRequest::name() const {
    return requestName;
}

const json::value& HRequest::body() const {
    return *requestBody;
}

HServerResponse& HRequest::reply() {
    if (!response)
        throw std::logic_error("the request " + requestName + " was taken to be answered later");
    return *response;
}

void HRequest::answer(const json::value& result) {
    HServerResponse& out = reply();
    json::object body;
    // The result is wrapped under the request's name: answering 3 for a request named count writes
    // {"count":3} with status 200.
    body[requestName] = result;
    out.write(json::value(std::move(body)));
    out.end(200);
}

void HRequest::answerOk() {
    answer("ok");
}

void HRequest::answerJson(std::string text) {
    HServerResponse& out = reply();
    out.setContentJson();
    out.setBody(std::move(text));
    out.end(200);
}

void HRequest::refuse(const HRefusal& refusal) {
    hservice::refuse(reply(), requestName, *requestBody, refusal);
}

// Done leaves the handler to answer. NoWindow counts as answered only when the table's window need
// is not IfOpen. The trailing return covers a value outside the enumerators.
bool HRequest::refusedFor(HWindowResult result) {
    switch (result) {
    case HWindowResult::Done:
        return false;
    case HWindowResult::NoWindow:
        if (spec.window == HWindowNeed::IfOpen)
            return false;
        refuse({.status = 409, .code = "NO_WINDOW"});
        return true;
    case HWindowResult::UiTimeout:
        refuse({.status = 503, .code = "UI_TIMEOUT"});
        return true;
    }
    return false;
}

std::shared_ptr<HRequest> HRequest::later() {
    // Called first so that a second later, or any later on a request already taken, throws before
    // anything changes. The new request takes the reply and leaves this one's response null.
    reply();
    takenLater = true;
    return std::make_shared<HRequest>(requestName, spec, requestBody, std::move(response));
}

bool HRequest::settled() const {
    // takenLater is tested first because response is null after later; otherwise settled means the
    // reply has ended.
    return takenLater || response->ended();
}

void hservice::refuse(HServerResponse& response, std::string_view requestName,
                      const json::value& body, const HRefusal& refusal) {
    // Details start with id and request or requestTruncated from HService::details, then gain the
    // extra members, then reason. An extra key equal to an earlier one replaces its value, and a
    // non-empty reason replaces an extra reason.
    json::object details = HService::details(HJson(body), std::string(requestName), refusal.param);
    for (const auto& [key, value] : refusal.extra)
        details[key] = value;
    if (!refusal.reason.empty())
        details["reason"] = refusal.reason;
    std::string description = refusal.description;
    // Without a description, the code stands in with its underscores as spaces: NO_WINDOW becomes
    // NO WINDOW.
    if (description.empty()) {
        description = refusal.code;
        std::replace(description.begin(), description.end(), '_', ' ');
    }
    response.error(refusal.status, std::string(refusal.code), description, details);
}
