#pragma once

#include "HTestProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The XDG folders of a window under test, in the working (artifacts) folder and named after the
// test. WebKit's helper processes outlive the window and write there for a while, so the folder
// is emptied when the test starts rather than removed when it ends.
inline std::filesystem::path windowStateFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto folder = std::filesystem::current_path() /
                        ("state-" + std::string(test->test_suite_name()) + "." + test->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// The environment of a host whose window is under test: the display, and the XDG folders of
// `state`.
inline std::vector<std::pair<std::string, std::string>>
windowEnvironment(const std::string& display, const std::filesystem::path& state) {
    return {{"DISPLAY", display},
            {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
            {"XDG_CACHE_HOME", (state / "cache").string()},
            {"XDG_DATA_HOME", (state / "data").string()},
            {"XDG_CONFIG_HOME", (state / "config").string()}};
}

// Makes a program of the test the user's browser for the XDG folders of `state`: each address
// it is given to open is added as a line to the file answered.
inline std::filesystem::path catchOpenedAddresses(const std::filesystem::path& state) {
    const auto opened = state / "opened.txt";
    const auto program = state / "open-address";
    std::filesystem::create_directories(state / "data/applications");
    std::filesystem::create_directories(state / "config");
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" << opened.string() << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::ofstream(state / "data/applications/test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << program.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(state / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
           "x-scheme-handler/https=test-browser.desktop\n";
    return opened;
}

// A session bus of the test's own. The programs started with its address reach the
// accessibility bus through it (started on demand, and ended with it), where xhelper reads
// their widgets.
class SessionBus {
public:
    SessionBus()
        : daemon(HTestProcess::Options{"/usr/bin/dbus-daemon",
                                       {"--session", "--nofork", "--print-address=1"},
                                       {},
                                       true,
                                       ""}) {
        if (daemon.waitForStdout("\n", std::chrono::seconds(20)))
            address = daemon.stdoutText().substr(0, daemon.stdoutText().find('\n'));
    }

    std::pair<std::string, std::string> variable() const {
        return {"DBUS_SESSION_BUS_ADDRESS", address};
    }

    HTestProcess daemon;
    std::string address;
};

// An X server of the test's own, on the first free display, and the commands that the tests run
// on it. Every wait has a deadline. The server does not reset when its last client leaves: while
// it resets it refuses connections, and a host started then finds no display.
class Xvfb {
public:
    Xvfb()
        : server(HTestProcess::Options{
              "/usr/bin/Xvfb",
              {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
              {},
              true,
              ""}) {
        if (server.waitForStdout("\n", std::chrono::seconds(20)))
            display = ":" + server.stdoutText().substr(0, server.stdoutText().find('\n'));
    }

    struct Ran {
        std::optional<int> code;
        std::string output;
    };

    // Runs a command on this display, with `environment` on top of the test's, to its end.
    Ran execute(const std::string& executable, std::vector<std::string> arguments,
                std::vector<std::pair<std::string, std::string>> environment = {}) const {
        environment.emplace_back("DISPLAY", display);
        HTestProcess command(HTestProcess::Options{executable, std::move(arguments),
                                                   std::move(environment), true, ""});
        const auto code = command.waitExit(std::chrono::seconds(20));
        // The process may be gone before its output is read: no command here writes a NUL, so
        // this returns once the output has ended.
        command.waitForStdout(std::string_view("\0", 1), std::chrono::seconds(20));
        return {code, command.stdoutText()};
    }

    // Runs a command on this display and answers all of its standard output.
    std::string run(const std::string& executable, std::vector<std::string> arguments) const {
        return execute(executable, std::move(arguments)).output;
    }

    // The id of the first visible window whose whole title matches, once there is one.
    std::string window(const std::string& title) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            const std::string found =
                run("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"});
            if (!found.empty())
                return found.substr(0, found.find('\n'));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return {};
    }

    std::string title(const std::string& window) const {
        const std::string name = run("/usr/bin/xdotool", {"getwindowname", window});
        return name.substr(0, name.find('\n'));
    }

    // Gives the window the keyboard and types the keys into it.
    void keys(const std::string& window, std::vector<std::string> names) const {
        names.insert(names.begin(), {"windowfocus", "--sync", window, "key"});
        run("/usr/bin/xdotool", std::move(names));
    }

    HTestProcess server;
    std::string display;
};
