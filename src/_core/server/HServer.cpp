#include "_core/server/HServer.h"

#include "_core/_helpers/HLogs.h"
#include "_core/_os/HLoopback.h"
#include "_core/server/files/HStaticFiles.h"
#include "_core/server/response/HServerResponse.h"
#include "_core/service/HService.h"
#include "_core/service/HServiceExecutor.h"

#include <unistd.h>

HServer::HServer() : version(TAVIRO_VERSION), hostUser(::geteuid()) {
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

void HServer::addRoutes() {
    addWebSocket();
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
