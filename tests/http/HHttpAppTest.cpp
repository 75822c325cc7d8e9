/*
 * Exercises an HTTP application layer end to end. Each test sets routes, guards, CORS checks,
 * budgets, limits or timeouts on the fixture's `app` and calls `start()`. It then talks to the
 * live server over loopback sockets with the fixture's clients, checking status lines, headers,
 * bodies and whether the connection closed. Settings and routes are given before `start()`; the
 * fixture's `port` and `run` are read after it. Some tests match the server's error-report lines
 * word for word, so those report texts and these strings must change together.
 */
#include "HHttpTestFixture.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// Returns a handler that writes the given text as the body; the lambda holds its own copy of the
// string, so the handler stays valid after the caller's argument is gone.
HHttpApp::Handler reply(std::string text) {
    return [text](const HHttpRequest&, HHttpResponse& response) {
        response.write(text);
    };
}

// Every field the layer's CORS handling can add, Vary included because an echoed origin comes with
// "Vary: Origin" in the CORS test below.
const char* const corsFields[] = {
    "Access-Control-Allow-Origin",      "Access-Control-Allow-Methods",
    "Access-Control-Allow-Headers",     "Access-Control-Max-Age",
    "Access-Control-Allow-Credentials", "Vary"};

// Without an origin check no reply carries a CORS field.
void expectNoCors(const HTestResponse& response) {
    // Streaming the name makes a failure say which field appeared.
    for (const char* name : corsFields) {
        EXPECT_FALSE(response.hasHeader(name)) << name;
    }
}

// Counts every header entry whose name matches case-insensitively. A reply with both
// "Access-Control-Allow-Origin" and "access-control-allow-origin" counts 2, where `header()` alone
// would show only one value. Only the field names are lowered, so `lowerName` must already be
// given in lower case.
std::size_t fieldCount(const HTestResponse& response, std::string lowerName) {
    return static_cast<std::size_t>(
        std::count_if(response.headers.begin(), response.headers.end(), [&](const auto& field) {
            std::string name = field.first;
            // The cast to unsigned char keeps `std::tolower` defined for bytes above 127.
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return name == lowerName;
        }));
}

// Text before the first CRLF; with no CRLF, `find` gives npos and the whole reply comes back, and
// an empty reply gives "".
std::string statusLine(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

} // namespace

TEST_F(HHttpTest, RoutesPickTheHandlerByPathThenMethod) {
    app.route("/", "GET", reply("root"));
    app.route("/version", "GET", reply("version"));
    app.route("/version", "PATCH", [](const HHttpRequest& request, HHttpResponse& response) {
        response.write("patched:" + request.body);
    });
    // The wildcard route: `request.param` holds the rest of the path after the leading slash,
    // without the query and without percent-decoding, as the cases below show.
    app.route("/<path>", "GET", [](const HHttpRequest& request, HHttpResponse& response) {
        response.write("file:" + request.param);
    });
    // A route with HEAD only, so GET on "/head" is refused with 405 even though the wildcard route
    // has GET: the path picks the route first, then the method is looked up in it.
    app.route("/head", "HEAD", reply("abc"));
    app.route("/split", "GET", [](const HHttpRequest&, HHttpResponse& response) {
        // A field value carrying CRLF must not reach the wire; the case below expects an empty 500
        // and no "Injected" field.
        response.setHeader("X-Split", "a\r\nInjected: 1");
    });
    start();

    // A second app holding the wildcard route alone, run on its own port, shows that "/<path>"
    // does not match "/" (404) but does match "//" with param "/". It is started with `runAsync`
    // and used only once `waitStarted` reports listening.
    HHttpApp wildOnly;
    wildOnly.handleSignals(false);
    wildOnly.route("/<path>", "GET", [](const HHttpRequest& request, HHttpResponse& response) {
        response.write("file:" + request.param);
    });
    auto wildRun = wildOnly.runAsync();
    ASSERT_EQ(wildOnly.waitStarted(kWait), HHttpApp::Start::listening);

    // `wild` sends the case to the second app; `allow` and `length` are the expected Allow and
    // Content-Length values, where "" means the field is absent, as for the 204 OPTIONS replies.
    struct Case {
        bool wild;
        std::string method, target, body;
        int status;
        std::string reply, allow, length;
    };
    // Worked lengths: "patched:b" is 9 bytes and "file:%2e%2e/x%20y" is 17, so the param arrives
    // undecoded. HEAD on a GET route gives GET's Content-Length with no body ("/a/b" announces 8
    // for "file:a/b"). An exact path wins over the wildcard, so "/versions" falls to the wildcard
    // while POST "/version" gets 405. Allow lists the route's methods in the order GET, HEAD,
    // PATCH, OPTIONS; in these cases HEAD appears wherever GET does, and OPTIONS appears in every
    // list.
    const std::vector<Case> cases = {
        {false, "GET", "/", "", 200, "root", "", "4"},
        {false, "GET", "/version", "", 200, "version", "", "7"},
        {false, "GET", "/version?x=1", "", 200, "version", "", "7"},
        {false, "PATCH", "/version", "b", 200, "patched:b", "", "9"},
        {false, "GET", "/versions", "", 200, "file:versions", "", "13"},
        {false, "GET", "/a/b/c.js?q=/d", "", 200, "file:a/b/c.js", "", "13"},
        {false, "GET", "/%2e%2e/x%20y", "", 200, "file:%2e%2e/x%20y", "", "17"},
        {false, "HEAD", "/head", "", 200, "", "", "3"},
        {false, "HEAD", "/version", "", 200, "", "", "7"},
        {false, "HEAD", "/a/b", "", 200, "", "", "8"},
        {false, "POST", "/version", "x", 405, "", "GET, HEAD, PATCH, OPTIONS", "0"},
        {false, "DELETE", "/any/file", "", 405, "", "GET, HEAD, OPTIONS", "0"},
        {false, "OPTIONS", "/version", "", 204, "", "GET, HEAD, PATCH, OPTIONS", ""},
        {false, "OPTIONS", "/head", "", 204, "", "HEAD, OPTIONS", ""},
        {false, "GET", "/head", "", 405, "", "HEAD, OPTIONS", "0"},
        {false, "GET", "/split", "", 500, "", "", "0"},
        {true, "GET", "/", "", 404, "", "", "0"},
        {true, "HEAD", "/", "", 404, "", "", "0"},
        {true, "GET", "//", "", 200, "file:/", "", "6"},
        {true, "GET", "/x", "", 200, "file:x", "", "6"},
    };
    // Each case is a fresh request; no `corsOrigins` check is set here, so no reply may carry a
    // CORS field.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + (c.wild ? " on /<path> only" : ""));
        const auto response = httpRequest("127.0.0.1", c.wild ? wildOnly.boundPort() : port,
                                          c.method, c.target, {}, c.body);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.reply);
        EXPECT_EQ(response.header("Allow"), c.allow);
        EXPECT_EQ(response.header("Content-Length"), c.length);
        EXPECT_FALSE(response.hasHeader("Injected"));
        expectNoCors(response);
    }
    // Stopping the second app must let its run's future finish within `kWait`.
    wildOnly.stop();
    EXPECT_EQ(wildRun.wait_for(kWait), std::future_status::ready);
}

TEST_F(HHttpTest, CorsEchoesOnlyTheOriginsTheCheckAccepts) {
    app.corsOrigins([](std::string_view origin) { return origin == "http://app.local"; });
    app.route("/<path>", "GET", reply("file"));
    // Answers from a detached thread after the handler returns, so the cases check that CORS
    // fields are added to late replies too; the `later` handle is moved into the thread.
    app.route("/<path>", "PATCH", [](const HHttpRequest&, HHttpResponse& response) {
        std::thread([later = response.later()]() mutable {
            HHttpResponse late;
            late.write("late");
            later.send(std::move(late));
        }).detach();
    });
    // The handler sets its own allow-origin field in lower case; the layer must then add neither a
    // second one nor "Vary".
    app.route("/own", "GET", [](const HHttpRequest&, HHttpResponse& response) {
        response.setHeader("access-control-allow-origin", "http://set.by.handler");
        response.write("x");
    });
    start();

    struct Case {
        std::string method, target, origin;
        int status;
        std::string allowOrigin, allowMethods, allowHeaders;
    };
    // Refused origins change no status and add no field, while DELETE's 405 still echoes an
    // accepted origin. For the preflight, Allow-Methods lists the route's methods and
    // Allow-Headers repeats the requested headers. An empty origin means no Origin field is sent
    // at all.
    const std::vector<Case> cases = {
        {"GET", "/file", "http://app.local", 200, "http://app.local", "", ""},
        {"HEAD", "/file", "http://app.local", 200, "http://app.local", "", ""},
        {"PATCH", "/late", "http://app.local", 200, "http://app.local", "", ""},
        {"DELETE", "/file", "http://app.local", 405, "http://app.local", "", ""},
        {"OPTIONS", "/file", "http://app.local", 204, "http://app.local",
         "GET, HEAD, PATCH, OPTIONS", "content-type, x-one"},
        {"GET", "/file", "http://evil.example", 200, "", "", ""},
        {"PATCH", "/late", "http://evil.example", 200, "", "", ""},
        {"OPTIONS", "/file", "http://evil.example", 204, "", "", ""},
        {"GET", "/file", "http://app.local.evil.example", 200, "", "", ""},
        {"GET", "/file", "null", 200, "", "", ""},
        {"GET", "/file", "", 200, "", "", ""},
        {"GET", "/own", "http://app.local", 200, "http://set.by.handler", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + " from " + c.origin);
        HTestHeaders headers;
        if (!c.origin.empty()) {
            headers.emplace_back("Origin", c.origin);
        }
        // Only the OPTIONS cases carry the preflight request fields.
        if (c.method == "OPTIONS") {
            headers.emplace_back("Access-Control-Request-Method", "PATCH");
            headers.emplace_back("Access-Control-Request-Headers", "content-type, x-one");
        }
        const auto response = httpRequest("127.0.0.1", port, c.method, c.target, headers);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.header("Access-Control-Allow-Origin"), c.allowOrigin);
        // Exactly one allow-origin field, which catches a copy from the layer next to the
        // handler's own.
        EXPECT_EQ(fieldCount(response, "access-control-allow-origin"),
                  c.allowOrigin.empty() ? 0u : 1u);
        // "Vary: Origin" is expected only when the layer itself echoed the origin, not for "/own",
        // where the handler set the field.
        const bool echoed = !c.allowOrigin.empty() && c.target != "/own";
        EXPECT_EQ(response.header("Vary"), echoed ? "Origin" : "");
        EXPECT_EQ(response.header("Access-Control-Allow-Methods"), c.allowMethods);
        EXPECT_EQ(response.header("Access-Control-Allow-Headers"), c.allowHeaders);
        // No case, accepted or not, may allow credentials.
        EXPECT_FALSE(response.hasHeader("Access-Control-Allow-Credentials"));
    }
}

TEST_F(HHttpTest, HandlerExceptionGivesAnEmpty500AndTheConnectionGoesOn) {
    // Headers and body written before the throw are dropped: the reply is an empty 500 without
    // "X-Partial".
    app.route("/boom", "GET", [](const HHttpRequest&, HHttpResponse& response) {
        response.setHeader("X-Partial", "1");
        response.write("partial");
        throw std::runtime_error("boom");
    });
    app.route("/ok", "GET", reply("ok"));
    start();
    // One kept-alive connection serves both requests, showing the failure did not end it.
    HTestHttpConnection connection("127.0.0.1", port);
    const auto failed = connection.request("GET", "/boom");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "");
    EXPECT_FALSE(failed.hasHeader("X-Partial"));
    expectNoCors(failed);
    EXPECT_TRUE(failed.keepAlive);
    const auto next = connection.request("GET", "/ok");
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, "ok");
}

TEST_F(HHttpTest, ProtocolEdgesAnswerAndClose) {
    app.route("/ok", "GET", reply("ok"));
    app.route("/ok", "POST", reply("posted"));
    start();
    // A request head without its closing blank line, so each case can add fields before ending it.
    const std::string head = "GET /ok HTTP/1.1\r\nHost: test\r\n";
    struct Case {
        std::string name, bytes, statusLine, body;
    };
    // Each case is raw bytes after which the server answers and closes. The header limit lies
    // between the 10000-byte field that passes and the 20000-byte one that gets 431. The body
    // limit is at most 64 MiB, since 67108865 announced bytes get 413 before any body is sent. An
    // HTTP/1.0 request is answered in HTTP/1.0, but its 400 for a transfer coding carries an
    // HTTP/1.1 status line.
    const std::vector<Case> cases = {
        {"HTTP/1.0", "GET /ok HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "ok"},
        {"Connection: close", head + "Connection: close\r\n\r\n", "HTTP/1.1 200 OK", "ok"},
        {"large header within the limit",
         head + "Connection: close\r\nX-Big: " + std::string(10000, 'a') + "\r\n\r\n",
         "HTTP/1.1 200 OK", "ok"},
        {"malformed request", "NOT A REQUEST\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        {"oversized header", head + "X-Big: " + std::string(20000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large", ""},
        {"oversized body",
         "POST /ok HTTP/1.1\r\nHost: test\r\nContent-Length: " + std::to_string((64 << 20) + 1) +
             "\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large", ""},
        // A body in a coding the layer does not read would be taken for the next request.
        {"unknown transfer coding",
         "POST /ok HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: xchunked\r\n\r\n" + head + "\r\n",
         "HTTP/1.1 501 Not Implemented", ""},
        {"a coding after chunked",
         "POST /ok HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked, identity\r\n\r\n" + head +
             "\r\n",
         "HTTP/1.1 501 Not Implemented", ""},
        {"an unknown coding before chunked",
         "POST /ok HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: gzip\r\n"
         "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n" +
             head + "\r\n",
         "HTTP/1.1 501 Not Implemented", ""},
        {"a transfer coding in HTTP/1.0",
         "POST /ok HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request", ""},
    };
    // A new raw connection per case, since every case ends with the server closing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HTestRawConnection connection("127.0.0.1", port);
        ASSERT_TRUE(connection.send(c.bytes));
        const auto received = connection.readUntilClose(kWait);
        EXPECT_TRUE(received.closed);
        EXPECT_EQ(statusLine(received.data), c.statusLine);
        // The data must end right after the reply's own body; the extra request appended in the
        // coding cases would otherwise add a second reply.
        EXPECT_TRUE(received.data.ends_with("\r\n\r\n" + c.body)) << received.data;
    }
}

// A refusal that the head decides (the guard's, a route's head check's, no route, a method the
// route has not) is sent before the body is read, and the connection closes; a request the
// head check lets through is read and handled. Each head announces far more than it sends.
TEST_F(HHttpTest, RefusalsOfTheHeadComeBeforeTheBody) {
    // Holds the `bodyLength` each head-check call saw; the mutex is needed because the check runs
    // inside the server while the test reads `seen` on its own thread.
    std::mutex mutex;
    std::vector<std::optional<std::uint64_t>> seen;
    app.guard([](const HHttpRequest& request, HHttpResponse& response) {
        if (!request.hasHeader("X-Refuse")) {
            return true;
        }
        response.setStatus(403);
        return false;
    });
    // The route's second callback is its head check, run on the request head before the body is
    // read. Returning false sends the response it filled, and the connection closes. "/open" is
    // let through; any other param gets 404 with "no <param>".
    app.route(
        "/<path>", "PATCH",
        [](const HHttpRequest& request, HHttpResponse& response) {
            response.write("read " + std::to_string(request.body.size()));
        },
        [&](const HHttpRequest& request, HHttpResponse& response) {
            std::lock_guard lock(mutex);
            seen.push_back(request.bodyLength);
            if (request.param == "open") {
                return true;
            }
            response.setStatus(404);
            response.write("no " + request.param);
            return false;
        });
    app.route("/get", "GET", reply("got"));
    start();

    // 8 MiB (8388608 bytes) is announced but only 1000 bytes follow, so a server that waited for
    // the body would not answer within the wait; each reply therefore proves the refusal came from
    // the head.
    const std::string announced = std::to_string(8 << 20);
    struct Case {
        std::string head;
        std::string statusLine, body;
    };
    const std::vector<Case> cases = {
        {"PATCH /x HTTP/1.1\r\nX-Refuse: 1\r\nContent-Length: " + announced,
         "HTTP/1.1 403 Forbidden", ""},
        {"PATCH /shut HTTP/1.1\r\nContent-Length: " + announced, "HTTP/1.1 404 Not Found",
         "no shut"},
        {"PATCH /shut HTTP/1.1\r\nTransfer-Encoding: chunked", "HTTP/1.1 404 Not Found", "no shut"},
        {"POST /get HTTP/1.1\r\nContent-Length: " + announced, "HTTP/1.1 405 Method Not Allowed",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        HTestRawConnection connection("127.0.0.1", port);
        ASSERT_TRUE(connection.send(c.head + "\r\nHost: test\r\n\r\n" + std::string(1000, '[')));
        const auto received = connection.readUntilClose(kWait);
        EXPECT_TRUE(received.closed);
        EXPECT_EQ(statusLine(received.data), c.statusLine);
        EXPECT_TRUE(received.data.ends_with("\r\n\r\n" + c.body)) << received.data;
        // Every refusal announces that the connection closes.
        EXPECT_NE(received.data.find("Connection: close\r\n"), std::string::npos);
    }
    // The one request let through: its 5-byte body is read and reaches the handler.
    const auto open = httpRequest("127.0.0.1", port, "PATCH", "/open", {}, "12345");
    EXPECT_EQ(open.body, "read 5");
    std::lock_guard lock(mutex);
    // Three calls only: the guard's refusal and the 405 on "/get" never reach the head check, and
    // the chunked request has no length to give, hence nullopt.
    const std::vector<std::optional<std::uint64_t>> lengths = {std::uint64_t{8 << 20}, std::nullopt,
                                                               std::uint64_t{5}};
    EXPECT_EQ(seen, lengths);
}

// Bodies that handlers keep and what they reserve count against one budget with the layer's
// own: a reservation past it is refused, and one fits again once the kept bodies are let go.
TEST_F(HHttpTest, HandlersReserveFromTheBudgetBodiesTheyKeepIncluded) {
    constexpr std::uint64_t mebibyte = 1 << 20;
    // Budget of 10 MiB. Trace: reserving 9 fits and 11 does not. After two kept 4 MiB bodies (8
    // held), 1 more fits but 3 would make 11. Once the kept charges are dropped, 9 fits again.
    app.memoryBudget(10 * mebibyte);
    std::mutex mutex;
    std::vector<std::shared_ptr<const void>> kept;
    // Moving `bodyCharge` out keeps the body's charge held after the reply, which is why this
    // handler takes a non-const request.
    app.route("/keep", "POST", [&](HHttpRequest& request, HHttpResponse& response) {
        std::lock_guard lock(mutex);
        kept.push_back(std::move(request.bodyCharge));
        response.write("kept");
    });
    app.route("/reserve", "GET", [](const HHttpRequest& request, HHttpResponse& response) {
        // The number after '=' in the target, taken as MiB.
        const std::uint64_t bytes =
            std::stoull(request.target.substr(request.target.find('=') + 1));
        const bool reserved = request.budget->reserve(bytes * mebibyte);
        if (reserved) {
            // Releasing at once keeps each probe from adding to the next one's total.
            request.budget->release(bytes * mebibyte);
        }
        response.write(reserved ? "yes" : "no");
    });
    start();

    EXPECT_EQ(get("/reserve?mib=9").body, "yes");
    EXPECT_EQ(get("/reserve?mib=11").body, "no");
    for (int index = 0; index < 2; ++index) {
        EXPECT_EQ(
            httpRequest("127.0.0.1", port, "POST", "/keep", {}, std::string(4 * mebibyte, 'x'))
                .body,
            "kept");
    }
    EXPECT_EQ(get("/reserve?mib=1").body, "yes");
    EXPECT_EQ(get("/reserve?mib=3").body, "no");
    {
        std::lock_guard lock(mutex);
        // Dropping the charges, under the lock that the handler also takes, gives their 8 MiB back
        // to the budget.
        kept.clear();
    }
    EXPECT_EQ(get("/reserve?mib=9").body, "yes");
}

TEST_F(HHttpTest, SlowAndIdleClientsAreDroppedWhileOthersAreServed) {
    // With a 300 ms timeout, a request whose whole head takes longer is cut.
    app.timeout(std::chrono::milliseconds(300));
    app.route("/ok", "GET", reply("ok"));
    start();

    // Sends a whole request and then reads nothing: it must still get its 200, then be closed once
    // idle past the timeout.
    HTestRawConnection idle("127.0.0.1", port);
    ASSERT_TRUE(idle.send("GET /ok HTTP/1.1\r\nHost: test\r\n\r\n"));

    // One byte at a time, each a little later: the whole request never makes its deadline.
    const std::string header =
        "GET /ok HTTP/1.1\r\nHost: test\r\nX-Slow: " + std::string(200, 'a') + "\r\n\r\n";
    // The header is 242 bytes (18 + 12 + 8 + 200 + 4); at about 50 ms per byte it would need some
    // 12 s, far past the 300 ms deadline.
    HTestRawConnection slow("127.0.0.1", port);
    std::size_t sent = 0;
    bool dropped = false;
    while (sent < header.size() && !dropped) {
        // A failing send means the server already closed, which ends the loop like a seen close.
        if (!slow.send(header.substr(sent++, 1))) {
            break;
        }
        // Partway through, another client must still be served.
        if (sent == 10) {
            EXPECT_EQ(get("/ok").body, "ok");
        }
        const auto received = slow.readUntilClose(std::chrono::milliseconds(50));
        // The slow client is closed without any reply bytes.
        EXPECT_EQ(received.data, "");
        dropped = received.closed;
    }
    // The slow client was dropped before its whole header went out.
    EXPECT_LT(sent, header.size());

    const auto idleEnd = idle.readUntilClose(kWait);
    EXPECT_TRUE(idleEnd.closed);
    EXPECT_EQ(statusLine(idleEnd.data), "HTTP/1.1 200 OK");
    EXPECT_EQ(get("/ok").status, 200);
}

// Idle connections past the limit close the longest idle first, whatever their deadline, and a
// new client is served; a connection busy with its request is left alone.
TEST_F(HHttpTest, ConnectionsPastTheLimitCloseTheLongestIdle) {
    // A 120 s timeout keeps deadlines from closing anything during the test, so only the limit of
    // 16 can.
    app.timeout(std::chrono::seconds(120));
    app.connectionLimit(16);
    HEvents reports;
    // Keeps each report up to its last colon, so the counted key leaves out the last field.
    app.errorReport([&](const std::string& line) { reports.add(line.substr(0, line.rfind(':'))); });
    app.route("/ok", "GET", reply("ok"));
    // Hands the test the reply handle of "/slow", which keeps that connection busy until the test
    // sends.
    std::promise<HHttpLater> pending;
    app.route("/slow", "GET", [&](const HHttpRequest&, HHttpResponse& response) {
        pending.set_value(response.later());
    });
    start();

    // The oldest connection, but its reply is being made.
    HTestRawConnection busy("127.0.0.1", port);
    ASSERT_TRUE(busy.send("GET /slow HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n"));
    auto later = pending.get_future();
    ASSERT_EQ(later.wait_for(kWait), std::future_status::ready);
    // The first ones have each had a reply, so the server surely waits on them for the next
    // request before the rest arrive.
    std::vector<std::unique_ptr<HTestRawConnection>> idle;
    // One busy connection, 40 more and one further request go well past 16. The first 12 each had
    // a reply and wait for a next request; the other 28 send nothing.
    for (int index = 0; index < 40; ++index) {
        idle.push_back(std::make_unique<HTestRawConnection>("127.0.0.1", port));
        if (index < 12) {
            ASSERT_TRUE(idle.back()->send("GET /ok HTTP/1.1\r\nHost: test\r\n\r\n"));
            ASSERT_TRUE(idle.back()->readUntil("\r\n\r\nok", kWait).data.ends_with("ok"));
        }
    }
    EXPECT_EQ(get("/ok").body, "ok");
    // At least one report that the limit closed idle connections.
    EXPECT_TRUE(reports.waitForCount("HHttpServer::connections::LIMIT:16:CLOSING IDLE", 1));
    // The first idle ones went; the last is served, and so is the busy one.
    EXPECT_TRUE(idle.front()->readUntilClose(kWait).closed);
    ASSERT_TRUE(idle.back()->send("GET /ok HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n"));
    EXPECT_TRUE(idle.back()->readUntilClose(kWait).data.ends_with("\r\n\r\nok"));
    HHttpResponse done;
    done.write("slow");
    // Completing the held reply: the busy connection, the oldest of all, was not closed.
    later.get().send(std::move(done));
    EXPECT_TRUE(busy.readUntilClose(kWait).data.ends_with("\r\n\r\nslow"));
}

// Replies nobody reads and bodies announced count against one budget; past it the largest
// holders are closed, and a client that reads gets its whole reply.
TEST_F(HHttpTest, ClientsThatHoldMemoryAreCutOffPastTheBudget) {
    // Larger than what the kernel's buffers take of a reply nobody reads (the server's send
    // buffer grows to 4 MiB; the readers' receive buffers are fixed small), so each one stays
    // held by the server until it is cut.
    constexpr std::size_t large = 8 << 20;
    // Given to each reader's connection as its receive buffer size, so little of an unread reply
    // fits on the reader's side.
    constexpr int smallReceiveBuffer = 64 << 10;
    app.timeout(std::chrono::seconds(120));
    // 20 MiB is 20971520, the number in the `cut` report. Two 8 MiB replies (16 MiB) fit; a third
    // would make 24.
    app.memoryBudget(20 << 20);
    HEvents reports;
    app.errorReport([&](const std::string& line) { reports.add(line); });
    app.route("/large", "GET", [](const HHttpRequest&, HHttpResponse& response) {
        response.write(std::string(large, 'x'));
    });
    app.route("/post", "POST", reply("posted"));
    start();
    // The report prefix; the held byte count follows it.
    const std::string cut = "HHttpServer::memory::BUDGET:20971520:CLOSING A CONNECTION HOLDING:";

    // Two unread replies fit; each further one cuts one of them off.
    std::vector<std::unique_ptr<HTestRawConnection>> readers;
    for (int index = 0; index < 6; ++index) {
        readers.push_back(
            std::make_unique<HTestRawConnection>("127.0.0.1", port, smallReceiveBuffer));
        ASSERT_TRUE(readers.back()->send("GET /large HTTP/1.1\r\nHost: test\r\n\r\n"));
    }
    // 6 readers, of which 2 fit, so 4 cut reports, each naming 8388608 bytes.
    EXPECT_TRUE(reports.waitForCount(cut + std::to_string(large), 4));

    // A body announced larger than the budget is refused before it is read.
    HTestRawConnection announced("127.0.0.1", port);
    // 60 MiB (62914560 bytes) is announced, past the whole budget: the connection is closed with
    // no reply, and exactly one report names that size.
    ASSERT_TRUE(announced.send("POST /post HTTP/1.1\r\nHost: test\r\nContent-Length: " +
                               std::to_string(60 << 20) + "\r\n\r\nabc"));
    const auto refused = announced.readUntilClose(kWait);
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(refused.data, "");
    EXPECT_EQ(reports.count(cut + std::to_string(60 << 20)), 1u);

    // Closing all readers frees what they held, so a client that reads gets the full 8 MiB.
    readers.clear();
    const auto whole = get("/large");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), large);
}

TEST_F(HHttpTest, ManyKeepAliveClientsInParallel) {
    app.route("/<path>", "GET", [](const HHttpRequest& request, HHttpResponse& response) {
        response.write(request.param);
    });
    start();
    // 64 clients × 50 requests = 3200 replies, each a 200 with its own path as body on a
    // connection kept alive.
    constexpr int clients = 64;
    constexpr int requests = 50;
    std::atomic<int> good{0};
    // One slot per client, written only by its own thread, so no lock is needed; `good` is atomic
    // because all threads add to it.
    std::vector<std::string> failures(clients);
    std::vector<std::thread> threads;
    for (int client = 0; client < clients; ++client) {
        threads.emplace_back([&, client] {
            // Catching here keeps an exception from leaving the thread and ending the process; it
            // is reported through `failures` after the joins.
            try {
                HTestHttpConnection connection("127.0.0.1", port);
                for (int i = 0; i < requests; ++i) {
                    const auto path = std::to_string(client) + "/" + std::to_string(i);
                    const auto response = connection.request("GET", "/" + path);
                    if (response.status == 200 && response.body == path && response.keepAlive) {
                        ++good;
                    }
                }
            } catch (const std::exception& e) {
                failures[client] = e.what();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(good.load(), clients * requests);
    for (const auto& failure : failures) {
        EXPECT_EQ(failure, "");
    }
}

TEST_F(HHttpTest, ZeroCopyBodyLivesUntilWrittenThenIsReleased) {
    std::promise<void> released;
    auto releasedFuture = released.get_future();
    std::atomic<int> releases{0};
    // A repeating a–z pattern, so any byte out of place makes the comparison fail.
    std::string expected(8 << 20, '\0');
    for (std::size_t i = 0; i < expected.size(); ++i) {
        expected[i] = static_cast<char>('a' + i % 26);
    }
    app.route("/big", "GET", [&](const HHttpRequest&, HHttpResponse& response) {
        // The custom deleter frees the string and counts the release. The layer is given the owner
        // together with the pointer and size, and must keep the owner alive until the bytes are
        // written, then drop it.
        const std::shared_ptr<const std::string> bytes(new std::string(expected),
                                                       [&](const std::string* owned) {
                                                           delete owned;
                                                           // Only the first release sets the promise, since a
                                                           // second `set_value` would throw.
                                                           if (++releases == 1) {
                                                               released.set_value();
                                                           }
                                                       });
        response.setBody(bytes, bytes->data(), bytes->size());
    });
    start();
    const auto response = get("/big");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Length"), std::to_string(expected.size()));
    // `EXPECT_TRUE` on the comparison keeps a failure from printing both 8 MiB strings.
    EXPECT_TRUE(response.body == expected);
    // The owner must be let go after the reply, and exactly once.
    ASSERT_EQ(releasedFuture.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(releases.load(), 1);
}

TEST_F(HHttpTest, GuardRefusesWithItsOwnResponse) {
    HEvents events;
    app.guard([](const HHttpRequest& request, HHttpResponse& response) {
        // The client sends "Origin" while the guard asks for "origin", so the lookup must ignore
        // case for the refusals to happen.
        if (request.header("origin") != "http://evil.example") {
            return true;
        }
        response.setStatus(403);
        response.write("refused");
        return false;
    });
    app.route("/ok", "GET", reply("ok"));
    // The first callback records "open"; the count at the end shows the refused upgrade never
    // opened a socket.
    app.webSocket("/ws", {[&](HWebSocket&) { events.add("open"); }, {}, {}});
    start();

    struct Case {
        bool webSocket;
        std::string origin;
        int status;
    };
    const std::vector<Case> cases = {
        {false, "http://evil.example", 403},
        {false, "http://127.0.0.1", 200},
        {true, "http://evil.example", 403},
        {true, "http://127.0.0.1", 101},
    };
    // The guard runs for plain requests and upgrades alike; a refused upgrade gets the guard's 403
    // instead of 101.
    for (const auto& c : cases) {
        SCOPED_TRACE((c.webSocket ? "websocket from " : "request from ") + c.origin);
        const HTestHeaders headers = {{"Origin", c.origin}};
        if (c.webSocket) {
            HTestWebSocket socket;
            EXPECT_EQ(socket.connect("127.0.0.1", port, "/ws", headers).status, c.status);
        } else {
            const auto response = get("/ok", headers);
            EXPECT_EQ(response.status, c.status);
            EXPECT_EQ(response.body, c.status == 200 ? "ok" : "refused");
            expectNoCors(response);
        }
    }
    EXPECT_EQ(events.count("open"), 1u);
}

// The guard decides on what the layer itself would do: the kernel's word on the peer's user,
// and Beast's on whether the request is an upgrade.
TEST_F(HHttpTest, GuardSeesThePeerUserAndWhetherTheLayerWouldUpgrade) {
    std::mutex mutex;
    std::vector<std::pair<std::optional<std::uint32_t>, bool>> seen;
    // Refuses every request with 403 and records the peer user and the upgrade flag it was given.
    app.guard([&](const HHttpRequest& request, HHttpResponse& response) {
        std::lock_guard lock(mutex);
        seen.emplace_back(request.peerUser, request.upgrade);
        response.setStatus(403);
        return false;
    });
    app.webSocket("/ws", {});
    start();

    struct Case {
        std::string method, connection, upgrade;
        bool upgrades;
    };
    // An Upgrade token matches whole and ignoring case, anywhere in the list ("websockets" does
    // not count). Connection must hold "upgrade", and the method must be GET. Every Connection
    // value also says close, so each 403 ends its connection.
    const std::vector<Case> cases = {
        {"GET", "Upgrade, close", "websocket", true},
        {"GET", "Upgrade, close", "websocket, foo", true},
        {"GET", "Upgrade, close", "WebSocket", true},
        {"GET", "Upgrade, close", "foo, websocket", true},
        {"GET", "close, upgrade", "h2c, WEBSOCKET", true},
        {"GET", "Upgrade, close", "websockets", false},
        {"GET", "close", "websocket", false},
        {"POST", "Upgrade, close", "websocket", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " Upgrade: " + c.upgrade + " Connection: " + c.connection);
        HTestRawConnection connection("127.0.0.1", port);
        ASSERT_TRUE(connection.send(c.method + " /ws HTTP/1.1\r\nHost: test\r\nConnection: " +
                                    c.connection + "\r\nUpgrade: " + c.upgrade +
                                    "\r\nSec-WebSocket-Version: 13\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
        const auto received = connection.readUntilClose(kTestTimeout);
        EXPECT_EQ(statusLine(received.data), "HTTP/1.1 403 Forbidden");
        std::lock_guard lock(mutex);
        // Exactly one guard call per connection.
        ASSERT_EQ(seen.size(), 1u);
        // The client is this same process, so the peer user is the effective user id.
        EXPECT_EQ(seen.front().first, std::optional<std::uint32_t>(::geteuid()));
        EXPECT_EQ(seen.front().second, c.upgrades);
        seen.clear();
    }
}

TEST_F(HHttpTest, BindFailureIsInTheFutureAndTheNextRunWorks) {
    app.route("/ok", "GET", reply("ok"));
    const HTestPortHolder holder;
    app.port(holder.port());
    // The bind error is carried by the run's future rather than thrown by `runAsync`, and
    // `waitStarted` reports failed.
    auto failed = app.runAsync();
    EXPECT_EQ(app.waitStarted(kWait), HHttpApp::Start::failed);
    try {
        failed.get();
        ADD_FAILURE() << "bound a port another socket listens on";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::address_in_use) << e.what();
    }

    // Port 0 lets the next run take a free port, showing the app runs again after a failed run.
    app.port(0);
    start();
    EXPECT_NE(port, holder.port());
    EXPECT_EQ(get("/ok").body, "ok");
}

TEST_F(HHttpTest, StopIsSafeBeforeDuringAndAfterRuns) {
    app.route("/ok", "GET", reply("ok"));
    // A stop before any run.
    app.stop();

    // A run stopped right after it begins must still finish, and `waitStarted` must have left
    // pending, whichever way the run ended.
    auto stoppedEarly = app.runAsync();
    app.stop();
    EXPECT_EQ(stoppedEarly.wait_for(kWait), std::future_status::ready);
    EXPECT_NE(app.waitStarted(kWait), HHttpApp::Start::pending);

    start();
    EXPECT_EQ(get("/ok").body, "ok");
    // A stop from a thread other than the test's; the further stop after the run ended must change
    // nothing, and the app starts again.
    std::thread other([&] { app.stop(); });
    other.join();
    EXPECT_EQ(run.wait_for(kWait), std::future_status::ready);
    app.stop();

    start();
    EXPECT_EQ(get("/ok").body, "ok");
}

TEST_F(HHttpTest, StopFromInsideAHandlerStillReplies) {
    // The handler stops the app before writing; the reply still arrives, then the run ends.
    app.route("/quit", "POST", [this](const HHttpRequest&, HHttpResponse& response) {
        app.stop();
        response.write("bye");
    });
    start();
    const auto response = httpRequest("127.0.0.1", port, "POST", "/quit");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "bye");
    EXPECT_EQ(run.wait_for(kWait), std::future_status::ready);
}

TEST_F(HHttpTest, SigtermStopsTheRun) {
    app.handleSignals(true);
    start();
    // Sends SIGTERM to this same process; with `handleSignals(true)`, the run must end within
    // `kWait`.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    EXPECT_EQ(run.wait_for(kWait), std::future_status::ready);
}

TEST_F(HHttpTest, LateRepliesComeFromAnyThreadAndTheConnectionGoesOn) {
    std::mutex mutex;
    std::vector<HHttpLater> pending;
    std::condition_variable taken;
    app.route("/later", "GET", [&](const HHttpRequest&, HHttpResponse& response) {
        std::lock_guard lock(mutex);
        pending.push_back(response.later());
        taken.notify_all();
    });
    app.route("/ok", "GET", reply("ok"));
    start();
    // Waits until the handler has returned with its reply still owed.
    const auto awaitPending = [&] {
        // Waits under the same mutex the handler takes, so the handle is read only after it was
        // pushed.
        std::unique_lock lock(mutex);
        EXPECT_TRUE(taken.wait_for(lock, kWait, [&] { return !pending.empty(); }));
        HHttpLater later = std::move(pending.back());
        pending.pop_back();
        return later;
    };

    HTestHttpConnection connection("127.0.0.1", port);
    auto answered =
        std::async(std::launch::async, [&] { return connection.request("GET", "/later"); });
    // The handle is moved into a thread and sent from there; joining before `answered.get()` makes
    // sure the send was made.
    std::thread([later = awaitPending()]() mutable {
        HHttpResponse response;
        response.setHeader("X-Late", "1");
        response.write("late");
        later.send(std::move(response));
    }).join();
    const auto late = answered.get();
    EXPECT_EQ(late.status, 200);
    EXPECT_EQ(late.body, "late");
    EXPECT_EQ(late.header("X-Late"), "1");
    EXPECT_EQ(connection.request("GET", "/ok").body, "ok") << "the connection goes on";

    // A sender dropped unsent answers an empty 500.
    auto dropped = std::async(std::launch::async, [&] { return get("/later"); });
    // The handle is taken and dropped at once without a send, which must answer 500.
    awaitPending();
    EXPECT_EQ(dropped.get().status, 500);

    // A reply that comes after the server stopped goes nowhere, and the stop does not wait for it.
    auto cut = std::async(std::launch::async, [&] {
        try {
            return get("/later").status;
        } catch (const std::runtime_error&) {
            // A connection ended with no reply is thrown as `std::runtime_error` and counted as
            // status 0.
            return 0;
        }
    });
    HHttpLater afterStop = awaitPending();
    app.stop();
    EXPECT_EQ(run.wait_for(kWait), std::future_status::ready);
    // The client saw its connection end with no reply.
    EXPECT_EQ(cut.get(), 0);
    HHttpResponse response;
    response.write("too late");
    afterStop.send(std::move(response));
}

TEST_F(HHttpTest, FileBodiesGoOutWholeAnnouncedOnHeadOrCutWithAReport) {
    // More than a socket takes at once, so that sending waits for the reader.
    std::string content(3 << 20, '\0');
    // The same a–z pattern over 3 MiB.
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>('a' + i % 26);
    }
    // The file is closed only when its last owner goes, so a reply still holding it keeps the
    // descriptor open.
    const std::shared_ptr<std::FILE> file(std::tmpfile(), [](std::FILE* open) {
        if (open) {
            std::fclose(open);
        }
    });
    ASSERT_TRUE(file);
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file.get()), content.size());
    // Flushing puts the bytes into the file itself, since the layer is given the descriptor, which
    // sees nothing left in the stdio buffer.
    ASSERT_EQ(std::fflush(file.get()), 0);
    const int descriptor = ::fileno(file.get());
    // Makes a handler that sends `length` bytes from `offset`; `file` and `descriptor` are taken
    // by reference and live until the test ends.
    const auto serve = [&](std::uint64_t offset, std::uint64_t length) {
        return [&, offset, length](const HHttpRequest&, HHttpResponse& response) {
            response.setHeader("Content-Type", "application/octet-stream");
            response.setFileBody(file, descriptor, offset, length);
        };
    };
    HEvents reports;
    app.errorReport([&](const std::string& line) { reports.add(line); });
    // HEAD takes the GET route.
    app.route("/whole", "GET", serve(0, content.size()));
    // 5000 bytes from offset 1000.
    app.route("/part", "GET", serve(1000, 5000));
    app.route("/empty", "GET", serve(0, 0));
    // The file ends 10 bytes into the 100 announced.
    app.route("/cut", "GET", serve(content.size() - 10, 100));
    start();

    HTestHttpConnection connection("127.0.0.1", port);
    const auto whole = connection.request("GET", "/whole");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Type"), "application/octet-stream");
    EXPECT_TRUE(whole.body == content);
    expectNoCors(whole);
    const auto head = connection.request("HEAD", "/whole");
    EXPECT_EQ(head.status, 200);
    // HEAD announces 3145728 bytes and sends none.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(connection.request("GET", "/part").body, content.substr(1000, 5000));
    const auto empty = connection.request("GET", "/empty");
    EXPECT_EQ(empty.header("Content-Length"), "0");
    // An empty file body still leaves the connection kept alive.
    EXPECT_TRUE(empty.keepAlive);

    // A body cut short cannot be told from a whole one but by the connection's end.
    HTestRawConnection cut("127.0.0.1", port);
    ASSERT_TRUE(cut.send("GET /cut HTTP/1.1\r\nHost: test\r\n\r\n"));
    const auto received = cut.readUntilClose(kWait);
    EXPECT_TRUE(received.closed);
    // Content-Length 100 is announced although only 10 bytes follow; only the close tells the
    // client.
    EXPECT_NE(received.data.find("\r\nContent-Length: 100\r\n"), std::string::npos);
    EXPECT_TRUE(received.data.ends_with("\r\n\r\n" + content.substr(content.size() - 10)));
    // The report names 10 of the 100 bytes.
    EXPECT_TRUE(
        reports.waitForCount("HHttpSession::sendFile::FILE ENDED EARLY:10 of 100 bytes sent", 1));
    // The earlier connection still works after another one was cut.
    EXPECT_EQ(connection.request("GET", "/part").status, 200) << "other connections go on";
}
