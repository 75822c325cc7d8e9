/*
 * Drives the HTTP server end to end over loopback. A probe service's handlers answer, refuse,
 * throw, stay silent, hand their reply to another thread or wait on a gate, and the tests check
 * the exact JSON that the service door makes from each request table entry. Other tests cover
 * running one service's requests one at a time, shutdown with a service that ends and one that
 * does not, WebSocket event fan-out and log throttling. Static files are served from an embedded
 * image and from a disk folder, and both must give the same bytes apart from their validators.
 */
#include "_core/server/HServer.h"
#include "HTestClient.h"
#include "LogCapture.h"
#include "TempFolder.h"
#include "_core/browser/HWebBrowser.h"
#include "_core/events/HEvents.h"
#include "_core/fileSystem/_core/HFileSystem.h"
#include "_core/fileSystem/disk/HDiskFileSystem.h"
#include "_core/fileSystem/virtual/HVirtualFileSystem.h"
#include "_core/server/files/HStaticFiles.h"
#include "_core/server/response/HServerResponse.h"
#include "_core/service/HParams.h"
#include "_core/service/HRequest.h"
#include "_core/service/HRequestTable.h"
#include "_core/service/HService.h"
#include "_core/service/HServiceExecutor.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <numeric>
#include <thread>

namespace json = boost::json;

namespace {

// A service whose requests exercise the door: its table, the strict reader and the replies.
class ProbeService : public HService {
public:
    explicit ProbeService(const HServiceDescriptor& descriptor);
    // Joins every thread that later() started, so none of them outlives the probe.
    ~ProbeService() override {
        for (auto& answering : answeringLater)
            answering.join();
    }

    // The door wraps a handler's answer under the request's name, so answering 5 reaches the
    // client as {"count":5}.
    void count(const HParams&, HRequest& request) {
        counted(request, [&] { request.answer(5); });
    }
    void read(const HParams&, HRequest& request) {
        counted(request, [&] { echo(request); });
    }
    // write runs only when its table's two required texts are present and are texts. Every write
    // case in the tests is refused before it runs, on data 5 or on a missing path.
    void write(const HParams&, HRequest& request) {
        counted(request, [&] { echo(request); });
    }
    // label always has a value, because the table defaults it to "none". height is read only when
    // the optional box is present. For example, {"width":2.0} answers {"width":2,"label":"none"}.
    void size(const HParams& params, HRequest& request) {
        counted(request, [&] {
            json::object size{{"width", params.integer("width")}, {"label", params.text("label")}};
            if (const auto box = params.optionalObject("box"))
                size["height"] = box->integer("height");
            request.answer(size);
        });
    }
    // Bound to both "window" and "menus". The handler answers ok unless refusedFor turns the word
    // into a refusal. Which words refuse depends on the table's window need: noWindow gives 409
    // under Required (window) but ok under IfOpen (menus), and uiTimeout gives 503 under both.
    void window(const HParams& params, HRequest& request) {
        counted(request, [&] {
            if (!request.refusedFor(params.word<HWindowResult>("result")))
                request.answerOk();
        });
    }
    void later(const HParams& params, HRequest& request) {
        counted(request, [&] {
            // After later(), the reply belongs to the held object, not to the handler. The later
            // cases show that a throw after this point (fail true) still leaves the client with
            // the thread's answer, 200 {"later":"v"}.
            auto held = request.later();
            // The word is copied into a std::string captured by value because the thread may run
            // after the handler returns, and params is only a reference held for the call.
            answeringLater.emplace_back([held, word = std::string(params.text("word"))] {
                held->answer(json::string(word));
            });
            if (params.flag("fail"))
                throw std::runtime_error("failed after handing the reply on");
        });
    }
    // "absent" is not among misread's table members, so the read throws. The door answers 500 with
    // a reason that names the parameter.
    void misread(const HParams& params, HRequest& request) {
        counted(request, [&] { request.answer(params.integer("absent")); });
    }
    // status, code, param, reason and each extra member all reach the reply, with the extra "path"
    // placed between param and reason. The description is the code with underscores turned into
    // spaces: UNKNOWN_THING becomes "UNKNOWN THING".
    void refuse(const HParams& params, HRequest& request) {
        counted(request, [&] {
            request.refuse({.status = 404,
                            .code = "UNKNOWN_THING",
                            .param = "thing",
                            .reason = "no thing of that name",
                            .extra = {{"path", params.text("thing")}}});
        });
    }
    void block(const HParams&, HRequest& request) {
        counted(request, [&] {
            // Runs until the test opens the gate, or until `terminate` when it heeds it.
            std::unique_lock lock(gateMutex);
            // blocked is set and announced only while gateMutex is held inside the handler, so
            // waitBlocked(true) returns only once a request is really inside block. The wait then
            // releases the mutex so that openGate and terminate can take it.
            blocked = true;
            gateChanged.notify_all();
            // open releases the handler at any time. stopped releases it only when heedsTerminate
            // is set, which is how the ServerStop test keeps a handler running past the stop
            // deadline.
            gateChanged.wait(lock, [&] { return open || (stopped && heedsTerminate); });
            // waitBlocked(false) watches this reset to learn that the handler has left the wait.
            blocked = false;
            gateChanged.notify_all();
            request.answer("unblocked");
        });
    }
    // Returns without answering. The door turns the missing answer into 500 with the reason "no
    // reply" and logs a warning.
    void silent(const HParams&, HRequest&) {}
    // The exception's text "boom" becomes the 500 reason and the warning's last part.
    void fail(const HParams&, HRequest&) { throw std::runtime_error("boom"); }

    // Sets stopped under gateMutex and wakes any waiting block handler, which then ends if
    // heedsTerminate is set. The stopping test expects stopServices to reach this.
    void terminate() override {
        std::lock_guard lock(gateMutex);
        stopped = true;
        gateChanged.notify_all();
    }

    // Waits until a "block" request runs (or, with `false`, has ended).
    bool waitBlocked(bool state) {
        std::unique_lock lock(gateMutex);
        // wait_for with a predicate returns the predicate's value when it gives up, so false means
        // ten seconds passed without reaching the state. Callers ASSERT on the result rather than
        // hang.
        return gateChanged.wait_for(lock, std::chrono::seconds(10),
                                    [&] { return blocked == state; });
    }

    // open is never reset, so after this call every later block request also passes straight
    // through.
    void openGate() {
        std::lock_guard lock(gateMutex);
        open = true;
        gateChanged.notify_all();
    }

    // The names of the requests that the handlers took, in the order they took them.
    std::vector<std::string> requestsStarted() {
        // Returns a copy taken under the lock, because handlers append to started from the
        // server's threads.
        std::lock_guard lock(gateMutex);
        return started;
    }

    // running counts handlers currently inside counted, and maxRunning keeps the highest value it
    // reached. The serial tests expect the peak to be 1.
    std::atomic<int> running = 0;
    std::atomic<int> maxRunning = 0;
    // When false, block ignores terminate and only openGate can end it.
    bool heedsTerminate = true;

private:
    // Every handler runs through here. It raises running, records the peak, appends the request
    // name to started under the lock, and then runs the work. running is lowered on both the
    // normal and the throwing path, so a throwing handler leaves the count right for the requests
    // after it.
    template <class Work> void counted(HRequest& request, Work work) {
        const int now = ++running;
        maxRunning = std::max(maxRunning.load(), now);
        {
            std::lock_guard lock(gateMutex);
            started.emplace_back(request.name());
        }
        try {
            work();
        } catch (...) {
            --running;
            // The rethrow lets the door still see the exception and answer 500 with its text.
            throw;
        }
        --running;
    }
    static void echo(HRequest& request) {
        // Answers {"echo":{"id":name,"request":body}}. The door then wraps this under the request
        // name, as in {"read":{"echo":...}}.
        request.answer(json::object{
            {"echo", json::object{{"id", request.name()}, {"request", request.body()}}}});
    }

    // gateMutex guards blocked, open, stopped and started. gateChanged is notified whenever
    // blocked, open or stopped changes, so both the handler and the test's waits see each change.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool blocked = false;
    bool open = false;
    bool stopped = false;
    std::vector<std::string> started;
    std::vector<std::thread> answeringLater;
};

using namespace hshape;
using hservice::handle;

// Two required texts, checked in the order listed. data 5 is refused for not being text, and an
// empty body is refused naming path.
constexpr HMember writeParams[] = {required("path", text()), required("data", text())};
constexpr HMember boxMembers[] = {required("height", integer(1, 100))};
// width must be an integer from 1 to 100, label defaults to "none", and box is an optional object
// checked by boxMembers. A fault inside box names the param "box" and gives a reason with the
// member's dotted path, such as box.height.
constexpr HMember sizeParams[] = {required("width", integer(1, 100)),
                                  optional("label", text(), defaultText("none")),
                                  optional("box", object(boxMembers))};
// The only words "result" may take. Any other word, such as "closed", is refused 400 and names
// result.
constexpr std::string_view windowResults[] = {"done", "noWindow", "uiTimeout"};
constexpr HMember windowParams[] = {required("result", words(windowResults))};
// fail defaults to false, so a later request without it answers through the thread and does not
// throw.
constexpr HMember laterParams[] = {required("word", text()),
                                   optional("fail", boolean(), defaultFlag(false))};
constexpr HMember thingParams[] = {required("thing", text())};
// One entry per request. The second segment of the URL selects an entry by name, and params, body,
// result and window shape how the door checks the request and wraps the answer. "unbound" has no
// handler and answers 500 "the request has no handler". "menus" reuses window's handler with a
// different window need.
constexpr HRequestSpec probeRequests[] = {
    {.name = "count", .result = integer(), .handler = handle<&ProbeService::count>},
    {.name = "read", .body = HBody::Any, .handler = handle<&ProbeService::read>},
    {.name = "write", .params = writeParams, .handler = handle<&ProbeService::write>},
    {.name = "size", .params = sizeParams, .handler = handle<&ProbeService::size>},
    {.name = "window",
     .params = windowParams,
     .result = ok,
     .window = HWindowNeed::Required,
     .handler = handle<&ProbeService::window>},
    {.name = "menus",
     .params = windowParams,
     .result = ok,
     .window = HWindowNeed::IfOpen,
     .handler = handle<&ProbeService::window>},
    {.name = "later", .params = laterParams, .handler = handle<&ProbeService::later>},
    {.name = "misread", .handler = handle<&ProbeService::misread>},
    {.name = "refuse", .params = thingParams, .handler = handle<&ProbeService::refuse>},
    {.name = "block", .handler = handle<&ProbeService::block>},
    {.name = "silent", .handler = handle<&ProbeService::silent>},
    {.name = "throw", .handler = handle<&ProbeService::fail>},
    {.name = "unbound"},
};
std::shared_ptr<HService> makeNothing(const HServiceContext&) {
    return nullptr; // probes are made by the tests, not registered
}
// Two descriptors over the same table give two services with identical requests, which the server
// runs apart. The slow-service test relies on this.
constexpr HServiceDescriptor probeDescriptor{"probe", makeNothing, probeRequests};
constexpr HServiceDescriptor otherDescriptor{"other", makeNothing, probeRequests};

ProbeService::ProbeService(const HServiceDescriptor& descriptor) : HService(descriptor) {}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The service is registered before start. Port 0 with Exact lets the system pick a free
        // port, which is read back from runningPort.
        probe = std::make_shared<ProbeService>(probeDescriptor);
        ASSERT_TRUE(server.startService(probe));
        ASSERT_TRUE(server.start("http", "127.0.0.1", 0, HServer::PortSearch::Exact));
        port = static_cast<std::uint16_t>(server.runningPort());
    }
    void TearDown() override {
        // terminate then run stops the server. Tests that already stopped it themselves have both
        // called again here.
        server.terminate();
        server.run();
    }

    // Every service call is a PATCH to /service/request with a raw body and no extra headers. The
    // body may be empty or not JSON at all.
    HTestResponse patch(const std::string& target, const std::string& body) {
        return httpRequest("127.0.0.1", port, "PATCH", target, {}, body);
    }

    HServer server;
    // The same server seen as HEvents, through which events are dispatched to open WebSockets.
    HEvents& events = server;
    std::shared_ptr<ProbeService> probe;
    std::uint16_t port = 0;
};

} // namespace

TEST_F(ServerTest, ServiceRepliesAndDispatchErrors) {
    // A success wraps the result under the request name. A refusal carries id, then the request
    // echo (or requestTruncated), then any param or reason, then status, code and description. id
    // is the request name, or the whole target when no request can be resolved, such as
    // "/probe/count/more" or "/nobody/count". "/probe/" gives the empty id.
    struct Case {
        std::string target, body;
        int status;
        std::string reply;
    };
    // Each padded write body is the 28 bytes of {"path":"p","data":5,"pad":" plus the x run plus 2
    // closing bytes. 4066 x's make 4096 bytes, which are echoed whole; 4067 make 4097, which are
    // replaced by requestTruncated. Thirty-two nested arrays are echoed, while 33 are refused
    // JSON_TOO_DEEP. 4294967297 is 2^32+1, which a cut to 32 bits would turn into 1, and it is
    // refused.
    const Case cases[] = {
        {"/probe/count", "{}", 200, R"({"count":5})"},
        {"/probe/read", R"({"a":1})", 200, R"({"read":{"echo":{"id":"read","request":{"a":1}}}})"},
        {"/probe/write", R"({"path":"p","data":5})", 400,
         R"({"id":"write","request":{"path":"p","data":5},"param":"data","status":400,)"
         R"("code":"INVALID_SERVICE_PARAMETER","description":"INVALID SERVICE PARAMETER"})"},
        {"/probe/", "[]", 501,
         R"({"id":"","request":[],"status":501,"code":"NOT_IMPLEMENTED","description":"NOT IMPLEMENTED"})"},
        {"/probe/throw", "{}", 500,
         R"({"id":"throw","request":{},"reason":"boom","status":500,)"
         R"("code":"GENERIC_ERROR","description":"GENERIC ERROR"})"},
        {"/probe/silent", "{}", 500,
         R"({"id":"silent","request":{},"reason":"no reply","status":500,)"
         R"("code":"GENERIC_ERROR","description":"GENERIC ERROR"})"},
        {"/probe/count/more", "{}", 406,
         R"({"id":"/probe/count/more","request":{},"status":406,)"
         R"("code":"INVALID_SERVICE_REQUEST","description":"INVALID SERVICE REQUEST"})"},
        {"/nobody/count", "not json", 404,
         R"({"id":"/nobody/count","request":null,"status":404,)"
         R"("code":"SERVICE_NOT_FOUND","description":"SERVICE NOT FOUND"})"},
        // Refusals echo a request of at most 4 KiB, and only say so of a larger one.
        {"/probe/write", R"({"path":"p","data":5,"pad":")" + std::string(4067, 'x') + R"("})", 400,
         R"({"id":"write","requestTruncated":true,"param":"data","status":400,)"
         R"("code":"INVALID_SERVICE_PARAMETER","description":"INVALID SERVICE PARAMETER"})"},
        {"/probe/write", R"({"path":"p","data":5,"pad":")" + std::string(4066, 'x') + R"("})", 400,
         R"({"id":"write","request":{"path":"p","data":5,"pad":")" + std::string(4066, 'x') +
             R"("},"param":"data","status":400,)"
             R"("code":"INVALID_SERVICE_PARAMETER","description":"INVALID SERVICE PARAMETER"})"},
        {"/nobody/count", "[" + std::string(5000, ' ') + "]", 404,
         R"({"id":"/nobody/count","requestTruncated":true,"status":404,)"
         R"("code":"SERVICE_NOT_FOUND","description":"SERVICE NOT FOUND"})"},
        // The table: an empty body has no members, a body that is not an object none either.
        {"/probe/count", "", 200, R"({"count":5})"},
        {"/probe/write", "", 400,
         R"({"id":"write","request":null,"param":"path","status":400,)"
         R"("code":"INVALID_SERVICE_PARAMETER","description":"INVALID SERVICE PARAMETER"})"},
        {"/probe/write", "[1]", 400,
         R"({"id":"write","request":[1],"reason":"the body is a JSON object","status":400,)"
         R"("code":"INVALID_SERVICE_PARAMETER","description":"INVALID SERVICE PARAMETER"})"},
        // Integers are exact, texts end at a NUL, defaults fill in, a fault inside a member
        // names the member and says where.
        {"/probe/size", R"({"width":2.0})", 200, R"({"size":{"width":2,"label":"none"}})"},
        {"/probe/size", R"({"width":1,"label":"a\u0000b","box":{"height":7}})", 200,
         R"({"size":{"width":1,"label":"a","height":7}})"},
        {"/probe/size", R"({"width":2.5})", 400,
         R"({"id":"size","request":{"width":2.5E0},"param":"width","status":400,)"
         R"("code":"INVALID_SERVICE_PARAMETER","description":"INVALID SERVICE PARAMETER"})"},
        {"/probe/size", R"({"width":4294967297})", 400,
         R"({"id":"size","request":{"width":4294967297},"param":"width","status":400,)"
         R"("code":"INVALID_SERVICE_PARAMETER","description":"INVALID SERVICE PARAMETER"})"},
        {"/probe/size", R"({"width":1,"label":5})", 400,
         R"({"id":"size","request":{"width":1,"label":5},"param":"label","status":400,)"
         R"("code":"INVALID_SERVICE_PARAMETER","description":"INVALID SERVICE PARAMETER"})"},
        {"/probe/size", R"({"width":1,"box":{"height":0}})", 400,
         R"({"id":"size","request":{"width":1,"box":{"height":0}},"param":"box",)"
         R"("reason":"box.height is an integer from 1 to 100","status":400,)"
         R"("code":"INVALID_SERVICE_PARAMETER","description":"INVALID SERVICE PARAMETER"})"},
        // The window's answers, as the table's window need makes them.
        {"/probe/window", R"({"result":"done"})", 200, R"({"window":"ok"})"},
        {"/probe/window", R"({"result":"noWindow"})", 409,
         R"({"id":"window","request":{"result":"noWindow"},"status":409,"code":"NO_WINDOW",)"
         R"("description":"NO WINDOW"})"},
        {"/probe/window", R"({"result":"uiTimeout"})", 503,
         R"({"id":"window","request":{"result":"uiTimeout"},"status":503,"code":"UI_TIMEOUT",)"
         R"("description":"UI TIMEOUT"})"},
        {"/probe/menus", R"({"result":"noWindow"})", 200, R"({"menus":"ok"})"},
        {"/probe/menus", R"({"result":"uiTimeout"})", 503,
         R"({"id":"menus","request":{"result":"uiTimeout"},"status":503,"code":"UI_TIMEOUT",)"
         R"("description":"UI TIMEOUT"})"},
        {"/probe/window", R"({"result":"closed"})", 400,
         R"({"id":"window","request":{"result":"closed"},"param":"result","status":400,)"
         R"("code":"INVALID_SERVICE_PARAMETER","description":"INVALID SERVICE PARAMETER"})"},
        // A reply taken for later is answered by its holder, even when the handler then throws.
        {"/probe/later", R"({"word":"w"})", 200, R"({"later":"w"})"},
        {"/probe/later", R"({"word":"v","fail":true})", 200, R"({"later":"v"})"},
        // A service's own refusal, and the handler's faults.
        {"/probe/refuse", R"({"thing":"t"})", 404,
         R"({"id":"refuse","request":{"thing":"t"},"param":"thing","path":"t",)"
         R"("reason":"no thing of that name","status":404,"code":"UNKNOWN_THING",)"
         R"("description":"UNKNOWN THING"})"},
        {"/probe/misread", "{}", 500,
         R"({"id":"misread","request":{},)"
         R"("reason":"the parameter \"absent\" is not in the request's table","status":500,)"
         R"("code":"GENERIC_ERROR","description":"GENERIC ERROR"})"},
        {"/probe/unbound", "{}", 500,
         R"({"id":"unbound","request":{},"reason":"the request has no handler","status":500,)"
         R"("code":"GENERIC_ERROR","description":"GENERIC ERROR"})"},
        // What is not JSON, or nests too deep, reaches no service.
        {"/probe/count", R"({"a":)", 400,
         R"({"id":"count","request":null,"status":400,"code":"INVALID_JSON","description":"INVALID JSON"})"},
        {"/probe/count", R"({"a":)" + std::string(5000, ' '), 400,
         R"({"id":"count","requestTruncated":true,"status":400,"code":"INVALID_JSON",)"
         R"("description":"INVALID JSON"})"},
        {"/probe/count", std::string(33, '[') + std::string(33, ']'), 400,
         R"({"id":"count","request":null,"status":400,"code":"JSON_TOO_DEEP","description":"JSON TOO DEEP"})"},
        {"/probe/read", std::string(32, '[') + std::string(32, ']'), 200,
         R"({"read":{"echo":{"id":"read","request":)" + std::string(32, '[') +
             std::string(32, ']') + "}}}"},
        // A lone surrogate escape reads as U+FFFD; a pair stays the character it makes.
        {"/probe/read", R"({"d":"a\ud800b\uDC00\\ud800\ud83d\ude00"})", 200,
         R"({"read":{"echo":{"id":"read","request":{"d":"a)"
         "\xEF\xBF\xBD"
         R"(b)"
         "\xEF\xBF\xBD"
         R"(\\ud800)"
         "\xF0\x9F\x98\x80"
         R"("}}}})"},
    };
    for (const auto& c : cases) {
        // Every case is one request on its own connection, in table order. The target is streamed
        // with each failed check so that a mismatch names its case.
        const auto reply = patch(c.target, c.body);
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_EQ(reply.body, c.reply) << c.target;
    }
    // Asked after the throw and misread cases, so a 200 here shows those exceptions did not take
    // the server down.
    EXPECT_EQ(patch("/probe/count", "{}").status, 200) << "the server survives a throwing service";
}

TEST_F(ServerTest, AServiceThatFailsIsLoggedWithItsRequestAndTheReason) {
    // The capture collects log lines only while it is alive, so only these two requests' warnings
    // are considered.
    LogCapture capture;
    EXPECT_EQ(patch("/probe/throw", "{}").status, 500);
    EXPECT_EQ(patch("/probe/silent", "{}").status, 500);
    std::vector<std::string> warnings;
    // Only warnings that start with HService::serve:: are kept. Each one names service/request and
    // then the exception's text, or "no reply" for a handler that answered nothing.
    for (const auto& [severity, line] : capture.lines())
        if (severity == boost::log::trivial::warning && line.starts_with("HService::serve::"))
            warnings.push_back(line);
    EXPECT_EQ(warnings, (std::vector<std::string>{"HService::serve::probe/throw::boom",
                                                  "HService::serve::probe/silent::no reply"}));
}

TEST_F(ServerTest, ASlowServiceHoldsUpNoOtherServiceNorTheServer) {
    // A second service over the same table, registered after the fixture's server is already
    // running.
    auto other = std::make_shared<ProbeService>(otherDescriptor);
    ASSERT_TRUE(server.startService(other));
    // The blocking PATCH runs on its own thread. waitBlocked makes sure the handler is inside
    // before anything else is asked.
    auto blocked = std::async(std::launch::async, [&] { return patch("/probe/block", "{}"); });
    ASSERT_TRUE(probe->waitBlocked(true));

    // While probe's handler is held, another service, a plain GET and a WebSocket upgrade (101)
    // are each answered.
    EXPECT_EQ(patch("/other/count", "{}").body, R"({"count":5})");
    EXPECT_EQ(httpRequest("127.0.0.1", port, "GET", "/version").body, "0.0.1");
    HTestWebSocket page;
    EXPECT_EQ(page.connect("127.0.0.1", port).status, 101);
    // The slow service's next request waits its turn behind the running one (maxRunning below).
    auto queued = std::async(std::launch::async, [&] { return patch("/probe/count", "{}"); });

    // Opening the gate lets block answer first and then the queued count. maxRunning 1 shows that
    // the two probe requests never overlapped.
    probe->openGate();
    EXPECT_EQ(blocked.get().body, R"({"block":"unblocked"})");
    EXPECT_EQ(queued.get().body, R"({"count":5})");
    EXPECT_EQ(probe->maxRunning, 1);
}

TEST_F(ServerTest, StoppingAsksRunningRequestsToEndAndGivesUpOnThoseThatDoNot) {
    // A connection closed by the stopping server makes patch throw. That is mapped to status 0 so
    // the future always yields a number.
    auto blocked = std::async(std::launch::async, [&] {
        try {
            return patch("/probe/block", "{}").status;
        } catch (const std::runtime_error&) {
            return 0; // the stopping server closed the connection
        }
    });
    ASSERT_TRUE(probe->waitBlocked(true));
    // terminate and run close the listener first. stopServices then has probe end its work, and
    // because probe heeds terminate, it reports success before the ten-second deadline.
    server.terminate();
    server.run();
    EXPECT_TRUE(server.stopServices(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    EXPECT_TRUE(probe->waitBlocked(false)) << "terminate ended the running request";
    // Either 0, for the closed connection, or a non-200 status: the held request never got the
    // "unblocked" answer.
    EXPECT_NE(blocked.get(), 200);
    // Nothing listens on the port any more, so the connection itself fails.
    EXPECT_THROW(patch("/probe/count", "{}"), std::runtime_error);
}

// Not a fixture test, because the server must be destroyed inside the inner block while the
// handler is still held at the gate.
TEST(ServerStop, AServiceThatIgnoresTerminateIsGivenUpAtTheDeadline) {
    auto probe = std::make_shared<ProbeService>(probeDescriptor);
    probe->heedsTerminate = false;
    {
        HServer server;
        ASSERT_TRUE(server.startService(probe));
        ASSERT_TRUE(server.start("http", "127.0.0.1", 0, HServer::PortSearch::Exact));
        const auto port = static_cast<std::uint16_t>(server.runningPort());
        // The client ignores the closed connection's exception. Its thread only has to end so that
        // it can be joined.
        std::thread client([port] {
            try {
                httpRequest("127.0.0.1", port, "PATCH", "/probe/block", {}, "{}");
            } catch (const std::runtime_error&) {
            }
        });
        ASSERT_TRUE(probe->waitBlocked(true));
        server.terminate();
        server.run();
        client.join();
        // A 200 ms deadline. stopServices reports false because the handler ignores terminate, and
        // the next check shows it did not return before the deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        EXPECT_FALSE(server.stopServices(deadline));
        EXPECT_GE(std::chrono::steady_clock::now(), deadline);
    }
    // The given-up request still ends on its own thread, with the service it holds.
    probe->openGate();
    // The probe is still held by this shared_ptr after the server is gone. The handler leaves
    // block once the gate opens, and waitBlocked(false) confirms it.
    EXPECT_TRUE(probe->waitBlocked(false));
}

TEST(ServiceExecutor, RunsTasksOneAtATimeInTheOrderPosted) {
    HServiceExecutor executor("order");
    std::vector<int> order;
    std::promise<void> done;
    // The tasks capture order by reference and run on the executor's thread, so this thread reads
    // order only after the final task.
    for (int task = 0; task < 100; ++task)
        ASSERT_TRUE(executor.post([&order, task] { order.push_back(task); }));
    // Posted last, so when the promise is set, all 100 earlier tasks have run if the executor
    // keeps post order. Waiting on the future orders their writes before order is read.
    ASSERT_TRUE(executor.post([&done] { done.set_value(); }));
    done.get_future().wait();
    std::vector<int> expected(100);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    // After close, post refuses new tasks and returns false. join, given an empty optional, then
    // reports true.
    executor.close();
    EXPECT_FALSE(executor.post([] {}));
    EXPECT_TRUE(executor.join(std::nullopt));
}

TEST_F(ServerTest, RequestsOfOneServiceRunOneAtATimeInArrivalOrder) {
    // The first request holds the service at the gate, so the next two must queue behind it.
    auto first = std::async(std::launch::async, [&] { return patch("/probe/block", "{}"); });
    ASSERT_TRUE(probe->waitBlocked(true));
    // While the first runs, two more pass the service door: each is queued once processPatch
    // returns, and answers through its own reply.
    std::vector<std::future<std::string>> queued;
    for (const char* target : {"/probe/count", "/probe/read"}) {
        auto answer = std::make_shared<std::promise<std::string>>();
        queued.push_back(answer->get_future());
        // processPatch is called directly, so both requests enter the service door in a known
        // order while the gate is still shut. Each answer comes back through the HHttpLater
        // callback instead of a socket.
        server.processPatch(
            std::make_shared<HServerResponse>(HHttpLater([answer](HHttpResponse reply) {
                // The promise is held by a shared_ptr inside the callback, so it lives until the
                // reply arrives. Status and body are joined by a space: "200 {"count":5}".
                answer->set_value(std::to_string(reply.status()) + " " + std::string(reply.body()));
            })),
            target, "{}");
    }
    probe->openGate();
    EXPECT_EQ(first.get().body, R"({"block":"unblocked"})");
    EXPECT_EQ(queued[0].get(), R"(200 {"count":5})");
    EXPECT_EQ(queued[1].get(), R"(200 {"read":{"echo":{"id":"read","request":{}}}})");
    EXPECT_EQ(probe->maxRunning, 1);
    // The handlers took the requests in arrival order, and maxRunning 1 shows that none
    // overlapped.
    EXPECT_EQ(probe->requestsStarted(), (std::vector<std::string>{"block", "count", "read"}));
}

TEST_F(ServerTest, EventsReachEveryOpenSocket) {
    HTestWebSocket first;
    HTestWebSocket second;
    ASSERT_EQ(first.connect("127.0.0.1", port).status, 101);
    ASSERT_EQ(second.connect("127.0.0.1", port).status, 101);
    // A message from the page goes to the server before the dispatch. The server still writes
    // events to that socket afterwards.
    ASSERT_TRUE(first.sendText("hello from the page"));

    const std::string quit = R"({"type":"action","data":{"id":"file.quit"}})";
    // dispatch writes the event to each open socket as text equal to the original JSON, so both
    // receive exactly quit.
    events.dispatch(json::parse(quit));
    EXPECT_EQ(first.receiveText(), quit);
    EXPECT_EQ(second.receiveText(), quit);

    // A socket that the page closes leaves the others their events, whether the server has
    // dropped it yet or not.
    ASSERT_TRUE(first.close());
    const std::string next = R"({"type":"action","data":{"id":"file.next"}})";
    events.dispatch(json::parse(next));
    // Two events after the close reach the remaining socket in dispatch order.
    events.dispatch(json::parse(quit));
    EXPECT_EQ(second.receiveText(), next);
    EXPECT_EQ(second.receiveText(), quit);
}

TEST(ServerLifecycle, NeverStartedServerIsNotRunning) {
    HServer server;
    // Only the lowercase scheme "http" starts a server here. startFailure names the scheme that
    // was refused.
    EXPECT_FALSE(server.start("HTTP", "127.0.0.1", 0, HServer::PortSearch::Exact));
    EXPECT_NE(server.startFailure().find("HTTP"), std::string::npos) << server.startFailure();
    EXPECT_FALSE(server.isRunning());
    EXPECT_FALSE(server.isAlive());
    // terminate is accepted on a server that never started, and run then reports false.
    server.terminate();
    EXPECT_FALSE(server.run());
}

TEST(ServerLifecycle, StoppedServerAnswersNoMore) {
    HServer server;
    ASSERT_TRUE(server.start("http", "127.0.0.1", 0, HServer::PortSearch::Exact));
    EXPECT_TRUE(server.isAlive());
    // terminate before run makes run return false. After that the server is no longer alive and
    // the port is not answered within 500 ms.
    server.terminate();
    EXPECT_FALSE(server.run());
    EXPECT_FALSE(server.isAlive());
    EXPECT_THROW(httpRequest("127.0.0.1", static_cast<std::uint16_t>(server.runningPort()), "GET",
                             "/version", {}, {}, std::chrono::milliseconds(500)),
                 std::runtime_error);
}

TEST(StaticFileHelpers, ContentTypes) {
    // Extensions match without regard to case (HTML, Otf, MP4). An unknown extension, an empty
    // one, or one that only starts with a known name falls back to application/octet-stream.
    const std::pair<const char*, const char*> types[] = {
        {"html", "text/html; charset=utf-8"},
        {"HTML", "text/html; charset=utf-8"},
        {"js", "application/javascript; charset=utf-8"},
        {"cjs", "text/javascript; charset=utf-8"},
        {"svgz", "image/svg+xml"},
        {"ico", "image/vnd.microsoft.icon"},
        {"woff2", "font/woff2"},
        {"Otf", "font/otf"},
        {"pdf", "application/pdf"},
        {"webmanifest", "application/manifest+json"},
        {"map", "application/json"},
        {"csv", "text/csv; charset=utf-8"},
        {"md", "text/markdown; charset=utf-8"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"mp3", "audio/mpeg"},
        {"webm", "video/webm"},
        {"MP4", "video/mp4"},
        {"xyz", "application/octet-stream"},
        {"", "application/octet-stream"},
        {"webmanifestwebmanifest", "application/octet-stream"},
    };
    for (const auto& [extension, type] : types) {
        EXPECT_EQ(hstatic::contentType(extension), type) << extension;
        // The field block is Content-Type followed by Accept-Ranges and Cache-Control, each line
        // ending in CRLF.
        EXPECT_EQ(hstatic::contentTypeFields(extension)->text(),
                  std::string("Content-Type: ") + type +
                      "\r\nAccept-Ranges: bytes\r\nCache-Control: no-cache\r\n")
            << extension;
    }
}

TEST_F(ServerTest, PageMessagesAreLoggedByTheirStartOnly) {
    HTestWebSocket page;
    ASSERT_EQ(page.connect("127.0.0.1", port).status, 101);
    LogCapture capture;
    ASSERT_TRUE(page.sendText(std::string(1000, 'x')));
    // A 1000-byte message is logged as its first 256 bytes, then "..." and its full size in bytes.
    const std::string expected =
        "HServer::webSocket::message" + std::string(256, 'x') + "...(1000 bytes)";
    std::string logged;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The line is written from the server's side after sendText returns, so the capture is polled
    // every 5 ms for up to ten seconds. rfind at position 0 works as a prefix test.
    while (logged.empty() && std::chrono::steady_clock::now() < deadline) {
        for (const auto& [severity, text] : capture.lines())
            if (text.rfind("HServer::webSocket::message", 0) == 0)
                logged = text;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(logged, expected);
}

namespace {

// One small front end twice: as an image, the way the build embeds it, and as a folder on disk.
class FrontEnd {
public:
    FrontEnd() {
        // 1 MiB of bytes with a pattern that repeats every 251 bytes, so that a reply with
        // misplaced or missing chunks does not compare equal.
        std::string big(1 << 20, '\0');
        for (std::size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>(i * 7 % 251);
        files = {{"front/index.html", "<p>home</p>"},
                 {"front/style.css", "p{}"},
                 {"front/logo.PNG", "png"},
                 {"front/big.png", big}};
        names.reserve(files.size()); // the table points into the names
        // The map iterates in sorted order. big.png sits at offset 0 with size 1048576, index.html
        // at 1048576 with size 11, logo.PNG at 1048587 with size 3, and style.css at 1048590 with
        // size 3.
        for (const auto& [path, content] : files) {
            names.push_back("/" + path);
            // Each row's offset is blob's size before its content is appended. Its name points
            // into names, which the reserve above keeps from moving.
            table.push_back({VFILE_FILE, names.back().c_str(),
                             static_cast<std::int64_t>(blob.size()),
                             static_cast<std::int64_t>(content.size())});
            blob += content;
            // The same bytes under the same relative paths on disk, so both back ends hold
            // identical content.
            folder.write(path, content);
        }
    }

    std::unique_ptr<HFileSystemPrivate> image() const {
        // Builds the virtual file system from the table rows, the row count and the blob's bytes
        // and size.
        return std::make_unique<HVirtualFileSystem>(
            table.data(), static_cast<std::int64_t>(table.size()),
            reinterpret_cast<const unsigned char*>(blob.data()),
            static_cast<std::int64_t>(blob.size()));
    }
    std::unique_ptr<HFileSystemPrivate> disk() const {
        // Rooted at the temporary folder, under which the files sit in "front", the folder that
        // StaticServer mounts.
        return std::make_unique<HDiskFileSystem>(folder.path.string());
    }

    std::map<std::string, std::string> files;
    TempFolder folder;

private:
    std::vector<std::string> names;
    std::vector<VFILE> table;
    std::string blob;
};

// The fixture folder tests/server/static twice: embedded by mkvdisk, as the build embeds the
// image, and copied to a folder on disk, beside a file that a link inside it leads to.
class StaticFixture {
public:
    StaticFixture() {
        // STATIC_FIXTURE's tree is copied under app. outside.txt is written beside app, and
        // app/front/out.txt is linked to it, so the folder case can ask for a file that lies
        // outside the mounted folder.
        std::filesystem::copy(STATIC_FIXTURE, folder.path / "app",
                              std::filesystem::copy_options::recursive);
        folder.write("outside.txt", "outside");
        std::filesystem::create_symlink(folder.path / "outside.txt",
                                        folder.path / "app/front/out.txt");
    }

    std::unique_ptr<HFileSystemPrivate> image() const {
        // The vDisk symbols are the image built from the same fixture folder.
        return std::make_unique<HVirtualFileSystem>(vDiskFAT, vDiskEntries, vDiskData, vDiskSize);
    }
    std::unique_ptr<HFileSystemPrivate> disk() const {
        return std::make_unique<HDiskFileSystem>((folder.path / "app").string());
    }

    TempFolder folder;
};

// A server of one mount of `files` at "/" on the folder "front".
class StaticServer {
public:
    StaticServer(std::unique_ptr<HFileSystemPrivate> body, const std::string& home)
        : files(std::move(body)) {
        // The mount is added before start. The image-and-folder test shows that a mount added
        // after start is refused.
        EXPECT_TRUE(server.addFiles("/", "front", home, files));
        EXPECT_TRUE(server.start("http", "127.0.0.1", 0, HServer::PortSearch::Exact));
        port = static_cast<std::uint16_t>(server.runningPort());
    }
    // The destructor body stops the server first. After that, the members are destroyed in reverse
    // order of declaration, so server goes before files.
    ~StaticServer() {
        server.terminate();
        server.run();
    }

    // The whole reply to `request`, sent on a connection of its own that the server closes.
    std::string raw(const std::string& request) const {
        HTestRawConnection connection("127.0.0.1", port);
        EXPECT_TRUE(connection.send(request));
        // Each request either asks for Connection: close or is HTTP/1.0, so the reply ends when
        // the server closes the connection.
        const auto received = connection.readUntilClose(kTestTimeout);
        EXPECT_TRUE(received.closed) << request;
        return received.data;
    }

    HFileSystem files;
    HServer server;
    std::uint16_t port = 0;
};

// sent appends the body; announced gives the body's Content-Length without sending the body, as a
// reply to HEAD does.
enum class Body { sent, announced };

// A reply as the host writes it, header by header; `origin` is echoed for CORS. A reply to HEAD
// announces its body without sending it.
std::string reply(const std::string& statusLine, const std::string& type, const std::string& body,
                  const std::string& connection = "Connection: close\r\n",
                  const std::string& origin = "", Body sent = Body::sent) {
    // An origin adds Access-Control-Allow-Origin and Vary: Origin between Content-Type and
    // Content-Length.
    const std::string cors =
        origin.empty() ? "" : "Access-Control-Allow-Origin: " + origin + "\r\nVary: Origin\r\n";
    // For example, reply("HTTP/1.1 200 OK", css, "p{}") gives the status line, then Content-Type
    // with the file fields, Content-Length: 3, Connection: close, a blank line and p{}.
    return statusLine + "\r\nContent-Type: " + type + "\r\n" + cors +
           "Content-Length: " + std::to_string(body.size()) + "\r\n" + connection + "\r\n" +
           (sent == Body::sent ? body : "");
}

// The reply without its ETag and Last-Modified, which differ from one kind of image to the other.
std::string withoutValidators(std::string reply) {
    // Erases from the CRLF before the name up to the CRLF that ends that header, keeping the
    // latter for the next header. Only the first match of each name is removed.
    for (const std::string name : {"\r\nETag: ", "\r\nLast-Modified: "}) {
        if (const auto at = reply.find(name); at != std::string::npos)
            reply.erase(at, reply.find("\r\n", at + 2) - at);
    }
    return reply;
}

std::string withPort(std::string text, std::uint16_t port) {
    // Each "{port}" (6 characters) becomes the port in decimal. The search restarts from the
    // beginning, which ends because a number never contains the mark.
    for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}"))
        text.replace(at, 6, std::to_string(port));
    return text;
}

// Counts captured lines whose text starts with the prefix, whatever their severity.
std::size_t countLines(const LogCapture& capture, std::string_view prefix) {
    const auto lines = capture.lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(),
                      [&](const auto& line) { return line.second.starts_with(prefix); }));
}

} // namespace

TEST(StaticFiles, ImageAndFolderAnswerAlikeByteForByte) {
    const FrontEnd frontEnd;
    const std::string home = "<p>home</p>";
    const std::string notFound =
        R"({"url":"/missing?q=1","status":404,"code":"HTTP_FILENOTFOUND","description":"FILE NOT FOUND"})";
    const std::string missingPng =
        R"({"url":"/missing.png","status":404,"code":"HTTP_FILENOTFOUND","description":"FILE NOT FOUND"})";
    const std::string fileFields = "\r\nAccept-Ranges: bytes\r\nCache-Control: no-cache";
    const std::string css = "text/css; charset=utf-8" + fileFields;
    const std::string html = "text/html; charset=utf-8" + fileFields;
    struct Case {
        std::string home, request, reply;
    };
    const Case cases[] = {
        {"/index.html", "GET /style.css?v=2 HTTP/1.1\r\nConnection: close\r\n\r\n",
         reply("HTTP/1.1 200 OK", css, "p{}")},
        {"/index.html", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n",
         reply("HTTP/1.1 200 OK", html, home)},
        {"/index.html", "GET /some/client/route HTTP/1.0\r\n\r\n",
         reply("HTTP/1.0 200 OK", html, home, "")},
        {"/index.html", "GET /missing.png HTTP/1.1\r\nConnection: close\r\n\r\n",
         reply("HTTP/1.1 404 Not Found", "application/json", missingPng)},
        {"/index.html", "GET /logo.PNG HTTP/1.1\r\nConnection: close\r\n\r\n",
         reply("HTTP/1.1 200 OK", "image/png" + fileFields, "png")},
        {"", "GET /style.css HTTP/1.1\r\nConnection: close\r\n\r\n",
         reply("HTTP/1.1 200 OK", css, "p{}")},
        {"", "GET /missing?q=1 HTTP/1.1\r\nConnection: close\r\n\r\n",
         reply("HTTP/1.1 404 Not Found", "application/json", notFound)},
        {"/index.html", "HEAD /style.css HTTP/1.1\r\nConnection: close\r\n\r\n",
         reply("HTTP/1.1 200 OK", css, "p{}", "Connection: close\r\n", "", Body::announced)},
        {"", "HEAD /missing?q=1 HTTP/1.1\r\nConnection: close\r\n\r\n",
         reply("HTTP/1.1 404 Not Found", "application/json", notFound, "Connection: close\r\n", "",
               Body::announced)},
        {"/index.html",
         "GET /style.css HTTP/1.1\r\nOrigin: http://localhost:{port}\r\nConnection: close\r\n\r\n",
         reply("HTTP/1.1 200 OK", css, "p{}", "Connection: close\r\n", "http://localhost:{port}")},
        {"",
         "GET /missing?q=1 HTTP/1.1\r\nOrigin: http://127.0.0.1:{port}\r\nConnection: "
         "close\r\n\r\n",
         reply("HTTP/1.1 404 Not Found", "application/json", notFound, "Connection: close\r\n",
               "http://127.0.0.1:{port}")},
        {"/index.html",
         "GET /style.css HTTP/1.1\r\nOrigin: http://evil.example\r\nConnection: close\r\n\r\n",
         reply("HTTP/1.1 200 OK", css, "p{}")},
    };
    for (const char* kind : {"image", "folder"}) {
        // Each kind is served under both homes, and a case runs only under the home it names.
        for (const std::string mountHome : {"/index.html", ""}) {
            StaticServer server(kind == std::string("image") ? frontEnd.image() : frontEnd.disk(),
                                mountHome);
            for (const auto& c : cases) {
                if (c.home == mountHome) {
                    // The validators are stripped, since the image and the folder make them
                    // differently, and the port is filled in on both sides.
                    EXPECT_EQ(withoutValidators(server.raw(withPort(c.request, server.port))),
                              withPort(c.reply, server.port))
                        << kind << ": " << c.request;
                }
            }
            EXPECT_FALSE(server.server.addFiles("/x", "front", "", server.files))
                << "mounts are complete once the server runs";
        }
    }
}

TEST(StaticFiles, RangesTypesEscapesMissingFilesAndValidators) {
    const StaticFixture fixture;
    const std::string home = "<!doctype html><p>home</p>\n";
    const std::string digits = "0123456789";
    const std::string html = "text/html; charset=utf-8";
    const std::string text = "text/plain; charset=utf-8";
    const std::string json = "application/json";
    // description is the code with underscores turned into spaces, so RANGE_NOT_SATISFIABLE
    // becomes "RANGE NOT SATISFIABLE". The only exception is HTTP_FILENOTFOUND, which reads "FILE
    // NOT FOUND".
    const auto refusal = [](const std::string& url, int status, const std::string& code) {
        std::string description = code == "HTTP_FILENOTFOUND" ? "FILE NOT FOUND" : code;
        std::replace(description.begin(), description.end(), '_', ' ');
        return R"({"url":")" + url + R"(","status":)" + std::to_string(status) + R"(,"code":")" +
               code + R"(","description":")" + description + R"("})";
    };
    const auto notFound = [&](const std::string& url) {
        return refusal(url, 404, "HTTP_FILENOTFOUND");
    };
    // `only`: the kind of image the case is for, empty for both. {tag} and {date} stand for the
    // ETag and Last-Modified of /digits.txt.
    struct Case {
        std::string only, method, target;
        HTestHeaders headers;
        int status;
        // An empty type or range expects header() to return an empty value, as in the 304 replies.
        std::string type, range, body;
    };
    const Case cases[] = {
        // Ranges.
        {"", "GET", "/digits.txt", {{"Range", "bytes=0-3"}}, 206, text, "bytes 0-3/10", "0123"},
        {"", "GET", "/digits.txt", {{"Range", "bytes=7-"}}, 206, text, "bytes 7-9/10", "789"},
        {"", "GET", "/digits.txt", {{"Range", "bytes=-2"}}, 206, text, "bytes 8-9/10", "89"},
        {"", "GET", "/digits.txt", {{"Range", "bytes=5-100"}}, 206, text, "bytes 5-9/10", "56789"},
        {"",
         "GET",
         "/digits.txt",
         {{"Range", "bytes=10-"}},
         416,
         json,
         "bytes */10",
         refusal("/digits.txt", 416, "RANGE_NOT_SATISFIABLE")},
        {"",
         "GET",
         "/digits.txt",
         {{"Range", "bytes=-0"}},
         416,
         json,
         "bytes */10",
         refusal("/digits.txt", 416, "RANGE_NOT_SATISFIABLE")},
        {"", "GET", "/digits.txt", {{"Range", "bytes=0-1,4-5"}}, 200, text, "", digits},
        {"", "GET", "/digits.txt", {{"Range", "bytes=3-2"}}, 200, text, "", digits},
        {"",
         "GET",
         "/digits.txt",
         {{"Range", "bytes=1-2"}, {"If-Range", "{tag}"}},
         206,
         text,
         "bytes 1-2/10",
         "12"},
        {"",
         "GET",
         "/digits.txt",
         {{"Range", "bytes=1-2"}, {"If-Range", "\"older\""}},
         200,
         text,
         "",
         digits},
        {"folder",
         "GET",
         "/digits.txt",
         {{"Range", "bytes=1-2"}, {"If-Range", "{date}"}},
         206,
         text,
         "bytes 1-2/10",
         "12"},
        {"", "HEAD", "/digits.txt", {{"Range", "bytes=0-3"}}, 200, text, "", ""},
        // Validators.
        {"", "GET", "/digits.txt", {{"If-None-Match", "\"other\", {tag}"}}, 304, "", "", ""},
        {"", "HEAD", "/digits.txt", {{"If-None-Match", "W/{tag}"}}, 304, "", "", ""},
        {"",
         "GET",
         "/digits.txt",
         {{"If-None-Match", "{tag}"}, {"Range", "bytes=0-0"}},
         304,
         "",
         "",
         ""},
        {"", "GET", "/digits.txt", {{"If-None-Match", "\"other\""}}, 200, text, "", digits},
        {"folder", "GET", "/digits.txt", {{"If-Modified-Since", "{date}"}}, 304, "", "", ""},
        {"image",
         "GET",
         "/digits.txt",
         {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}},
         200,
         text,
         "",
         digits},
        {"",
         "GET",
         "/digits.txt",
         {{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}},
         200,
         text,
         "",
         digits},
        // Types, and names that browsers escape.
        {"",
         "GET",
         "/with%20space.mjs",
         {},
         200,
         "text/javascript; charset=utf-8",
         "",
         "export const name = \"with space\";\n"},
        {"", "GET", "/caf%C3%A9.json", {}, 200, json, "", "{\"café\": true}\n"},
        {"", "GET", "/caf%25C3%25A9.json", {}, 404, json, "", notFound("/caf%25C3%25A9.json")},
        {"", "GET", "/Font.WOFF2", {}, 200, "font/woff2", "", "wOF2"},
        {"", "GET", "/LICENSE", {}, 200, "application/octet-stream", "", "MIT\n"},
        {"", "GET", "/%zz.css", {}, 400, json, "", refusal("/%zz.css", 400, "INVALID_PATH")},
        // Missing files: an asset is a 404, a route of the page gets the default file.
        {"", "GET", "/missing.js?v=1", {}, 404, json, "", notFound("/missing.js?v=1")},
        {"",
         "GET",
         "/missing.js",
         {{"Accept", "text/html,application/xhtml+xml;q=0.9"}},
         200,
         html,
         "",
         home},
        {"", "GET", "/some/client/route", {}, 200, html, "", home},
        {"", "GET", "/", {}, 200, html, "", home},
        // Nothing outside the folder, however it is written.
        {"", "GET", "/../secret.txt", {}, 404, json, "", notFound("/../secret.txt")},
        {"", "GET", "/%2e%2e/secret.txt", {}, 404, json, "", notFound("/%2e%2e/secret.txt")},
        {"", "GET", "/%2E%2E%2Fsecret.txt", {}, 404, json, "", notFound("/%2E%2E%2Fsecret.txt")},
        {"", "GET", "/..%2f..%2fsecret", {}, 200, html, "", home},
        {"", "GET", "/style.css%00.js", {}, 404, json, "", notFound("/style.css%00.js")},
        {"folder", "GET", "/out.txt", {}, 404, json, "", notFound("/out.txt")},
    };
    for (const char* kind : {"image", "folder"}) {
        SCOPED_TRACE(kind);
        const bool folder = kind == std::string("folder");
        // The fixture outlives both servers. Each kind gets its own server with the default file
        // /index.html.
        const StaticServer server(folder ? fixture.disk() : fixture.image(), "/index.html");
        // The plain GET first learns this kind's ETag and Last-Modified, which the cases then use
        // through {tag} and {date}.
        const auto whole = httpRequest("127.0.0.1", server.port, "GET", "/digits.txt");
        EXPECT_EQ(whole.body, digits);
        EXPECT_EQ(whole.header("Content-Type"), text);
        EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
        EXPECT_EQ(whole.header("Cache-Control"), "no-cache");
        const std::string tag = whole.header("ETag");
        const std::string date = whole.header("Last-Modified");
        if (folder) {
            // The folder's ETag is a quoted string. Last-Modified is the file's modification time
            // in whole seconds, and it parses back to the same seconds.
            EXPECT_EQ(tag.front(), '"');
            EXPECT_EQ(tag.back(), '"');
            struct stat status {};
            ASSERT_EQ(::stat((fixture.folder.path / "app/front/digits.txt").c_str(), &status), 0);
            EXPECT_EQ(date, hstatic::httpDate(status.st_mtim.tv_sec));
            EXPECT_EQ(hstatic::parseHttpDate(date), status.st_mtim.tv_sec);
        } else {
            // The first 128 bits of the bytes' SHA-256, made when the image was built.
            EXPECT_EQ(tag, "\"84d89877f0d4041efb6bf91a16f0248f\"");
            // The image has no Last-Modified, so the date cases are for the folder only. A
            // far-future If-Modified-Since still gets the whole file from the image.
            EXPECT_EQ(date, "");
        }
        // Replaces every {tag} and {date} in a header value with the values learned above.
        const auto filled = [&](std::string text) {
            for (const auto& [mark, value] : {std::pair{"{tag}", tag}, std::pair{"{date}", date}})
                for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
                    text.replace(at, std::string_view(mark).size(), value);
            return text;
        };
        for (const auto& c : cases) {
            // A case whose only names the other kind is skipped.
            if (!c.only.empty() && c.only != kind)
                continue;
            HTestHeaders headers;
            for (const auto& [name, value] : c.headers)
                headers.emplace_back(name, filled(value));
            // Targets are sent as written. %20 and the UTF-8 escapes decode once, so caf%25C3%25A9
            // names a file with a literal % that is not there, and %zz is 400. Dot segments, plain
            // or escaped, find nothing, while ..%2f..%2fsecret has no extension and falls to the
            // default file.
            const auto got = httpRequest("127.0.0.1", server.port, c.method, c.target, headers);
            const std::string name =
                c.method + " " + c.target + " " + (headers.empty() ? "" : headers.front().second);
            EXPECT_EQ(got.status, c.status) << name;
            EXPECT_EQ(got.header("Content-Type"), c.type) << name;
            EXPECT_EQ(got.header("Content-Range"), c.range) << name;
            EXPECT_EQ(got.body, c.body) << name;
            // Every /digits.txt reply except 416, including 304 and 206, carries the same
            // validators as the whole file.
            if (c.target == "/digits.txt" && c.status != 416) {
                EXPECT_EQ(got.header("ETag"), tag) << name;
                EXPECT_EQ(got.header("Last-Modified"), date) << name;
            }
        }
    }
}

TEST(StaticFiles, AFolderFileChangedWhileServedIsServedAsItIsNow) {
    const FrontEnd frontEnd;
    const StaticServer server(frontEnd.disk(), "/index.html");
    const auto first = httpRequest("127.0.0.1", server.port, "GET", "/style.css");
    EXPECT_EQ(first.body, "p{}");

    // Replaced as editors and build tools do, and rewritten in place, shorter.
    frontEnd.folder.write("front/style.css.new", "p{color:red}");
    std::filesystem::rename(frontEnd.folder.path / "front/style.css.new",
                            frontEnd.folder.path / "front/style.css");
    const auto replaced = httpRequest("127.0.0.1", server.port, "GET", "/style.css");
    EXPECT_EQ(replaced.body, "p{color:red}");
    // 12 is the length of "p{color:red}", so the length comes from the new file and not from a
    // remembered size.
    EXPECT_EQ(replaced.header("Content-Length"), "12");
    EXPECT_NE(replaced.header("ETag"), first.header("ETag"));
    // The ETag changed with the file, so the old tag in If-None-Match no longer matches and the
    // whole file comes back with 200.
    EXPECT_EQ(httpRequest("127.0.0.1", server.port, "GET", "/style.css",
                          {{"If-None-Match", first.header("ETag")}})
                  .status,
              200);
    // A rewrite in place to one byte is served at its new size.
    frontEnd.folder.write("front/style.css", "q");
    EXPECT_EQ(httpRequest("127.0.0.1", server.port, "GET", "/style.css").body, "q");

    std::filesystem::remove(frontEnd.folder.path / "front/style.css");
    // After removal the file is a 404, not the default file, because /style.css has an extension
    // and no Accept header asks for HTML.
    EXPECT_EQ(httpRequest("127.0.0.1", server.port, "GET", "/style.css").status, 404);
}

TEST(StaticFiles, ManyConnectionsAtOnceEachGetTheWholeFile) {
    const FrontEnd frontEnd;
    const std::string& big = frontEnd.files.at("front/big.png");
    for (const char* kind : {"image", "folder"}) {
        SCOPED_TRACE(kind);
        const StaticServer server(kind == std::string("image") ? frontEnd.image() : frontEnd.disk(),
                                  "/index.html");
        // Sixteen clients each make four requests over one kept connection, for 64 full replies of
        // the 1 MiB file per kind.
        constexpr int clients = 16;
        constexpr int requests = 4;
        std::atomic<int> whole = 0;
        // One slot per client, so each thread writes only its own slot. The slots are read only
        // after every thread has been joined.
        std::vector<std::string> failures(clients);
        std::vector<std::thread> threads;
        for (int client = 0; client < clients; ++client) {
            threads.emplace_back([&, client] {
                try {
                    HTestHttpConnection connection("127.0.0.1", server.port);
                    for (int request = 0; request < requests; ++request) {
                        const auto got = connection.request("GET", "/big.png");
                        // A reply counts only with status 200, type image/png and all 1 MiB equal
                        // to the source.
                        if (got.status == 200 && got.header("Content-Type") == "image/png" &&
                            got.body == big)
                            ++whole;
                    }
                } catch (const std::exception& error) {
                    failures[client] = error.what();
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(whole, clients * requests);
        for (const auto& failure : failures)
            EXPECT_EQ(failure, "");
    }
}

TEST(StaticFiles, TheDefaultFileWarningIsWrittenOnceASecondThenCounted) {
    const FrontEnd frontEnd;
    const StaticServer server(frontEnd.image(), "/index.html");
    // The warning names the missing path and the default file that was served in its place.
    const std::string warning =
        "HServer::processFile.defaultFile:missing::/missing::served::vDisk:front/index.html";
    const std::string counted = "HServer::processFile.defaultFile::LEFT OUT:";
    LogCapture capture;
    // Missing files, one after the other, until the second after the first line is over: the
    // next line comes after the count of those held back in between.
    int sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Requests continue until the count line appears, with a ten-second bound, and each one must
    // still get the home page.
    while (countLines(capture, counted) == 0 && std::chrono::steady_clock::now() < deadline) {
        ++sent;
        ASSERT_EQ(httpRequest("127.0.0.1", server.port, "GET", "/missing").body, "<p>home</p>");
    }
    std::vector<std::string> lines;
    for (const auto& [severity, text] : capture.lines())
        if (text.starts_with("HServer::processFile.defaultFile"))
            lines.push_back(text);
    EXPECT_GE(sent, 3);
    // With sent 5, for example, the first request logs the warning and the next three are held
    // back. The fifth, after the second is over, logs LEFT OUT:3 and then the warning again. That
    // gives sent minus 2 held back.
    EXPECT_EQ(lines,
              (std::vector<std::string>{warning, counted + std::to_string(sent - 2), warning}));
}
