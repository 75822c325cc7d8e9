#pragma once

#include "_core/server/http/HHttpMessages.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One open websocket.
class HWebSocket {
public:
    virtual ~HWebSocket() = default;
    // Safe from any thread; queues the text frame and returns without waiting. No-op once closed.
    virtual void sendText(std::string text) = 0;
};

// HTTP/1.1 + websocket server. Settings and routes take effect at the next runAsync().
class HHttpApp {
public:
    // May take the request's parts (a body to keep, say): nothing reads it after the handler.
    using Handler = std::function<void(HHttpRequest&, HHttpResponse&)>;
    // Runs before routing for every request, websocket upgrades included, as soon as its head is
    // read (`request.body` is still empty then, `request.bodyLength` tells what comes); returning
    // false sends the response it filled instead of reading the body, routing or upgrading.
    using Guard = std::function<bool(const HHttpRequest&, HHttpResponse&)>;
    // A route's look at a request's head, after the guard, before its body is read (as the
    // guard sees it); returning false sends the response it filled instead of reading the body.
    using HeadCheck = std::function<bool(const HHttpRequest&, HHttpResponse&)>;
    // Whether pages of `origin` may read the replies (CORS).
    using OriginCheck = std::function<bool(std::string_view origin)>;
    // Called on worker threads. onOpen runs before the client gets the handshake reply; onClose
    // comes exactly once after onOpen, for any end, before the socket is freed.
    struct WebSocketHandlers {
        std::function<void(HWebSocket&)> onOpen;
        std::function<void(HWebSocket&, const std::string& reason)> onClose;
        std::function<void(HWebSocket&, const std::string& message, bool binary)> onMessage;
    };
    enum class Start { listening, failed, pending };

    HHttpApp();
    // Stops a run and waits for its end; so it must not run inside a handler.
    ~HHttpApp();
    HHttpApp(const HHttpApp&) = delete;
    HHttpApp& operator=(const HHttpApp&) = delete;

    // pattern: an exact path ("/version", "/") or "/<path>", which takes any other path with at
    // least one character after the "/". An exact path takes its requests whatever the method.
    // Handlers run on worker threads and must not block them: long work takes the reply with
    // `HHttpResponse::later` and answers from elsewhere. An exception becomes an empty 500.
    // A body that a refusal before it leaves unread (the guard's, a head check's, 404, 405) is
    // read and dropped for a while and the connection closed.
    void route(std::string pattern, std::string method, Handler handler,
               HeadCheck headCheck = nullptr);
    // Upgrade requests on `path`; other requests on it are routed as usual.
    void webSocket(std::string path, WebSocketHandlers handlers);
    void guard(Guard guard);
    // A reply to a request whose Origin passes the check echoes it in
    // Access-Control-Allow-Origin, with Vary: Origin; a preflight (OPTIONS without a route of its
    // own) adds the route's methods and echoes Access-Control-Request-Headers. Other requests get
    // no CORS field. Unset: none does.
    void corsOrigins(OriginCheck check);
    // Fields that every reply carries besides its own, errors and 404s included. Unset: none.
    void replyFields(const HHttpHeaders& fields);

    // Numeric addresses, all served on one port (the first one's when the port is 0); one that
    // the system does not have (IPv6 turned off, say) is left out while another one listens.
    void bindAddresses(std::vector<std::string> addresses); // default {"127.0.0.1"}
    void port(std::uint16_t port);                          // default 0: any free port
    void concurrency(unsigned threads);                     // default: hardware threads, at least 2
    void timeout(std::chrono::milliseconds idle); // per request and idle keep-alive; default 30 s
    void handleSignals(bool on);                  // SIGINT and SIGTERM stop the run; default on
    // Connections open at once (websockets included); when a new one reaches it, the eighth of
    // them idle longest (waiting for a request) are closed. 0, the default: the descriptor limit
    // at the start of the run less a quarter of it (at least 256), at most 4096.
    void connectionLimit(std::size_t connections);
    // Bytes of request bodies (as announced from their head, then until the handler lets go of
    // them: see HHttpRequest::bodyCharge), of replies waiting for a client to read them, and of
    // what handlers reserve (HHttpRequest::budget), over all connections. Past it the connections
    // reading bodies or holding replies are closed, most first, until the rest fits (see
    // HHttpBudget::reserve). Default: 256 MiB.
    void memoryBudget(std::uint64_t bytes);
    // Where the layer reports what it cannot answer with a reply (a file that ended while it was
    // sent, say); called on worker threads, one line each. Default: nowhere.
    void errorReport(std::function<void(const std::string& line)> report);

    // Runs the server on its own thread until stopped. The future holds a failure to listen (a
    // std::system_error, e.g. address in use) and its destructor waits for the run to end.
    std::future<void> runAsync();
    // Returns once the current run listens or has failed (or ended without listening);
    // pending on timeout.
    Start waitStarted(std::chrono::milliseconds timeout);
    std::uint16_t boundPort() const;
    // From any thread, handlers included; idempotent; no-op when no run is active.
    void stop();

private:
    class Impl;
    std::shared_ptr<Impl> impl_;
};
