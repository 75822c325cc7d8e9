#include "_core/server/http/HHttpBeast.h"

#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <string>

namespace hhttpdetail {
namespace {

namespace websocket = beast::websocket;

constexpr std::chrono::milliseconds kCloseGrace{1000};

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

} // namespace

void startWebSocket(tcp::socket&& socket, std::shared_ptr<HServerRun> run,
                    const HHttpApp::WebSocketHandlers& handlers,
                    const http::request<http::string_body>& request) {
    std::make_shared<HWebSocketSession>(std::move(socket), std::move(run), handlers)
        ->start(request);
}

} // namespace hhttpdetail
