// What the host refuses, tried as another local user and as a web site in the user's browser
// would, and what a client that floods it or never reads its replies can cost.

#include "HostFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace {

const std::map<std::string, std::string> frontEnd{{"front/index.html", "<p>home</p>"},
                                                  {"front/style.css", "p{}"}};

const char* const corsFields[] = {"Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
                                  "Access-Control-Allow-Headers", "Vary"};

// curl run as another user; its output is the reply's head and body.
struct OtherUser {
    std::string user;

    std::string request(std::uint16_t port, const std::vector<std::string>& curlArguments) const {
        std::vector<std::string> arguments{"--reuid=" + user,
                                           "--regid=" + user,
                                           "--clear-groups",
                                           "/usr/bin/curl",
                                           "-s",
                                           "-i",
                                           "--max-time",
                                           "10"};
        arguments.insert(arguments.end(), curlArguments.begin(), curlArguments.end());
        arguments.back() = "http://127.0.0.1:" + std::to_string(port) + arguments.back();
        HTestProcess curl(HTestProcess::Options{"/usr/bin/setpriv", arguments, {}, true, ""});
        EXPECT_EQ(curl.waitExit(std::chrono::seconds(20)), 0) << curl.stderrText();
        return curl.stdoutText();
    }
};

// A plain TCP client that reads a reply's head, for upgrade requests a library would not send.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A fixed, small receive buffer: what the client does not read stays with the host
        // rather than in the kernel's autotuned buffers, which can take a whole large reply.
        constexpr int receiveBuffer = 64 << 10;
        connected_ =
            fd_ >= 0 &&
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) == 0 &&
            ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Whether bytes, or the end of the connection, have come before the deadline; reads nothing.
    bool waitReadable(std::chrono::milliseconds timeout = kTestTimeout) const {
        pollfd ready{fd_, POLLIN, 0};
        return ::poll(&ready, 1, static_cast<int>(timeout.count())) > 0;
    }

    // Whether the peer has closed (or reset) a connection on which it sent nothing.
    bool closedByPeer() const {
        char byte = 0;
        const auto length = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return length == 0 || (length < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    // Reads the rest of a reply whose head, and what came with it, `received` holds: the body
    // its Content-Length announces. False when the connection ends first, or the deadline passes.
    bool readRestOfReply(const std::string& received) {
        const auto headEnd = received.find("\r\n\r\n");
        const auto field = received.find("\r\nContent-Length: ");
        if (headEnd == std::string::npos || field == std::string::npos || field > headEnd)
            return false;
        std::size_t left =
            std::stoull(received.substr(field + 18)) - (received.size() - headEnd - 4);
        const auto deadline = std::chrono::steady_clock::now() + kTestTimeout;
        std::vector<char> buffer(1 << 20);
        while (left > 0) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (wait.count() <= 0 || !waitReadable(wait))
                return false;
            const auto length = ::recv(fd_, buffer.data(), std::min(buffer.size(), left), 0);
            if (length <= 0)
                return false;
            left -= static_cast<std::size_t>(length);
        }
        return true;
    }

    // Up to the end of the head (and whatever came with it), or what came before the deadline.
    std::string readHead() {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + kTestTimeout;
        while (received.find("\r\n\r\n") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[4096];
            const auto length = ::recv(fd_, buffer, sizeof buffer, 0);
            if (length <= 0)
                break;
            received.append(buffer, static_cast<std::size_t>(length));
        }
        return received;
    }

private:
    int fd_;
    bool connected_ = false;
};

std::string statusLine(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t found = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++found;
    return found;
}

void raiseOwnDescriptorLimit() {
    rlimit descriptors{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors), 0);
    descriptors.rlim_cur = descriptors.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &descriptors), 0);
}

} // namespace

// Another user's processes reach nothing, a websocket included; the host's own user and root
// are served. Each refusal is logged once.
TEST(Security, OnlyTheHostsUserAndRootAreServed) {
    const std::vector<std::vector<std::string>> requests = {
        {"/"},
        {"/version"},
        {"-X", "PATCH", "--data", "{}", "/fileManager/info"},
        {"-H", "Connection: Upgrade", "-H", "Upgrade: websocket", "-H", "Sec-WebSocket-Version: 13",
         "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "/ws"},
    };
    Host host(catalogueWith(R"("services": ["fileManager"])"), frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    for (const auto& request : requests) {
        SCOPED_TRACE("as nobody: " + request.back());
        const auto reply = OtherUser{"65534"}.request(host.port, request);
        EXPECT_EQ(statusLine(reply), "HTTP/1.1 403 Forbidden") << reply;
        EXPECT_NE(reply.find(R"("user":65534,)"), std::string::npos) << reply;
        EXPECT_NE(reply.find(R"("code":"FORBIDDEN_USER","description":"FORBIDDEN USER"})"),
                  std::string::npos)
            << reply;
        EXPECT_EQ(host.request("GET", "/version").status, 200);
    }
    EXPECT_EQ(count(host.log(), "HServerResponse::error::403:FORBIDDEN_USER:"), requests.size())
        << host.log();
    EXPECT_EQ(host.stop(), 0);

    // The host as nobody: root (this test) is served, another user is not.
    Host asNobody(catalogueWith(R"("services": ["fileManager"])"), frontEnd, {"-app:app"},
                  HostOptions{{}, true});
    ASSERT_TRUE(asNobody.waitServing()) << asNobody.log();
    EXPECT_EQ(asNobody.request("GET", "/version").status, 200);
    EXPECT_EQ(asNobody.request("PATCH", "/fileManager/info", {}, "{}").status, 200);
    HTestWebSocket rootSocket;
    EXPECT_EQ(rootSocket.connect("127.0.0.1", asNobody.port).status, 101);
    EXPECT_TRUE(rootSocket.close());
    EXPECT_NE(statusLine(OtherUser{"65534"}.request(asNobody.port, {"/version"})).find("200"),
              std::string::npos);
    EXPECT_NE(statusLine(OtherUser{"65533"}.request(asNobody.port, {"/version"})).find("403"),
              std::string::npos);
    EXPECT_EQ(asNobody.stop(), 0);
}

// A page of a foreign origin gets no CORS field on any route, so its browser keeps the reply
// from it; the host's own origin, under each of its names, and an allowed one are echoed.
TEST(Security, CorsEchoesOnlyTheHostsOwnAndAllowedOrigins) {
    Host host(catalogueWith(R"("appHome": "", "services": ["fileManager"])"), frontEnd,
              {"-app:app", "--allowOrigin:http://localhost:5173"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    const std::string port = std::to_string(host.port);

    struct Route {
        std::string method, target;
        int status;
    };
    const Route routes[] = {
        {"GET", "/index.html", 200},           {"GET", "/version", 200},
        {"PATCH", "/fileManager/info", 200},   {"GET", "/missing", 404},
        {"OPTIONS", "/fileManager/info", 204},
    };
    const std::string foreign[] = {"http://evil.example", "null", "http://127.0.0.1:1",
                                   "http://localhost:5173.evil.example"};
    const std::string own[] = {"http://127.0.0.1:" + port, "http://localhost:" + port,
                               "http://localhost:5173"};
    const HTestHeaders preflight = {{"Access-Control-Request-Method", "PATCH"},
                                    {"Access-Control-Request-Headers", "content-type"}};
    for (const auto& route : routes) {
        HTestHeaders headers = route.method == "OPTIONS" ? preflight : HTestHeaders{};
        headers.emplace_back("Origin", "");
        for (const auto& origin : foreign) {
            SCOPED_TRACE(route.method + " " + route.target + " from " + origin);
            headers.back().second = origin;
            const auto reply = host.request(route.method, route.target, headers, "{}");
            EXPECT_EQ(reply.status, route.method == "PATCH" ? 403 : route.status);
            for (const char* name : corsFields)
                EXPECT_FALSE(reply.hasHeader(name)) << name;
        }
        for (const auto& origin : own) {
            SCOPED_TRACE(route.method + " " + route.target + " from " + origin);
            headers.back().second = origin;
            const auto reply = host.request(route.method, route.target, headers, "{}");
            EXPECT_EQ(reply.status, route.status);
            EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), origin);
            EXPECT_EQ(reply.header("Vary"), "Origin");
            if (route.method == "OPTIONS") {
                EXPECT_EQ(reply.header("Access-Control-Allow-Methods"),
                          "GET, HEAD, PATCH, OPTIONS");
                EXPECT_EQ(reply.header("Access-Control-Allow-Headers"), "content-type");
            }
        }
    }
    EXPECT_EQ(host.stop(), 0);
}

// Whatever the layer would upgrade passes the origin check: Beast takes a token list, any case.
TEST(Security, EveryUpgradeIsCheckedForItsOrigin) {
    Host host(catalogueWith(""), frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    const std::string own = "http://127.0.0.1:" + std::to_string(host.port);
    for (const std::string upgrade :
         {"websocket", "websocket, foo", "WebSocket", "foo, websocket"}) {
        for (const std::string& origin : {std::string("http://evil.example"), own}) {
            SCOPED_TRACE("Upgrade: " + upgrade + " from " + origin);
            RawClient client(host.port);
            ASSERT_TRUE(client.connected());
            ASSERT_TRUE(client.send(
                "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) +
                "\r\nOrigin: " + origin + "\r\nConnection: Upgrade\r\nUpgrade: " + upgrade +
                "\r\nSec-WebSocket-Version: 13\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
            const auto reply = client.readHead();
            if (origin == own) {
                EXPECT_EQ(statusLine(reply), "HTTP/1.1 101 Switching Protocols") << reply;
            } else {
                EXPECT_EQ(statusLine(reply), "HTTP/1.1 403 Forbidden") << reply;
                EXPECT_NE(reply.find("FORBIDDEN_ORIGIN"), std::string::npos) << reply;
            }
        }
    }
    EXPECT_EQ(host.stop(), 0);
}

TEST(Security, HeadAnswersAsGetWithoutTheBody) {
    Host host(catalogueWith(R"("appHome": "")"), frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    for (const char* target : {"/style.css", "/version", "/missing"}) {
        SCOPED_TRACE(target);
        const auto get = host.request("GET", target);
        const auto head = host.request("HEAD", target);
        EXPECT_EQ(head.status, get.status);
        EXPECT_FALSE(get.body.empty());
        EXPECT_EQ(head.body, "");
        EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size()));
        EXPECT_EQ(head.header("Content-Type"), get.header("Content-Type"));
    }
    EXPECT_EQ(host.stop(), 0);
}

// Past the connection limit (256 under a limit of 512 descriptors) the longest idle go, and a
// new client is served at once rather than after their time-out.
TEST(Security, IdleConnectionsPastTheLimitLeaveRoomForNewClients) {
    raiseOwnDescriptorLimit();
    HostOptions options;
    options.descriptorLimit = 512;
    Host host(catalogueWith(""), frontEnd, {"-app:app"}, options);
    ASSERT_TRUE(host.waitServing()) << host.log();
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int index = 0; index < 600; ++index) {
        idle.push_back(std::make_unique<RawClient>(host.port));
        ASSERT_TRUE(idle.back()->connected()) << index;
    }
    for (int round = 0; round < 3; ++round) {
        const auto version = host.request("GET", "/version");
        EXPECT_EQ(version.status, 200);
        EXPECT_EQ(version.body, "0.0.1");
    }
    // Those that waited longest were closed to make room; at most the cap are left open.
    const auto closed = [&idle] {
        return std::count_if(idle.begin(), idle.end(),
                             [](const auto& client) { return client->closedByPeer(); });
    };
    const auto deadline = std::chrono::steady_clock::now() + kTestTimeout;
    while (closed() < 600 - 256 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(closed(), 600 - 256);
    EXPECT_TRUE(idle.front()->closedByPeer());
    EXPECT_FALSE(idle.back()->closedByPeer());
    EXPECT_EQ(host.stop(), 0);
}

// Clients that send large requests and never read the replies (each echoes its request) cost
// the host a bounded amount of memory: the budget's 256 MiB and what serving one request takes,
// where keeping every reply would cost over 800 MiB.
TEST(Security, ClientsThatNeverReadCostBoundedMemory) {
    constexpr int clients = 40;
    const std::string body = R"({"data":")" + std::string(16 << 20, 'x') + R"("})";
    HostOptions options;
    // The sanitizer's quarantine of freed memory is not the host's.
    options.environment = {{"ASAN_OPTIONS", "quarantine_size_mb=1"}};
    Host host(catalogueWith(R"("services": ["fileManager"])"), frontEnd, {"-app:app"}, options);
    ASSERT_TRUE(host.waitServing()) << host.log();
    std::vector<std::unique_ptr<RawClient>> readers;
    std::vector<std::string> heads;
    std::size_t answered = 0;
    for (int index = 0; index < clients; ++index) {
        readers.push_back(std::make_unique<RawClient>(host.port));
        ASSERT_TRUE(readers.back()->connected());
        const bool sent =
            readers.back()->send(
                "PATCH /fileManager/read HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n") &&
            readers.back()->send(body);
        // A request sent whole is answered, its reply held for the client, which reads no more
        // than the head; one cut off while it was read is not.
        heads.push_back(sent ? readers.back()->readHead() : "");
        if (statusLine(heads.back()) == "HTTP/1.1 200 OK")
            ++answered;
    }
    EXPECT_GE(answered, static_cast<std::size_t>(clients) / 2);
    const long peakMiB = statusKiB(host.process->pid(), "VmHWM") / 1024;
    std::cout << "peak resident memory: " << peakMiB << " MiB\n";
    EXPECT_LT(peakMiB, 640);
    // Past the budget, connections holding replies were closed: their clients get less than
    // the whole reply; the others get it whole.
    int whole = 0;
    for (std::size_t index = 0; index < readers.size(); ++index)
        if (statusLine(heads[index]) == "HTTP/1.1 200 OK")
            whole += readers[index]->readRestOfReply(heads[index]) ? 1 : 0;
    std::cout << "replies read whole: " << whole << " of " << clients << "\n";
    EXPECT_LT(whole, static_cast<int>(answered));
    EXPECT_GT(whole, 0);
    const auto version = host.request("GET", "/version");
    EXPECT_EQ(version.body, "0.0.1");
    EXPECT_EQ(host.stop(), 0);
}

// A program the host starts (the web engine's, say) inherits none of its sockets or files.
TEST(Security, NoDescriptorIsInheritedByProgramsTheHostStarts) {
    Host host(catalogueWith(R"("services": ["databaseManager"])"), frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    // A connection held open, a websocket and a database, each with its descriptor.
    HTestHttpConnection connection("127.0.0.1", host.port);
    EXPECT_EQ(connection.request("GET", "/style.css").status, 200);
    HTestWebSocket socket;
    EXPECT_EQ(socket.connect("127.0.0.1", host.port).status, 101);
    const auto database = host.folder.path / "db.sqlite";
    const auto opened = host.request("PATCH", "/databaseManager/exec", {},
                                     R"({"connectionString":"sqlite3:db=)" + database.string() +
                                         R"json(","sql":"create table t(a)"})json");
    EXPECT_EQ(opened.status, 200) << opened.body;
    EXPECT_GE(socketInodes(host.process->pid()).size(), 4u);
    // Those this test was given itself reach the host as they reach every program it starts.
    auto inherited = inheritedDescriptors(host.process->pid());
    for (const auto& given : inheritedDescriptors(::getpid()))
        std::erase(inherited, given);
    EXPECT_EQ(inherited, std::vector<std::string>{});
    EXPECT_TRUE(socket.close());
    EXPECT_EQ(host.stop(), 0);
}
