/*
 * Tracks the server task that `start` launches through three signals: the framework's start
 * signal, the task's future, and a GET of the server's own "/version", which must return exactly
 * its version text. `isRunning`, `hasStopped` and `terminate` read the same future, so each of
 * them reports nothing until `start` has made it valid.
 */
#include "_core/server/HServer.h"

#include "_core/_helpers/HLogs.h"
#include "_core/server/HHttpGet.h"

#include <chrono>

using namespace std::chrono_literals;

namespace {

const char* statusText(std::future_status status) {
    switch (status) {
    case std::future_status::ready:
        return "ready";
    case std::future_status::timeout:
        return "timeout";
    case std::future_status::deferred:
        return "deferred";
    }
    return "";
}

} // namespace

bool HServer::waitForReady(int milliseconds) {
    if (!serverTask.valid())
        return false;
    // Each round waits at most about 100 ms, so a budget of 500 runs six rounds (500, 400, 300,
    // 200, 100, 0).
    for (; milliseconds >= 0; milliseconds -= 100) {
        // The framework says at once when it listens or has failed, so a server that binds at
        // once is probed at once instead of after a fixed step.
        const auto started = app.waitStarted(100ms);
        const auto status = serverTask.wait_for(started == HHttpApp::Start::failed ? 100ms : 0ms);
        HLOG_TRACE("HServer::waitForReady::", statusText(status));
        if (status == std::future_status::ready)
            return false;
        const std::string body = hserver::httpGet(address, std::to_string(port), "/version");
        if (body == version)
            return true;
        // A different non-empty answer comes from something else on that address and port, so
        // waiting longer cannot help.
        if (!body.empty())
            return false;
    }
    return false;
}

bool HServer::isRunning() {
    if (!serverTask.valid())
        return false;
    return serverTask.wait_for(100ms) != std::future_status::ready;
}

bool HServer::hasStopped() {
    return serverTask.valid() && serverTask.wait_for(0ms) == std::future_status::ready;
}

bool HServer::isAlive() {
    return isRunning() && waitForReady(500);
}

void HServer::terminate() {
    if (isRunning())
        app.stop();
}
