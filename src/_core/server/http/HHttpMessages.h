#pragma once

// What a request and its reply are made of, as handlers see them; no Boost.

#include <cstddef>
#include <cstdint>
#include <functional>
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
