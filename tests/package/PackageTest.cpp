// The Debian package of this build: made by cpack, unpacked into a scratch root, and its program
// serving headless from there.
#include "HostFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs a command to its end and answers its standard output; the test fails on a non-zero exit.
std::string run(const std::string& executable, std::vector<std::string> arguments,
                const std::string& directory = "") {
    HTestProcess command(
        HTestProcess::Options{executable, std::move(arguments), {}, true, directory});
    const auto code = command.waitExit(240s);
    EXPECT_EQ(code, 0) << executable << ":\n" << command.stdoutText() << command.stderrText();
    return command.stdoutText();
}

std::string contents(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(Package, InstallsIntoAScratchRootAndItsProgramServes) {
    TempFolder work;
    run("/usr/bin/cpack", {"-G", "DEB", "-B", work.path.string()}, BUILD_DIR);
    fs::path package;
    for (const auto& entry : fs::directory_iterator(work.path))
        if (entry.path().extension() == ".deb")
            package = entry.path();
    ASSERT_FALSE(package.empty()) << "no package in " << work.path;

    // The dependencies come from the program and from the modules inside it.
    const std::string depends = run("/usr/bin/dpkg-deb", {"-f", package.string(), "Depends"});
    for (const char* library : {"libsqlite3-0", "libboost-log1.81.0", "libgtk-3-0",
                                "libwebkit2gtk-4.1-0", "libcups2", "libcairo2", "libpango-1.0-0"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;

    const fs::path root = work.path / "root";
    run("/usr/bin/dpkg-deb", {"-x", package.string(), root.string()});
    const fs::path program = root / "usr/bin" / APP_ID;
    ASSERT_TRUE(fs::exists(program));
    const std::string entry =
        contents(root / "usr/share/applications" / (std::string(APP_ID) + ".desktop"));
    EXPECT_NE(entry.find(std::string("\nExec=") + APP_ID + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find(std::string("\nIcon=") + APP_ID + "\n"), std::string::npos) << entry;
    EXPECT_TRUE(fs::exists(root / "usr/share/icons/hicolor/scalable/apps" /
                           (std::string(APP_ID) + ".svg")));

    // The installed program starts the application named like it, from its embedded image.
    HTestProcess host(HTestProcess::Options{
        program.string(), {"--noUI"}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, true, ""});
    ASSERT_TRUE(host.waitForStdout("main::headless::", 20s)) << host.stdoutText();
    const std::string log = host.stdoutText();
    const auto port = log.substr(log.find("127.0.0.1:") + 10);
    const auto reply =
        httpRequest("127.0.0.1", static_cast<std::uint16_t>(std::stoi(port)), "GET", "/index.html");
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("<html"), std::string::npos);
    host.signal(SIGTERM);
    EXPECT_EQ(host.waitExit(20s), 0);
}

// scripts/run installs what building, running and packaging need; the test tools (a browser,
// Node.js, clang, Xvfb, a CUPS scheduler and the rest) come only with scripts/test's --tests.
TEST(Package, RunInstallsNoTestToolsAndTestInstallsThemToo) {
    const auto listed = [](std::vector<std::string> arguments) {
        arguments.emplace_back("--list");
        std::set<std::string> packages;
        std::istringstream lines(
            run(std::string(SOURCE_DIR) + "/scripts/install-deps", std::move(arguments)));
        for (std::string line; std::getline(lines, line);)
            packages.insert(line);
        return packages;
    };
    const std::set<std::string> running = listed({});
    const std::set<std::string> testing = listed({"--tests"});
    for (const char* needed : {"cmake", "g++", "libwebkit2gtk-4.1-dev", "libcups2-dev", "dpkg-dev"})
        EXPECT_TRUE(running.contains(needed)) << needed;
    for (const char* tool : {"chromium", "nodejs", "clang", "xvfb", "libgtest-dev", "cups-daemon",
                             "wrk", "bindfs", "clang-format"}) {
        EXPECT_FALSE(running.contains(tool)) << tool;
        EXPECT_TRUE(testing.contains(tool)) << tool;
    }
    for (const auto& package : running)
        EXPECT_TRUE(testing.contains(package)) << package;
}
