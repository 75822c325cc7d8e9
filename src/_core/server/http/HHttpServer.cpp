// The only translation unit with Boost.Asio and Boost.Beast: they are slow to compile.

#include "_core/server/http/HHttpRun.h"
#include "_core/server/http/HPeerUser.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>

namespace hhttpdetail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using beast::error_code;

constexpr std::chrono::milliseconds kAcceptRetry{50};
constexpr std::chrono::milliseconds kCloseGrace{1000};
constexpr std::chrono::milliseconds kDrain{1000};
// After a stop, how long the run waits for its connections to wind down before it ends anyway.
constexpr std::chrono::milliseconds kStopGrace{1000};
constexpr std::size_t kDrainChunk = 16384;
// sendfile's bytes per call. Between two, a large file lets the thread serve its other
// connections.
constexpr std::uint64_t kFileChunk = std::uint64_t{1} << 20;

class HWebSocketSession : public HWebSocket,
                          public HRunPart,
                          public std::enable_shared_from_this<HWebSocketSession> {
public:
    HWebSocketSession(tcp::socket&& socket, std::shared_ptr<HServerRun> run,
                      const HHttpApp::WebSocketHandlers& handlers)
        : HRunPart(std::move(run)), count_(*run_), executor_(socket.get_executor()),
          ws_(std::move(socket)), handlers_(handlers) {}

    // Safety net for an end that skipped onRead, e.g. an exception out of Beast.
    ~HWebSocketSession() override { finish("connection closed"); }

    template <class Body> void start(const http::request<Body>& request) {
        if (!run_->add(shared_from_this())) {
            return;
        }
        // Pings keep an idle page open while a dead peer is still found.
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(kMessageLimit);
        // onOpen runs before the handshake reply goes out, so a client that sees the socket
        // open can rely on the server knowing it too; frames sent meanwhile wait in the queue.
        announced_ = true;
        openFailed_ = !callUser([&] {
            if (handlers_.onOpen) {
                handlers_.onOpen(*this);
            }
        });
        ws_.async_accept(
            request, beast::bind_front_handler(&HWebSocketSession::onAccept, shared_from_this()));
    }

    void sendText(std::string text) override {
        if (closed_) {
            return;
        }
        auto self = weak_from_this().lock();
        if (!self) {
            return;
        }
        asio::post(executor_, [self = std::move(self), text = std::move(text)]() mutable {
            self->queue(std::move(text));
        });
    }

    void shutdown() override {
        asio::post(executor_, [self = shared_from_this()] {
            self->stopReason_ = "server stopped";
            self->beginClose(websocket::close_code::going_away);
        });
    }

private:
    void onAccept(error_code ec) {
        if (ec) {
            return finish(ec.message());
        }
        open_ = true;
        doRead();
        if (!queue_.empty()) {
            doWrite();
        }
        if (openFailed_) {
            beginClose(websocket::close_code::internal_error);
        }
    }

    void doRead() {
        ws_.async_read(buffer_,
                       beast::bind_front_handler(&HWebSocketSession::onRead, shared_from_this()));
    }

    void onRead(error_code ec, std::size_t) {
        if (ec) {
            return finish(ec == websocket::error::closed ? std::string(ws_.reason().reason.c_str())
                                                         : ec.message());
        }
        const bool ok = callUser([&] {
            if (handlers_.onMessage) {
                handlers_.onMessage(*this, beast::buffers_to_string(buffer_.data()),
                                    !ws_.got_text());
            }
        });
        buffer_.consume(buffer_.size());
        doRead();
        if (!ok) {
            beginClose(websocket::close_code::internal_error);
        }
    }

    void queue(std::string text) {
        if (closed_ || closing_) {
            return;
        }
        queue_.push_back(std::move(text));
        if (open_ && queue_.size() == 1) {
            doWrite();
        }
    }

    void doWrite() {
        ws_.text(true);
        ws_.async_write(asio::buffer(queue_.front()),
                        beast::bind_front_handler(&HWebSocketSession::onWrite, shared_from_this()));
    }

    void onWrite(error_code ec, std::size_t) {
        if (ec) {
            return abort();
        }
        queue_.pop_front();
        if (!queue_.empty() && !closing_) {
            doWrite();
        }
    }

    void beginClose(websocket::close_code code) {
        if (!open_) {
            return abort(); // still in the handshake: nothing to say goodbye on
        }
        if (closing_ || closed_) {
            return;
        }
        closing_ = true;
        // A peer that never answers the close frame must not hold up the end of the run.
        auto timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeout.handshake_timeout =
            std::min<std::chrono::steady_clock::duration>(run_->config().timeout, kCloseGrace);
        ws_.set_option(timeout);
        ws_.async_close(
            code, beast::bind_front_handler(&HWebSocketSession::onCloseSent, shared_from_this()));
    }

    void onCloseSent(error_code ec) {
        if (ec) {
            return abort();
        }
    }

    // Closing the socket fails the pending read, which then reports the end.
    void abort() { beast::get_lowest_layer(ws_).close(); }

    void finish(const std::string& reason) {
        if (!announced_ || closed_.exchange(true)) {
            return;
        }
        const auto& said = stopReason_.empty() ? reason : stopReason_;
        callUser([&] {
            if (handlers_.onClose) {
                handlers_.onClose(*this, said);
            }
        });
    }

    HConnectionCount count_;
    asio::any_io_executor executor_;
    websocket::stream<beast::tcp_stream> ws_;
    const HHttpApp::WebSocketHandlers& handlers_; // lives in the run's config
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    std::string stopReason_;
    bool announced_ = false; // onOpen was called, so onClose is owed
    bool openFailed_ = false;
    bool open_ = false; // the handshake is done
    bool closing_ = false;
    std::atomic<bool> closed_{false};
};

class HHttpSession;

// Where a late reply finds its connection: the connection's I/O context, known only while the
// connection, and so the I/O it belongs to, exists.
class HReplyMailbox {
public:
    explicit HReplyMailbox(asio::any_io_executor executor) : executor_(std::move(executor)) {}

    void deliver(const std::weak_ptr<HHttpSession>& session, HHttpResponse reply);
    void close() {
        std::lock_guard lock(mutex_);
        executor_.reset();
    }

private:
    std::mutex mutex_;
    std::optional<asio::any_io_executor> executor_;
};

// A connection's socket, bound to the I/O context of its thread.
using Socket = tcp::socket::rebind_executor<asio::io_context::executor_type>::other;

class HHttpSession : public HRunPart,
                     public HLaterSource,
                     public std::enable_shared_from_this<HHttpSession> {
public:
    HHttpSession(Socket&& socket, std::shared_ptr<HServerRun> run)
        : HRunPart(std::move(run)), count_(*run_), executor_(socket.get_executor()),
          socket_(std::move(socket)), deadlineTimer_(executor_), laterWait_(executor_),
          mailbox_(std::make_shared<HReplyMailbox>(executor_)) {}

    ~HHttpSession() override {
        mailbox_->close();
        if (held_ > 0) {
            run_->hold(*this, {}, 0, Held::body);
        }
    }

    void onLater(HHttpResponse response) {
        if (!awaiting_) {
            return;
        }
        stopWaiting();
        write(std::move(response), version_, keepAlive_, head_);
    }

    void start() {
        if (!run_->add(shared_from_this())) {
            return;
        }
        // Replies are sent at once when the socket takes them (send, sendfile): a full socket
        // must say so rather than hold up the thread.
        error_code ec;
        socket_.non_blocking(true, ec);
        if (ec) {
            return;
        }
        // Asked once, on the connection's own thread, while the peer surely holds its socket.
        asio::dispatch(executor_, [self = shared_from_this()] {
            self->peerUser_ = peerUser(self->socket_.native_handle());
            self->doRead();
        });
    }

    void cutOff(Cut why) override {
        asio::post(executor_, [self = shared_from_this(), why] {
            // Still idle as the run found it: no request has begun since.
            if (why == Cut::memory || self->idleSince() == kClaimed) {
                self->close();
            }
        });
    }

    // Lets a reply being written finish; an idle or half-read connection, or one whose reply is
    // still being made, just closes.
    void shutdown() override {
        asio::post(executor_, [self = shared_from_this()] {
            self->closing_ = true;
            self->stopWaiting();
            if (!self->writing_) {
                self->close();
            }
        });
    }

private:
    void doRead() {
        if (closing_) {
            return;
        }
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        expireAfter(run_->config().timeout);
        setIdleSince(Clock::now().time_since_epoch().count());
        http::async_read_header(
            socket_, buffer_, *parser_,
            beast::bind_front_handler(&HHttpSession::onHeader, shared_from_this()));
    }

    // A body is counted against the memory budget as announced, before it is read; a request
    // that its head alone refuses is answered without reading it.
    void onHeader(error_code ec, std::size_t) {
        setIdleSince(kBusy);
        if (ec) {
            return onReadFailed(ec);
        }
        const auto& message = parser_->get();
        if (const int status = framingFault(message)) {
            return writeError(status);
        }
        if (parser_->is_done()) {
            headCheck_ = Head::unchecked;
            return onRead(ec, 0);
        }
        const auto length = parser_->content_length();
        HHttpRequest request = requestOf(message);
        if (length) {
            request.bodyLength = *length;
        }
        HHttpResponse response;
        corsOrigin_ = run_->config().corsOrigin(request);
        if (!run_->config().admitHead(request, response,
                                      corsOrigin_.empty() ? Cors::none : Cors::allowed)) {
            draining_ = true;
            return write(std::move(response), message.version(), false,
                         message.method() == http::verb::head);
        }
        headCheck_ = Head::admitted;
        holdBytes(length ? *length : kBodyLimit, Held::body);
        http::async_read(socket_, buffer_, *parser_,
                         beast::bind_front_handler(&HHttpSession::onRead, shared_from_this()));
    }

    // RFC 9112: a body in a transfer coding the layer does not read (anything but "chunked"
    // alone) cannot be told from the next request, and HTTP/1.0 has no transfer codings.
    static int framingFault(const http::request<http::string_body>& message) {
        const auto [first, last] = message.equal_range(http::field::transfer_encoding);
        if (first == last) {
            return 0;
        }
        if (message.version() < 11) {
            return 400;
        }
        int codings = 0;
        bool chunked = false;
        for (auto field = first; field != last; ++field) {
            for (const auto coding : http::token_list(field->value())) {
                ++codings;
                chunked = beast::iequals(coding, "chunked");
            }
        }
        return codings == 1 && chunked ? 0 : 501;
    }

    HHttpRequest requestOf(const http::request<http::string_body>& message) const {
        HHttpRequest request;
        request.method = message.method_string();
        request.target = message.target();
        request.path = request.target.substr(0, request.target.find('?'));
        request.headers.reserve(
            static_cast<std::size_t>(std::distance(message.begin(), message.end())));
        for (const auto& field : message) {
            request.headers.emplace_back(field.name_string(), field.value());
        }
        request.peerUser = peerUser_;
        request.upgrade = websocket::is_upgrade(message);
        request.budget = run_;
        return request;
    }

    void onRead(error_code ec, std::size_t) {
        if (ec) {
            return onReadFailed(ec);
        }
        // The reply may take its time (a service's request, say); its writing has a deadline.
        deadline_ = Clock::time_point::max();
        auto message = parser_->release();
        HHttpRequest request = requestOf(message);
        request.body = std::move(message.body());
        request.bodyLength = request.body.size();
        // The body is counted from now on for as long as it is held, here or by the handler.
        holdNothing();
        if (!request.body.empty()) {
            request.bodyCharge = run_->charge(request.body.size());
        }

        HHttpResponse response;
        HLaterAccess::allowLater(response, this);
        corsOrigin_ = run_->config().corsOrigin(request);
        const auto* webSocket = run_->config().handle(
            request, response, corsOrigin_.empty() ? Cors::none : Cors::allowed, headCheck_);
        if (webSocket) {
            // The websocket keeps its own time: pings, not the request timeout, which the
            // request's end has set aside already.
            std::make_shared<HWebSocketSession>(tcp::socket(std::move(socket_)), run_, *webSocket)
                ->start(message);
            return;
        }
        version_ = message.version();
        keepAlive_ = message.keep_alive();
        head_ = message.method() == http::verb::head;
        if (response.deferred()) {
            return awaitLater();
        }
        write(std::move(response), version_, keepAlive_, head_);
    }

    void holdBytes(std::uint64_t bytes, Held kind) {
        if (bytes != held_) {
            held_ = bytes;
            run_->hold(*this, weak_from_this(), bytes, kind);
        }
    }

    void holdNothing() { holdBytes(0, Held::body); }

    // A late reply comes back to this connection's thread, if the connection still exists.
    HHttpLater::Deliver laterDelivery() override {
        return [mailbox = mailbox_, weak = weak_from_this()](HHttpResponse reply) {
            mailbox->deliver(weak, std::move(reply));
        };
    }

    // The pending wait keeps the session alive while its reply is made elsewhere; it ends when
    // the reply comes or the run stops.
    void awaitLater() {
        awaiting_ = true;
        laterWait_.expires_at(asio::steady_timer::time_point::max());
        laterWait_.async_wait(
            beast::bind_front_handler(&HHttpSession::onLaterWait, shared_from_this()));
    }

    void onLaterWait(error_code) {}

    void stopWaiting() {
        awaiting_ = false;
        laterWait_.cancel();
    }

    void onReadFailed(error_code ec) {
        if (ec == http::error::body_limit) {
            return writeError(413);
        }
        if (ec == http::error::header_limit) {
            return writeError(431);
        }
        if (ec == http::error::end_of_stream) {
            return closeGracefully();
        }
        // Any other parser complaint is a malformed request; the rest (timeout, reset, a cut
        // message) leaves nobody to answer and the socket closes with the session.
        if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
            ec != http::error::partial_message) {
            return writeError(400);
        }
    }

    void writeError(int status) {
        draining_ = true;
        corsOrigin_.clear();
        write(replyWithStatus(status), 11, false);
    }

    static HHttpResponse replyWithStatus(int status) {
        HHttpResponse response;
        response.setStatus(status);
        return response;
    }

    void write(HHttpResponse response, unsigned version, bool keepAlive, bool head = false) {
        response_ = std::move(response);
        try {
            formatHead(version, keepAlive);
        } catch (const std::exception&) {
            response_ = replyWithStatus(500);
            formatHead(version, keepAlive);
        }
        writing_ = true;
        expireAfter(run_->config().timeout);
        // A reply to HEAD announces the body's length but does not send it.
        const bool sendBody = !head && !bodyless(response_.status());
        const Buffers buffers{
            asio::buffer(statusLine_),
            asio::buffer(response_.fields() ? response_.fields()->text() : std::string_view()),
            asio::buffer(headRest_),
            asio::buffer(sendBody ? response_.body() : std::string_view()),
        };
        if (sendBody && response_.fileBody() && response_.bodyLength() > 0) {
            fileSent_ = 0;
            holdNothing();
            // MSG_MORE: the head leaves in one packet with the file's first bytes.
            return send(buffers, MSG_MORE, [this, keepAlive] { sendFile(keepAlive); });
        }
        // What is left of a body this reply alone keeps counts while the client has not read it.
        send(
            buffers, 0, [this, keepAlive] { onWrite(keepAlive); },
            sendBody ? response_.ownedBytes() : 0);
    }

    using Buffers = std::array<asio::const_buffer, 4>;

    // Sends what the socket takes at once, most often everything, and the rest when it can; then
    // `next`. A failed send ends the session with its last handler.
    template <class Next>
    void send(const Buffers& buffers, int flags, Next next, std::uint64_t ownedBytes = 0) {
        error_code ec;
        const auto sent = socket_.send(buffers, flags, ec);
        if (ec && ec != asio::error::would_block) {
            return;
        }
        if (sent == asio::buffer_size(buffers)) {
            holdNothing();
            return next();
        }
        holdBytes(ownedBytes, Held::reply);
        beast::buffers_suffix<Buffers> rest(buffers);
        rest.consume(sent);
        asio::async_write(socket_, rest, wholeBuffers,
                          [self = shared_from_this(), next](error_code ec, std::size_t) {
                              if (!ec) {
                                  next();
                              }
                          });
    }

    // Offers the socket everything at once, where asio's default gives at most 64 KiB a call.
    static std::size_t wholeBuffers(const error_code& ec, std::size_t) {
        return ec ? 0 : std::numeric_limits<std::size_t>::max();
    }

    static bool bodyless(int status) { return status < 200 || status == 204 || status == 304; }

    // The head as Beast writes it: the status line; the prepared fields, which go out as they
    // are; then the handler's own fields, CORS, the fields of every reply, the length unless the
    // status has no body, and Connection as the version needs it. The strings keep their room from
    // reply to reply.
    void formatHead(unsigned version, bool keepAlive) {
        const int status = response_.status();
        statusLine_.assign("HTTP/");
        statusLine_ += static_cast<char>('0' + version / 10);
        statusLine_ += '.';
        statusLine_ += static_cast<char>('0' + version % 10);
        statusLine_ += ' ';
        appendNumber(statusLine_, static_cast<unsigned>(status));
        statusLine_ += ' ';
        statusLine_.append(
            http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status))));
        statusLine_.append("\r\n");

        headRest_.clear();
        for (const auto& [name, value] : response_.headers()) {
            if (!isFramingField(name)) {
                headRest_.append(name).append(": ").append(value).append("\r\n");
            }
        }
        appendCorsFields(response_, corsOrigin_, headRest_);
        headRest_.append(run_->config().replyFields);
        if (!bodyless(status)) {
            headRest_.append("Content-Length: ");
            appendNumber(headRest_, response_.bodyLength());
            headRest_.append("\r\n");
        }
        if (version >= 11 && !keepAlive) {
            headRest_.append("Connection: close\r\n");
        } else if (version < 11 && keepAlive) {
            headRest_.append("Connection: keep-alive\r\n");
        }
        headRest_.append("\r\n");
    }

    static void appendNumber(std::string& text, std::uint64_t number) {
        char digits[20];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
        text.append(digits, end);
    }

    // Sends the rest of the file body, waiting whenever the socket is full. Failing sends end the
    // connection: the client has seen part of a body it cannot tell from a whole one otherwise.
    void sendFile(bool keepAlive) {
        const auto length = response_.bodyLength();
        while (fileSent_ < length) {
            auto offset = static_cast<off_t>(response_.fileOffset() + fileSent_);
            const auto wanted = static_cast<std::size_t>(std::min(length - fileSent_, kFileChunk));
            const auto sent =
                ::sendfile(socket_.native_handle(), response_.fileDescriptor(), &offset, wanted);
            if (sent > 0) {
                fileSent_ += static_cast<std::uint64_t>(sent);
                if (fileSent_ < length && static_cast<std::uint64_t>(sent) == kFileChunk) {
                    return waitWritable(keepAlive);
                }
            } else if (sent < 0 && errno == EINTR) {
                continue;
            } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return waitWritable(keepAlive);
            } else if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) {
                return close(); // the client left
            } else {
                return fileFailed(sent == 0 ? std::string("FILE ENDED EARLY")
                                            : std::system_category().message(errno));
            }
        }
        onWrite(keepAlive);
    }

    // The request timeout also bounds a client that stops reading a file.
    void waitWritable(bool keepAlive) {
        expireAfter(run_->config().timeout);
        socket_.async_wait(tcp::socket::wait_write,
                           [self = shared_from_this(), keepAlive](error_code ec) {
                               if (!ec) {
                                   self->sendFile(keepAlive);
                               }
                           });
    }

    void fileFailed(const std::string& reason) {
        run_->report("HHttpSession::sendFile::" + reason + ":" + std::to_string(fileSent_) +
                     " of " + std::to_string(response_.bodyLength()) + " bytes sent");
        close();
    }

    void onWrite(bool keepAlive) {
        writing_ = false;
        holdNothing();
        response_ = HHttpResponse(); // releases a zero-copy body's owner as soon as it is sent
        if (!keepAlive || closing_) {
            closeGracefully();
            if (draining_) {
                startDrain();
            }
            return;
        }
        doRead();
    }

    // Closing with unread request bytes would reset the connection and could destroy the error
    // reply before the client reads it, so what is left is read and dropped for a while.
    void startDrain() {
        expireAfter(std::min<std::chrono::milliseconds>(run_->config().timeout, kDrain));
        doDrain();
    }

    void doDrain() {
        socket_.async_read_some(
            buffer_.prepare(kDrainChunk),
            beast::bind_front_handler(&HHttpSession::onDrain, shared_from_this()));
    }

    void onDrain(error_code ec, std::size_t) {
        if (ec) {
            return;
        }
        doDrain();
    }

    void closeGracefully() {
        error_code ec;
        // Fails only when the peer is gone already; the socket closes with the session anyway.
        socket_.shutdown(tcp::socket::shutdown_send, ec);
    }

    // A pending operation ends with an error, and with it the session.
    void close() {
        error_code ec;
        socket_.close(ec);
    }

    // One timer bounds every read and write. An operation only says by when it must end; the
    // timer, armed once, looks at that when it fires and waits on if the time has moved on, so
    // no timer is set and cancelled for each operation. It watches the session without keeping
    // it alive.
    void expireAfter(std::chrono::milliseconds timeout) {
        deadline_ = Clock::now() + timeout;
        if (!deadlineArmed_) {
            armDeadline();
        }
    }

    void armDeadline() {
        deadlineArmed_ = true;
        deadlineTimer_.expires_at(deadline_);
        deadlineTimer_.async_wait([weak = weak_from_this()](error_code ec) {
            if (const auto self = weak.lock()) {
                self->onDeadline(ec);
            }
        });
    }

    void onDeadline(error_code ec) {
        deadlineArmed_ = false;
        if (ec || deadline_ == Clock::time_point::max()) {
            return;
        }
        if (Clock::now() < deadline_) {
            return armDeadline();
        }
        close();
    }

    HConnectionCount count_;
    asio::any_io_executor executor_;

    Socket socket_;
    asio::steady_timer deadlineTimer_;
    Clock::time_point deadline_ = Clock::time_point::max();
    bool deadlineArmed_ = false;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    HHttpResponse response_; // owns the body until written
    std::string statusLine_;
    std::string headRest_;
    std::uint64_t fileSent_ = 0;
    asio::steady_timer laterWait_;
    std::shared_ptr<HReplyMailbox> mailbox_;
    std::optional<std::uint32_t> peerUser_;
    std::string corsOrigin_; // the request's Origin when it may read the reply
    std::uint64_t held_ = 0; // counted against the memory budget
    unsigned version_ = 11;
    bool keepAlive_ = false;
    bool head_ = false;
    Head headCheck_ = Head::unchecked; // whether the request's head was admitted before its body
    bool awaiting_ = false;
    bool writing_ = false;
    bool closing_ = false;
    bool draining_ = false;
};

void HReplyMailbox::deliver(const std::weak_ptr<HHttpSession>& session, HHttpResponse reply) {
    std::lock_guard lock(mutex_);
    if (executor_) {
        asio::post(*executor_, [session, reply = std::move(reply)]() mutable {
            if (const auto self = session.lock()) {
                self->onLater(std::move(reply));
            }
        });
    }
}

// Hands the connections to the I/O contexts in turn. It accepts them itself (accept4) so that
// each socket is close-on-exec from its first moment: a process that the web engine starts
// meanwhile holds none of them.
class HListener : public HRunPart, public std::enable_shared_from_this<HListener> {
public:
    HListener(std::shared_ptr<HServerRun> run, std::vector<asio::io_context*> contexts,
              tcp::acceptor acceptor, tcp protocol)
        : HRunPart(std::move(run)), contexts_(std::move(contexts)), acceptor_(std::move(acceptor)),
          protocol_(protocol), retry_(acceptor_.get_executor()) {}

    void start() {
        if (run_->add(shared_from_this())) {
            doAccept();
        }
    }

    void shutdown() override {
        asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
            error_code ec;
            self->acceptor_.close(ec); // the run ends whatever close says
            self->retry_.cancel();
        });
    }

private:
    // Connections taken at each wake-up, so that a flood of them leaves this thread's own
    // connections their turn.
    static constexpr int kAcceptBatch = 32;

    void doAccept() {
        acceptor_.async_wait(tcp::acceptor::wait_read,
                             beast::bind_front_handler(&HListener::onReady, shared_from_this()));
    }

    void onReady(error_code ec) {
        if (ec) {
            return retryAccept(ec);
        }
        for (int taken = 0; taken < kAcceptBatch; ++taken) {
            const int descriptor = ::accept4(acceptor_.native_handle(), nullptr, nullptr,
                                             SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (descriptor < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    break;
                }
                return retryAccept(error_code(errno, boost::system::system_category()));
            }
            serve(descriptor);
        }
        doAccept();
    }

    void serve(int descriptor) {
        if (run_->connections().load() >= run_->connectionLimit()) {
            run_->makeRoom();
        }
        next_ = (next_ + 1) % contexts_.size();
        Socket socket(*contexts_[next_]);
        error_code ec;
        socket.assign(protocol_, descriptor, ec);
        if (ec) {
            ::close(descriptor);
            return;
        }
        std::make_shared<HHttpSession>(std::move(socket), run_)->start();
    }

    void retryAccept(error_code ec) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) {
            return;
        }
        // E.g. out of file descriptors: back off rather than spin.
        retry_.expires_after(kAcceptRetry);
        retry_.async_wait(beast::bind_front_handler(&HListener::onRetry, shared_from_this()));
    }

    void onRetry(error_code ec) {
        if (ec) {
            return;
        }
        doAccept();
    }

    const std::vector<asio::io_context*> contexts_;
    std::size_t next_ = 0;
    tcp::acceptor acceptor_;
    const tcp protocol_;
    asio::steady_timer retry_;
};

// Keeps an I/O context running while it has no connection, until the run stops.
class HContextHold : public HRunPart, public std::enable_shared_from_this<HContextHold> {
public:
    HContextHold(std::shared_ptr<HServerRun> run, asio::io_context& context)
        : HRunPart(std::move(run)), wait_(context) {}

    void start() {
        if (run_->add(shared_from_this())) {
            wait_.expires_at(asio::steady_timer::time_point::max());
            wait_.async_wait([self = shared_from_this()](error_code) {});
        }
    }

    void shutdown() override {
        asio::post(wait_.get_executor(), [self = shared_from_this()] { self->wait_.cancel(); });
    }

private:
    asio::steady_timer wait_;
};

class HSignalWatch : public HRunPart, public std::enable_shared_from_this<HSignalWatch> {
public:
    HSignalWatch(std::shared_ptr<HServerRun> run, asio::io_context& context)
        : HRunPart(std::move(run)), signals_(context) {}

    void start() {
        for (const int number : {SIGINT, SIGTERM}) {
            error_code ec;
            signals_.add(number, ec);
            if (ec) {
                throw std::system_error(ec, "signal handler");
            }
        }
        if (run_->add(shared_from_this())) {
            signals_.async_wait(
                beast::bind_front_handler(&HSignalWatch::onSignal, shared_from_this()));
        }
    }

    void shutdown() override {
        asio::post(signals_.get_executor(), [self = shared_from_this()] {
            error_code ec;
            self->signals_.cancel(ec); // the run ends whatever cancel says
        });
    }

private:
    void onSignal(error_code ec, int) {
        if (ec) {
            return;
        }
        run_->shutdown();
    }

    asio::signal_set signals_;
};

void check(const error_code& ec, const std::string& what) {
    if (ec) {
        throw std::system_error(ec, what);
    }
}

tcp::acceptor openAcceptor(asio::io_context& context, const std::string& text, std::uint16_t port) {
    error_code ec;
    const auto address = asio::ip::make_address(text, ec);
    check(ec, "address " + text);
    const tcp::endpoint endpoint(address, port);
    const auto where = (address.is_v6() ? "[" + text + "]" : text) + ":" + std::to_string(port);
    tcp::acceptor acceptor(context);
    const int descriptor = ::socket(endpoint.protocol().family(),
                                    SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (descriptor < 0) {
        check(error_code(errno, boost::system::system_category()), "open " + where);
    }
    if (acceptor.assign(endpoint.protocol(), descriptor, ec)) {
        ::close(descriptor);
        check(ec, "open " + where);
    }
    // Lets a restart reuse a port in TIME_WAIT; a port another socket listens on stays refused.
    check(acceptor.set_option(asio::socket_base::reuse_address(true), ec), "reuse " + where);
    check(acceptor.bind(endpoint, ec), "bind " + where);
    check(acceptor.listen(asio::socket_base::max_listen_connections, ec), "listen " + where);
    return acceptor;
}

// An acceptor for each address, all on one port: the first one's when the system chooses it. An
// address the system does not have (IPv6 turned off) is left out while another one listens.
std::vector<tcp::acceptor> openAcceptors(asio::io_context& context, const HHttpConfig& config,
                                         HServerRun& run) {
    std::vector<tcp::acceptor> acceptors;
    std::uint16_t port = config.port;
    std::optional<std::system_error> missing;
    for (const auto& address : config.addresses) {
        try {
            acceptors.push_back(openAcceptor(context, address, port));
        } catch (const std::system_error& failure) {
            if (failure.code() != std::errc::address_not_available &&
                failure.code() != std::errc::address_family_not_supported) {
                throw;
            }
            run.report("HHttpServer::listen::LEFT OUT:" + std::string(failure.what()));
            missing.emplace(failure);
            continue;
        }
        error_code ec;
        port = acceptors.back().local_endpoint(ec).port();
        check(ec, "local endpoint");
    }
    if (acceptors.empty() && missing) {
        throw *missing;
    }
    return acceptors;
}

// One thread for each I/O context, and a way to wait until they have all ended.
class HWorkers {
public:
    using Contexts = std::vector<std::unique_ptr<asio::io_context>>;

    // Starts a thread for each context, as many as the system gives; throws when it gives none.
    explicit HWorkers(Contexts& contexts) : contexts_(contexts) {
        for (auto& context : contexts_) {
            changeRunning(+1);
            try {
                threads_.emplace_back([this, &context] { work(*context); });
            } catch (const std::system_error&) {
                changeRunning(-1);
                if (threads_.empty()) {
                    throw;
                }
                break; // fewer threads still serve
            }
        }
    }

    // A context still running then is stopped, so that nothing is left waiting on it.
    ~HWorkers() {
        for (std::size_t index = 0; index < threads_.size(); ++index) {
            contexts_[index]->stop();
        }
        for (auto& thread : threads_) {
            thread.join();
        }
    }

    HWorkers(const HWorkers&) = delete;
    HWorkers& operator=(const HWorkers&) = delete;

    // The contexts that have a thread.
    std::vector<asio::io_context*> serving() const {
        std::vector<asio::io_context*> serving;
        for (std::size_t index = 0; index < threads_.size(); ++index) {
            serving.push_back(contexts_[index].get());
        }
        return serving;
    }

    // Whether every thread has ended, its context out of work, by `deadline`.
    bool waitEnded(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return ended_.wait_until(lock, deadline, [&] { return running_ == 0; });
    }

private:
    // A stray exception must not take a worker thread, or the process, down.
    void work(asio::io_context& context) {
        for (;;) {
            try {
                context.run();
                break;
            } catch (...) {
            }
        }
        changeRunning(-1);
    }

    void changeRunning(int change) {
        std::lock_guard lock(mutex_);
        running_ += change;
        ended_.notify_all();
    }

    Contexts& contexts_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable ended_;
    int running_ = 0;
};

class HStopHook {
public:
    HStopHook(HHttpRunState& state, std::shared_ptr<HServerRun> run) : state_(state) {
        attached_ = state_.attach([run = std::move(run)] { run->shutdown(); });
    }
    ~HStopHook() { state_.detach(); }
    HStopHook(const HStopHook&) = delete;
    HStopHook& operator=(const HStopHook&) = delete;
    bool attached() const { return attached_; }

private:
    HHttpRunState& state_;
    bool attached_ = false;
};

std::size_t connectionLimit(const HHttpConfig& config) {
    if (config.connectionLimit > 0) {
        return config.connectionLimit;
    }
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY) {
        return kMaxConnections;
    }
    return connectionsFor(descriptors.rlim_cur);
}

} // namespace

void runServer(std::shared_ptr<const HHttpConfig> config, HHttpRunState& state) {
    // sendfile to a client that has left raises SIGPIPE on top of its error. Blocked here, it is
    // blocked in the workers started below too, and the process is not ended by it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    // One I/O context for each thread: a connection stays on the thread that took it, so its
    // handlers run one after another without a strand, and no thread wakes another for its work.
    HWorkers::Contexts contexts;
    for (unsigned index = 0; index < std::max(1u, config->threads); ++index) {
        contexts.push_back(std::make_unique<asio::io_context>(1));
    }
    auto run = std::make_shared<HServerRun>(config, connectionLimit(*config));
    const HStopHook hook(state, run); // declared after the contexts: detached before the I/O dies
    if (!hook.attached()) {
        return;
    }
    auto acceptors = openAcceptors(*contexts.front(), *config, *run);
    if (config->signals) {
        std::make_shared<HSignalWatch>(run, *contexts.front())->start();
    }
    for (const auto& context : contexts) {
        std::make_shared<HContextHold>(run, *context)->start();
    }
    HWorkers workers(contexts);
    std::uint16_t port = 0;
    for (auto& acceptor : acceptors) {
        error_code ec;
        const auto endpoint = acceptor.local_endpoint(ec);
        check(ec, "local endpoint");
        port = endpoint.port();
        std::make_shared<HListener>(run, workers.serving(), std::move(acceptor),
                                    endpoint.protocol())
            ->start();
    }
    state.listening(port);

    // A stopped run normally ends when its last connection has wound down; should some operation
    // be left waiting with no deadline, it still ends after a grace time.
    const auto stopTime = run->waitStopping();
    if (!workers.waitEnded(stopTime + kStopGrace)) {
        for (const auto& context : contexts) {
            context->stop();
        }
    }
}

} // namespace hhttpdetail
