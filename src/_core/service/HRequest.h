#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <string>
#include <string_view>

class HServerResponse;
struct HRequestSpec;
enum class HWindowResult;

// A request's refusal: its status and code, and what the page is told beside them. The body is
// "id", "request" (or "requestTruncated"), "param", the `extra` members, "reason", then "status",
// "code" and "description"; empty members are left out.
struct HRefusal {
    int status;
    std::string_view code;          // a literal: "UNKNOWN_JOB"
    std::string description = {};   // empty: the code with spaces
    std::string param = {};         // the top-level member at fault
    std::string reason = {};        // what is wrong, for people
    boost::json::object extra = {}; // "path", "offset", "limit", ...
};

// The running request as its handler sees it: its name, its body, and the one reply it ends.
// A handler answers once, refuses, or takes the request `later`; the door answers 500 for a
// handler that does none of these.
class HRequest {
public:
    HRequest(std::string name, const HRequestSpec& spec,
             std::shared_ptr<const boost::json::value> body,
             std::shared_ptr<HServerResponse> response);
    HRequest(const HRequest&) = delete;
    HRequest& operator=(const HRequest&) = delete;

    std::string_view name() const;
    const boost::json::value& body() const; // as received (null for an empty body)

    void answer(const boost::json::value& result); // 200 {"<name>": result}
    void answerOk();                               // 200 {"<name>": "ok"}
    void answerJson(std::string text);             // 200, the whole body, already written
    void refuse(const HRefusal& refusal);          // through HServerResponse::error
    // True when it answered: NoWindow → 409 "NO_WINDOW" (not answered when the table's window
    // need is IfOpen: the handler answers "ok"); UiTimeout → 503 "UI_TIMEOUT".
    bool refusedFor(HWindowResult result);
    // Takes the reply out of the door's hands, for an answer from any thread after the handler
    // has returned (a dialog). This request answers nothing afterwards.
    std::shared_ptr<HRequest> later();

    // Whether it was answered, or taken `later`.
    bool settled() const;

private:
    HServerResponse& reply();

    const std::string requestName;
    const HRequestSpec& spec;
    const std::shared_ptr<const boost::json::value> requestBody;
    std::shared_ptr<HServerResponse> response; // null once taken `later`
    bool takenLater = false;
};

namespace hservice {

// The one way a service request is refused: the body above, logged by HServerResponse::error.
void refuse(HServerResponse& response, std::string_view requestName, const boost::json::value& body,
            const HRefusal& refusal);

} // namespace hservice
