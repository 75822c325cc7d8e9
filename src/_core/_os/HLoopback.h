#pragma once

#include <string>
#include <vector>

// The addresses the host may serve on: its own machine's loopback ones, 127.0.0.0/8 and ::1.
namespace hloopback {

struct Resolution {
    // Numeric addresses, each a loopback one, without repeats.
    std::vector<std::string> addresses;
    // Why there are none, as a sentence's end such as "is not a loopback address"; empty when
    // there are.
    std::string fault;
};

// The addresses that `address` names: a numeric one as itself, "localhost" as the addresses it
// resolves to; each must be a loopback address. Other names are refused unresolved.
Resolution resolve(const std::string& address);

// `address` as the host of a URL: an IPv6 address in brackets.
std::string urlHost(const std::string& address);

} // namespace hloopback
