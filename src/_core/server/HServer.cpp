#include "HServer.h"

#include "HJson.h"
#include "HLogs.h"
#include "HLoopback.h"
#include "HServerResponse.h"
#include "HService.h"
#include "HServiceExecutor.h"
#include "HStaticFiles.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <iterator>

namespace json = boost::json;

HServer::HServer() : HServerMonitor(*this), version(TAVIRO_VERSION), hostUser(::geteuid()) {
    HLOG_TRACE("HServer::HServer");
    // Clients can make the layer report (cut-off connections, say): one line a second.
    app.errorReport(
        [this](const std::string& line) { HLOG_LIMITED(layerLines, HLogKind::warning, line); });
}

HServer::~HServer() {
    HLOG_TRACE("HServer::~HServer");
    // Executors go first: their threads use the services.
    executors.clear();
}

bool HServer::addFiles(const std::string& baseUrl, const std::string& root, const std::string& home,
                       HFileSystem& fileSystem) {
    // GETs read the mounts without a lock, so they must not change while the server runs: the
    // list is complete when `start` freezes it, and a mount added later is refused.
    std::lock_guard lock(filesMutex);
    if (filesFrozen) {
        HLOG_WARN("HServer::addFiles::SERVER STARTED:", baseUrl);
        return false;
    }
    staticFiles.push_back(std::make_shared<HStaticFiles>(baseUrl, root, home, fileSystem));
    return true;
}

bool HServer::startService(std::shared_ptr<HService> service) {
    std::lock_guard lock(serviceMutex);
    services.push_back(service);
    executors.push_back(std::make_unique<HServiceExecutor>(service->name));
    return service->initialize();
}

bool HServer::stopServices(std::chrono::steady_clock::time_point deadline) {
    std::lock_guard lock(serviceMutex);
    for (const auto& executor : executors)
        executor->close();
    for (const auto& service : services)
        service->terminate();
    bool stopped = true;
    for (std::size_t index = 0; index < executors.size(); ++index) {
        if (!executors[index]->join(deadline)) {
            HLOG_WARN("HServer::stopServices::", services[index]->name, "::STILL RUNNING");
            stopped = false;
        }
    }
    return stopped;
}

void HServer::allowOrigin(const std::string& origin) {
    allowedOrigins.push_back(origin);
}

void HServer::isolateCrossOrigin() {
    app.replyFields({{"Cross-Origin-Opener-Policy", "same-origin"},
                     {"Cross-Origin-Embedder-Policy", "require-corp"}});
}

std::string HServer::runningAddress() const {
    return address;
}

int HServer::runningPort() const {
    return port;
}

namespace {

// Messages may be up to 64 MiB and hold the page's data: the log keeps the start of each.
std::string logExcerpt(const std::string& message) {
    constexpr std::size_t limit = 256;
    if (message.size() <= limit)
        return message;
    return message.substr(0, limit) + "...(" + std::to_string(message.size()) + " bytes)";
}

// Whether `text` is `prefix` and `name` (compared without case) followed by `portText`.
bool namesHost(std::string_view text, std::string_view prefix, std::string_view name,
               std::string_view portText) {
    return text.size() == prefix.size() + name.size() + portText.size() &&
           hhttp::equalsIgnoringCase(text.substr(0, prefix.size()), prefix) &&
           hhttp::equalsIgnoringCase(text.substr(prefix.size(), name.size()), name) &&
           text.substr(prefix.size() + name.size()) == portText;
}

// Whether `text` names this server, as "http://" followed by host and port for an origin.
bool namesThisServer(std::string_view text, std::string_view prefix, std::string_view address,
                     std::string_view portText) {
    for (const std::string_view name : {address, std::string_view("127.0.0.1"),
                                        std::string_view("localhost"), std::string_view("[::1]")})
        if (namesHost(text, prefix, name, portText))
            return true;
    return false;
}

// ":<port>", as it ends a Host header or an origin that names this server.
struct PortText {
    explicit PortText(int port) {
        buffer[0] = ':';
        end = std::to_chars(buffer + 1, std::end(buffer), port).ptr;
    }
    std::string_view text() const { return {buffer, static_cast<std::size_t>(end - buffer)}; }

    char buffer[16];
    char* end;
};

// Methods that read nothing but a reply a foreign page may not see.
bool reads(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

} // namespace

bool HServer::admitsOrigin(std::string_view origin) const {
    return namesThisServer(origin, "http://", address, PortText(port.load()).text()) ||
           std::find(allowedOrigins.begin(), allowedOrigins.end(), origin) != allowedOrigins.end();
}

// Only the user's own programs reach the host: the user's processes and root's (which may do
// anything anyway). A page of another site open in the user's browser must not reach the
// services or the websocket, and a name that an attacker rebinds to 127.0.0.1 must not reach
// anything. Every request passes here, so nothing is copied.
bool HServer::admits(const HHttpRequest& request, HHttpResponse& reply) const {
    if (!request.peerUser || (*request.peerUser != hostUser && *request.peerUser != 0)) {
        json::object details;
        details["id"] = request.path;
        details["user"] = request.peerUser ? json::value(*request.peerUser) : json::value(nullptr);
        details["reason"] = request.peerUser
                                ? "the client runs as user " + std::to_string(*request.peerUser)
                                : std::string("the client's user is unknown");
        HServerResponse response(reply);
        response.error(403, "FORBIDDEN_USER", "FORBIDDEN USER", details);
        return false;
    }
    if (request.hasHeader("Host")) {
        const std::string_view host = request.header("Host");
        if (!namesThisServer(host, "", address, PortText(port.load()).text())) {
            json::object details;
            details["id"] = request.path;
            details["host"] = host;
            HServerResponse response(reply);
            response.error(403, "FORBIDDEN_HOST", "FORBIDDEN HOST", details);
            return false;
        }
    }
    // The layer says whether it would upgrade: a reading of the header of our own could differ.
    const bool guarded = request.upgrade || !reads(request.method);
    if (guarded && request.hasHeader("Origin")) {
        const std::string_view origin = request.header("Origin");
        if (!admitsOrigin(origin)) {
            json::object details;
            details["id"] = request.path;
            details["origin"] = origin;
            HServerResponse response(reply);
            response.error(403, "FORBIDDEN_ORIGIN", "FORBIDDEN ORIGIN", details);
            return false;
        }
    }
    return true;
}

void HServer::addRoutes() {
    app.webSocket("/ws", {
                             [this](HWebSocket& socket) {
                                 std::lock_guard lock(socketMutex);
                                 HLOG_INFO("HServer::webSocket::open ");
                                 socketConnections.push_back(&socket);
                             },
                             [this](HWebSocket& socket, const std::string&) {
                                 std::lock_guard lock(socketMutex);
                                 HLOG_INFO("HServer::webSocket::close");
                                 std::erase(socketConnections, &socket);
                             },
                             [this](HWebSocket&, const std::string& message, bool) {
                                 HLOG_LIMITED(messageLines, HLogKind::info,
                                              "HServer::webSocket::message", logExcerpt(message));
                             },
                         });
    app.route("/version", "GET",
              [this](const HHttpRequest&, HHttpResponse& reply) { reply.write(version); });
    // Static files see the target with its query, which they drop but name in a 404.
    app.route("/", "GET", [this](const HHttpRequest& request, HHttpResponse& reply) {
        HServerResponse response(reply);
        processGet(response, request);
    });
    app.route("/<path>", "GET", [this](const HHttpRequest& request, HHttpResponse& reply) {
        HServerResponse response(reply);
        processGet(response, request);
    });
    app.route(
        "/<path>", "PATCH",
        [this](HHttpRequest& request, HHttpResponse& reply) {
            processPatch(std::make_shared<HServerResponse>(reply.later()), "/" + request.param,
                         std::move(request.body), std::move(request.bodyCharge), request.budget);
        },
        [this](const HHttpRequest& request, HHttpResponse& reply) {
            return admitsPatch(request, reply);
        });
    app.guard([this](const HHttpRequest& request, HHttpResponse& reply) {
        return admits(request, reply);
    });
    app.corsOrigins([this](std::string_view origin) { return admitsOrigin(origin); });
}

bool HServer::start(const std::string& protocol, const std::string& address, int port,
                    PortSearch search) {
    if (protocol != "http") {
        lastStartFailure = "the protocol \"" + protocol + "\" is not served; use \"http\"";
        return false;
    }
    {
        // The I/O threads start after this, and see the mounts as they are now.
        std::lock_guard lock(filesMutex);
        filesFrozen = true;
        for (const auto& mount : staticFiles)
            mount->prepare();
    }
    const auto resolved = hloopback::resolve(address);
    if (!resolved.fault.empty()) {
        lastStartFailure = "the address \"" + address + "\" " + resolved.fault;
        return false;
    }
    app.bindAddresses(resolved.addresses);
    addRoutes();
    const int attempts = search == PortSearch::Exact || port == 0 ? 1 : 32;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (startAttempt(address, port + attempt)) {
            lastStartFailure.clear();
            HLOG_INFO("HServer::started:", this->port, ":", address);
            return true;
        }
        // Asked before terminate, which would end a run stopped by nobody else.
        const bool stopped = stoppedWhileStarting();
        terminate();
        HLOG_WARN("HServer::start::fails::", hloopback::urlHost(this->address), ":", this->port,
                  " ", lastStartFailure);
        if (stopped)
            break;
    }
    return false;
}

bool HServer::startAttempt(const std::string& address, int port) {
    // The previous attempt's threads read the address and port until they end.
    if (serverTask.valid())
        serverTask.wait();
    this->address = address;
    this->port = port;
    // A port past 65535 cannot be bound; asking anyway would bind some other port.
    if (port < 0 || port > 65535) {
        lastStartFailure = "port " + std::to_string(port) + " is outside 0 to 65535";
        return false;
    }
    lastStartFailure = "no answer from the server itself";
    app.port(static_cast<std::uint16_t>(port));
    serverTask = app.runAsync();
    if (port == 0 && app.waitStarted(std::chrono::milliseconds(1500)) == HHttpApp::Start::listening)
        this->port = app.boundPort();
    return waitForReady(1500);
}

// A run that ended without a bind error was stopped (SIGINT, SIGTERM): the host is asked to quit,
// not to try the next port.
bool HServer::stoppedWhileStarting() {
    if (!serverTask.valid() ||
        serverTask.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        return false;
    try {
        serverTask.get();
        interrupted = true;
        lastStartFailure = "stopped while starting";
    } catch (const std::exception& failure) {
        lastStartFailure = failure.what();
    }
    return interrupted;
}

std::string HServer::startFailure() const {
    return lastStartFailure;
}

bool HServer::wasInterrupted() const {
    return interrupted;
}

bool HServer::run() {
    while (isRunning()) {
        serverTask.wait_for(std::chrono::milliseconds(1000));
        HLOG_TRACE("HServer::running");
    }
    return false;
}

void HServer::writeSocketEvent(const json::value& event) {
    const std::string text = HJson::stringify(event);
    std::lock_guard lock(socketMutex);
    HLOG_INFO("HServer::writeSocketEvent::", socketConnections.size(), ";event:", text);
    for (HWebSocket* socket : socketConnections)
        socket->sendText(text);
}
