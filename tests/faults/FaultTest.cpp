/*
 * Runs fault tests against a host that serves a small front end and two services, and checks that
 * it keeps answering afterwards. The tests cover a wrk load, clients that drop mid-reply or send
 * half a request, oversized headers and bodies, a locked SQLite database, SIGTERM during a
 * database batch, and a broadcast to many websockets. Tests on the Faults fixture start a fresh
 * host in SetUp and require exit code 0 from it in TearDown. Most tests end by calling
 * expectAnswering, which fetches a file and calls a service.
 */
#include "HEvents.h"
#include "HServer.h"
#include "HostFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <csignal>
#include <filesystem>
#include <future>
#include <iostream>
#include <regex>

namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// The catalogue enables the file and database services that the tests below call.
const std::string catalogue = catalogueWith(R"("services": ["fileManager", "databaseManager"])");
// 32 << 20 is 33,554,432 bytes, so a client that reads one 4096-byte chunk and leaves does so
// while most of the reply is still unsent.
const std::string bigFile(32 << 20, 'x');
const std::map<std::string, std::string> frontEnd{{"front/index.html", "<p>faults</p>"},
                                                  {"front/big.bin", bigFile}};

// Every test on this fixture gets its own host. SetUp fails the test if the host never starts
// serving, and TearDown fails it unless stopping the host returns 0, so a crash caused by a fault
// shows up even when every request passed.
class Faults : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.waitServing()) << host.log(); }
    void TearDown() override { EXPECT_EQ(host.stop(), 0) << host.log(); }

    // The host still serves a file and a service request.
    void expectAnswering(const std::string& after) const {
        EXPECT_EQ(host.request("GET", "/index.html").body, "<p>faults</p>") << after;
        EXPECT_EQ(host.request("PATCH", "/fileManager/read", {}, "{}").status, 200) << after;
    }

    Host host{catalogue, frontEnd, {"-app:app"}};
};

// A blocking loopback socket whose reads give up after the test time-out.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Zero counts and false flags are what a run reports when no summary could be parsed.
struct WrkRun {
    long requests = 0;
    double perSecond = 0;
    bool socketErrors = false;
    bool non2xx = false;
    std::string output;
};

// wrk for a few seconds at 256 connections; its summary parsed.
WrkRun wrk(std::uint16_t port, const std::string& target, const std::string& script = "") {
    std::vector<std::string> arguments{"-t2", "-c256", "-d3s", "--timeout", "10s"};
    if (!script.empty())
        arguments.insert(arguments.end(), {"-s", script});
    arguments.push_back("http://127.0.0.1:" + std::to_string(port) + target);
    HTestProcess process({"/usr/bin/wrk", arguments, {}, true, ""});
    WrkRun run;
    // The summary's last line: the exit can be seen before the output has all been read.
    const bool summary = process.waitForStdout("Transfer/sec", 60s);
    const auto exit = process.waitExit(10s);
    run.output = process.stdoutText() + process.stderrText();
    if (!summary || exit != 0)
        return run;
    std::smatch match;
    // For example, a summary line reading "51234 requests in 3.00s" gives requests = 51234.
    if (std::regex_search(run.output, match, std::regex("([0-9]+) requests in")))
        run.requests = std::stol(match[1]);
    if (std::regex_search(run.output, match, std::regex("Requests/sec:\\s+([0-9.]+)")))
        run.perSecond = std::stod(match[1]);
    // These are plain substring checks: wrk prints these lines only when such errors occurred, so
    // their presence alone marks a failure.
    run.socketErrors = run.output.find("Socket errors") != std::string::npos;
    run.non2xx = run.output.find("Non-2xx") != std::string::npos;
    return run;
}

} // namespace

TEST_F(Faults, WrkAt256ConnectionsOnStaticFilesAndServices) {
    // The script turns each wrk request into a JSON PATCH with a small body, which is the shape
    // the service route expects.
    const auto script = host.folder.path / "patch.lua";
    host.folder.write("patch.lua", "wrk.method = \"PATCH\"\nwrk.body = '{\"a\": 1}'\n"
                                   "wrk.headers[\"Content-Type\"] = \"application/json\"\n");
    // The static file is loaded with wrk's default GET and no script, and the service is loaded
    // through the PATCH script.
    for (const auto& [target, lua] : {std::pair<std::string, std::string>{"/index.html", ""},
                                      {"/fileManager/read", script.string()}}) {
        const WrkRun run = wrk(host.port, target, lua);
        ASSERT_GT(run.requests, 0) << target << ": " << run.output;
        EXPECT_FALSE(run.socketErrors) << target << ": " << run.output;
        EXPECT_FALSE(run.non2xx) << target << ": " << run.output;
        std::cout << "wrk 256 connections " << target << ": " << run.requests << " requests, "
                  << run.perSecond << " req/s, no errors\n";
        // The rate is stored as a test property, so it appears in the test report as well as on
        // stdout.
        RecordProperty("wrk" + target, std::to_string(run.perSecond) + " req/s");
        expectAnswering("after wrk on " + target);
    }
}

// In the first phase, each client reads one chunk of the 32 MiB reply and then leaves. In the
// second phase, 40 connections each hold an unfinished request open.
TEST_F(Faults, ClientsThatLeaveMidReplyOrStopHalfway) {
    constexpr int clients = 40;
    for (int i = 0; i < clients; ++i) {
        const int fd = connectTo(host.port);
        ASSERT_GE(fd, 0);
        const std::string get =
            "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) + "\r\n\r\n";
        ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(get.size()));
        char chunk[4096];
        // At least one byte arriving shows the reply had started before the client leaves.
        EXPECT_GT(::recv(fd, chunk, sizeof chunk, 0), 0);
        // Every other one resets instead of closing.
        if (i % 2) {
            // A linger time of 0 makes close send a reset instead of a normal close, so the host
            // sees a write on a reset connection.
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        ::close(fd);
    }
    expectAnswering("after clients that left mid-reply");

    std::vector<std::unique_ptr<HTestRawConnection>> halves;
    for (int i = 0; i < clients; ++i) {
        halves.push_back(std::make_unique<HTestRawConnection>("127.0.0.1", host.port));
        // Odd clients stop inside the header block. Even clients send full headers announcing 100
        // body bytes but only 4 of them, so the host waits for more.
        ASSERT_TRUE(halves.back()->send(
            i % 2 ? "GET /index.html HTTP/1.1\r\nHo"
                  : "PATCH /fileManager/read HTTP/1.1\r\nHost: 127.0.0.1:" +
                        std::to_string(host.port) + "\r\nContent-Length: 100\r\n\r\n{\"a\""));
    }
    // The host has to keep serving others while these 40 stalled requests are open.
    expectAnswering("while half requests are held open");
    // Destroying the connections closes all 40 at once, and the host must cope with that too.
    halves.clear();
    expectAnswering("after half requests were dropped");
    std::cout << clients << " clients left mid-reply, " << clients
              << " sent half a request: the host kept answering\n";
}

TEST_F(Faults, OversizedHeadersAndBodiesAreRefused) {
    // Keeps the status line only, up to the first CRLF. If the reply has no CRLF, the whole reply
    // is kept and the comparison fails.
    const auto statusOf = [](const std::string& reply) {
        return reply.substr(0, reply.find("\r\n"));
    };
    const std::string hostField = "Host: 127.0.0.1:" + std::to_string(host.port) + "\r\n";
    {
        HTestRawConnection client("127.0.0.1", host.port);
        // A single header value of 20 × 1024 = 20,480 bytes must be refused with 431.
        client.send("GET /index.html HTTP/1.1\r\n" + hostField +
                    "X-Big: " + std::string(20 * 1024, 'h') + "\r\n\r\n");
        EXPECT_EQ(statusOf(client.readUntilClose(kTestTimeout).data),
                  "HTTP/1.1 431 Request Header Fields Too Large");
    }
    {
        HTestRawConnection client("127.0.0.1", host.port);
        client.send("PATCH /fileManager/read HTTP/1.1\r\n" + hostField +
                    "Content-Length: " + std::to_string((std::size_t{64} << 20) + 1) + "\r\n\r\n");
        EXPECT_EQ(statusOf(client.readUntilClose(kTestTimeout).data),
                  "HTTP/1.1 413 Payload Too Large");
    }
    {
        // Chunks without an announced length, past the limit; the host may stop reading early.
        HTestRawConnection client("127.0.0.1", host.port);
        client.send("PATCH /fileManager/read HTTP/1.1\r\n" + hostField +
                    "Transfer-Encoding: chunked\r\n\r\n");
        // The chunk size is in hex: 0x100000 = 1,048,576 = 1 << 20, matching the payload. Up to 70
        // chunks means 70 MiB, past the 64 MiB limit.
        const std::string chunk = "100000\r\n" + std::string(1 << 20, 'b') + "\r\n";
        int sent = 0;
        // The loop also stops as soon as a send fails, which is how an early close by the host
        // shows up.
        while (sent < 70 && client.send(chunk))
            ++sent;
        // The closing chunk may fail if the host already closed, so its result is ignored.
        client.send("0\r\n\r\n");
        EXPECT_EQ(statusOf(client.readUntilClose(kTestTimeout).data),
                  "HTTP/1.1 413 Payload Too Large");
        std::cout << "streamed body: " << sent << " MiB sent before the host closed\n";
    }
    expectAnswering("after oversized headers and bodies");
}

TEST_F(Faults, LockedDatabaseAnswersDbErrorAfterTheBusyTimeOut) {
    const auto file = host.folder.path / "locked.db";
    // With busy_timeout=500, the service retries a locked database for about 500 ms before giving
    // up, so each request below takes at least that long.
    const std::string connection = "sqlite3:db=" + file.string() + ";busy_timeout=500";
    const auto patch = [&](const std::string& request, const std::string& sql) {
        const json::value body{{"connectionString", connection}, {"sql", sql}};
        return host.request("PATCH", "/databaseManager/" + request, {}, json::serialize(body));
    };
    ASSERT_EQ(patch("exec", "CREATE TABLE t(v)").status, 200);

    // Another connection, as another program would hold it.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    // An exclusive transaction on another connection blocks both the read and the write that
    // follow.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    for (const auto& [request, sql] :
         {std::pair<std::string, std::string>{"query", "SELECT * FROM t"},
          {"exec", "INSERT INTO t VALUES (1)"}}) {
        const auto reply = patch(request, sql);
        EXPECT_EQ(reply.status, 500) << sql;
        EXPECT_NE(reply.body.find(R"("code":"DB_ERROR")"), std::string::npos) << reply.body;
        EXPECT_NE(reply.body.find("locked"), std::string::npos) << reply.body;
        std::cout << "locked database, " << request << ": " << reply.body << "\n";
    }
    // Rolling back releases the lock, so the same insert must then succeed, showing the earlier
    // error came from the lock.
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(patch("exec", "INSERT INTO t VALUES (1)").status, 200) << "the lock is gone";
    expectAnswering("after a locked database");
}

TEST(FaultsShutdown, SigtermDuringABatchKeepsTheDatabaseIntact) {
    // This test builds its own host because it stops the host itself with SIGTERM. Its front end
    // leaves out the big file.
    Host host(catalogue, {{"front/index.html", "<p>faults</p>"}}, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    const auto file = host.folder.path / "batch.db";
    const std::string connection = "sqlite3:db=" + file.string();
    // Adds the connection string to each body. The 60-second limit leaves room for the long batch.
    const auto patch = [&](const std::string& request, const json::value& body) {
        json::object full = body.as_object();
        full["connectionString"] = connection;
        return httpRequest("127.0.0.1", host.port, "PATCH", "/databaseManager/" + request, {},
                           json::serialize(full), 60s);
    };
    ASSERT_EQ(patch("exec", {{"sql", "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"}}).status,
              200);
    ASSERT_EQ(patch("exec", {{"sql", "INSERT INTO t(v) VALUES ('committed')"}}).status, 200);

    // Each row is bound as a one-element parameter array: "batch 0" up to "batch 199999".
    constexpr int rows = 200000;
    json::array bind;
    for (int i = 0; i < rows; ++i)
        bind.push_back(json::array{"batch " + std::to_string(i)});
    // BEGIN opens a transaction through the service, so the batch rows stay uncommitted when the
    // host is stopped.
    ASSERT_EQ(patch("exec", {{"sql", "BEGIN"}}).status, 200);
    const json::value batch{{"sql", "INSERT INTO t(v) VALUES (?)"}, {"bind", std::move(bind)}};
    // Runs the batch on another thread so that SIGTERM can arrive while it is in flight. A request
    // cut off by the shut-down throws and is reported as status 0.
    auto reply = std::async(std::launch::async, [&] {
        try {
            return patch("execx", batch).status;
        } catch (const std::exception&) {
            return 0; // cut by the shut-down
        }
    });
    // The rollback journal appears with the batch's first insert.
    const auto journal = file.string() + "-journal";
    // Polls until the journal exists, 30 seconds pass, or the batch reply has arrived. The 1 ms
    // wait paces the loop.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(journal) && std::chrono::steady_clock::now() < deadline &&
           reply.wait_for(1ms) == std::future_status::timeout)
        ;
    // This only picks the wording of the report. The checks below hold whether the signal landed
    // during the batch or after it.
    const bool midBatch = std::filesystem::exists(journal);
    EXPECT_EQ(host.stop(SIGTERM), 0) << host.log();
    const int status = reply.get();
    std::cout << "SIGTERM " << (midBatch ? "during" : "after")
              << " the batch; its reply: " << (status ? std::to_string(status) : "none") << "\n";

    sqlite3* db = nullptr;
    // Opened read-only so that the checks do not change the file they inspect.
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // Returns column 0 of the first row as text. Returns an empty string if preparing fails or
    // there is no row.
    const auto scalar = [&](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        std::string value;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        return value;
    };
    EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
    // Only the row inserted before BEGIN may remain, so none of the 200,000 batch rows can be
    // present.
    EXPECT_EQ(scalar("SELECT group_concat(v) FROM t"), "committed") << "no row of the batch";
    sqlite3_close(db);
    // No journal may be left behind after the host has exited.
    EXPECT_FALSE(std::filesystem::exists(journal));
    std::cout << "after SIGTERM: integrity ok, the committed row kept, no row of the open batch\n";
}

// Runs an in-process server with the event hub instead of a host process.
TEST(FaultsEvents, TwoHundredWebsocketsReceiveEveryEvent) {
    HServer server;
    HEvents events{server};
    // Port 0 lets the system pick a free port, and runningPort reports which one it chose.
    ASSERT_TRUE(server.start("http", "127.0.0.1", 0, HServer::PortSearch::Exact));
    const auto port = static_cast<std::uint16_t>(server.runningPort());
    constexpr int sockets = 200;
    constexpr int count = 20;
    std::vector<std::unique_ptr<HTestWebSocket>> pages;
    for (int i = 0; i < sockets; ++i) {
        pages.push_back(std::make_unique<HTestWebSocket>());
        ASSERT_EQ(pages.back()->connect("127.0.0.1", port).status, 101) << i;
    }
    // Dispatches 20 events with ids "0" to "19" before any page starts reading.
    for (int n = 0; n < count; ++n)
        events.dispatch(
            json::parse(R"({"type":"action","data":{"id":")" + std::to_string(n) + R"("}})"));
    // Every page receives every event, in the order sent.
    int complete = 0;
    for (auto& page : pages) {
        int received = 0;
        // Each received text must match the exact serialized event for its position, so a missing,
        // extra or reordered event lowers the count.
        for (int n = 0; n < count; ++n)
            received += page->receiveText() ==
                        R"({"type":"action","data":{"id":")" + std::to_string(n) + R"("}})";
        EXPECT_EQ(received, count);
        complete += received == count;
    }
    EXPECT_EQ(complete, sockets);
    std::cout << sockets << " websockets open at once: " << complete << " received all " << count
              << " events\n";
    RecordProperty("websockets", complete);
    server.terminate();
    server.run();
}
