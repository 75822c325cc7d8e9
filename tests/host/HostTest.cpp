/*
 * Runs the real host executable through the Host fixture, over a temporary folder that holds a
 * catalogue and the small front-end in frontEnd, and checks its behaviour from outside: static
 * files and their types, JSON error replies, how a port is chosen, loopback-only addresses, log
 * levels, start-up failures, origin and Host checks, and when the GUI toolkit is loaded. Most
 * tests use the same order of calls: construct a Host, call waitServing (which also sets
 * host.port), send requests, then stop the host and expect exit code 0. Tests that expect the
 * start to be refused call waitExit instead, expect 3, and search the combined log for the report.
 */
#include "HostFixture.h"

#include "HHttpApp.h"

#include <unistd.h>

#include <csignal>
#include <regex>

namespace {

// Written under front/ in the fixture folder, which "fileSystem": "front" in the catalogue points
// to. The wasm body is built with an explicit length of 4 because the literal begins with a NUL
// byte, and a const char* constructor would stop there and give an empty string.
const std::map<std::string, std::string> frontEnd{
    {"front/index.html", "<p>home</p>"}, {"front/style.css", "p{}"},
    {"front/app.mjs", "export{}"},       {"front/mod.wasm", std::string("\0asm", 4)},
    {"front/logo.PNG", "png"},           {"front/LICENSE", "MIT"},
};

} // namespace

TEST(Host, ServesStaticFilesWithTypesAndDefaultFile) {
    // catalogueWith("") asks for serverPort 0, so the host takes any free port, and waitServing
    // reads that port from the start-up line.
    Host host(catalogueWith(""), frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();

    struct Case {
        const char* target;
        const char* type;
        std::string body;
    };
    const Case cases[] = {
        {"/", "text/html; charset=utf-8", "<p>home</p>"},
        {"/index.html", "text/html; charset=utf-8", "<p>home</p>"},
        {"/some/client/route", "text/html; charset=utf-8", "<p>home</p>"},
        {"/style.css?v=2", "text/css; charset=utf-8", "p{}"},
        {"/app.mjs", "text/javascript; charset=utf-8", "export{}"},
        {"/mod.wasm", "application/wasm", std::string("\0asm", 4)},
        {"/logo.PNG", "image/png", "png"},
        {"/LICENSE", "application/octet-stream", "MIT"},
    };
    for (const auto& c : cases) {
        const auto reply = host.request("GET", c.target);
        EXPECT_EQ(reply.status, 200) << c.target;
        EXPECT_EQ(reply.header("Content-Type"), c.type) << c.target;
        EXPECT_EQ(reply.body, c.body) << c.target;
        // Static replies carry no CORS header.
        EXPECT_FALSE(reply.hasHeader("Access-Control-Allow-Origin")) << c.target;
    }

    const auto version = host.request("GET", "/version");
    EXPECT_EQ(version.status, 200);
    EXPECT_EQ(version.body, "0.0.1");

    // OPTIONS is answered with a status below 300 and an Allow header that lists PATCH, while
    // DELETE is refused with 405.
    const auto options = host.request("OPTIONS", "/anything");
    EXPECT_LT(options.status, 300);
    EXPECT_NE(options.header("Allow").find("PATCH"), std::string::npos);
    EXPECT_EQ(host.request("DELETE", "/anything").status, 405);

    EXPECT_EQ(host.stop(SIGTERM), 0);
    // Once the host has exited, nothing listens on the port, so the client throws instead of
    // returning a status.
    EXPECT_THROW(host.request("GET", "/version"), std::runtime_error) << "the port is closed";
}

TEST(Host, ErrorRepliesKeepTheirMemberOrder) {
    struct Case {
        std::string members;
        std::string method, target, body;
        int status;
        std::string reply;
    };
    // The replies are compared as whole strings, so the order of members is part of what is
    // expected. File errors carry url (query kept), status, code and description. Service errors
    // carry id and request, and request is null when the body is empty or is not JSON. A PATCH
    // without a service action, with an extra segment or with an empty segment gets 406.
    // "FileManager" gets 404, so service names are matched with their case.
    const Case cases[] = {
        {R"("fileSystem": "front", "appHome": "")", "GET", "/missing?q=1", "", 404,
         R"({"url":"/missing?q=1","status":404,"code":"HTTP_FILENOTFOUND","description":"FILE NOT FOUND"})"},
        {R"("fileSystem": "")", "GET", "/index.html", "", 404,
         R"({"url":"/index.html","status":404,"code":"HTTP_FILENOTFOUND","description":"FILE NOT FOUND"})"},
        {R"("fileSystem": "front")", "PATCH", "/fileManager", R"({"a":1})", 406,
         R"({"id":"/fileManager","request":{"a":1},"status":406,"code":"INVALID_SERVICE_REQUEST","description":"INVALID SERVICE REQUEST"})"},
        {R"("fileSystem": "front")", "PATCH", "/fileManager/info/extra", "", 406,
         R"({"id":"/fileManager/info/extra","request":null,"status":406,"code":"INVALID_SERVICE_REQUEST","description":"INVALID SERVICE REQUEST"})"},
        {R"("fileSystem": "front")", "PATCH", "/fileManager//info", "", 406,
         R"({"id":"/fileManager//info","request":null,"status":406,"code":"INVALID_SERVICE_REQUEST","description":"INVALID SERVICE REQUEST"})"},
        {R"("fileSystem": "front")", "PATCH", "/FileManager/info", "not json", 404,
         R"({"id":"/FileManager/info","request":null,"status":404,"code":"SERVICE_NOT_FOUND","description":"SERVICE NOT FOUND"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        // Each case needs its own host because the catalogue differs. The catalogue is built by
        // hand rather than with catalogueWith, which always adds "fileSystem": "front" and would
        // duplicate the member given in c.members.
        Host host(R"([{"id": "app", "serverPort": 0, )" + c.members + "}]", frontEnd, {"-app:app"});
        ASSERT_TRUE(host.waitServing()) << host.log();
        const auto reply = host.request(c.method, c.target, {}, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        EXPECT_EQ(reply.body, c.reply);
        EXPECT_EQ(host.stop(), 0);
    }
}

TEST(Host, MovesToTheNextPortWhenTheFirstIsTaken) {
    // Two ways a port can be taken: one held by HTestPortHolder, and one served by an HHttpApp
    // running inside this test process.
    HTestPortHolder held;
    // Declared first so that the app, which stops its run when destroyed, goes before it.
    std::future<void> foreignTask;
    HHttpApp foreign;
    foreign.route("/version", "GET",
                  [](const HHttpRequest&, HHttpResponse& reply) { reply.write("1.0"); });
    foreign.handleSignals(false);
    // Port 0 lets the system choose. boundPort reports that port once waitStarted has returned
    // listening.
    foreign.port(0);
    foreignTask = foreign.runAsync();
    ASSERT_EQ(foreign.waitStarted(std::chrono::seconds(5)), HHttpApp::Start::listening);

    for (const std::uint16_t taken : {held.port(), foreign.boundPort()}) {
        SCOPED_TRACE(taken);
        Host host(R"([{"id": "app", "fileSystem": "front", "serverPort": )" +
                      std::to_string(taken) + "}]",
                  frontEnd, {"-app:app"});
        ASSERT_TRUE(host.waitServing()) << host.log();
        // The host searches upward from the taken port and stays within 31 ports of it. For
        // example, taken 40000 allows any port from 40001 to 40031.
        EXPECT_NE(host.port, taken);
        EXPECT_GT(host.port, taken);
        EXPECT_LE(host.port, taken + 31);
        // Every line names the port it is about, and a failure says why.
        EXPECT_NE(host.log().find("HServer::start::fails::127.0.0.1:" + std::to_string(taken) +
                                  " bind 127.0.0.1:" + std::to_string(taken) +
                                  ": Address already in use"),
                  std::string::npos)
            << host.log();
        EXPECT_NE(host.log().find("HServer::started:" + std::to_string(host.port) + ":127.0.0.1"),
                  std::string::npos);
        // The headless line must name the same port as the started line.
        EXPECT_TRUE(host.process->waitForStdout(
            "main::headless::http://127.0.0.1:" + std::to_string(host.port) + "/",
            std::chrono::seconds(20)));
        // "0.0.1" is the host's own version, not the "1.0" that the foreign app answers, so this
        // shows that the request reached the host.
        EXPECT_EQ(host.request("GET", "/version").body, "0.0.1");
        EXPECT_EQ(host.stop(), 0);
    }
}

TEST(Host, PortOptionServesExactlyThatPortOrEnds) {
    std::uint16_t free = 0;
    {
        // The probe finds a port that the system will give out and then releases it, so that
        // --port: below has a port that was free a moment ago.
        Host probe(catalogueWith(""), frontEnd, {"-app:app"});
        ASSERT_TRUE(probe.waitServing()) << probe.log();
        free = probe.port;
        EXPECT_EQ(probe.stop(), 0);
    }
    Host exact(catalogueWith(""), frontEnd, {"-app:app", "--port:" + std::to_string(free)});
    ASSERT_TRUE(exact.waitServing()) << exact.log();
    EXPECT_EQ(exact.port, free);
    EXPECT_EQ(exact.request("GET", "/version").status, 200);

    // Taken by the host above: no search for another, whatever the catalogue says.
    Host taken(R"([{"id": "app", "fileSystem": "front", "serverPort": 9080}])", frontEnd,
               {"-app:app", "--port:" + std::to_string(free)});
    // The port is held by `exact`. With --port:, the host does not search for another port and
    // ends with 3, even though the catalogue names serverPort 9080.
    EXPECT_EQ(taken.waitExit(), 3);
    EXPECT_NE(taken.log().find("CANNOT NOT START HTTP SERVER:127.0.0.1" + std::to_string(free) +
                               "\nport " + std::to_string(free) + " (--port:): bind 127.0.0.1:" +
                               std::to_string(free) + ": Address already in use"),
              std::string::npos)
        << taken.log();
    EXPECT_EQ(taken.log().find("HServer::started:"), std::string::npos);
    EXPECT_EQ(exact.stop(), 0);

    // 0 and 65536 lie outside 1 to 65535, "80a" has trailing letters and "" has no digits at all.
    // Each is refused with exit code 3.
    for (const std::string value : {"0", "65536", "80a", ""}) {
        Host wrong(catalogueWith(""), frontEnd, {"-app:app", "--port:" + value});
        EXPECT_EQ(wrong.waitExit(), 3) << value;
        EXPECT_NE(
            wrong.log().find("--port:" + value + " is no port: give a number from 1 to 65535"),
            std::string::npos)
            << wrong.log();
    }
}

// The host serves its own machine only. The URL it prints names the address as a browser needs
// it, and the server answers on every address that the catalogue's names, and on no other.
TEST(Host, ServesOnLoopbackAddressesOnly) {
    TempFolder hosts;
    // "v4" maps localhost to IPv4 only, while "both" also maps it to ::1.
    hosts.write("v4", "127.0.0.1 localhost\n");
    hosts.write("both", "127.0.0.1 localhost\n::1 localhost\n");
    // The host resolves "localhost" through a hosts file of the test's, bound over the system's
    // in a mount namespace of its own.
    const auto withHosts = [&hosts](const std::string& name) {
        // unshare gives the host its own mount namespace, and private propagation keeps the bind
        // mount from reaching the system's. Host appends its executable and arguments after the
        // launcher's own arguments, so after "-c script" the executable becomes "$0" and the
        // arguments become "$@". The shell then execs into the host once /etc/hosts has been
        // replaced.
        return std::vector<std::string>{"/usr/bin/unshare",
                                        "--mount",
                                        "--propagation",
                                        "private",
                                        "/bin/sh",
                                        "-c",
                                        "mount --bind '" + (hosts.path / name).string() +
                                            "' /etc/hosts && exec \"$0\" \"$@\""};
    };
    struct Case {
        std::string address;
        std::vector<std::string> launcher;
        // The URL up to its port; empty when the start is refused with `refusal`.
        std::string url;
        // Each answering address must serve /version. On each silent address the connection must
        // fail, so httpRequest throws.
        std::vector<std::string> answering, silent;
        std::string refusal;
    };
    const Case cases[] = {
        {"127.0.0.1", {}, "http://127.0.0.1:", {"127.0.0.1"}, {"::1"}, ""},
        {"127.0.0.2", {}, "http://127.0.0.2:", {"127.0.0.2"}, {"127.0.0.1", "::1"}, ""},
        {"::1", {}, "http://[::1]:", {"::1"}, {"127.0.0.1"}, ""},
        {"localhost", withHosts("v4"), "http://localhost:", {"127.0.0.1"}, {"::1"}, ""},
        {"localhost", withHosts("both"), "http://localhost:", {"127.0.0.1", "::1"}, {}, ""},
        {"0.0.0.0", {}, "", {}, {}, R"("serverAddress": "0.0.0.0" is not a loopback address)"},
        {"::", {}, "", {}, {}, R"("serverAddress": "::" is not a loopback address)"},
        {"example.org",
         {},
         "",
         {},
         {},
         R"("serverAddress": "example.org" is neither a loopback address nor "localhost")"},
        {"", {}, "", {}, {}, R"("serverAddress": "" is neither a loopback address)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address + (c.launcher.empty() ? "" : " with " + c.launcher.back()));
        // A bind mount needs root, so without root the case is recorded as failed and skipped
        // rather than run.
        if (!c.launcher.empty() && getuid() != 0) {
            ADD_FAILURE() << "binding a hosts file needs root";
            continue;
        }
        HostOptions options;
        options.launcher = c.launcher;
        Host host(catalogueWith(R"("serverAddress": ")" + c.address + '"'), frontEnd, {"-app:app"},
                  options);
        if (c.url.empty()) {
            EXPECT_EQ(host.waitExit(), 3);
            EXPECT_NE(host.log().find(c.refusal), std::string::npos) << host.log();
            EXPECT_EQ(host.log().find("HServer::started:"), std::string::npos) << host.log();
            continue;
        }
        // waitServing is not used here because its pattern only matches 127.0.0.1. The URL is
        // taken from the line as printed instead.
        ASSERT_TRUE(host.process->waitForStdout("main::serving::", std::chrono::seconds(20)))
            << host.log();
        std::smatch match;
        const std::string log = host.out();
        ASSERT_TRUE(std::regex_search(log, match, std::regex("main::serving::(\\S+)"))) << log;
        const std::string url = match[1];
        // rfind with position 0 is a prefix test: it returns 0 only when the URL starts with
        // c.url.
        ASSERT_EQ(url.rfind(c.url, 0), 0u) << url;
        const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(c.url.size())));
        EXPECT_EQ(url, c.url + std::to_string(port) + "/index.html");
        for (const auto& address : c.answering)
            EXPECT_EQ(httpRequest(address, port, "GET", "/version").body, "0.0.1") << address;
        for (const auto& address : c.silent)
            EXPECT_THROW(httpRequest(address, port, "GET", "/version"), std::runtime_error)
                << address;
        EXPECT_EQ(host.stop(), 0);
    }
}

TEST(Host, LogLevelChoosesWhatIsWritten) {
    HTestPortHolder held;
    // The port is held and --port: forbids a search, so the start fails. With --log:warning, the
    // warning about the failure is written but no [info] line is.
    Host quiet(catalogueWith(""), frontEnd,
               {"-app:app", "--log:warning", "--port:" + std::to_string(held.port())});
    EXPECT_EQ(quiet.waitExit(), 3);
    EXPECT_NE(quiet.log().find("[warning] HServer::start::fails"), std::string::npos)
        << quiet.log();
    EXPECT_EQ(quiet.log().find("[info]"), std::string::npos) << quiet.log();

    // A level outside the four named ones is refused with exit code 3.
    Host wrong(catalogueWith(""), frontEnd, {"-app:app", "--log:verbose"});
    EXPECT_EQ(wrong.waitExit(), 3);
    EXPECT_NE(wrong.log().find("--log:verbose is none of trace, info, warning, error"),
              std::string::npos)
        << wrong.log();
}

TEST(Host, AnUnknownShowWordIsWarnedAboutAndTheHostStarts) {
    // --noUI is needed because the test clears DISPLAY. The unknown show word only draws a
    // warning, "normal" is used in its place, and the host still serves.
    Host host(catalogueWith(R"("browser": {"show": "maximised"})"), frontEnd,
              {"-app:app", "--noUI"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    EXPECT_NE(host.log().find(R"([warning] HApplication::catalogue::"app".browser: "show" is )"
                              R"("maximised", none of "fullscreen", "normal", "minimized", )"
                              R"("hidden"; "normal" is used)"),
              std::string::npos)
        << host.log();
    EXPECT_EQ(host.stop(), 0);
}

TEST(Host, CrossOriginIsolationIsOnEveryReplyWhenAsked) {
    Host off(catalogueWith(""), frontEnd, {"-app:app"});
    ASSERT_TRUE(off.waitServing()) << off.log();
    // The headers are absent unless the catalogue asks for them.
    EXPECT_FALSE(off.request("GET", "/").hasHeader("Cross-Origin-Opener-Policy"));
    EXPECT_EQ(off.stop(), 0);

    Host on(catalogueWith(R"("crossOriginIsolated": true)"), frontEnd, {"-app:app"});
    ASSERT_TRUE(on.waitServing()) << on.log();
    // The requests cover each kind of reply: a file, a fallback, /version, a service error,
    // OPTIONS and a 405. Every one of them must carry both headers.
    const std::pair<std::string, std::string> requests[] = {
        {"GET", "/"},
        {"GET", "/style.css"},
        {"GET", "/version"},
        {"PATCH", "/noSuchService/x"},
        {"OPTIONS", "/anything"},
        {"DELETE", "/anything"},
    };
    for (const auto& [method, target] : requests) {
        const auto reply = on.request(method, target);
        EXPECT_EQ(reply.header("Cross-Origin-Opener-Policy"), "same-origin") << method << target;
        EXPECT_EQ(reply.header("Cross-Origin-Embedder-Policy"), "require-corp") << method << target;
    }
    EXPECT_EQ(on.stop(), 0);
}

TEST(Host, StartUpFailuresAreReportedWithExitCode3) {
    struct Case {
        std::string name;
        std::string catalogue;
        std::vector<std::string> arguments;
        std::vector<std::string> lines;
        // rcLine says whether the report is expected to include an "RC:3" line.
        bool rcLine;
    };
    // The third case is one string, so both failures must appear together in a single report, in
    // this order, after CANNOT START. The display case must point to --noUI.
    const Case cases[] = {
        {"no catalogue entry",
         catalogueWith(""),
         {"-app:other"},
         {"CANNOT INITIALIZE APPLICATION", "DETAILS:", "CANNOT FIND BEST APPLICATION",
          "no application has the id \"other\"", "the ids in applications.json: app",
          "ARGS:", "-app:other"},
         true},
        {"no front-end folder",
         R"([{"id": "app", "title": "Demo"}])",
         {"-app:app"},
         {"CANNOT INITIALIZE APPLICATION", "Demo APPLICATION FILESYSTEM NOT DEFINED"},
         true},
        {"unknown service and protocol",
         catalogueWith(R"("services": ["noSuchService"], "serverProtocol": "HTTP")"),
         {"-app:app"},
         {"CANNOT START\nDETAILS:\nCANNOT NOT FOUND SERVICE:noSuchService\n"
          "the services are: appService, clipboardManager, databaseManager, dialogManager, "
          "fileManager, printJobManager, printManager, windowManager\n"
          "CANNOT NOT START HTTP SERVER:127.0.0.10\n"
          "the protocol \"HTTP\" is not served; use \"http\"\n"},
         false},
        {"window without display",
         catalogueWith(R"("browser": {"show": "normal"})"),
         {"-app:app"},
         {"Failed to start", "The required \"graphical display\" is not available", "--noUI"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host host(c.catalogue, frontEnd, c.arguments);
        EXPECT_EQ(host.waitExit(), 3);
        for (const auto& line : c.lines)
            EXPECT_NE(host.log().find(line), std::string::npos) << line << "\n" << host.log();
        EXPECT_EQ(host.log().find("RC:3") != std::string::npos, c.rcLine);
    }
}

TEST(Host, OptionsThatEndAtOnce) {
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string output;
    };
    // find("") always returns 0, so the --test cases check only the exit code. --test ends with 0
    // even when followed by other options.
    const Case cases[] = {
        {{"--test"}, 0, ""},
        {{"-app:app", "--test", "--webView"}, 0, ""},
        {{"--version"}, 0, "0.0.1"},
        {{"--help"}, 0, "--allowOrigin:"},
    };
    for (const auto& c : cases) {
        Host host(catalogueWith(""), frontEnd, c.arguments);
        EXPECT_EQ(host.waitExit(), c.code) << c.arguments.front();
        EXPECT_NE(host.out().find(c.output), std::string::npos) << c.arguments.front();
    }

    // Started without Host because Host always prepends its own valid --folder:. A path that is
    // not a folder ends with 3 and a report on standard error.
    HTestProcess notAFolder(
        HTestProcess::Options{TAVIRO_EXE, {"--folder:/nonexistent/taviro"}, {}, true, ""});
    EXPECT_EQ(notAFolder.waitExit(std::chrono::seconds(20)), 3);
    EXPECT_NE(notAFolder.stderrText().find("is not a folder"), std::string::npos);
}

TEST(Host, RefusesForeignOriginsAndHosts) {
    // --allowOrigin: adds one more accepted origin to the host's own.
    Host host(catalogueWith(""), frontEnd, {"-app:app", "--allowOrigin:http://localhost:5173"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    const std::string port = std::to_string(host.port);

    struct Case {
        std::string method;
        HTestHeaders headers;
        int status;
        std::string code;
    };
    // Refused with 403: foreign origins, "null", and loopback on another port. Accepted: the
    // host's own origin under either name, the allowed origin, and no Origin at all; these reach
    // service lookup and get 404, since no service is called svc. A foreign Host header is refused
    // for GET as well as PATCH, with or without a port. A GET with a foreign Origin is still
    // served.
    const Case cases[] = {
        {"PATCH", {{"Origin", "http://evil.example"}}, 403, "FORBIDDEN_ORIGIN"},
        {"PATCH", {{"Origin", "null"}}, 403, "FORBIDDEN_ORIGIN"},
        {"PATCH", {{"Origin", "http://127.0.0.1:1"}}, 403, "FORBIDDEN_ORIGIN"},
        {"PATCH", {{"Origin", "http://127.0.0.1:" + port}}, 404, "SERVICE_NOT_FOUND"},
        {"PATCH", {{"Origin", "http://localhost:" + port}}, 404, "SERVICE_NOT_FOUND"},
        {"PATCH", {{"Origin", "http://localhost:5173"}}, 404, "SERVICE_NOT_FOUND"},
        {"PATCH", {}, 404, "SERVICE_NOT_FOUND"},
        {"PATCH", {{"Host", "attacker.example:" + port}}, 403, "FORBIDDEN_HOST"},
        {"GET", {{"Host", "attacker.example"}}, 403, "FORBIDDEN_HOST"},
        {"GET", {{"Host", "localhost:" + port}}, 200, ""},
        {"GET", {{"Origin", "http://evil.example"}}, 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + (c.headers.empty() ? "" : c.headers.front().second));
        const auto reply = host.request(c.method, "/svc/req", c.headers, "{}");
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (!c.code.empty()) {
            EXPECT_NE(reply.body.find("\"code\":\"" + c.code + "\""), std::string::npos)
                << reply.body;
        }
    }
    // The refusal echoes the Origin it refused, as a member between id and status.
    const auto refused = host.request("PATCH", "/svc/req", {{"Origin", "http://evil.example"}});
    EXPECT_EQ(refused.body, R"({"id":"/svc/req","origin":"http://evil.example","status":403,)"
                            R"("code":"FORBIDDEN_ORIGIN","description":"FORBIDDEN ORIGIN"})");

    HTestWebSocket foreign;
    // The WebSocket handshake applies the same origin rule: 403 for a foreign origin and 101 for
    // the host's own.
    EXPECT_EQ(
        foreign.connect("127.0.0.1", host.port, "/ws", {{"Origin", "http://evil.example"}}).status,
        403);
    HTestWebSocket own;
    EXPECT_EQ(
        own.connect("127.0.0.1", host.port, "/ws", {{"Origin", "http://127.0.0.1:" + port}}).status,
        101);
    EXPECT_TRUE(own.close());
    // SIGINT ends the host with 0, just as SIGTERM does.
    EXPECT_EQ(host.stop(SIGINT), 0);
}

// The toolkit is loaded only to show something. The dynamic loader's own account (LD_DEBUG) of
// every library it maps tells; the last case shows that it would tell.
TEST(Host, MapsTheToolkitOnlyToShowSomething) {
    const std::string windowed =
        R"([{"id": "app", "fileSystem": "front", "serverPort": 0, "browser": {"show": "normal"}}])";
    struct Case {
        std::string name;
        std::string catalogue;
        std::vector<std::string> arguments;
        // An address where no display answers, or none at all.
        std::string display;
        int code;
        bool mapsToolkit;
    };
    // --version and --help must not load the toolkit even with DISPLAY set. Without a display, the
    // report is written without loading it. With a display that does not answer, the toolkit is
    // loaded before the start fails, which shows that the check below would notice a load.
    const Case cases[] = {
        {"--version", catalogueWith(""), {"--version"}, ":9999", 0, false},
        {"--help", catalogueWith(""), {"--help"}, ":9999", 0, false},
        {"the report without a display", windowed, {"-app:app"}, "", 3, false},
        {"a display that does not answer", windowed, {"-app:app"}, ":9999", 3, true},
    };
    // LD_DEBUG=libs makes the dynamic loader write each library it maps to standard error, which
    // log() includes.
    const auto mapped = [](const Host& host) {
        return host.log().find("libgtk-3.so") != std::string::npos ||
               host.log().find("libwebkit2gtk") != std::string::npos;
    };
    for (const auto& c : cases) {
        Host host(c.catalogue, frontEnd, c.arguments,
                  HostOptions{{{"DISPLAY", c.display}, {"LD_DEBUG", "libs"}}, false});
        EXPECT_EQ(host.waitExit(), c.code) << c.name;
        EXPECT_EQ(mapped(host), c.mapsToolkit) << c.name;
    }

    // Serving headless with a display at hand.
    Host host(catalogueWith(""), frontEnd, {"-app:app", "--noUI"},
              HostOptions{{{"DISPLAY", ":9999"}, {"LD_DEBUG", "libs"}}, false});
    // Checked after stop, so the whole log of a serving run is searched for a toolkit library.
    ASSERT_TRUE(host.waitServing()) << host.log();
    EXPECT_EQ(host.request("GET", "/").body, "<p>home</p>");
    EXPECT_EQ(host.stop(), 0);
    EXPECT_FALSE(mapped(host));
}
