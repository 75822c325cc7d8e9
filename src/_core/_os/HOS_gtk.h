#pragma once

// The start-up report, for the toolkit's half of the host.

#include <string>

namespace hgtk {

// A modal message with one "OK" button; returns once it is dismissed.
void showReport(const std::string& title, const std::string& body);

} // namespace hgtk
