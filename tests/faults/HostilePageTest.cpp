// What a hostile or careless page can send: each case runs against a host of its own, whose
// replies must stay UTF-8 JSON, which must keep serving afterwards, and which must still end on
// SIGTERM with exit code 0.
#include "HostFixture.h"
#include "_core/_helpers/HUtf8.h"
#include "_core/service/HRequestTable.h"
#include "_core/service/HServiceRegistry.h"

#include <sqlite3.h>

#include <boost/json.hpp>

#include <filesystem>
#include <functional>
#include <future>

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Every registered service runs beside the hostile bodies. Read once main has started, after
// every service has registered.
const std::string& catalogue() {
    static const std::string text = [] {
        std::string list;
        for (const HServiceDescriptor* service : hservice::registered())
            list += (list.empty() ? "\"" : ", \"") + std::string(service->name) + "\"";
        return catalogueWith(R"("services": [)" + list + "]");
    }();
    return text;
}

const std::map<std::string, std::string> frontEnd{{"front/index.html", "<p>hostile</p>"}};

// A reply that is strict UTF-8 JSON; null (and a test failure) when it is not.
json::value strictJson(const HTestResponse& reply, const std::string& what) {
    // Checked with EXPECT rather than ASSERT so the parse below still runs, and a body that is not
    // UTF-8 gets a failure of its own before any JSON failure.
    EXPECT_TRUE(hutf8::isValid(reply.body)) << what << ": " << reply.body;
    boost::system::error_code error;
    json::value body = json::parse(reply.body, error);
    EXPECT_FALSE(error) << what << ": not JSON: " << reply.body;
    return body;
}

// Answers "" when the body is not an object, has no "code" member, or that member is not a string,
// so a success reply matches a Step whose code is "".
std::string code(const json::value& body) {
    const auto* object = body.if_object();
    const auto* member = object != nullptr ? object->if_contains("code") : nullptr;
    return member != nullptr && member->is_string() ? std::string(member->get_string()) : "";
}

// Each instance starts a host of its own from the full catalogue, the one-file front end and
// "-app:app", so no case sees the files or database another case left behind.
struct HostileHost {
    HostileHost() : host(catalogue(), frontEnd, {"-app:app"}) {}

    HTestResponse patch(const std::string& target, const json::value& body) const {
        return patchText(target, json::serialize(body));
    }
    // Sends the text as it stands, so a step can send bodies no JSON serializer would write
    // (1e999, lone surrogates, bad syntax).
    HTestResponse patchText(const std::string& target, const std::string& body) const {
        return host.request("PATCH", target, {}, body);
    }

    // Files, /version, a service and the websocket answer.
    void expectAnswering(const std::string& what) const {
        EXPECT_EQ(host.request("GET", "/index.html").body, "<p>hostile</p>") << what;
        EXPECT_EQ(host.request("GET", "/version").status, 200) << what;
        EXPECT_EQ(patch("/fileManager/read", json::object{}).status, 200) << what;
        HTestWebSocket page;
        // 101 is the websocket upgrade being accepted.
        EXPECT_EQ(page.connect("127.0.0.1", host.port).status, 101) << what;
    }

    // The database lives in the host's own folder, so each host starts with an empty one; the case
    // that checks sqlite_master for zero tables relies on this.
    std::string db() const { return "sqlite3:db=" + (host.folder.path / "page.db").string(); }

    Host host;
};

// A request, and what its reply must be: a status and, for refusals, the error code.
struct Step {
    std::string target;
    // The body's text: JSON as the page writes it, which a JSON library may not (1e999).
    std::function<std::string(const HostileHost&)> body;
    int status;
    std::string code;
    // Run only when the status matched; see the test loop.
    std::function<void(const json::value&)> check = nullptr;
};

json::value sql(const HostileHost& host, const std::string& text, json::array bind = {}) {
    json::object body{{"connectionString", host.db()}, {"sql", text}};
    // An empty bind leaves the member out rather than sending an empty array.
    if (!bind.empty())
        body["bind"] = std::move(bind);
    return body;
}

std::function<std::string(const HostileHost&)> sqlBody(std::string text, json::array bind = {}) {
    // Captures by value because the body is built later, when the step runs.
    return [text, bind](const HostileHost& host) {
        return json::serialize(sql(host, text, bind));
    };
}

std::function<std::string(const HostileHost&)> listing(std::string filter) {
    return [filter](const HostileHost& host) {
        // Lists the "names" folder the test fills before each case, filtered by the given pattern.
        return json::serialize(json::value{{"folder", (host.host.folder.path / "names").string()},
                                           {"filter", {{"nameFilter", filter}}}});
    };
}

const json::value& firstRow(const json::value& reply) {
    // Uses at(), which throws when the reply has no rows; the test loop turns that into a failure.
    return reply.at("query").at("results").at(0);
}

std::function<std::string(const HostileHost&)> text(std::string body) {
    return [body](const HostileHost&) {
        return body;
    };
}

// A refusal naming `param` (none: naming no member) that echoes the request, or says it is left
// out.
enum class Echo { request, truncated };
std::function<void(const json::value&)> refusal(std::string param, Echo echo = Echo::request) {
    // A missing "param" compares as "", so refusal("") demands that no member be named; exactly
    // one of "request" and "requestTruncated" must be present.
    return [param, echo](const json::value& reply) {
        const json::object& body = reply.as_object();
        EXPECT_EQ(body.contains("param") ? body.at("param").as_string() : "", param) << reply;
        EXPECT_EQ(body.contains("request"), echo == Echo::request) << reply;
        EXPECT_EQ(body.contains("requestTruncated"), echo == Echo::truncated) << reply;
    };
}

// A request on the page's database with these members, as JSON text, after the connection.
std::function<std::string(const HostileHost&)> onDb(std::string members) {
    return [members](const HostileHost& host) {
        // Built as text so members such as "bind":5 or deep nesting reach the host exactly as
        // written.
        return R"({"connectionString":")" + host.db() + R"(",)" + members + "}";
    };
}

std::string nested(int depth, const std::string& inner) {
    // nested(2, "1") gives "[[1]]": depth brackets on each side.
    return std::string(static_cast<std::size_t>(depth), '[') + inner +
           std::string(static_cast<std::size_t>(depth), ']');
}

struct Case {
    std::string name;
    std::vector<Step> steps;
};

// Two files named by this (48 and 49 letters) give the backtracking filter long runs of 'a' to
// try.
const std::string longName(48, 'a');

// Each Case runs on a fresh host; its steps run in order on that one host, so later steps see what
// earlier ones did to the database.
std::vector<Case> cases() {
    return {
        {"catastrophic backtracking in a name filter",
         {{"/fileManager/directory", listing("(a|a)*[bc]"), 500, "NAME_FILTER_LIMIT"}}},
        {"a name filter of 50,000 nested groups",
         {{"/fileManager/directory", listing(std::string(50000, '(') + std::string(50000, ')')),
           500, "INVALID_NAME_FILTER"}}},
        {"a name filter that does not compile",
         {{"/fileManager/directory", listing("(["), 500, "INVALID_NAME_FILTER"}}},
        {"a folder holding a name that is not UTF-8",
         {{"/fileManager/directory", listing(".*"), 200, "",
           [](const json::value& reply) {
               // At least one entry must carry "rawName", which only the name with the bytes 0xFF
               // 0xFE can need.
               bool raw = false;
               for (const auto& entry : reply.at("directory").as_array())
                   raw = raw || entry.as_object().contains("rawName");
               EXPECT_TRUE(raw) << reply;
           }}}},
        {"the FTS3 tokenizer function, one argument",
         {{"/databaseManager/query", sqlBody("select fts3_tokenizer('simple') as p"), 500,
           "DB_ERROR"}}},
        {"the FTS3 tokenizer function, two arguments, then a table using it",
         {{"/databaseManager/query",
           sqlBody("select fts3_tokenizer('evil', X'4141414141414141') as p"), 500, "DB_ERROR"},
          {"/databaseManager/exec", sqlBody("create virtual table v using fts3(tokenize=evil)"),
           500, "DB_ERROR"}}},
        {"blobs, text that is not UTF-8, infinities",
         {{"/databaseManager/query",
           [](const HostileHost& host) {
               // A blob, text that is not valid UTF-8, and a literal that overflows a double to
               // infinity; the types array asks for the first two as text.
               json::value body =
                   sql(host, "select X'00FF' as b, cast(X'61FF62' as text) as t, 9e999 as n");
               body.as_object()["types"] = json::array{"text", "text", "number"};
               return json::serialize(body);
           },
           200, "",
           [](const json::value& reply) {
               const json::value& row = firstRow(reply);
               // A blob is answered as a "$blob" object holding its bytes in base64.
               EXPECT_EQ(row.at("b"), (json::value{{"$blob", "AP8="}}));
               // Text that is not valid UTF-8 is answered as a blob too, even though text was
               // asked for, so the reply stays UTF-8.
               EXPECT_EQ(row.at("t"), (json::value{{"$blob", "Yf9i"}}));
               // JSON has no infinity, so the value comes back as null.
               EXPECT_TRUE(row.at("n").is_null());
           }}}},
        {"a number too large for a double, echoed back",
         {{"/fileManager/read", [](const HostileHost&) { return std::string(R"({"n": 1e999})"); },
           200, "",
           [](const json::value& reply) {
               // The request's 1e999 cannot become a double, and its echo carries null in its
               // place.
               EXPECT_TRUE(reply.at("read").at("echo").at("request").at("n").is_null());
           }}}},
        {"a lone surrogate, as JSON.stringify writes one, written to a file and read back",
         {{"/fileManager/writeFile",
           [](const HostileHost& host) {
               // The data holds a lone high surrogate, a lone low one, and then a valid pair.
               return R"({"path":")" + (host.host.folder.path / "lone.txt").string() +
                      R"(","data":"a\ud800b\udc00c\ud83d\ude00"})";
           },
           200, ""},
          {"/fileManager/readFile",
           [](const HostileHost& host) {
               return R"({"path":")" + (host.host.folder.path / "lone.txt").string() + R"("})";
           },
           200, "",
           [](const json::value& reply) {
               // Each lone surrogate comes back as the replacement character U+FFFD in UTF-8, and
               // the valid pair as its four-byte UTF-8 form.
               EXPECT_EQ(reply.at("readFile"), "a\xEF\xBF\xBD"
                                               "b\xEF\xBF\xBD"
                                               "c\xF0\x9F\x98\x80");
           }}}},
        {"nesting past the limit, and at it (an object, the bind array, then the value)",
         {{"/databaseManager/exec", onDb(R"("sql":"select ?","bind":)" + nested(40, "1")), 400,
           "JSON_TOO_DEEP", refusal("")},
          {"/databaseManager/query", onDb(R"("sql":"select ? as v","bind":)" + nested(32, "1")),
           400, "JSON_TOO_DEEP", refusal("")},
          {"/databaseManager/query", onDb(R"("sql":"select ? as v","bind":)" + nested(31, "1")),
           200, "",
           [](const json::value& reply) {
               // The outer object and the bind list take two of the 32 accepted levels, so the
               // bound value is 30 arrays deep; it comes back as its JSON text in a string.
               EXPECT_EQ(firstRow(reply).at("v"), json::value(nested(30, "1")));
           }}}},
        {"bodies that are not JSON",
         {{"/fileManager/writeFile", text(R"({"path": "/tmp/x", "data": )"), 400, "INVALID_JSON",
           refusal("")},
          {"/databaseManager/exec", text("{'sql': 1}"), 400, "INVALID_JSON", refusal("")},
          {"/appService/enumFonts", text("[1,]" + std::string(5000, ' ')), 400, "INVALID_JSON",
           refusal("", Echo::truncated)}}},
        {"database members of the wrong kind: refused, and nothing runs",
         {{"/databaseManager/exec", onDb(R"x("sql":"create table a(v)","bind":5)x"), 400,
           "INVALID_SERVICE_PARAMETER", refusal("bind")},
          {"/databaseManager/exec", onDb(R"x("sql":"create table b(v)","bind":{"a":1})x"), 400,
           "INVALID_SERVICE_PARAMETER", refusal("bind")},
          {"/databaseManager/execx", onDb(R"x("sql":"create table c(v)","bind":[5])x"), 400,
           "INVALID_SERVICE_PARAMETER", refusal("bind")},
          {"/databaseManager/execx", onDb(R"x("sql":"create table d(v)","bind":[[],null])x"), 400,
           "INVALID_SERVICE_PARAMETER", refusal("bind")},
          {"/databaseManager/query", onDb(R"x("sql":"create table e(v)","types":[5])x"), 400,
           "INVALID_SERVICE_PARAMETER", refusal("types")},
          {"/databaseManager/query", onDb(R"x("sql":"create table f(v)","types":["bogus"])x"), 400,
           "INVALID_SERVICE_PARAMETER", refusal("types")},
          {"/databaseManager/query", onDb(R"x("sql":"create table g(v)","types":"number")x"), 400,
           "INVALID_SERVICE_PARAMETER", refusal("types")},
          {"/databaseManager/exec", onDb(R"("sql":5)"), 400, "INVALID_SERVICE_PARAMETER",
           refusal("sql")},
          {"/databaseManager/exec",
           onDb(R"x("sql":"create table h(v)","bind":5,"pad":")x" + std::string(5000, 'x') + "\""),
           400, "INVALID_SERVICE_PARAMETER", refusal("bind", Echo::truncated)},
          {"/databaseManager/query", sqlBody("select count(*) as n from sqlite_master"), 200, "",
           [](const json::value& reply) {
               // Every create above used its own table name, and no table exists, so none of the
               // refused requests ran anything; with no types given, the count comes back as a
               // string.
               EXPECT_EQ(firstRow(reply).at("n"), "0");
           }}}},
        {"several statements in one exec",
         {{"/databaseManager/exec",
           sqlBody("create table s(v); insert into s values(?); insert into s values(?)", {1, 2}),
           200, ""},
          {"/databaseManager/query", sqlBody("select count(*) as n from s"), 200, "",
           [](const json::value& reply) {
               // A count of 2 shows that both inserts after the create ran.
               EXPECT_EQ(firstRow(reply).at("n"), json::value("2"));
           }}}},
    };
}

// Whether another connection finds the database's write lock taken.
bool writeLocked(const fs::path& file) {
    // A second connection has no busy timeout, so BEGIN IMMEDIATE answers SQLITE_BUSY at once
    // while another connection holds the write lock; the rollback releases it again at once.
    sqlite3* db = nullptr;
    bool locked = false;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
        locked = sqlite3_exec(db, "begin immediate; rollback;", nullptr, nullptr, nullptr) ==
                 SQLITE_BUSY;
    // Closed even when the open failed, since sqlite3_open_v2 may hand back a handle on failure,
    // and closing null does nothing.
    sqlite3_close(db);
    return locked;
}

// Starts a statement that would run for ever and returns once it runs.
std::future<HTestResponse> startEndlessStatement(const HostileHost& page) {
    // One row for the endless update to target; expectUnchanged later checks that its value is
    // still 1.
    for (const char* text : {"create table t(v)", "insert into t values(1)"}) {
        const auto setUp = page.patch("/databaseManager/exec", sql(page, text));
        EXPECT_EQ(setUp.status, 200) << setUp.body;
    }
    // Runs on a thread of its own because the request blocks until the host answers; page is
    // captured by reference, so the caller must keep it alive until get().
    auto endless = std::async(std::launch::async, [&page] {
        try {
            // The recursive CTE has no limit, so count(*) never finishes, and the update keeps the
            // write lock for as long as it runs.
            return page.patch("/databaseManager/exec",
                              sql(page,
                                  "update t set v = (select count(*) from (with recursive c(x) as "
                                  "(select 1 union all select x + 1 from c) select x from c))"));
        } catch (const std::runtime_error&) {
            return HTestResponse{}; // the stopping host closed the connection
        }
    });
    // The write lock is the only sign from outside that the statement has started. The wait polls
    // with yield() and gives up after 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!writeLocked(page.host.folder.path / "page.db") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(writeLocked(page.host.folder.path / "page.db")) << "the statement never started";
    return endless;
}

// The row the endless statement never changed is still there, as the next program to open the
// file finds it: it may have to roll back what a host that gave up on the statement left in its
// journal, which a read-only connection cannot.
void expectUnchanged(const fs::path& file) {
    sqlite3* db = nullptr;
    // Opened read-write on purpose: see the comment above.
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select v from t", -1, &statement, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
    // The update never committed, so v still holds the 1 that startEndlessStatement inserted.
    EXPECT_EQ(sqlite3_column_int(statement, 0), 1);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

} // namespace

// For every case, each reply must be UTF-8 JSON with the expected status and code. The host must
// then still answer and must stop with exit code 0.
TEST(HostilePage, EachCaseIsAnsweredAndTheHostGoesOn) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        HostileHost page;
        // Written before the host serves: two long names for the backtracking filter, and one
        // whose name is not UTF-8.
        page.host.folder.write("names/" + longName, "");
        page.host.folder.write("names/" + longName + "a", "");
        page.host.folder.write("names/not-utf8-\xff\xfe.txt", "");
        ASSERT_TRUE(page.host.waitServing()) << page.host.log();
        for (const Step& step : c.steps) {
            const HTestResponse reply = page.patchText(step.target, step.body(page));
            // Checked whatever the status, since error replies must be UTF-8 JSON too.
            const json::value body = strictJson(reply, step.target);
            EXPECT_EQ(reply.status, step.status) << step.target << ": " << reply.body;
            EXPECT_EQ(code(body), step.code) << step.target << ": " << reply.body;
            // A check reads the shape of the expected reply; on any other status it would only
            // throw or add noise. Its exceptions (at(), as_object()) become one failure instead of
            // ending the whole loop.
            if (step.check && reply.status == step.status) {
                try {
                    step.check(body);
                } catch (const std::exception& error) {
                    ADD_FAILURE() << step.target << ": " << error.what() << ": " << reply.body;
                }
            }
        }
        page.expectAnswering(c.name);
        EXPECT_EQ(page.host.stop(), 0) << page.host.log();
    }
}

// While the endless update holds the database, the files, /version, a service, the websocket and
// enumFonts still answer. SIGTERM still ends the host with 0, and the update never completes or
// commits.
TEST(HostilePage, AnEndlessStatementHoldsUpNothingElseAndSigtermStillEndsTheHost) {
    HostileHost page;
    ASSERT_TRUE(page.host.waitServing()) << page.host.log();
    auto endless = startEndlessStatement(page);
    page.expectAnswering("while the statement runs");
    EXPECT_EQ(page.patch("/appService/enumFonts", json::object{}).status, 200);
    EXPECT_EQ(page.host.stop(), 0) << page.host.log();
    // get() waits for the request thread, which ends once the stopping host has dropped or refused
    // the request.
    EXPECT_NE(endless.get().status, 200);
    expectUnchanged(page.host.folder.path / "page.db");
}

TEST(HostilePage, TheExitRequestEndsTheHostDuringAnEndlessStatement) {
    HostileHost page;
    ASSERT_TRUE(page.host.waitServing()) << page.host.log();
    auto endless = startEndlessStatement(page);
    // The exit service answers before the host goes away, even with a statement still running.
    EXPECT_EQ(page.patch("/appService/exit", json::object{}).body, R"({"exit":"ok"})");
    EXPECT_EQ(page.host.waitExit(), 0) << page.host.log();
    EXPECT_NE(endless.get().status, 200);
    expectUnchanged(page.host.folder.path / "page.db");
}

namespace {

// The JSON body of a reply read whole off a raw connection.
json::value replyBody(const std::string& reply) {
    // The body follows the first blank line; with none, the value stays null and the code check in
    // the caller fails.
    const auto head = reply.find("\r\n\r\n");
    boost::system::error_code error;
    json::value body =
        head == std::string::npos ? json::value() : json::parse(reply.substr(head + 4), error);
    EXPECT_FALSE(error) << reply;
    return body;
}

} // namespace

// A request for no service, or with a path no service takes, is refused from its head: the 60 MiB
// it announces are not read (nor echoed), /version is answered while the upload is open, and
// SIGTERM ends the host with it still open.
TEST(HostilePage, ALargeBodyForNoServiceIsRefusedUnread) {
    HostileHost page;
    ASSERT_TRUE(page.host.waitServing()) << page.host.log();
    // "[" and 1 MiB of digits: the first part of a body whose head announces 60 MiB (60 << 20).
    const std::string start = "[" + std::string(1 << 20, '1');
    struct Refused {
        std::string target, statusLine, code;
    };
    const Refused cases[] = {
        {"/noSuchManager/x", "HTTP/1.1 404 Not Found", "SERVICE_NOT_FOUND"},
        {"/fileManager/x/y", "HTTP/1.1 406 Not Acceptable", "INVALID_SERVICE_REQUEST"},
    };
    // Kept open until the end of the test, so the later cases and the final stop all happen with
    // the earlier uploads still pending.
    std::vector<std::unique_ptr<HTestRawConnection>> uploads;
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.target);
        auto& upload =
            uploads.emplace_back(std::make_unique<HTestRawConnection>("127.0.0.1", page.host.port));
        ASSERT_TRUE(upload->send(
            "PATCH " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(page.host.port) +
            "\r\nContent-Length: " + std::to_string(60 << 20) + "\r\n\r\n" + start));
        // Answered while the upload is still open, so refusing the upload does not hold up other
        // connections.
        EXPECT_EQ(page.host.request("GET", "/version").status, 200);
        // The host answers and closes without reading the other 59 MiB; the status line and JSON
        // body are then checked.
        const auto reply = upload->readUntilClose(kTestTimeout);
        EXPECT_EQ(reply.data.substr(0, reply.data.find("\r\n")), c.statusLine);
        const json::value body = replyBody(reply.data);
        EXPECT_EQ(code(body), c.code);
        refusal("", Echo::truncated)(body);
    }
    EXPECT_EQ(page.host.stop(), 0) << page.host.log();
}

// Two bodies of 60 MiB, each an array of small numbers whose document would take about 500 MiB,
// to two services at once: each is refused while it is parsed, and the host's peak memory stays
// within the budget and the program's own.
TEST(HostilePage, TwoLargeArraysAtOnceStayWithinTheMemoryBudget) {
    HostOptions options;
    // The sanitizer's quarantine of freed memory is not the host's.
    options.environment = {{"ASAN_OPTIONS", "quarantine_size_mb=1"}};
    Host host(catalogue(), frontEnd, {"-app:app"}, options);
    ASSERT_TRUE(host.waitServing()) << host.log();
    std::string numbers = "[1";
    // The loop ends at the first even size of at least (60 << 20) - 3; the closing bracket then
    // makes the body (60 << 20) - 1 bytes. Reserving first avoids reallocating all the way up.
    numbers.reserve(60 << 20);
    while (numbers.size() < (60 << 20) - 3)
        numbers += ",1";
    numbers += "]";
    std::vector<std::future<HTestResponse>> replies;
    for (const char* target : {"/fileManager/read", "/databaseManager/exec"})
        replies.push_back(std::async(std::launch::async, [&, target] {
            return httpRequest("127.0.0.1", host.port, "PATCH", target, {}, numbers,
                               std::chrono::minutes(2));
        }));
    for (auto& reply : replies) {
        const HTestResponse refused = reply.get();
        // 413 means the body was too large: the parse stopped before the whole document was built.
        EXPECT_EQ(refused.status, 413);
        const json::value body = strictJson(refused, "a large array");
        EXPECT_EQ(code(body), "JSON_TOO_LARGE");
        refusal("", Echo::truncated)(body);
    }
    // VmHWM is the process's peak resident memory, in KiB, read from its /proc status; dividing by
    // 1024 gives MiB.
    const long peakMiB = statusKiB(host.process->pid(), "VmHWM") / 1024;
    std::cout << "peak resident memory: " << peakMiB << " MiB\n";
    // Under 400 MiB, though either document alone would take about 500 MiB.
    EXPECT_LT(peakMiB, 400);
    EXPECT_EQ(host.request("GET", "/version").status, 200);
    EXPECT_EQ(host.stop(), 0) << host.log();
}
