// Time from exec of a program with a web view until its page's first subresource request reaches
// this program, and the proportional set size of the program's whole process tree a while after
// exec. Several runs, taken in turns, each program with fresh XDG folders. The page names
// http://127.0.0.1:PORT/<anything> as its first subresource; this program answers it with an
// empty script.
// Usage: window_time RUNS PORT SETTLE_MS NAME PROGRAM [ARGS...] [-- NAME PROGRAM [ARGS...]]...

#include "bench_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr auto requestDeadline = std::chrono::seconds(60);

int listenOn(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0)
        throw std::runtime_error("cannot listen on port " + std::to_string(port));
    return fd;
}

// Closes connections left from an earlier run.
void drain(int listener) {
    for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        ::close(fd);
}

struct Connection {
    int fd;
    std::string received;
};

// Waits for the first complete request head on any connection (a browser may open one before it
// has a request to send), answers it, and returns when it arrived. Throws when the program ends
// first or the deadline passes.
bench::Clock::time_point firstRequest(int listener, pid_t child, const std::string& name) {
    static constexpr std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\n"
                                              "Content-Length: 0\r\nConnection: close\r\n\r\n";
    const auto deadline = bench::Clock::now() + requestDeadline;
    std::vector<Connection> connections;
    const auto closeAll = [&] {
        for (const Connection& connection : connections)
            if (connection.fd >= 0)
                ::close(connection.fd);
    };
    for (;;) {
        if (::waitpid(child, nullptr, WNOHANG) == child) {
            closeAll();
            throw std::runtime_error(name + " ended before its page asked for its subresource");
        }
        if (bench::Clock::now() > deadline) {
            closeAll();
            throw std::runtime_error(name + ": no subresource request within 60 s");
        }
        std::vector<pollfd> watched{{listener, POLLIN, 0}};
        for (const Connection& connection : connections)
            watched.push_back({connection.fd, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), 50) <= 0)
            continue;
        const auto now = bench::Clock::now();
        if (watched[0].revents & POLLIN)
            for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                connections.push_back({fd, {}});
        for (std::size_t index = 1; index < watched.size(); ++index) {
            if (watched[index].revents == 0)
                continue;
            Connection& connection = connections[index - 1];
            char chunk[4096];
            const ssize_t got = ::read(connection.fd, chunk, sizeof chunk);
            if (got <= 0) {
                // Closed without a request: poll skips a negative descriptor.
                ::close(connection.fd);
                connection.fd = -1;
                continue;
            }
            connection.received.append(chunk, static_cast<std::size_t>(got));
            if (connection.received.find("\r\n\r\n") == std::string::npos)
                continue;
            // The page is not waiting for more than an empty script; a failed answer changes
            // nothing that is measured.
            (void)::send(connection.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            closeAll();
            return now;
        }
    }
}

struct Result {
    std::vector<double> milliseconds;
    std::vector<double> pssKib;
};

// One run's program and folders, ended and removed however the run ends.
struct Run {
    pid_t child = 0;
    std::string home;

    Run() = default;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run() {
        if (child > 0)
            bench::stopTree(child);
        if (!home.empty())
            bench::removeFolder(home);
    }
};

std::string joined(const std::vector<double>& values) {
    std::string text;
    for (const double value : values) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(static_cast<long>(value));
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: window_time RUNS PORT SETTLE_MS NAME PROGRAM [ARGS...] "
                             "[-- NAME PROGRAM [ARGS...]]...\n");
        return 2;
    }
    try {
        bench::becomeSubreaper();
        const int runs = std::stoi(argv[1]);
        const int listener = listenOn(std::stoi(argv[2]));
        const auto settle = std::chrono::milliseconds(std::stoi(argv[3]));
        const auto subjects = bench::parseSubjects(argc, argv, 4, 0);
        std::vector<Result> results(subjects.size());
        for (int run = 0; run < runs; ++run) {
            for (std::size_t index = 0; index < subjects.size(); ++index) {
                const bench::Subject& subject = subjects[index];
                Run current;
                current.home = bench::makeFolder("window-xdg");
                const std::string& home = current.home;
                drain(listener);
                const auto start = bench::Clock::now();
                current.child = bench::spawn(
                    subject.command,
                    {"XDG_CACHE_HOME=" + home + "/cache", "XDG_CONFIG_HOME=" + home + "/config",
                     "XDG_DATA_HOME=" + home + "/data", "XDG_STATE_HOME=" + home + "/state"});
                const auto asked = firstRequest(listener, current.child, subject.name);
                results[index].milliseconds.push_back(
                    std::chrono::duration<double, std::milli>(asked - start).count());
                std::this_thread::sleep_until(start + settle);
                if (::waitpid(current.child, nullptr, WNOHANG) == current.child)
                    throw std::runtime_error(subject.name + " ended before its memory was read");
                results[index].pssKib.push_back(
                    static_cast<double>(bench::treePssKib(current.child)));
            }
        }
        for (std::size_t index = 0; index < subjects.size(); ++index) {
            const Result& result = results[index];
            std::printf("%s: first request median %.1f ms (runs: %s), tree PSS median %.0f KiB "
                        "(runs: %s)\n",
                        subjects[index].name.c_str(), bench::median(result.milliseconds),
                        joined(result.milliseconds).c_str(), bench::median(result.pssKib),
                        joined(result.pssKib).c_str());
        }
        ::close(listener);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "window_time: %s\n", error.what());
        return 1;
    }
}
