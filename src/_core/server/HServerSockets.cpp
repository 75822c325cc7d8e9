/*
 * Keeps the list of open "/ws" websockets for `dispatch`. The open handler adds a socket and the
 * close handler removes it, both under `socketMutex`. `dispatch` sends every event's JSON text to
 * each listed socket under that same lock, so no socket leaves the list while an event is being
 * sent. Messages from the page are only logged, with a rate limit.
 */
#include "_core/server/HServer.h"

#include "_core/_helpers/HJson.h"
#include "_core/_helpers/HLogs.h"

namespace json = boost::json;

namespace {

// Messages may be up to 64 MiB and hold the page's data: the log keeps the start of each.
std::string logExcerpt(const std::string& message) {
    constexpr std::size_t limit = 256;
    if (message.size() <= limit)
        return message;
    // A 1000-byte message logs its first 256 bytes, followed by "...(1000 bytes)".
    return message.substr(0, limit) + "...(" + std::to_string(message.size()) + " bytes)";
}

} // namespace

void HServer::addWebSocket() {
    app.webSocket("/ws", {
                             [this](HWebSocket& socket) {
                                 std::lock_guard lock(socketMutex);
                                 HLOG_INFO("HServer::webSocket::open ");
                                 socketConnections.push_back(&socket);
                             },
                             [this](HWebSocket& socket, const std::string&) {
                                 std::lock_guard lock(socketMutex);
                                 HLOG_INFO("HServer::webSocket::close");
                                 std::erase(socketConnections, &socket);
                             },
                             [this](HWebSocket&, const std::string& message, bool) {
                                 HLOG_LIMITED(messageLines, HLogKind::info,
                                              "HServer::webSocket::message", logExcerpt(message));
                             },
                         });
}

void HServer::dispatch(const json::value& event) {
    // Serialized once and before the lock: every socket gets the same text, and the lock is held
    // only while sending.
    const std::string text = HJson::stringify(event);
    std::lock_guard lock(socketMutex);
    HLOG_INFO("HServer::dispatch::", socketConnections.size(), ";event:", text);
    for (HWebSocket* socket : socketConnections)
        socket->sendText(text);
}
