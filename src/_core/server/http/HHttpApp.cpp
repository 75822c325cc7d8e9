/*
 * Implements the HTTP app's settings, its per-request routing and the life of one run. Each
 * HHttpApp setter checks its argument and writes into one HHttpConfig under the Impl mutex.
 * runAsync copies that config into a snapshot and hands it, with the shared HHttpRunState, to
 * hhttpdetail::runServer on its own thread. For each request, admitHead and handle apply the guard
 * first, then a websocket upgrade, then an exact route or the wildcard; HEAD falls back to GET,
 * and wrong methods and preflights are answered here. HHttpRunState keeps, under one mutex,
 * whether a run is active, its start outcome, its port and a stop hook, so that stop() from any
 * thread can reach a run that has not yet attached its hook.
 */
#include "_core/server/http/HHttpPrivate.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

// Returns the first route whose method matches exactly, case included, or null. Because route()
// replaces a method's earlier entry, at most one route can match.
const hhttpdetail::HHttpConfig::Route*
findRoute(const std::vector<hhttpdetail::HHttpConfig::Route>& routes, std::string_view method) {
    const auto route = std::find_if(routes.begin(), routes.end(),
                                    [&](const auto& r) { return r.method == method; });
    return route != routes.end() ? &*route : nullptr;
}

// HEAD is answered as GET where it has no route of its own, and OPTIONS by the layer.
std::string allowedMethods(const std::vector<hhttpdetail::HHttpConfig::Route>& routes) {
    std::string allow;
    for (const auto& route : routes) {
        allow += allow.empty() ? "" : ", ";
        allow += route.method;
        if (route.method == "GET" && !findRoute(routes, "HEAD"))
            allow += ", HEAD";
    }
    return findRoute(routes, "OPTIONS") ? allow : allow + ", OPTIONS";
}

// Builds a future whose get() rethrows `error`, so runAsync can refuse without starting a thread.
std::future<void> failedFuture(std::exception_ptr error) {
    std::promise<void> promise;
    promise.set_exception(std::move(error));
    return promise.get_future();
}

} // namespace

namespace hhttpdetail {

// Empty when no check is set, the request has no Origin, or the check rejects it; otherwise the
// Origin view that header() returned.
std::string_view HHttpConfig::corsOrigin(const HHttpRequest& request) const {
    if (!corsCheck)
        return {};
    const std::string_view origin = request.header("Origin");
    return !origin.empty() && corsCheck(origin) ? origin : std::string_view();
}

namespace {

// The request's route; null when `response` holds the reply (404, 405, a preflight's 204).
const HHttpConfig::Route* pickRoute(const HHttpConfig& config, HHttpRequest& request,
                                    HHttpResponse& response, Cors cors) {
    // An exact path wins over the wildcard. The wildcard needs "/" plus at least one character, so
    // "/" alone reaches only an exact route.
    const std::vector<HHttpConfig::Route>* routes = nullptr;
    if (const auto it = config.exact.find(request.path); it != config.exact.end()) {
        routes = &it->second;
    } else if (!config.wildcard.empty() && request.path.size() > 1 && request.path.front() == '/') {
        routes = &config.wildcard;
        // The path without its leading "/", e.g. "/a/b.js" gives "a/b.js". It is set before the
        // method check, so it is kept on a 405 as well.
        request.param = request.path.substr(1);
    }
    if (!routes) {
        response.setStatus(404);
        return nullptr;
    }
    const auto* route = findRoute(*routes, request.method);
    if (!route && request.method == "HEAD") {
        route = findRoute(*routes, "GET");
    }
    if (route) {
        return route;
    }
    // No route serves this method. OPTIONS becomes a 204 preflight and any other method a 405, and
    // both carry the Allow list.
    const std::string allow = allowedMethods(*routes);
    const bool preflight = request.method == "OPTIONS";
    response.setStatus(preflight ? 204 : 405);
    response.setHeader("Allow", allow);
    // The CORS method list and the echoed request headers are added only for an origin that passed
    // the check.
    if (preflight && cors == Cors::allowed) {
        response.setHeader("Access-Control-Allow-Methods", allow);
        if (request.hasHeader("Access-Control-Request-Headers")) {
            response.setHeader("Access-Control-Allow-Headers",
                               std::string(request.header("Access-Control-Request-Headers")));
        }
    }
    return nullptr;
}

} // namespace

// Runs once a head is read, before any body. True lets the caller read the body or do the
// websocket handshake. False means the reply is already ended here, including a 404, 405,
// preflight or refusal.
bool HHttpConfig::admitHead(HHttpRequest& request, HHttpResponse& response, Cors cors) const {
    bool admitted = false;
    try {
        if (!guard || guard(request, response)) {
            // An upgrade goes on to the websocket's handshake, which reads no body.
            if (request.upgrade && webSockets.contains(request.path)) {
                admitted = true;
            } else if (const Route* route = pickRoute(*this, request, response, cors)) {
                admitted = !route->headCheck || route->headCheck(request, response);
            }
        }
    } catch (...) {
        // An exception from the guard or a head check discards whatever the response held and
        // sends a bare 500.
        response = HHttpResponse();
        response.setStatus(500);
    }
    if (!admitted) {
        response.end();
    }
    return admitted;
}

// For an upgrade on a websocket path, returns that path's handlers so the caller can do the
// handshake. Otherwise runs the route's handler and returns null. Head::admitted skips the guard
// and the head check, which admitHead already ran; Head::unchecked runs both here.
const HHttpApp::WebSocketHandlers*
HHttpConfig::handle(HHttpRequest& request, HHttpResponse& response, Cors cors, Head head) const {
    try {
        if (head == Head::unchecked && guard && !guard(request, response)) {
            return nullptr;
        }
        if (request.upgrade) {
            if (const auto it = webSockets.find(request.path); it != webSockets.end()) {
                return &it->second;
            }
        }
        if (const Route* route = pickRoute(*this, request, response, cors)) {
            if (head == Head::admitted || !route->headCheck ||
                route->headCheck(request, response)) {
                route->handler(request, response);
            }
        }
    } catch (...) {
        response = HHttpResponse();
        response.setStatus(500);
    }
    HLaterAccess::allowLater(response, nullptr);
    // A deferred response, taken with `later`, is ended by whoever answers it; every other
    // response is ended here.
    if (!response.deferred()) {
        response.end();
    }
    return nullptr;
}

// Does nothing without an approved origin, or when the handler set its own
// Access-Control-Allow-Origin. Vary: Origin is added unless the handler set a Vary of its own.
void appendCorsFields(const HHttpResponse& response, std::string_view origin, std::string& head) {
    if (origin.empty() || response.hasHeader("Access-Control-Allow-Origin")) {
        return;
    }
    head.append("Access-Control-Allow-Origin: ").append(origin).append("\r\n");
    if (!response.hasHeader("Vary")) {
        head.append("Vary: Origin\r\n");
    }
}

// Examples: 1024 descriptors reserve max(256, 256) = 256, leaving 768. 100 descriptors leave 0,
// which is raised to 16. 65536 descriptors leave 49152, which is clamped to kMaxConnections.
std::size_t connectionsFor(std::uint64_t descriptors) {
    const std::uint64_t reserve = std::max<std::uint64_t>(256, descriptors / 4);
    const std::uint64_t room = descriptors > reserve ? descriptors - reserve : 0;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(room, 16, kMaxConnections));
}

// Refuses while a run is active, so only one run exists at a time. It resets the stop flag, start
// outcome and port, so waitStarted never sees the previous run's result.
bool HHttpRunState::begin() {
    std::lock_guard lock(mutex_);
    if (active_) {
        return false;
    }
    active_ = true;
    stopRequested_ = false;
    start_ = HHttpApp::Start::pending;
    port_ = 0;
    return true;
}

// Returns false when stop() came before the run attached its hook, so the run can end without
// serving.
bool HHttpRunState::attach(std::function<void()> stopRun) {
    std::lock_guard lock(mutex_);
    if (stopRequested_) {
        return false;
    }
    stopRun_ = std::move(stopRun);
    return true;
}

void HHttpRunState::detach() {
    std::lock_guard lock(mutex_);
    stopRun_ = nullptr;
}

void HHttpRunState::listening(std::uint16_t port) {
    std::lock_guard lock(mutex_);
    port_ = port;
    start_ = HHttpApp::Start::listening;
    changed_.notify_all();
}

// A run that ends without ever listening reports failed. The notification wakes both waitStarted
// and waitEnded.
void HHttpRunState::end() {
    std::lock_guard lock(mutex_);
    stopRun_ = nullptr;
    active_ = false;
    if (start_ == HHttpApp::Start::pending) {
        start_ = HHttpApp::Start::failed;
    }
    changed_.notify_all();
}

// While a run is active but has no hook yet, the stop is only recorded for attach(). With no
// active run it does nothing.
void HHttpRunState::stop() {
    // Called under the lock so that detach() cannot let the run's I/O die meanwhile; the hook
    // only posts work, so no handler runs here.
    std::lock_guard lock(mutex_);
    if (stopRun_) {
        stopRun_();
    } else if (active_) {
        stopRequested_ = true;
    }
}

// Returns pending on timeout. After a run ends, the outcome stays listening or failed until the
// next begin().
HHttpApp::Start HHttpRunState::waitStarted(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return start_ != HHttpApp::Start::pending; });
    return start_;
}

void HHttpRunState::waitEnded() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !active_; });
}

std::uint16_t HHttpRunState::boundPort() const {
    std::lock_guard lock(mutex_);
    return port_;
}

} // namespace hhttpdetail

class HHttpApp::Impl {
public:
    std::mutex mutex;
    hhttpdetail::HHttpConfig config;
    hhttpdetail::HHttpRunState state;
};

HHttpApp::HHttpApp() : impl_(std::make_shared<Impl>()) {
    // At least 2 threads, even when hardware_concurrency() reports 0 or 1.
    impl_->config.threads = std::max(2u, std::thread::hardware_concurrency());
}

// The worker thread holds its own reference to impl_, but waiting here makes sure the run has
// ended before the app goes away.
HHttpApp::~HHttpApp() {
    impl_->state.stop();
    impl_->state.waitEnded();
}

// "/<path>" is the only pattern allowed to contain "<", ">" or "?". Registering the same method
// again replaces the earlier handler, and exact[pattern] creates the path's list on first use.
void HHttpApp::route(std::string pattern, std::string method, Handler handler,
                     HeadCheck headCheck) {
    const bool wildcard = pattern == "/<path>";
    if (pattern.empty() || pattern.front() != '/' ||
        (!wildcard && pattern.find_first_of("<>?") != std::string::npos)) {
        throw std::invalid_argument("unsupported route pattern: " + pattern);
    }
    if (method.empty() || !handler) {
        throw std::invalid_argument("route needs a method and a handler: " + pattern);
    }
    std::lock_guard lock(impl_->mutex);
    auto& routes = wildcard ? impl_->config.wildcard : impl_->config.exact[pattern];
    std::erase_if(routes, [&](const auto& route) { return route.method == method; });
    routes.push_back({std::move(method), std::move(handler), std::move(headCheck)});
}

void HHttpApp::webSocket(std::string path, WebSocketHandlers handlers) {
    if (path.empty() || path.front() != '/') {
        throw std::invalid_argument("websocket path must start with '/': " + path);
    }
    std::lock_guard lock(impl_->mutex);
    impl_->config.webSockets[std::move(path)] = std::move(handlers);
}

void HHttpApp::guard(Guard guard) {
    std::lock_guard lock(impl_->mutex);
    impl_->config.guard = std::move(guard);
}

void HHttpApp::bindAddresses(std::vector<std::string> addresses) {
    if (addresses.empty()) {
        throw std::invalid_argument("no address to listen on");
    }
    std::lock_guard lock(impl_->mutex);
    impl_->config.addresses = std::move(addresses);
}

void HHttpApp::port(std::uint16_t port) {
    std::lock_guard lock(impl_->mutex);
    impl_->config.port = port;
}

void HHttpApp::concurrency(unsigned threads) {
    if (threads == 0) {
        throw std::invalid_argument("concurrency must be at least 1");
    }
    std::lock_guard lock(impl_->mutex);
    impl_->config.threads = threads;
}

void HHttpApp::timeout(std::chrono::milliseconds idle) {
    if (idle <= std::chrono::milliseconds::zero()) {
        throw std::invalid_argument("timeout must be positive");
    }
    std::lock_guard lock(impl_->mutex);
    impl_->config.timeout = idle;
}

void HHttpApp::corsOrigins(OriginCheck check) {
    std::lock_guard lock(impl_->mutex);
    impl_->config.corsCheck = std::move(check);
}

// Formats each field once as a "Name: value\r\n" line, ready to be appended to every reply head.
void HHttpApp::replyFields(const HHttpHeaders& fields) {
    std::string head;
    for (const auto& [name, value] : fields) {
        head.append(name).append(": ").append(value).append("\r\n");
    }
    std::lock_guard lock(impl_->mutex);
    impl_->config.replyFields = std::move(head);
}

void HHttpApp::connectionLimit(std::size_t connections) {
    std::lock_guard lock(impl_->mutex);
    impl_->config.connectionLimit = connections;
}

void HHttpApp::memoryBudget(std::uint64_t bytes) {
    if (bytes == 0) {
        throw std::invalid_argument("memory budget must be positive");
    }
    std::lock_guard lock(impl_->mutex);
    impl_->config.memoryBudget = bytes;
}

void HHttpApp::handleSignals(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->config.signals = on;
}

void HHttpApp::errorReport(std::function<void(const std::string& line)> report) {
    std::lock_guard lock(impl_->mutex);
    impl_->config.errorReport = std::move(report);
}

// The config is copied under the lock before begin(), so settings changed later affect only the
// next run.
std::future<void> HHttpApp::runAsync() {
    std::shared_ptr<const hhttpdetail::HHttpConfig> config;
    {
        std::lock_guard lock(impl_->mutex);
        config = std::make_shared<const hhttpdetail::HHttpConfig>(impl_->config);
    }
    if (!impl_->state.begin()) {
        return failedFuture(std::make_exception_ptr(std::logic_error("HHttpApp already runs")));
    }
    try {
        // The thread shares the state, so a run may outlive neither its app's state nor config.
        return std::async(std::launch::async, [impl = impl_, config = std::move(config)] {
            try {
                // end() runs before any exception is rethrown into the future, so waiters wake
                // whether the run fails or returns.
                hhttpdetail::runServer(config, impl->state);
            } catch (...) {
                impl->state.end();
                throw;
            }
            impl->state.end();
        });
    } catch (...) {
        // Reached when the thread cannot start. It releases the active flag so a later runAsync
        // can try again.
        impl_->state.end();
        return failedFuture(std::current_exception());
    }
}

HHttpApp::Start HHttpApp::waitStarted(std::chrono::milliseconds timeout) {
    return impl_->state.waitStarted(timeout);
}

std::uint16_t HHttpApp::boundPort() const {
    return impl_->state.boundPort();
}

void HHttpApp::stop() {
    impl_->state.stop();
}
