#pragma once

// Shared by the Beast units (the session, the websocket, the listener): Boost.Asio and
// Boost.Beast are slow to compile, so no other unit includes this.

#include "_core/server/http/HHttpRun.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <memory>

namespace hhttpdetail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;

// A connection's socket, bound to the I/O context of its thread.
using Socket = tcp::socket::rebind_executor<asio::io_context::executor_type>::other;

// Serves HTTP requests on the accepted `socket` until it closes.
void startSession(Socket&& socket, std::shared_ptr<HServerRun> run);

// Turns `socket`, on which `request` asked for an upgrade, into a websocket served by `handlers`.
void startWebSocket(tcp::socket&& socket, std::shared_ptr<HServerRun> run,
                    const HHttpApp::WebSocketHandlers& handlers,
                    const http::request<http::string_body>& request);

} // namespace hhttpdetail
