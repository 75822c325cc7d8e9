#include "_core/server/HServer.h"

#include "_core/server/response/HServerResponse.h"

#include <boost/json/object.hpp>

#include <algorithm>
#include <charconv>
#include <iterator>

namespace json = boost::json;

namespace {

// Whether `text` is `prefix` and `name` (compared without case) followed by `portText`.
bool namesHost(std::string_view text, std::string_view prefix, std::string_view name,
               std::string_view portText) {
    return text.size() == prefix.size() + name.size() + portText.size() &&
           hhttp::equalsIgnoringCase(text.substr(0, prefix.size()), prefix) &&
           hhttp::equalsIgnoringCase(text.substr(prefix.size(), name.size()), name) &&
           text.substr(prefix.size() + name.size()) == portText;
}

// Whether `text` names this server, as "http://" followed by host and port for an origin.
bool namesThisServer(std::string_view text, std::string_view prefix, std::string_view address,
                     std::string_view portText) {
    for (const std::string_view name : {address, std::string_view("127.0.0.1"),
                                        std::string_view("localhost"), std::string_view("[::1]")})
        if (namesHost(text, prefix, name, portText))
            return true;
    return false;
}

// ":<port>", as it ends a Host header or an origin that names this server.
struct PortText {
    explicit PortText(int port) {
        buffer[0] = ':';
        end = std::to_chars(buffer + 1, std::end(buffer), port).ptr;
    }
    std::string_view text() const { return {buffer, static_cast<std::size_t>(end - buffer)}; }

    char buffer[16];
    char* end;
};

// Methods that read nothing but a reply a foreign page may not see.
bool reads(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

} // namespace

bool HServer::admitsOrigin(std::string_view origin) const {
    return namesThisServer(origin, "http://", address, PortText(port.load()).text()) ||
           std::find(allowedOrigins.begin(), allowedOrigins.end(), origin) != allowedOrigins.end();
}

// Only the user's own programs reach the host: the user's processes and root's (which may do
// anything anyway). A page of another site open in the user's browser must not reach the
// services or the websocket, and a name that an attacker rebinds to 127.0.0.1 must not reach
// anything. Every request passes here, so nothing is copied.
bool HServer::admits(const HHttpRequest& request, HHttpResponse& reply) const {
    if (!request.peerUser || (*request.peerUser != hostUser && *request.peerUser != 0)) {
        json::object details;
        details["id"] = request.path;
        details["user"] = request.peerUser ? json::value(*request.peerUser) : json::value(nullptr);
        details["reason"] = request.peerUser
                                ? "the client runs as user " + std::to_string(*request.peerUser)
                                : std::string("the client's user is unknown");
        HServerResponse response(reply);
        response.error(403, "FORBIDDEN_USER", "FORBIDDEN USER", details);
        return false;
    }
    if (request.hasHeader("Host")) {
        const std::string_view host = request.header("Host");
        if (!namesThisServer(host, "", address, PortText(port.load()).text())) {
            json::object details;
            details["id"] = request.path;
            details["host"] = host;
            HServerResponse response(reply);
            response.error(403, "FORBIDDEN_HOST", "FORBIDDEN HOST", details);
            return false;
        }
    }
    // The layer says whether it would upgrade: a reading of the header of our own could differ.
    const bool guarded = request.upgrade || !reads(request.method);
    if (guarded && request.hasHeader("Origin")) {
        const std::string_view origin = request.header("Origin");
        if (!admitsOrigin(origin)) {
            json::object details;
            details["id"] = request.path;
            details["origin"] = origin;
            HServerResponse response(reply);
            response.error(403, "FORBIDDEN_ORIGIN", "FORBIDDEN ORIGIN", details);
            return false;
        }
    }
    return true;
}
