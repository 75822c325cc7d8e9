// Time from exec of a server until its first answered GET /version, over many runs, for one or
// more programs measured the same way with their runs taken in turns. A port of "exit" times the
// program until it ends instead, with its peak resident memory.
// Usage: startup_time RUNS NAME PORT PROGRAM [ARGS...] [-- NAME PORT PROGRAM [ARGS...]]...

#include "bench_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Shared by the timeout check and its message, which says "10 s".
constexpr auto startDeadline = std::chrono::seconds(10);

// One GET /version on a new connection; true once a 200 with a body comes back.
bool versionAnswered(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool answered = false;
    // A refused connection, meaning nothing is listening yet, returns false, so the caller simply
    // tries again.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request =
            "GET /version HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
            "\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            std::string reply;
            char chunk[1024];
            ssize_t got = 0;
            // This reads until the server closes the connection, which the "Connection: close"
            // request asks it to do.
            while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
                reply.append(chunk, static_cast<std::size_t>(got));
            const auto bodyAt = reply.find("\r\n\r\n");
            // The reply needs at least one body byte. For "...\r\n\r\n0.0.1", bodyAt + 4 points at
            // '0', which lies inside the reply.
            answered = reply.starts_with("HTTP/1.1 200") && bodyAt != std::string::npos &&
                       bodyAt + 4 < reply.size();
        }
    }
    ::close(fd);
    return answered;
}

struct Result {
    std::vector<double> milliseconds;
    // Only timeExit fills this in, so it stays empty for subjects measured by port.
    std::vector<double> peakKib;
};

void timeStart(const bench::Subject& subject, int port, Result& result) {
    // The clock starts before spawn, so exec and loading count toward the time.
    const auto start = bench::Clock::now();
    const pid_t child = bench::spawn(subject.command);
    while (!versionAnswered(port)) {
        if (bench::Clock::now() - start > startDeadline) {
            // The tree is stopped before throwing, so that no server keeps holding the port.
            bench::stopTree(child);
            throw std::runtime_error(subject.name + " did not answer GET /version on port " +
                                     std::to_string(port) + " within 10 s");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    result.milliseconds.push_back(bench::millisecondsSince(start));
    // Stopping after every run frees the port for the next run and the next subject.
    bench::stopTree(child);
}

void timeExit(const bench::Subject& subject, Result& result) {
    const auto start = bench::Clock::now();
    const pid_t child = bench::spawn(subject.command);
    int status = 0;
    rusage usage{};
    // wait4 blocks until this child ends and returns the child's own resource usage; on Linux,
    // ru_maxrss is in KiB.
    if (::wait4(child, &status, 0, &usage) != child)
        throw std::runtime_error("cannot wait for " + subject.name);
    result.milliseconds.push_back(bench::millisecondsSince(start));
    result.peakKib.push_back(static_cast<double>(usage.ru_maxrss));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(subject.name + " did not exit with 0");
}

double percentile90(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // The index is size*9/10, so 10 values pick the largest (index 9) and 20 values pick index 18.
    return values[values.size() * 9 / 10];
}

} // namespace

int main(int argc, char** argv) {
    // The minimum is RUNS plus one subject made of NAME, PORT and PROGRAM.
    if (argc < 5) {
        std::fprintf(stderr, "usage: startup_time RUNS NAME PORT|exit PROGRAM [ARGS...] "
                             "[-- NAME PORT|exit PROGRAM [ARGS...]]...\n");
        return 2;
    }
    try {
        bench::becomeSubreaper();
        const int runs = std::stoi(argv[1]);
        // The single field is either a port number or "exit".
        const auto subjects = bench::parseSubjects(argc, argv, 2, 1);
        std::vector<Result> results(subjects.size());
        // In turns, so that a busy moment of the machine falls on every side alike.
        for (int run = 0; run < runs; ++run) {
            for (std::size_t index = 0; index < subjects.size(); ++index) {
                const bench::Subject& subject = subjects[index];
                // Any value other than "exit" goes through stoi, which throws if the value is not
                // a number.
                if (subject.fields[0] == "exit")
                    timeExit(subject, results[index]);
                else
                    timeStart(subject, std::stoi(subject.fields[0]), results[index]);
            }
        }
        for (std::size_t index = 0; index < subjects.size(); ++index) {
            const Result& result = results[index];
            std::printf("%s: median %.2f ms, min %.2f ms, p90 %.2f ms",
                        subjects[index].name.c_str(), bench::median(result.milliseconds),
                        *std::min_element(result.milliseconds.begin(), result.milliseconds.end()),
                        percentile90(result.milliseconds));
            // Peak memory is printed only for "exit" subjects, since nothing else records it.
            if (!result.peakKib.empty())
                std::printf(", peak resident %.0f KiB", bench::median(result.peakKib));
            std::printf(" (%d runs)\n", runs);
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup_time: %s\n", error.what());
        // Any failure ends the whole bench, so no partial report is printed.
        return 1;
    }
}
