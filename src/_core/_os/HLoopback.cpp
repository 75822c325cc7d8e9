/*
 * Decides which addresses a server may bind to. A numeric IPv4 or IPv6 address is kept as written
 * when it is a loopback one. "localhost" is resolved through getaddrinfo and accepted only when
 * every IPv4 and IPv6 answer is loopback. isLoopback classifies a socket address, and numeric
 * turns one back into text for the list and for fault messages.
 */
#include "_core/_os/HLoopback.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

namespace hloopback {

namespace {

bool isLoopback(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
    if (address->sa_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    return false;
}

// Only AF_INET and AF_INET6 addresses are passed here, and anything but AF_INET is read as IPv6.
// An address that inet_ntop cannot write gives an empty string.
std::string numeric(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes =
        address->sa_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    return ::inet_ntop(address->sa_family, bytes, text, sizeof text) != nullptr ? text : "";
}

} // namespace

Resolution resolve(const std::string& address) {
    // Numeric addresses, and the one name every system answers from its own hosts file: no other
    // name is looked up, so that no query leaves the machine and no name server chooses.
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    // The address is returned as the caller wrote it, not in inet_ntop's form, so
    // "0:0:0:0:0:0:0:1" stays as it is.
    if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        if (!isLoopback(reinterpret_cast<const sockaddr*>(&v4)))
            return {{}, "is not a loopback address"};
        return {{address}, {}};
    }
    if (::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        if (!isLoopback(reinterpret_cast<const sockaddr*>(&v6)))
            return {{}, "is not a loopback address"};
        return {{address}, {}};
    }
    if (address != "localhost")
        return {{}, "is neither a loopback address nor \"localhost\""};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // SOCK_STREAM keeps getaddrinfo from listing each address once per socket type; any repeats
    // that remain are dropped below.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int code = ::getaddrinfo(address.c_str(), nullptr, &hints, &found); code != 0)
        return {{}, std::string("does not resolve: ") + ::gai_strerror(code)};
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    Resolution resolution;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6)
            continue;
        const std::string text = numeric(entry->ai_addr);
        // A single non-loopback answer refuses the whole name, even when the other answers are
        // loopback.
        if (!isLoopback(entry->ai_addr))
            return {{}, "resolves to " + text + ", which is not a loopback address"};
        if (std::find(resolution.addresses.begin(), resolution.addresses.end(), text) ==
            resolution.addresses.end())
            resolution.addresses.push_back(text);
    }
    if (resolution.addresses.empty())
        resolution.fault = "resolves to no IP address";
    return resolution;
}

std::string urlHost(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

} // namespace hloopback
