#pragma once

#include "HTestClient.h"
#include "HTestProcess.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

struct HostOptions {
    // Set on top of the test's own environment.
    std::vector<std::pair<std::string, std::string>> environment;
    // Runs the host as an ordinary user (nobody) instead of this test's user.
    bool asNobody = false;
    // Starts the host with this descriptor limit, soft and hard; 0: the test's own.
    int descriptorLimit = 0;
    // A program and its arguments that run the host: the host's path and arguments follow.
    std::vector<std::string> launcher{};
};

// The real taviro executable over a fixture folder mounted with --folder:.
class Host {
public:
    Host(const std::string& catalogue, const std::map<std::string, std::string>& files,
         std::vector<std::string> arguments, HostOptions options = {}) {
        folder.write("applications.json", catalogue);
        for (const auto& [name, content] : files)
            folder.write(name, content);
        arguments.insert(arguments.begin(), "--folder:" + folder.path.string());
        std::string executable = TAVIRO_EXE;
        if (options.asNobody) {
            arguments.insert(arguments.begin(),
                             {"--reuid=65534", "--regid=65534", "--clear-groups", TAVIRO_EXE});
            executable = "/usr/bin/setpriv";
        }
        if (options.descriptorLimit > 0) {
            const std::string limit = std::to_string(options.descriptorLimit);
            arguments.insert(arguments.begin(),
                             {"--nofile=" + limit + ":" + limit, "--", executable});
            executable = "/usr/bin/prlimit";
        }
        if (!options.launcher.empty()) {
            arguments.insert(arguments.begin(), executable);
            arguments.insert(arguments.begin(), options.launcher.begin() + 1,
                             options.launcher.end());
            executable = options.launcher.front();
        }
        // No display unless the test gives one, so that no window or dialog waits for a user.
        std::vector<std::pair<std::string, std::string>> environment{{"DISPLAY", ""},
                                                                     {"WAYLAND_DISPLAY", ""}};
        environment.insert(environment.end(), options.environment.begin(),
                           options.environment.end());
        process = std::make_unique<HTestProcess>(HTestProcess::Options{
            executable, std::move(arguments), std::move(environment), true, ""});
    }

    // Waits for the start-up line and reads the port in use from it.
    bool waitServing() {
        if (!process->waitForStdout("main::serving::", std::chrono::seconds(20)))
            return false;
        std::smatch match;
        const std::string log = process->stdoutText();
        static const std::regex line("main::serving::http://127\\.0\\.0\\.1:([0-9]+)/");
        if (!std::regex_search(log, match, line))
            return false;
        port = static_cast<std::uint16_t>(std::stoi(match[1]));
        return true;
    }

    HTestResponse request(std::string_view method, std::string_view target,
                          const HTestHeaders& headers = {}, std::string_view body = {}) const {
        return httpRequest("127.0.0.1", port, method, target, headers, body);
    }

    std::optional<int> stop(int signal = SIGTERM) {
        process->signal(signal);
        return process->waitExit(std::chrono::seconds(20));
    }

    std::optional<int> waitExit() { return process->waitExit(std::chrono::seconds(20)); }
    // The log lines (standard output) followed by the reports (standard error).
    std::string log() const { return process->stdoutText() + process->stderrText(); }
    std::string out() const { return process->stdoutText(); }

    TempFolder folder;
    std::unique_ptr<HTestProcess> process;
    std::uint16_t port = 0;
};

// A catalogue of one headless application "app" on any free port, with extra members.
inline std::string catalogueWith(const std::string& members) {
    return R"([{"id": "app", "fileSystem": "front", "serverPort": 0)" +
           (members.empty() ? std::string() : ", " + members) + "}]";
}

// The sockets that process `pid` holds, as "socket:[inode]": two processes that list the same
// one share it.
inline std::set<std::string> socketInodes(pid_t pid) {
    std::set<std::string> sockets;
    std::error_code error;
    const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with("socket:"))
            sockets.insert(target);
    }
    return sockets;
}

// The processes started by `pid`, their own children included.
inline std::vector<pid_t> descendants(pid_t pid) {
    std::vector<pid_t> found;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child = 0; children >> child;) {
            found.push_back(child);
            const auto further = descendants(child);
            found.insert(found.end(), further.begin(), further.end());
        }
    }
    return found;
}

// A figure of /proc/<pid>/status, in KiB.
inline long statusKiB(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string name; status >> name;) {
        long value = 0;
        if (name == key + ":" && status >> value)
            return value;
        status.ignore(1 << 10, '\n');
    }
    return -1;
}

// The descriptors of process `pid` that a program it starts would inherit (no close-on-exec),
// each as "<fd> -> <target>"; the standard streams are left out.
inline std::vector<std::string> inheritedDescriptors(pid_t pid) {
    std::vector<std::string> open;
    std::error_code error;
    const std::string process = "/proc/" + std::to_string(pid);
    for (const auto& entry : std::filesystem::directory_iterator(process + "/fd", error)) {
        const std::string fd = entry.path().filename().string();
        if (fd == "0" || fd == "1" || fd == "2")
            continue;
        std::ifstream info(process + "/fdinfo/" + fd);
        std::string key;
        std::string flags;
        while (info >> key >> flags && key != "flags:") {
        }
        // O_CLOEXEC, in octal as the kernel writes the flags.
        if (key == "flags:" && (std::stoul(flags, nullptr, 8) & 02000000) == 0)
            open.push_back(fd + " -> " +
                           std::filesystem::read_symlink(entry.path(), error).string());
    }
    return open;
}
