/*
 * Makes one blocking HTTP GET and returns the response body, or "" after printing the reason to
 * stderr. It resolves the host, opens a socket itself, then chains connect, write and read as
 * nested completion handlers on a private io_context. run() returns once that chain ends, either
 * finished or failed by the deadline.
 */
#include "_core/server/HHttpGet.h"

#include "_core/_os/HLoopback.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;

namespace hserver {

std::string httpGet(const std::string& host, const std::string& port, const std::string& target) {
    asio::io_context context;
    beast::tcp_stream stream(context);
    beast::flat_buffer buffer;
    http::request<http::empty_body> request{http::verb::get, target, 11};
    // The port belongs in Host: the server refuses Host headers that do not name it.
    request.set(http::field::host, hloopback::urlHost(host) + ":" + port);
    request.set(http::field::user_agent, "Boost.Beast/347");
    http::response<http::string_body> response;
    beast::error_code failure;

    try {
        asio::ip::tcp::resolver resolver(context);
        const auto endpoints = resolver.resolve(host, port);
        // A resolution error throws and lands in the catch below; an empty result returns ""
        // without a message.
        if (endpoints.empty())
            return {};
        // Only the first endpoint is tried: if it refuses, no other address is attempted.
        const asio::ip::tcp::endpoint endpoint = *endpoints.begin();
        // Close-on-exec from the start: a process started meanwhile must not hold it.
        const int descriptor =
            ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (descriptor < 0) {
            std::cerr << "Error: " << std::strerror(errno) << '\n';
            return {};
        }
        stream.socket().assign(endpoint.protocol(), descriptor);
        // One deadline for the whole exchange: when it passes the stream closes the socket and
        // the pending operation fails.
        stream.expires_after(std::chrono::milliseconds(400));
        // The handlers capture locals by reference, which holds because they all run inside
        // context.run() on this thread; `failure` keeps the error of whichever step stopped the
        // chain.
        stream.async_connect(endpoint, [&](beast::error_code error) {
            if (error) {
                failure = error;
                return;
            }
            http::async_write(stream, request, [&](beast::error_code error, std::size_t) {
                if (error) {
                    failure = error;
                    return;
                }
                http::async_read(stream, buffer, response,
                                 [&](beast::error_code error, std::size_t) { failure = error; });
            });
        });
        context.run();
    } catch (const std::exception& error) {
        std::cerr << "Error: " << error.what() << '\n';
        return {};
    }
    // Only transport errors count: a 404 or 500 still returns its body.
    if (failure) {
        std::cerr << "Error: " << failure.message() << '\n';
        return {};
    }
    // The body is already read, so shutdown and close errors do not change the result.
    beast::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
    return response.body();
}

} // namespace hserver
