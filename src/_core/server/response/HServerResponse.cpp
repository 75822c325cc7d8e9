/*
 * Writes a route's reply, either into a reply the framework owns or into its own `owned` reply,
 * which `end` hands to `later`. Setters and writes pass straight to that reply; `end` sets the
 * status once and marks the reply finished. `error` logs every refusal, and only when the reply is
 * not yet finished does it discard what was written and send a JSON body.
 */
#include "_core/server/response/HServerResponse.h"

#include "_core/_helpers/HJson.h"
#include "_core/_helpers/HLogs.h"
#include "_core/fileSystem/_core/HFile.h"

namespace json = boost::json;

namespace {

// A missing key or a non-string value gives an empty string, so the log line simply leaves that
// part out.
std::string member(const json::object& details, std::string_view key) {
    const json::value* value = details.if_contains(key);
    return value != nullptr && value->is_string() ? std::string(value->get_string())
                                                  : std::string();
}

// One line per refusal: what was asked, what was answered, and why.
void logError(int status, const std::string& code, const std::string& description,
              const json::object& details) {
    // For status 404, code "not_found" and details {"id":"x"} the line starts
    // "HServerResponse::error::404:not_found:x".
    std::string line = "HServerResponse::error::" + std::to_string(status) + ":" + code + ":" +
                       member(details, "id");
    if (const std::string param = member(details, "param"); !param.empty())
        line += ":param=" + param;
    line += ":" + description;
    for (const char* key : {"url", "reason", "message"})
        if (const std::string reason = member(details, key); !reason.empty())
            line += ":" + reason;
    // Server faults (5xx) log as warnings; refusals of the client's request log as info.
    if (status >= 500)
        HLOG_WARN(line);
    else
        HLOG_INFO(line);
}

} // namespace

HServerResponse::HServerResponse(HHttpResponse& response) : response(response) {}

// `owned` is declared before `response`, so it is built first and the reference binds to a live
// object.
HServerResponse::HServerResponse(HHttpLater later) : response(owned), later(std::move(later)) {}

void HServerResponse::setHeader(const std::string& name, const std::string& value) {
    response.setHeader(name, value);
}

void HServerResponse::setFields(std::shared_ptr<const HHttpFields> fields) {
    response.setFields(std::move(fields));
}

void HServerResponse::setContentType(const std::string& type) {
    setHeader("Content-Type", type);
}

void HServerResponse::setContentJson() {
    setContentType("application/json");
}

void HServerResponse::write(const std::string& text) {
    response.write(text);
}

void HServerResponse::write(const json::value& json) {
    setContentJson();
    response.write(HJson::stringify(json));
}

void HServerResponse::write(const HFile& file) {
    write(file, 0, file.size());
}

void HServerResponse::write(const HFile& file, std::uint64_t offset, std::uint64_t length) {
    if (file.descriptor() >= 0)
        response.setFileBody(file.owner(), file.descriptor(), offset, length);
    else
        response.setBody(file.owner(), reinterpret_cast<const char*>(file.data()) + offset,
                         static_cast<std::size_t>(length));
}

void HServerResponse::setBody(std::string&& text) {
    const auto body = std::make_shared<const std::string>(std::move(text));
    response.setBody(body, body->data(), body->size());
}

void HServerResponse::end(int status) {
    if (finished)
        return;
    finished = true;
    response.setStatus(status);
    response.end();
    // When a sender is held, the finished reply is moved out to it.
    if (later)
        later.send(std::move(owned));
}

void HServerResponse::error(int status, const std::string& code, const std::string& description,
                            const json::object& details, const HHttpHeaders& fields) {
    logError(status, code, description, details);
    // Logging comes before this check, so an error raised after the end still leaves a trace.
    if (finished)
        return;
    // The details go in first, so "status", "code" and "description" overwrite any keys of the
    // same name.
    json::object body = details;
    body["status"] = status;
    body["code"] = code;
    body["description"] = description;
    // Clears headers and body written before the error, so only `fields` and the JSON body go out.
    response = HHttpResponse();
    for (const auto& [name, value] : fields)
        setHeader(name, value);
    write(json::value(std::move(body)));
    end(status);
}

bool HServerResponse::ended() const {
    return finished;
}
