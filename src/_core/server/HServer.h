#pragma once

#include "_core/_helpers/HLogs.h"
#include "_core/app/HHostControl.h"
#include "_core/events/HEvents.h"
#include "_core/server/http/HHttpApp.h"

#include <boost/json/value.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class HFileSystem;
class HServerResponse;
class HService;
class HServiceExecutor;
class HStaticFiles;

// The loopback HTTP server: static files, service requests and the event websocket.
// Static GETs run on the server's I/O threads, side by side, without a lock. Service requests
// never run on those threads: each service has an executor that runs its requests one at a
// time, in arrival order, while other services, files and websockets go on.
// It is the host's `HHostControl` and where its `HEvents` go.
class HServer : public HHostControl, public HEvents {
public:
    HServer();
    HServer(const HServer&) = delete;
    HServer& operator=(const HServer&) = delete;
    ~HServer();

    // Before `start` only: false afterwards.
    bool addFiles(const std::string& baseUrl, const std::string& root, const std::string& home,
                  HFileSystem& fileSystem);
    // Keeps the service and answers its `initialize`.
    bool startService(std::shared_ptr<HService> service);
    // After the server has stopped: drops the requests not started, asks the running ones to end
    // (`HService::terminate`) and waits for them until `deadline`. False when one still runs
    // then; it is given up, and the caller must end the process without destroying the services.
    bool stopServices(std::chrono::steady_clock::time_point deadline);
    // Admits service requests and websockets from that origin as well as the host's own.
    void allowOrigin(const std::string& origin);
    // Before `start`: every reply asks the browser to isolate the page from other origins
    // (Cross-Origin-Opener-Policy and Cross-Origin-Embedder-Policy), which makes it
    // crossOriginIsolated.
    void isolateCrossOrigin();
    // Which ports `start` tries: `port` only, or the first free one of 32 from `port`.
    enum class PortSearch { Exact, Next32 };
    // Binds a port as `search` says (`port` 0: any free port) on every address that `address`
    // names (a loopback address, or "localhost": see hloopback::resolve) and returns once the
    // server answers its own "/version". On failure, `startFailure` tells why.
    bool start(const std::string& protocol, const std::string& address, int port,
               PortSearch search);
    // Blocks until the server has stopped.
    bool run();
    // Whether the server started and has not stopped yet; waits up to 100 ms to tell.
    bool isRunning();
    // Running, and it answers its own "/version" within half a second.
    bool isAlive();
    bool hasStopped() override;
    // Stops a running server; safe from any thread.
    void terminate() override;
    // Whether `start` failed because the server was told to stop while it started.
    bool wasInterrupted() const;
    // Why the last port tried could not serve, such as "bind 127.0.0.1:9080: Address already in
    // use"; empty when it was not tried.
    std::string startFailure() const;
    std::string runningAddress() const;
    int runningPort() const;

    // A static file: the target percent-decoded once, confined to each mount, then answered
    // with its validators, a range of it, or a 304; a missing one with the mount's default file
    // when the page asks for one of its own routes, else a 404.
    void processGet(HServerResponse& response, const HHttpRequest& request);
    // Routes a service request to its service's executor, which parses `body` and answers
    // through `response`; refusals of the route itself are answered at once. `bodyCharge` keeps
    // the body counted against the memory budget until it has been parsed, and the document
    // is counted against `budget` (when there is one) while it lives.
    void processPatch(std::shared_ptr<HServerResponse> response, const std::string& path,
                      std::string body, std::shared_ptr<const void> bodyCharge = nullptr,
                      std::shared_ptr<HHttpBudget> budget = nullptr);
    // Sends the event to every open websocket; safe from any thread.
    void dispatch(const boost::json::value& event) override;

private:
    // The service that a service request's path names, or why none serves it.
    struct PatchRoute {
        struct Refusal {
            int status = 0;
            const char* code = nullptr;
            const char* description = nullptr;
        };
        std::shared_ptr<HService> service;
        HServiceExecutor* executor = nullptr;
        std::string requestName;
        Refusal refusal; // code set when refused
    };

    void addRoutes();
    // The page's websocket "/ws", where `dispatch` sends the events.
    void addWebSocket();
    bool admits(const HHttpRequest& request, HHttpResponse& reply) const;
    PatchRoute routePatch(const std::string& path);
    // The head check of service requests: a path refused whatever the body holds is answered
    // before a body larger than a refusal echoes is read.
    bool admitsPatch(const HHttpRequest& request, HHttpResponse& reply);
    // Whether pages of `origin` may call the services, open websockets and read replies: the
    // host's own origin under any of its names, and those of allowOrigin.
    bool admitsOrigin(std::string_view origin) const;
    bool startAttempt(const std::string& address, int port);
    // True once the server answers its own "/version" with its own version text.
    bool waitForReady(int milliseconds);
    bool stoppedWhileStarting();

    const std::string version;
    HHttpApp app;
    std::future<void> serverTask;
    std::string address;
    std::atomic<int> port = 0;
    std::vector<std::shared_ptr<HService>> services;
    // One per service, in the same order.
    std::vector<std::unique_ptr<HServiceExecutor>> executors;
    std::mutex serviceMutex;
    std::vector<std::shared_ptr<HStaticFiles>> staticFiles;
    // Guards `staticFiles` until `start` sets `filesFrozen`; they never change after.
    std::mutex filesMutex;
    bool filesFrozen = false;
    HLogLimiter defaultFileLines{"HServer::processFile.defaultFile"};
    HLogLimiter messageLines{"HServer::webSocket::message"};
    HLogLimiter layerLines{"HServer::layer"};
    // The user this host runs as; its processes, and root's, may call it.
    const std::uint32_t hostUser;
    std::vector<HWebSocket*> socketConnections;
    std::mutex socketMutex;
    std::vector<std::string> allowedOrigins;
    bool interrupted = false;
    std::string lastStartFailure;
};
