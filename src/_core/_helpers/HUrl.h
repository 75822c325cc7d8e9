#pragma once

#include <string>

namespace hurl {

// The scheme, host and port of a URL, such as "http://localhost:5173"; a text without a scheme
// as it is.
inline std::string originOf(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    return url.substr(0, url.find('/', scheme + 3));
}

} // namespace hurl
