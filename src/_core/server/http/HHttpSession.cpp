#include "_core/server/http/HHttpBeast.h"
#include "_core/server/http/HPeerUser.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>
#include <system_error>

namespace hhttpdetail {
namespace {

namespace websocket = beast::websocket;

constexpr std::chrono::milliseconds kDrain{1000};
constexpr std::size_t kDrainChunk = 16384;
// sendfile's bytes per call. Between two, a large file lets the thread serve its other
// connections.
constexpr std::uint64_t kFileChunk = std::uint64_t{1} << 20;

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
            startWebSocket(tcp::socket(std::move(socket_)), run_, *webSocket, message);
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

} // namespace

void startSession(Socket&& socket, std::shared_ptr<HServerRun> run) {
    std::make_shared<HHttpSession>(std::move(socket), std::move(run))->start();
}

} // namespace hhttpdetail
