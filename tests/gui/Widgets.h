#pragma once

// The widgets of the programs on a test's display, as assistive technologies see them (xhelper
// reads them from the accessibility bus of the test's session bus): found by role and name.

#include "GuiSupport.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

class Widgets {
public:
    Widgets(const Xvfb& x, const SessionBus& bus) : x(x), bus(bus) {}

    // One line a widget, indented two spaces a level: its role, "name" and states (checked,
    // insensitive, shortcut <keys>).
    std::string all() const { return x.execute(XHELPER, {"widgets"}, {bus.variable()}).output; }

    // The lines of the widgets right inside the first one whose line is `line`, unindented.
    std::vector<std::string> inside(const std::string& line) const {
        const std::string tree = all();
        std::vector<std::string> found;
        std::size_t depth = std::string::npos;
        for (std::size_t at = 0; at < tree.size();) {
            const auto end = std::min(tree.find('\n', at), tree.size());
            const std::string row = tree.substr(at, end - at);
            at = end + 1;
            const auto indent = row.find_first_not_of(' ');
            if (indent == std::string::npos)
                continue;
            if (depth == std::string::npos) {
                if (row.substr(indent) == line)
                    depth = indent;
            } else if (indent <= depth) {
                break;
            } else if (indent == depth + 2) {
                found.push_back(row.substr(indent));
            }
        }
        return found;
    }

    // `inside(line)` once it is `expected`, or as it is after 60 seconds.
    std::vector<std::string> waitInside(const std::string& line,
                                        const std::vector<std::string>& expected) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<std::string> found = inside(line);
        while (found != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            found = inside(line);
        }
        return found;
    }

    // Runs the action of the widget at the end of the path of names, as a click does: false
    // when there is none, or it has no action.
    bool choose(std::vector<std::string> path) const {
        path.insert(path.begin(), "choose");
        return x.execute(XHELPER, std::move(path), {bus.variable()}).code == 0;
    }

private:
    const Xvfb& x;
    const SessionBus& bus;
};
