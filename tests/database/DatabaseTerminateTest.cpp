// HDatabaseManager::terminate from the main thread while a request is served on another, as the
// host's shutdown calls it.
#include "TempFolder.h"
#include "_core/server/http/HHttpApp.h"
#include "_core/server/response/HServerResponse.h"
#include "services/Database/HDatabaseManager.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>

namespace json = boost::json;

namespace {

constexpr auto deadline = std::chrono::seconds(30);
// Statements holding this comment tell the test when they begin to run.
constexpr const char* marker = "/* watched */";

std::mutex startedMutex;
std::condition_variable startedChanged;
bool started = false;

// SQLite reports a statement's start before it takes any lock.
int onTrace(unsigned, void*, void*, void* sql) {
    if (std::strstr(static_cast<const char*>(sql), marker) != nullptr) {
        std::lock_guard lock(startedMutex);
        started = true;
        startedChanged.notify_all();
    }
    return 0;
}

int traceConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, onTrace, nullptr);
    return SQLITE_OK;
}

struct Reply {
    int status = 0;
    json::value body;
};

Reply serve(HDatabaseManager& manager, const std::string& request, const json::value& body) {
    HHttpResponse http;
    manager.serve(request, body, std::make_shared<HServerResponse>(http));
    return {http.status(), json::parse(http.body())};
}

class DatabaseTerminate : public ::testing::Test {
protected:
    void SetUp() override {
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceConnection));
        started = false;
    }

    // Runs the request on a second thread, terminates the service once its statement runs and
    // answers the request's reply.
    Reply terminateWhileRunning(const std::string& request, const json::value& body) {
        auto reply = std::async(std::launch::async, [&] { return serve(manager, request, body); });
        {
            std::unique_lock lock(startedMutex);
            if (!startedChanged.wait_for(lock, deadline, [] { return started; }))
                abandon("the statement never started");
        }
        manager.terminate();
        if (reply.wait_for(deadline) != std::future_status::ready)
            abandon("terminate did not end the statement");
        return reply.get();
    }

    // The request's thread cannot be joined: report and leave.
    [[noreturn]] static void abandon(const char* why) {
        std::fprintf(stderr, "%s\n", why);
        std::abort();
    }

    TempFolder folder;
    const std::string file = (folder.path / "main.db").string();
    HDatabaseManager manager;
};

TEST_F(DatabaseTerminate, EndsARunningStatementAndEveryLaterOne) {
    const std::string db = "sqlite3:db=" + file;
    const Reply reply = terminateWhileRunning(
        "query", {{"connectionString", db},
                  {"sql", std::string("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                      "FROM c) SELECT count(*) ") +
                              marker + " FROM c"}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body.at("code"), "DB_ERROR");
    EXPECT_EQ(reply.body.at("description"), "sqlite3:interrupted");

    // Later statements fail at once, on that connection and on one opened after terminate.
    for (const std::string& connectionString : {db, "sqlite3:db=" + file + ";mode=readwrite"}) {
        SCOPED_TRACE(connectionString);
        const Reply later =
            serve(manager, "exec",
                  {{"connectionString", connectionString}, {"sql", "CREATE TABLE t(v)"}});
        EXPECT_EQ(later.status, 500);
        EXPECT_EQ(later.body.at("description"), "interrupted");
    }
}

TEST_F(DatabaseTerminate, EndsAWaitForALock) {
    // The wait allowed is far longer than any test: only terminate can end it.
    const std::string db = "sqlite3:db=" + file + ";busy_timeout=3600000";
    // The schema is read now, so that the insert's wait begins once it runs.
    ASSERT_EQ(
        serve(manager, "exec", {{"connectionString", db}, {"sql", "CREATE TABLE t(v)"}}).status,
        200);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const Reply reply =
        terminateWhileRunning("exec", {{"connectionString", db},
                                       {"sql", std::string("INSERT INTO t VALUES (1) ") + marker}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body.at("code"), "DB_ERROR");
    EXPECT_EQ(reply.body.at("description"), "database is locked");
    sqlite3_close(holder);
}

} // namespace
