#pragma once

#include <string>

namespace hserver {

// One HTTP/1.1 GET within 400 ms; the body whatever the status, or "" on any failure.
std::string httpGet(const std::string& host, const std::string& port, const std::string& target);

} // namespace hserver
