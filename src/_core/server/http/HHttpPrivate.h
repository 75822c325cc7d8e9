#pragma once

// Shared by HHttpApp.cpp and the Beast units (through HHttpRun.h); holds no Boost, as HHttpApp.h.

#include "_core/server/http/HHttpApp.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace hhttpdetail {

inline constexpr std::size_t kBodyLimit = std::size_t{64} << 20;
// The page's websocket messages are only logged: a small limit keeps a flood of them cheap.
inline constexpr std::size_t kMessageLimit = std::size_t{1} << 20;
inline constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// Four requests of the largest body.
inline constexpr std::uint64_t kMemoryBudget = std::uint64_t{256} << 20;
inline constexpr std::size_t kMaxConnections = 4096;

// Whether the request's Origin may read the reply (see HHttpApp::corsOrigins).
enum class Cors { none, allowed };
// Whether the guard and the route's head check passed a request before its body was read.
enum class Head { unchecked, admitted };

// The connection limit for a descriptor limit of `descriptors` (see HHttpApp::connectionLimit).
std::size_t connectionsFor(std::uint64_t descriptors);

// What one run serves, copied when the run starts so that setters never race with it.
struct HHttpConfig {
    struct Route {
        std::string method;
        HHttpApp::Handler handler;
        HHttpApp::HeadCheck headCheck;
    };

    std::map<std::string, std::vector<Route>, std::less<>> exact;
    std::vector<Route> wildcard;
    std::map<std::string, HHttpApp::WebSocketHandlers, std::less<>> webSockets;
    HHttpApp::Guard guard;
    std::vector<std::string> addresses{"127.0.0.1"};
    std::uint16_t port = 0;
    unsigned threads = 2;
    std::chrono::milliseconds timeout{30000};
    bool signals = true;
    std::function<void(const std::string&)> errorReport;
    HHttpApp::OriginCheck corsCheck;
    // HHttpApp::replyFields, as they go into a head.
    std::string replyFields;
    std::size_t connectionLimit = 0;
    std::uint64_t memoryBudget = kMemoryBudget;

    // The request's Origin when it may read the reply, else empty.
    std::string_view corsOrigin(const HHttpRequest& request) const;
    // For a request whose body is still to come: the guard, the route and its head check. False
    // when `response` holds the reply, which goes out instead of reading the body.
    bool admitHead(HHttpRequest& request, HHttpResponse& response, Cors cors) const;
    // Fills `response`, or returns the handlers of the websocket `request` may become.
    const HHttpApp::WebSocketHandlers* handle(HHttpRequest& request, HHttpResponse& response,
                                              Cors cors, Head head) const;
};

// How a reply of the current request reaches its connection; asked only when a handler takes
// its reply with HHttpResponse::later, which most do not.
class HLaterSource {
public:
    virtual HHttpLater::Deliver laterDelivery() = 0;

protected:
    ~HLaterSource() = default;
};

// The layer's side of HHttpResponse::later: set while the handler runs, cleared after.
class HLaterAccess {
public:
    static void allowLater(HHttpResponse& response, HLaterSource* source) {
        response.laterSource_ = source;
    }
};

// Content-Length, Transfer-Encoding and Connection: written by the layer only.
bool isFramingField(std::string_view name);

// Appends Access-Control-Allow-Origin with `origin` and Vary, unless the handler set them.
void appendCorsFields(const HHttpResponse& response, std::string_view origin, std::string& head);

// Lifecycle of an app's runs, shared by the app and the run thread.
class HHttpRunState {
public:
    bool begin(); // false while a run is active
    // The run's way to stop; false when stop() came first. detach() before the run's I/O dies.
    bool attach(std::function<void()> stopRun);
    void detach();
    void listening(std::uint16_t port);
    void end();

    void stop();
    HHttpApp::Start waitStarted(std::chrono::milliseconds timeout);
    void waitEnded();
    std::uint16_t boundPort() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool active_ = false;
    bool stopRequested_ = false;
    HHttpApp::Start start_ = HHttpApp::Start::pending;
    std::uint16_t port_ = 0;
    std::function<void()> stopRun_;
};

// Serves until stopped; throws std::system_error when it cannot listen.
void runServer(std::shared_ptr<const HHttpConfig> config, HHttpRunState& state);

} // namespace hhttpdetail
