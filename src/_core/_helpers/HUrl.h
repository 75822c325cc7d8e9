#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hurl {

// The scheme, host and port of a URL, such as "http://localhost:5173"; a text without a scheme
// as it is.
inline std::string originOf(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    return url.substr(0, url.find('/', scheme + 3));
}

// The origin of a URL as browsers compare origins: scheme and host in lower case, without user
// information, and the port left out when it is the scheme's own ("http://localhost" for
// "HTTP://LocalHost:80/a"); empty for a URL without "://".
inline std::string normalOrigin(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    std::string_view authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto user = authority.rfind('@'); user != std::string_view::npos)
        authority = authority.substr(user + 1);
    std::string origin;
    for (const char c : url.substr(0, scheme + 3))
        origin += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    // The port follows the last colon after an IPv6 address's closing bracket.
    const auto bracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    std::string_view host = authority;
    std::string_view port;
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    for (const char c : host)
        origin += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const bool ownPort = port.empty() || (origin.starts_with("http://") && port == "80") ||
                         (origin.starts_with("https://") && port == "443");
    if (!ownPort)
        origin.append(":").append(port);
    return origin;
}

// The origins of a loopback server on `port`: "http://" with each name it answers to
// (127.0.0.1, localhost, [::1] and the address it is bound to), as normalOrigin writes them.
inline std::vector<std::string> loopbackOrigins(const std::string& address, int port) {
    const std::string portText = ":" + std::to_string(port);
    const bool bare = address.find(':') != std::string::npos && !address.starts_with('[');
    const std::string bound = bare ? "[" + address + "]" : address;
    std::vector<std::string> origins;
    for (const std::string& name :
         {std::string("127.0.0.1"), std::string("localhost"), std::string("[::1]"), bound})
        origins.push_back(normalOrigin("http://" + name + portText));
    return origins;
}

} // namespace hurl
