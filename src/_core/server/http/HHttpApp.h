#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Header fields in order, names as spelled.
using HHttpHeaders = std::vector<std::pair<std::string, std::string>>;
// The same, as views into a request the layer has read: valid while the guard and the handler
// run, so a handler that keeps a header copies it.
using HHttpHeaderViews = std::vector<std::pair<std::string_view, std::string_view>>;

// The run's memory budget (see HHttpApp::memoryBudget), for what handlers keep for requests
// beyond what the layer holds itself (a parsed body, say): counted together with the bodies being
// read and the replies not yet taken. Safe from any thread.
class HHttpBudget {
public:
    virtual ~HHttpBudget() = default;
    // Counts `bytes` more. Past the budget, the connections holding replies that their clients
    // have not taken are closed first, most first; when even that leaves no room, nothing is
    // closed or counted and the answer is false.
    virtual bool reserve(std::uint64_t bytes) = 0;
    // Counts `bytes` that reserve took less.
    virtual void release(std::uint64_t bytes) = 0;
};

namespace hhttp {
// Compares ASCII letters without case, as header names and host names compare.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
} // namespace hhttp

struct HHttpRequest {
    std::string method; // "GET", "PATCH", ...
    std::string target; // as received, query included
    std::string path;   // target without the query string
    std::string param;  // for "/<path>" routes: the path after the first "/", not decoded
    std::string body;
    // The body's length: while the guard or a route's head check looks at the head of a request
    // whose body is still to come, as announced (none for a chunked body); afterwards its size.
    std::optional<std::uint64_t> bodyLength;
    HHttpHeaderViews headers;
    // The user of the process at the other end of the connection, as the kernel tells it when
    // the connection is accepted; empty when it cannot tell.
    std::optional<std::uint32_t> peerUser;
    // Whether the layer would turn this request into a websocket (as Beast reads its Upgrade and
    // Connection headers), whatever its path.
    bool upgrade = false;
    // The run's memory budget; null outside a run.
    std::shared_ptr<HHttpBudget> budget;
    // Keeps `body` counted against the budget while it is held: a handler that keeps the body
    // past its return keeps this with it, and lets go of both together.
    std::shared_ptr<const void> bodyCharge;

    std::string_view header(std::string_view name) const; // case-insensitive; "" when absent
    bool hasHeader(std::string_view name) const;
};

class HHttpLater;

namespace hhttpdetail {
class HLaterAccess;
class HLaterSource;
} // namespace hhttpdetail

// Header fields written out once, for replies that go out many times alike (a static file's
// type, say): each reply that carries them sends the same bytes without copying a header. The
// layer adds what depends on the request: the status line, CORS, Content-Length and Connection.
class HHttpFields {
public:
    // Throws std::invalid_argument as HHttpResponse::setHeader does. Framing fields
    // (Content-Length, Transfer-Encoding, Connection) are left out: they belong to the layer.
    explicit HHttpFields(HHttpHeaders headers);

    const HHttpHeaders& headers() const { return headers_; }
    // "Name: value\r\n" for each field.
    std::string_view text() const { return text_; }

private:
    HHttpHeaders headers_;
    std::string text_;
};

class HHttpResponse {
public:
    void setStatus(int status); // throws std::invalid_argument outside 100..999
    int status() const { return status_; }

    // Replaces any header of that name (case-insensitive). Throws std::invalid_argument on a
    // name that is not a token or a value with CR, LF or NUL, so no reply can be split.
    void setHeader(std::string name, std::string value);
    // Prepared fields, sent before those of setHeader; a field of the same name set with
    // setHeader is the caller's mistake and goes out twice.
    void setFields(std::shared_ptr<const HHttpFields> fields);
    // Looks at the prepared fields too.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    // Only those of setHeader.
    const HHttpHeaders& headers() const { return headers_; }
    const HHttpFields* fields() const { return fields_.get(); }

    void write(std::string_view text); // appends to the body
    // Zero-copy body: `data` stays owned by `owner` (may be null for static bytes), which is kept
    // alive until the reply has been written. Replaces the body; a later write() appends to a copy.
    void setBody(std::shared_ptr<const void> owner, const char* data, std::size_t size);
    // The body is `length` bytes of the open file `descriptor` from `offset`, sent by the kernel
    // (sendfile) without passing through this process; `owner` keeps the descriptor open until
    // the reply has been written. When the file turns out shorter than `length`, the reply is cut
    // and its connection closed, and the run's error report says so. Replaces the body; a later
    // write() throws std::logic_error.
    void setFileBody(std::shared_ptr<const void> owner, int descriptor, std::uint64_t offset,
                     std::uint64_t length);
    // The body's bytes; empty for a file body.
    std::string_view body() const;
    std::uint64_t bodyLength() const;
    // The bytes of the body that only this reply keeps in memory: none for a file body or for
    // bytes that others hold as well (a prepared static file).
    std::uint64_t ownedBytes() const;
    bool fileBody() const { return descriptor_ >= 0; }
    int fileDescriptor() const { return descriptor_; }
    std::uint64_t fileOffset() const { return offset_; }

    void end() { ended_ = true; }
    bool ended() const { return ended_; }

    // Takes the reply out of the handler's hands: nothing is sent when the handler returns, and
    // the sender answers later, from any thread. Throws std::logic_error outside a request that
    // the layer serves, or when called twice.
    HHttpLater later();
    bool deferred() const { return deferred_; }

private:
    friend class hhttpdetail::HLaterAccess;

    int status_ = 200;
    HHttpHeaders headers_;
    std::shared_ptr<const HHttpFields> fields_;
    std::string text_;
    std::shared_ptr<const void> owner_;
    const char* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t offset_ = 0;
    int descriptor_ = -1;
    bool external_ = false;
    bool ended_ = false;
    bool deferred_ = false;
    // Set by the layer while the handler runs: where `later` gets its sender.
    hhttpdetail::HLaterSource* laterSource_ = nullptr;
};

// The answer to a request whose handler has returned. `send` once, from any thread; a sender
// dropped unsent answers an empty 500, so that every request gets its reply. After the server
// has stopped, sending does nothing.
class HHttpLater {
public:
    using Deliver = std::function<void(HHttpResponse)>;

    HHttpLater() = default;
    explicit HHttpLater(Deliver deliver);
    HHttpLater(HHttpLater&& other) noexcept;
    HHttpLater& operator=(HHttpLater&& other) noexcept;
    HHttpLater(const HHttpLater&) = delete;
    HHttpLater& operator=(const HHttpLater&) = delete;
    ~HHttpLater();

    void send(HHttpResponse response);
    explicit operator bool() const { return static_cast<bool>(deliver_); }

private:
    Deliver deliver_;
};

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
