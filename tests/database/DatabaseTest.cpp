/*
 * Runs the databaseManager service inside a Host process and drives it with PATCH
 * /databaseManager/<request> and JSON bodies, comparing the exact reply text. A success answers an
 * object keyed by the request's name; a refusal or failure answers an error body whose members
 * come in a fixed order, which errorText and statementError rebuild. The Database fixture starts a
 * fresh host with its own folder for each test and expects it to stop with status 0. The shutdown
 * test sends SIGTERM instead and reads the files back with a second host.
 */
#include "HostFixture.h"

#include <boost/json.hpp>

#include <csignal>
#include <filesystem>
#include <regex>

namespace json = boost::json;

namespace {

// The catalogue names the databaseManager service for every host of these tests.
const std::string catalogue = catalogueWith(R"("services": ["databaseManager"])");
// A one-page front end for the host.
const std::map<std::string, std::string> frontEnd{{"front/index.html", "<p>db</p>"}};

// text keeps the exact bytes for comparisons; body is their parse.
struct Reply {
    int status = 0;
    std::string text;
    json::value body;
};

Reply patch(const Host& host, const std::string& request, const json::value& body) {
    const auto reply = host.request("PATCH", "/databaseManager/" + request,
                                    {{"Content-Type", "application/json"}}, json::serialize(body));
    boost::system::error_code error;
    // Parsing with an error code does not throw, so a reply that is not JSON leaves body null and
    // the checks fail instead.
    return {reply.status, reply.body, json::parse(reply.body, error)};
}

// Options are appended as given, so they must begin with ';'.
std::string sqlite(const std::filesystem::path& file, const std::string& options = "") {
    return "sqlite3:db=" + file.string() + options;
}

// The error body with its members in their order.
std::string errorText(const std::string& id, const json::value& request, const std::string& param,
                      int status, const std::string& code, const std::string& description,
                      const std::string& reason = "") {
    // json::object keeps insertion order, so members go in as the host writes them; param and
    // reason are left out when empty.
    json::object body;
    body["id"] = id;
    body["request"] = request;
    if (!param.empty())
        body["param"] = param;
    if (!reason.empty())
        body["reason"] = reason;
    body["status"] = status;
    body["code"] = code;
    body["description"] = description;
    return json::serialize(body);
}

// SetUp waits until the host serves and TearDown expects it to stop with status 0, printing the
// host's log on either failure.
class Database : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.waitServing()) << host.log(); }
    void TearDown() override { EXPECT_EQ(host.stop(), 0) << host.log(); }

    Reply patch(const std::string& request, const json::value& body) const {
        // Qualified, since this member hides the free function of the same name.
        return ::patch(host, request, body);
    }
    // Runs a statement that must succeed on the default database.
    json::value run(const std::string& request, const std::string& sql,
                    const json::value& bind = json::array()) const {
        // bind is always sent, as an empty array when none is given; the result is the member
        // named by the request.
        const Reply reply =
            patch(request, {{"connectionString", db}, {"sql", sql}, {"bind", bind}});
        EXPECT_EQ(reply.status, 200) << sql << ": " << reply.text;
        return reply.body.is_object() ? reply.body.at(request) : json::value();
    }

    Host host{catalogue, frontEnd, {"-app:app"}};
    // The default database lives in the host's folder, so each test starts without it.
    const std::string db = sqlite(host.folder.path / "main.db");
};

TEST_F(Database, ConnectionsAreReusedByContextAndStringAndFoundByIdWithTheirContext) {
    const auto connect = [&](const json::value& body) {
        return patch("connect", body);
    };
    // The first connect creates the connection and answers a version-4 UUID as its id.
    const Reply first = connect({{"connectionString", db}});
    ASSERT_EQ(first.status, 200) << first.text;
    const std::string id(first.body.at("connect").at("connectionId").as_string());
    static const std::regex uuid4(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(id, uuid4)) << id;
    // The reply's members in alphabetical order, with created left out when null, as in a
    // disconnect reply.
    const auto record = [&](const std::string& request, const std::string& context,
                            const std::string& recordId, const char* created) {
        return R"({")" + request + R"(":{"connectionContext":")" + context +
               R"(","connectionId":")" + recordId + R"(","connectionString":")" + db + '"' +
               (created ? std::string(R"(,"created":)") + created : "") + "}}";
    };
    EXPECT_EQ(first.text, record("connect", "", id, "true"));

    // The same string in the same context answers the same connection with created false; a
    // connectionId takes precedence, so the string "ignored" changes nothing.
    EXPECT_EQ(connect({{"connectionString", db}}).text, record("connect", "", id, "false"));
    EXPECT_EQ(connect({{"connectionId", id}, {"connectionString", "ignored"}}).text,
              record("connect", "", id, "false"));

    // Another context gets its own connection for the same string.
    const Reply other = connect({{"connectionContext", "other"}, {"connectionString", db}});
    const std::string otherId(other.body.at("connect").at("connectionId").as_string());
    EXPECT_NE(otherId, id);
    EXPECT_EQ(other.text, record("connect", "other", otherId, "true"));

    // An id is found only in its own context, and param names the id.
    const json::value wrongContext{{"connectionContext", "other"}, {"connectionId", id}};
    EXPECT_EQ(connect(wrongContext).text,
              errorText("connect", wrongContext, id, 500, "DB_ERROR", "CONNECTION NOT FOUND"));

    // After a disconnect the id is gone: a second disconnect and a connect by it fail, and the
    // string opens a new connection.
    const json::value byId{{"connectionId", id}};
    EXPECT_EQ(patch("disconnect", byId).text, record("disconnect", "", id, nullptr));
    EXPECT_EQ(patch("disconnect", byId).text,
              errorText("disconnect", byId, id, 500, "DB_ERROR", "CONNECTION NOT FOUND"));
    EXPECT_EQ(connect(byId).status, 500);
    const Reply reopened = connect({{"connectionString", db}});
    EXPECT_EQ(reopened.body.at("connect").at("created"), json::value(true));
    EXPECT_NE(reopened.body.at("connect").at("connectionId").as_string(), id);

    struct Case {
        std::string request;
        json::value body;
        int status;
        std::string param, code, description;
    };
    // disconnect needs an id, not a string; connect needs an id or a string, named together in
    // param; an id that is not a string is refused; open answers 501 without param.
    const Case refusals[] = {
        {"disconnect",
         {{"connectionString", db}},
         400,
         "connectionId",
         "INVALID_SERVICE_PARAMETER",
         "INVALID SERVICE PARAMETER"},
        {"connect", json::object(), 400, "connectionId,connectionString",
         "INVALID_SERVICE_PARAMETER", "INVALID SERVICE PARAMETER"},
        {"query",
         {{"connectionId", 7}, {"sql", "SELECT 1"}},
         400,
         "connectionId",
         "INVALID_SERVICE_PARAMETER",
         "INVALID SERVICE PARAMETER"},
        {"open", {{"connectionString", db}}, 501, "", "NOT_IMPLEMENTED", "NOT IMPLEMENTED"},
    };
    for (const auto& c : refusals)
        EXPECT_EQ(patch(c.request, c.body).text,
                  errorText(c.request, c.body, c.param, c.status, c.code, c.description));
}

// Every parameter is checked before a connection is looked up or opened: a refused request
// creates no database file and registers no connection. A value of another kind is refused, not
// read as absent; a fault inside "bind" or "types" names the member, and "reason" says where.
TEST_F(Database, WrongParametersAreRefusedBeforeAnyConnectionIsOpened) {
    // Refusals are made against this database file, which must never appear.
    const std::string fresh = sqlite(host.folder.path / "fresh.db");
    struct Case {
        std::string request;
        json::value body;
        std::string param, reason;
    };
    // A null is refused as a wrong kind. A context alone does not satisfy connect. execx needs
    // every element of bind to be an array, and types must be an array of number, double or text;
    // reason gives the path of the bad element, such as bind[1] or types[0].
    const Case cases[] = {
        {"connect",
         {{"connectionContext", 5}, {"connectionString", fresh}},
         "connectionContext",
         ""},
        {"connect", {{"connectionId", 7}, {"connectionString", fresh}}, "connectionId", ""},
        {"connect", {{"connectionId", nullptr}, {"connectionString", fresh}}, "connectionId", ""},
        {"connect", {{"connectionString", json::array{fresh}}}, "connectionString", ""},
        {"connect", {{"connectionContext", "page"}}, "connectionId,connectionString", ""},
        {"disconnect",
         {{"connectionContext", json::array()}, {"connectionId", "x"}},
         "connectionContext",
         ""},
        {"disconnect", {{"connectionId", 5}}, "connectionId", ""},
        {"exec", {{"sql", "CREATE TABLE t(v)"}}, "connectionId,connectionString", ""},
        {"exec", {{"connectionString", fresh}, {"sql", 5}}, "sql", ""},
        {"exec", {{"connectionString", fresh}, {"sql", nullptr}}, "sql", ""},
        {"exec",
         {{"connectionString", fresh}, {"sql", "CREATE TABLE t(v)"}, {"bind", 5}},
         "bind",
         ""},
        {"exec",
         {{"connectionString", fresh}, {"sql", "CREATE TABLE t(v)"}, {"bind", {{"a", 1}}}},
         "bind",
         ""},
        {"exec",
         {{"connectionString", fresh},
          {"sql", "CREATE TABLE t(v)"},
          {"bind", json::array{{{"$blob", "AAE"}}}}},
         "bind",
         "bind[0].$blob is padded standard base64"},
        {"execx",
         {{"connectionString", fresh},
          {"sql", "CREATE TABLE t(v)"},
          {"bind", json::array{json::array{1}, 2}}},
         "bind",
         "bind[1] is an array"},
        {"query",
         {{"connectionString", fresh}, {"sql", "SELECT 1 AS a"}, {"types", "number"}},
         "types",
         ""},
        {"query",
         {{"connectionString", fresh},
          {"sql", "SELECT 1 AS a"},
          {"types", json::array{"number", 5}}},
         "types",
         "types[1] is number, double or text"},
        {"query",
         {{"connectionString", fresh}, {"sql", "SELECT 1 AS a"}, {"types", json::array{"int"}}},
         "types",
         "types[0] is number, double or text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request + " " + json::serialize(c.body));
        EXPECT_EQ(patch(c.request, c.body).text,
                  errorText(c.request, c.body, c.param, 400, "INVALID_SERVICE_PARAMETER",
                            "INVALID SERVICE PARAMETER", c.reason));
    }
    // No refused request created the file.
    EXPECT_FALSE(std::filesystem::exists(host.folder.path / "fresh.db"));
    // created is true, so none of the refusals registered a connection.
    EXPECT_EQ(patch("connect", {{"connectionString", fresh}}).body.at("connect").at("created"),
              json::value(true));
}

TEST_F(Database, BindsEveryJsonKind) {
    struct Case {
        json::value bound;
        json::value text;
        const char* type;
    };
    // Values come back as text unless types says otherwise, and null stays null. Booleans bind as
    // 1 and 0; an unsigned value binds as an integer up to 9223372036854775807 and as text above
    // it; arrays and objects bind as their serialized JSON; text with a NUL byte comes back whole.
    const Case cases[] = {
        {nullptr, nullptr, "null"},
        {true, "1", "integer"},
        {false, "0", "integer"},
        {-42, "-42", "integer"},
        {std::uint64_t(9223372036854775807ULL), "9223372036854775807", "integer"},
        {std::uint64_t(18446744073709551615ULL), "18446744073709551615", "text"},
        {1.5, "1.5", "real"},
        {"h\xC3\xA9llo", "h\xC3\xA9llo", "text"},
        {"", "", "text"},
        // Bound and read back whole.
        {json::string(std::string_view("ab\0cd", 5)), json::string(std::string_view("ab\0cd", 5)),
         "text"},
        {json::array{1, "x", nullptr, json::array{"y"}}, R"([1,"x",null,["y"]])", "text"},
        {json::object{{"a", json::object{{"b", true}}}}, R"({"a":{"b":true}})", "text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::serialize(c.bound));
        // Both uses of ?1 read one value, so v and t describe the same binding.
        const json::value reply =
            run("query", "SELECT ?1 AS v, typeof(?1) AS t", json::array{c.bound});
        EXPECT_EQ(reply.at("results"), json::value(json::array{{{"v", c.text}, {"t", c.type}}}));
    }

    // The columns have no declared type, so each value keeps its own.
    run("exec", "CREATE TABLE t(id INTEGER PRIMARY KEY, n, s, z, b)");
    run("exec", "INSERT INTO t(n, s, z, b) VALUES (1, 1, 1, 1)");
    // This is the second row, so lastInsertId is 2 and one row is affected.
    const json::value inserted = run("exec", "INSERT INTO t(n, s, z, b) VALUES (?, ?, ?, ?)",
                                     json::array{2.5, "two", nullptr, true});
    EXPECT_EQ(json::serialize(inserted.at("info")), R"({"affectedRows":1,"lastInsertId":2})");
    // 2.5 reads back as "2.5" and true as "1".
    EXPECT_EQ(run("query", "SELECT n, s, z, b FROM t WHERE id = 2").at("results"),
              json::value(json::array{{{"n", "2.5"}, {"s", "two"}, {"z", nullptr}, {"b", "1"}}}));
}

TEST_F(Database, QueryTypesNullsAndDuplicateColumnNames) {
    const json::value plain = run("query", "SELECT 1 AS a, NULL AS b");
    // A query's info counts its rows.
    EXPECT_EQ(json::serialize(plain.at("info")), R"({"rows":1})");
    EXPECT_EQ(json::serialize(plain.at("results")), R"([{"a":"1","b":null}])");

    // types applies by position: a gets number, b double, c and d number, e and f text, and g,
    // past the list, the default text. number and double answer JSON numbers, so '2.5x' reads as
    // 2.5 and 'abc' as 0.0, while NULL stays null whatever its type.
    const Reply typed = patch(
        "query", {{"connectionString", db},
                  {"sql", "SELECT 1 AS a, '2.5x' AS b, 'abc' AS c, NULL AS d, 5 AS e, 6 AS f, "
                          "7 AS g"},
                  {"types", {"number", "double", "number", "number", "text", "text"}}});
    ASSERT_EQ(typed.status, 200) << typed.text;
    EXPECT_EQ(typed.body.at("query").at("results"), json::value(json::array{{{"a", 1.0},
                                                                             {"b", 2.5},
                                                                             {"c", 0.0},
                                                                             {"d", nullptr},
                                                                             {"e", "5"},
                                                                             {"f", "6"},
                                                                             {"g", "7"}}}));

    // A repeated name keeps its first place and takes the last value, so a is "3".
    EXPECT_EQ(json::serialize(run("query", "SELECT 1 AS a, 2 AS b, 3 AS a").at("results")),
              R"([{"a":"3","b":"2"}])");
    // With no rows, rows is 0 and results is an empty array.
    const json::value none = run("query", "SELECT 1 AS a WHERE 0");
    EXPECT_EQ(json::serialize(none.at("info")), R"({"rows":0})");
    EXPECT_EQ(none.at("results"), json::value(json::array()));
}

// The rows' text is kept in blocks of about 1 MiB: rows of many sizes fill several of them, and
// one value is larger than a block.
TEST_F(Database, ALargeQueryReplyComesBackWhole) {
    // Row i holds hex(zeroblob(i * 7 % 2000)) with each "00" turned into one 'x', so row 3 has 21
    // x's. A last row of 3,000,000 'y' characters is larger than a block, and types makes n a
    // number, so the expected rows hold doubles.
    const int rows = 3000;
    const std::size_t large = 3'000'000;
    const std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows) +
        ") SELECT i AS n, replace(hex(zeroblob(i * 7 % 2000)), '00', 'x') AS text FROM n "
        "UNION ALL SELECT 0, replace(hex(zeroblob(" +
        std::to_string(large) + ")), '00', 'y')";
    const Reply reply =
        patch("query", {{"connectionString", db}, {"sql", sql}, {"types", {"number"}}});
    ASSERT_EQ(reply.status, 200) << reply.text.substr(0, 500);
    // The bytes are those Boost.JSON writes for the reply; the sizes say where they differ.
    const std::string expectedText = json::serialize(reply.body);
    // Compared with == so that a mismatch prints the two sizes instead of megabytes of text.
    EXPECT_TRUE(reply.text == expectedText)
        << "reply of " << reply.text.size() << " bytes, expected " << expectedText.size();
    // 3000 generated rows and the large one.
    EXPECT_EQ(reply.body.at("query").at("info"), json::value({{"rows", rows + 1}}));

    json::array expected;
    for (int i = 1; i <= rows; ++i)
        expected.push_back(
            json::object{{"n", static_cast<double>(i)}, {"text", std::string(i * 7 % 2000, 'x')}});
    expected.push_back(json::object{{"n", 0.0}, {"text", std::string(large, 'y')}});
    const json::array& results = reply.body.at("query").at("results").as_array();
    ASSERT_EQ(results.size(), expected.size());
    for (std::size_t row = 0; row < expected.size(); ++row)
        EXPECT_TRUE(results[row] == expected[row]) << "row " << row;
}

// description is the failing layer's own text: SQLite's message, cppdb's exception text or the
// driver loader's. For these failures param is the connection string.
TEST_F(Database, FailuresAnswerTheLayersText) {
    run("exec", "CREATE TABLE t(id INTEGER PRIMARY KEY)");
    run("exec", "INSERT INTO t(id) VALUES (1)");
    const std::string readonly = sqlite(host.folder.path / "main.db", ";mode=readonly");
    const std::string missing = sqlite(host.folder.path / "later.db", ";mode=readwrite");
    const std::string mysqlModule = "mysql:@module=/usr/lib/x86_64-linux-gnu/libcppdb_mysql.so.0";
    const std::string mysqlPath = "mysql:@modules_path=/usr/lib/x86_64-linux-gnu;host=127.0.0.1";
    struct Case {
        std::string request, connectionString, sql;
        json::value bind;
        std::string description;
    };
    // Two values overflow one placeholder; exec refuses a statement that answers rows, and so does
    // execx; a read-only open refuses writes; mode=readwrite does not create a missing file.
    const Case cases[] = {
        {"exec", db, "SELEC 1", json::array(), R"(near "SELEC": syntax error)"},
        {"query", db, "SELECT ?", json::array{1, 2},
         "cppdb::invalid_placeholder attempt bind to invalid placeholder"},
        {"exec", db, "SELECT 1", json::array(), "Using exec with query!"},
        {"execx", db, "SELECT ?", json::array{json::array{1}}, "Using exec with query!"},
        {"exec", db, "INSERT INTO t(id) VALUES (?)", json::array{1},
         "UNIQUE constraint failed: t.id"},
        {"exec", readonly, "INSERT INTO t(id) VALUES (2)", json::array(),
         "attempt to write a readonly database"},
        {"connect", "sqlite3:mode=create", "", json::array(),
         "sqlite3:database file (db property) not specified"},
        {"exec", missing, "SELECT 1", json::array(),
         "sqlite3:Failed to open connection:unable to open database file"},
        {"connect", "mysql:host=127.0.0.1", "", json::array(),
         "cppdb::driver failed to load driver mysql - no module found"},
        // No module is loaded at a connection string's word.
        {"connect", mysqlModule, "", json::array(),
         "cppdb::driver failed to load driver mysql - no module found"},
        {"connect", mysqlPath, "", json::array(),
         "cppdb::driver failed to load driver mysql - no module found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request + " " + c.connectionString + " " + c.sql);
        // The echoed request keeps this member order, which the expected text repeats.
        json::object body{{"connectionString", c.connectionString}};
        if (c.request != "connect")
            body.insert({{"sql", c.sql}, {"bind", c.bind}});
        EXPECT_EQ(patch(c.request, body).text,
                  errorText(c.request, body, c.connectionString, 500, "DB_ERROR", c.description));
    }

    // A failed open registers nothing and a later request tries again.
    EXPECT_EQ(patch("exec", {{"connectionString", sqlite(host.folder.path / "later.db")},
                             {"sql", "CREATE TABLE x(y)"}})
                  .status,
              200);
    // A failed open registers nothing. Without mode=readwrite the exec creates later.db. The
    // readwrite string then opens the new file, and created is true because its earlier attempt
    // left no connection.
    EXPECT_EQ(patch("connect", {{"connectionString", missing}}).body.at("connect").at("created"),
              json::value(true));

    // Without "sql" the reply is a refusal, given before the connection is opened.
    const std::string fresh = sqlite(host.folder.path / "fresh.db");
    // Without sql, exec is refused, but connect with the same body still opens the file.
    const json::value noSql{{"connectionString", fresh}};
    EXPECT_EQ(patch("exec", noSql).text,
              errorText("exec", noSql, "sql", 400, "INVALID_SERVICE_PARAMETER",
                        "INVALID SERVICE PARAMETER"));
    EXPECT_FALSE(std::filesystem::exists(host.folder.path / "fresh.db"));
    EXPECT_EQ(patch("connect", noSql).body.at("connect").at("created"), json::value(true));

    // Text without a statement is a refusal of "sql", and nothing runs.
    struct Empty {
        std::string request, sql;
        json::value bind;
    };
    // Whitespace, lone semicolons, comments and an unclosed block comment hold no statement; execx
    // is refused the same way whatever its runs.
    const Empty empties[] = {
        {"exec", "", json::array()},
        {"exec", " ;\n\t; ", json::array()},
        {"query", "-- nothing", json::array()},
        {"query", "/* a comment */ ;", json::array()},
        {"execx", " ", json::array{json::array{1}}},
        {"execx", "-- one\n/* two", json::array{json::array()}},
    };
    for (const auto& c : empties) {
        SCOPED_TRACE(c.request + " " + c.sql);
        const json::value body{{"connectionString", fresh}, {"sql", c.sql}, {"bind", c.bind}};
        // reason comes before status, as in errorText.
        const json::object expected{{"id", c.request},
                                    {"request", body},
                                    {"param", "sql"},
                                    {"reason", "no statement"},
                                    {"status", 400},
                                    {"code", "INVALID_SERVICE_PARAMETER"},
                                    {"description", "INVALID SERVICE PARAMETER"}};
        EXPECT_EQ(patch(c.request, body).text, json::serialize(expected));
    }
}

TEST_F(Database, ExecxStopsAtTheFailingRunAndKeepsTheRunsBefore) {
    run("exec", "CREATE TABLE t(id INTEGER PRIMARY KEY, v)");
    // With no bind, execx runs nothing and answers an empty info array.
    EXPECT_EQ(run("execx", "INSERT INTO t(id) VALUES (1)").at("info"), json::value(json::array()));
    // One info object per run, in order.
    EXPECT_EQ(json::serialize(run("execx", "INSERT INTO t(id, v) VALUES (?, ?)",
                                  json::array{json::array{2, "a"}, json::array{3, nullptr}})
                                  .at("info")),
              R"([{"affectedRows":1,"lastInsertId":2},{"affectedRows":1,"lastInsertId":3}])");

    // Run 4 succeeds, run 2 collides with an existing id, and run 5 never runs.
    const json::value batch{{"connectionString", db},
                            {"sql", "INSERT INTO t(id) VALUES (?)"},
                            {"bind", json::array{json::array{4}, json::array{2}, json::array{5}}}};
    // A one-statement text names no statement.
    EXPECT_EQ(patch("execx", batch).text,
              errorText("execx", batch, db, 500, "DB_ERROR", "UNIQUE constraint failed: t.id"));
    // ids 2, 3 and 4 remain, so the runs before the failure are kept.
    EXPECT_EQ(run("query", "SELECT group_concat(id) AS ids FROM t").at("results"),
              json::value(json::array{{{"ids", "2,3,4"}}}));
}

// The error body of a failing statement: the first one of a text is not named.
std::string statementError(const std::string& id, const json::value& request, const std::string& db,
                           std::size_t statement, const std::string& description) {
    json::object body{{"id", id}, {"request", request}, {"param", db}};
    // Tests pass 0 for a failure at a text's first statement, which leaves the member out.
    if (statement > 0)
        body["statement"] = statement;
    body.insert({{"status", 500}, {"code", "DB_ERROR"}, {"description", description}});
    return json::serialize(body);
}

// A request that fails at one of its statements, and SQLite's description of why.
struct SqlFailure {
    std::string request, sql;
    json::value bind;
    // The failing statement's number counted from 1, or 0 for the first.
    std::size_t statement;
    std::string description;
};

TEST_F(Database, HostileSqlIsRefusedAndTheHostKeepsAnswering) {
    const SqlFailure cases[] = {
        // fts3_tokenizer hands out code addresses and calls the ones it is given.
        {"query", "SELECT fts3_tokenizer('simple') AS t", json::array(), 0,
         "sqlite3:fts3_tokenizer is disabled"},
        {"query", "SELECT fts3_tokenizer(?) AS t", json::array{"porter"}, 0,
         "sqlite3:fts3_tokenizer is disabled"},
        {"exec", "SELECT fts3_tokenizer('mine', X'4141414141414141')", json::array(), 0,
         "fts3_tokenizer is disabled"},
        {"exec", "SELECT fts3_tokenizer('mine', ?)", json::array{{{"$blob", "QUFBQUFBQUE="}}}, 0,
         "fts3_tokenizer is disabled"},
        {"exec", "CREATE VIRTUAL TABLE m USING fts3(body, tokenize=mine)", json::array(), 0,
         "unknown tokenizer: mine"},
        {"query", "SELECT load_extension('libc.so.6') AS e", json::array(), 0,
         "sqlite3:not authorized"},
        {"exec", "PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql = 'CREATE TABLE x(y)'",
         json::array(), 2, "table sqlite_master may not be modified"},
    };
    run("exec", "CREATE TABLE t(v)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const json::value body{{"connectionString", db}, {"sql", c.sql}, {"bind", c.bind}};
        EXPECT_EQ(patch(c.request, body).text,
                  statementError(c.request, body, db, c.statement, c.description));
        // After each attempt the host still answers and t is still empty.
        EXPECT_EQ(run("query", "SELECT count(*) AS n FROM t").at("results"),
                  json::value(json::array{{{"n", "0"}}}));
    }

    // The built-in tokenizers and FTS5 work as ever.
    run("exec",
        "CREATE VIRTUAL TABLE f1 USING fts3(body);"
        "CREATE VIRTUAL TABLE f2 USING fts3(body, tokenize=porter);"
        "CREATE VIRTUAL TABLE f3 USING fts4(body, tokenize=unicode61);"
        "CREATE VIRTUAL TABLE f4 USING fts5(body);"
        "INSERT INTO f1 VALUES ('plain words'); INSERT INTO f2 VALUES ('running dogs');"
        "INSERT INTO f3 VALUES ('\xC3\x89lan vital'); INSERT INTO f4 VALUES ('hello world')");
    // Each table finds its one row; porter's stemming lets 'run' match 'running'.
    EXPECT_EQ(run("query", "SELECT (SELECT count(*) FROM f1 WHERE f1 MATCH 'words') AS simple, "
                           "(SELECT count(*) FROM f2 WHERE f2 MATCH 'run') AS porter, "
                           "(SELECT count(*) FROM f3 WHERE f3 MATCH 'elan') AS unicode61, "
                           "(SELECT count(*) FROM f4 WHERE f4 MATCH 'world') AS fts5")
                  .at("results"),
              json::value(json::array{
                  {{"simple", "1"}, {"porter", "1"}, {"unicode61", "1"}, {"fts5", "1"}}}));
}

TEST_F(Database, ValuesComeBackWholeAsValidUtf8) {
    // Every reply of this test must be strict UTF-8 JSON.
    const auto query = [&](const std::string& sql, const json::value& bind,
                           const json::value& types = json::array()) {
        const Reply reply = patch(
            "query", {{"connectionString", db}, {"sql", sql}, {"bind", bind}, {"types", types}});
        // Boost.JSON's parse rejects text that is not valid UTF-8, so this check fails on such a
        // reply.
        boost::system::error_code error;
        json::parse(reply.text, error);
        EXPECT_FALSE(error) << reply.text;
        EXPECT_EQ(reply.status, 200) << reply.text;
        return reply.body.is_object() ? reply.body.at("query").at("results") : json::value();
    };
    // A blob travels as {"$blob": padded standard base64}, both bound and answered.
    const auto blob = [](const char* base64) {
        return json::object{{"$blob", base64}};
    };
    struct Case {
        std::string sql;
        json::value bound; // null: nothing bound
        json::value types;
        json::value value; // of v
        const char* type;  // typeof(v)
    };
    // A blob, even an empty one, reads back in the same form. Infinite reals have no JSON number,
    // so with type number they answer null; a blob read as number answers 0.0; text holding a NUL
    // comes back whole.
    const Case cases[] = {
        {"SELECT ?1 AS v, typeof(?1) AS t", blob("AP8BAg=="), json::array(), blob("AP8BAg=="),
         "blob"},
        {"SELECT ?1 AS v, typeof(?1) AS t", blob(""), json::array(), blob(""), "blob"},
        // Only {"$blob": text} is a blob; other objects are their JSON text.
        {"SELECT ?1 AS v, typeof(?1) AS t", json::object{{"$blob", 1}}, json::array(),
         R"({"$blob":1})", "text"},
        {"SELECT ?1 AS v, typeof(?1) AS t", json::object{{"$blob", "AA=="}, {"x", 1}},
         json::array(), R"({"$blob":"AA==","x":1})", "text"},
        // Text that is not UTF-8 comes back as its bytes.
        {"SELECT CAST(X'FF41C3' AS TEXT) AS v, typeof(CAST(X'FF41C3' AS TEXT)) AS t", nullptr,
         json::array(), blob("/0HD"), "text"},
        {"SELECT 1e999 AS v, typeof(1e999) AS t", nullptr, json::array{"number"}, nullptr, "real"},
        {"SELECT -1e999 AS v, typeof(-1e999) AS t", nullptr, json::array{"number"}, nullptr,
         "real"},
        {"SELECT X'41' AS v, typeof(X'41') AS t", nullptr, json::array{"number"}, 0.0, "blob"},
        {"SELECT 'a' || char(0) || 'b' AS v, typeof('a') AS t", nullptr, json::array(),
         json::string(std::string_view("a\0b", 3)), "text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql + " " + json::serialize(c.bound));
        // A null in bound means the statement takes no value.
        const json::array bind = c.bound.is_null() ? json::array() : json::array{c.bound};
        EXPECT_EQ(query(c.sql, bind, c.types),
                  json::value(json::array{{{"v", c.value}, {"t", c.type}}}));
    }

    // SQLite's messages may quote bytes that are not UTF-8.
    const json::value attach{{"connectionString", db},
                             {"sql", "ATTACH CAST(X'2F6E6F6E652FFF2F612E6462' AS TEXT) AS other"}};
    // The byte that is not UTF-8 is replaced in the description, so the reply still parses.
    const Reply refused = patch("exec", attach);
    boost::system::error_code error;
    json::parse(refused.text, error);
    EXPECT_FALSE(error) << refused.text;
    EXPECT_EQ(refused.text, errorText("exec", attach, db, 500, "DB_ERROR",
                                      "unable to open database: /none/\xEF\xBF\xBD/a.db"));

    // Stored values round trip; text that is not UTF-8 is stored back as a blob.
    run("exec", "CREATE TABLE t(id INTEGER PRIMARY KEY, v)");
    // Rows 1 to 3: a blob, text that is not UTF-8, and text with a NUL.
    run("exec", "INSERT INTO t(v) VALUES (?), (CAST(X'FE' AS TEXT)), (?)",
        json::array{blob("AAEC"), json::string(std::string_view("x\0y", 3))});
    const json::value stored = query("SELECT v FROM t ORDER BY id", json::array());
    EXPECT_EQ(stored, json::value(json::array{{{"v", blob("AAEC")}},
                                              {{"v", blob("/g==")}},
                                              {{"v", json::string(std::string_view("x\0y", 3))}}}));
    // Each value read is inserted again, as rows 4 to 6.
    for (const auto& row : stored.as_array())
        run("exec", "INSERT INTO t(v) VALUES (?)", json::array{row.at("v")});
    // Rows 1 and 4 match, and so do rows 3 and 6; row 5 holds row 2's bytes as a blob, which does
    // not equal row 2's text, so the count is 2.
    EXPECT_EQ(
        query("SELECT count(*) AS n FROM t a JOIN t b ON a.v = b.v AND a.id < b.id", json::array()),
        json::value(json::array{{{"n", "2"}}}));
    // Row 5, the copy of the text that is not UTF-8, was stored as a blob.
    EXPECT_EQ(query("SELECT typeof(v) AS t FROM t WHERE id = 5", json::array()),
              json::value(json::array{{{"t", "blob"}}}));

    // A blob that is not padded standard base64 refuses the request before anything runs.
    for (const char* bad : {"AAE", "AA=A", "A===", "AB==", "AAA*", "AAAA===="}) {
        SCOPED_TRACE(bad);
        struct Bad {
            std::string request;
            json::array bind;
            std::string reason;
        };
        // For execx the path names the run first, then the value.
        for (const auto& c :
             {Bad{"exec", json::array{1, blob(bad)}, "bind[1].$blob is padded standard base64"},
              Bad{"execx", json::array{json::array{1, nullptr}, json::array{2, blob(bad)}},
                  "bind[1][1].$blob is padded standard base64"}}) {
            const json::value body{{"connectionString", db},
                                   {"sql", "INSERT INTO t(id, v) VALUES (?, ?)"},
                                   {"bind", c.bind}};
            EXPECT_EQ(patch(c.request, body).text,
                      errorText(c.request, body, "bind", 400, "INVALID_SERVICE_PARAMETER",
                                "INVALID SERVICE PARAMETER", c.reason));
        }
    }
    // Still 6 rows, so nothing ran, not even execx's first run.
    EXPECT_EQ(query("SELECT count(*) AS n FROM t", json::array()),
              json::value(json::array{{{"n", "6"}}}));
}

// In the script below, CREATE takes no values and the first INSERT takes 1 and "a". ?3 takes three
// values and reads only the third, 3, and :k takes 4: six values in all.
TEST_F(Database, ExecRunsEveryStatementAndConsumesTheValuesInOrder) {
    // Each statement takes as many values as its highest parameter number; a name repeated is
    // one parameter.
    const json::value script =
        run("exec",
            "CREATE TABLE s(k, v); INSERT INTO s VALUES (?, ?); -- a comment\n"
            "INSERT INTO s VALUES (?3, 'third'); INSERT INTO s VALUES (:k, :k || 'x');",
            json::array{1, "a", "unused", nullptr, 3, 4});
    // exec sums affectedRows over its statements, 3 here, and answers the last insert id.
    EXPECT_EQ(json::serialize(script.at("info")), R"({"affectedRows":3,"lastInsertId":3})");
    EXPECT_EQ(json::serialize(run("query", "SELECT k, v FROM s ORDER BY rowid").at("results")),
              R"([{"k":"1","v":"a"},{"k":"3","v":"third"},{"k":"4","v":"4x"}])");

    // A failing statement is named, the ones before it stay done, the ones after it do not run.
    // Values left over are found at the last statement, before it runs.
    const SqlFailure cases[] = {
        {"exec", "INSERT INTO s VALUES (10, 'x'); INSERT INTO s VALUES (?, ?); DELETE FROM s",
         json::array{11, "y", 12}, 3,
         "cppdb::invalid_placeholder attempt bind to invalid placeholder"},
        {"exec", "INSERT INTO s VALUES (20, 'x'); UPDATE s SET v = 'y' WHERE k = 20; SELEC 1",
         json::array(), 3, R"(near "SELEC": syntax error)"},
        {"exec", "INSERT INTO s VALUES (30, 'x'); SELECT 1; DELETE FROM s", json::array(), 2,
         "Using exec with query!"},
        {"execx", "INSERT INTO s VALUES (?, 'x'); INSERT INTO missing VALUES (?)",
         json::array{json::array{40, 0}}, 2, "no such table: missing"},
    };
    // In the first case the two INSERT values leave 12 over, so DELETE, statement 3, fails before
    // it runs and rows 10 and 11 stay. In execx the statement number counts within the run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const json::value body{{"connectionString", db}, {"sql", c.sql}, {"bind", c.bind}};
        EXPECT_EQ(patch(c.request, body).text,
                  statementError(c.request, body, db, c.statement, c.description));
    }
    // Changes made before each failure are kept, such as the update of 20 to y.
    EXPECT_EQ(
        json::serialize(
            run("query", "SELECT group_concat(k || v) AS kv FROM s WHERE k >= 10").at("results")),
        R"([{"kv":"10x,11y,20y,30x,40x"}])");

    // execx runs the whole text once per values array.
    const json::value batch =
        run("execx", "INSERT INTO s VALUES (?, ?); UPDATE s SET v = v || '!' WHERE k = ?",
            json::array{json::array{50, "p", 1}, json::array{51, "q", 404}});
    // The first run inserts rowid 9 after the 8 rows so far, and its UPDATE of k = 1 brings
    // affectedRows to 2; no row has k = 404, so the second run affects only its insert.
    EXPECT_EQ(json::serialize(batch.at("info")),
              R"([{"affectedRows":2,"lastInsertId":9},{"affectedRows":1,"lastInsertId":10}])");
    EXPECT_EQ(
        json::serialize(run("query", "SELECT group_concat(v) AS v FROM s WHERE k IN (1, 50, 51)")
                            .at("results")),
        R"([{"v":"a!,p,q"}])");

    // A query answers one result set.
    for (const char* sql : {"SELECT 1; SELECT 2", "SELECT 1; DELETE FROM s"}) {
        // Two statements are refused as a whole with SQL_MULTIPLE_STATEMENTS and param sql, even
        // when the second is a DELETE.
        const json::value body{{"connectionString", db}, {"sql", sql}};
        EXPECT_EQ(patch("query", body).text,
                  errorText("query", body, "sql", 400, "SQL_MULTIPLE_STATEMENTS",
                            "SQL MULTIPLE STATEMENTS"));
    }
    // A trailing comment is not a second statement; s now has 10 rows.
    EXPECT_EQ(run("query", "SELECT count(*) AS n FROM s; -- done").at("results"),
              json::value(json::array{{{"n", "10"}}}));
}

TEST(DatabaseShutdown, SigtermClosesTheDatabasesWithoutLeavingJournals) {
    Host host(catalogue, frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    const auto wal = host.folder.path / "wal.db";
    const auto open = host.folder.path / "open.db";
    const auto exec = [&](const std::filesystem::path& file, const std::string& request,
                          const std::string& sql) {
        const Reply reply =
            patch(host, request, {{"connectionString", sqlite(file)}, {"sql", sql}});
        EXPECT_EQ(reply.status, 200) << sql << ": " << reply.text;
    };
    exec(wal, "query", "PRAGMA journal_mode=WAL");
    for (const auto& file : {wal, open}) {
        exec(file, "exec", "CREATE TABLE t(v)");
        exec(file, "exec", "INSERT INTO t VALUES ('kept')");
    }
    // A transaction left open at shut-down is rolled back.
    exec(open, "exec", "BEGIN");
    exec(open, "exec", "INSERT INTO t VALUES ('rolled back')");
    // While the connections are open, the -wal file and the rollback journal exist.
    ASSERT_TRUE(std::filesystem::exists(wal.string() + "-wal"));
    ASSERT_TRUE(std::filesystem::exists(open.string() + "-journal"));

    // SIGTERM must close every connection, so the -wal and -shm files and the open transaction's
    // journal are gone once the host exits.
    EXPECT_EQ(host.stop(SIGTERM), 0) << host.log();
    for (const char* suffix : {"-wal", "-shm"})
        EXPECT_FALSE(std::filesystem::exists(wal.string() + suffix)) << suffix;
    EXPECT_FALSE(std::filesystem::exists(open.string() + "-journal"));

    // A second host opens each file read-only and finds only 'kept', so the open transaction was
    // rolled back.
    Host reader(catalogue, frontEnd, {"-app:app"});
    ASSERT_TRUE(reader.waitServing()) << reader.log();
    for (const auto& file : {wal, open}) {
        const Reply rows = patch(reader, "query",
                                 {{"connectionString", sqlite(file, ";mode=readonly")},
                                  {"sql", "SELECT group_concat(v) AS v FROM t"}});
        ASSERT_EQ(rows.status, 200) << rows.text;
        EXPECT_EQ(rows.body.at("query").at("results"), json::value(json::array{{{"v", "kept"}}}))
            << file;
    }
    EXPECT_EQ(reader.stop(), 0) << reader.log();
}

} // namespace
