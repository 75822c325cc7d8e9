#pragma once

#include <string>
#include <vector>

// Operating-system facing pieces of start-up: the error report.
class HOS {
public:
    static void init();
    // Writes the report to standard error and, with a display, shows it and returns once it is
    // dismissed. `handle` is an owner window, or null.
    static void error(const std::string& title, const std::vector<std::string>& errors,
                      const std::vector<std::string>& args, void* handle);
    // The report body: a "DETAILS:" and an "ARGS:" section, each only when it has lines.
    static std::string details(const std::vector<std::string>& errors,
                               const std::vector<std::string>& args);
};
