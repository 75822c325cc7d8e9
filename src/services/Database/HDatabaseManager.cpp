/*
 * Keeps the list of open SQLite connections, each named by a context together with either an id or
 * a connection string, and serves five requests on them. connect finds or opens a connection,
 * disconnect takes one off the list, and exec, execx and query go through run, which finds or
 * opens one, runs the SQL and answers in JSON. connectionsMutex guards the list and the terminated
 * flag. Once terminate has run, any connection opened later is stopped before it is listed. The
 * driver setup runs once per process, on the first manager built.
 */
#include "services/Database/HDatabaseManager.h"

#include "_core/_helpers/HLogs.h"
#include "_core/service/HParams.h"
#include "_core/service/HRequest.h"
#include "_core/service/HRequestTable.h"
#include "_core/service/HServiceContext.h"
#include "_core/service/HServiceRegistry.h"
#include "services/Database/connection/HDatabaseConnection.h"

#include <boost/json/serialize.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cppdb/backend.h>
#include <cppdb/driver_manager.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

namespace json = boost::json;

// The entry point of the linked-in SQLite back end; its library declares it in no header.
extern "C" cppdb::backend::connection*
cppdb_sqlite3_get_connection(const cppdb::connection_info& info);

namespace {

// The back end is linked in; the layer is also kept from loading any other from a search path.
void installDrivers() {
    static std::once_flag installed;
    // call_once makes only the first manager built reconfigure the driver manager; later managers
    // skip the whole block.
    std::call_once(installed, [] {
        auto& drivers = cppdb::driver_manager::instance();
        drivers.clear_search_paths();
        drivers.use_default_search_path(false);
        drivers.install_driver("sqlite3",
                               new cppdb::backend::static_driver(cppdb_sqlite3_get_connection));
        // Runs inside the same once-only block, after the sqlite3 driver is installed.
        HDatabaseConnection::hardenEveryConnection();
    });
}

using Connections = std::vector<std::shared_ptr<HDatabaseConnection>>;

// Both context and id must match, so the same id under another context is not found. The first
// match is returned, or null.
std::shared_ptr<HDatabaseConnection> findById(const Connections& connections,
                                              std::string_view context, std::string_view id) {
    const auto found = std::find_if(connections.begin(), connections.end(), [&](const auto& c) {
        return c->connectionContext == context && c->connectionId == id;
    });
    return found == connections.end() ? nullptr : *found;
}

// Used by connection() to reuse an open connection when the same string is asked for again in the
// same context.
std::shared_ptr<HDatabaseConnection> findByString(const Connections& connections,
                                                  std::string_view context,
                                                  std::string_view connectionString) {
    const auto found = std::find_if(connections.begin(), connections.end(), [&](const auto& c) {
        return c->connectionContext == context && c->connectionString == connectionString;
    });
    return found == connections.end() ? nullptr : *found;
}

// Ignores the context, so a new id is unique over all contexts and not just its own.
bool connectionExists(const Connections& connections, const std::string& id) {
    return std::any_of(connections.begin(), connections.end(),
                       [&](const auto& c) { return c->connectionId == id; });
}

// A missing connection is a 500 DB_ERROR, with the id that was asked for in "param".
void refuseNotFound(HRequest& request, std::string_view id) {
    request.refuse({.status = 500,
                    .code = "DB_ERROR",
                    .description = "CONNECTION NOT FOUND",
                    .param = std::string(id)});
}

// "connectionContext", "connectionId", "connectionString", then "created" when given.
json::object record(const HDatabaseConnection& connection, std::optional<bool> created) {
    json::object object;
    object["connectionContext"] = connection.connectionContext;
    object["connectionId"] = connection.connectionId;
    object["connectionString"] = connection.connectionString;
    // disconnect passes nullopt, so its record has no "created".
    if (created)
        object["created"] = *created;
    return object;
}

// The reply of exec and execx: the result is moved, not copied, into the body, and the JSON
// values are released before their text becomes the reply.
void answerMoved(HRequest& request, json::object&& result) {
    std::string text;
    {
        json::object body;
        // The result sits under the request's own name, giving for example
        // {"exec":{"connection":…,"info":…}}.
        body.emplace(request.name(), std::move(result));
        text = json::serialize(body);
    }
    request.answerJson(std::move(text));
}

// The query reply around the rows' text, with the bytes Boost.JSON would write for the whole:
// each block of the rows is freed as soon as it is copied in, so that the rows are held about
// once at any time.
void answerQuery(HRequest& request, const json::object& connection, const json::value& info,
                 HDatabaseRowsText& results) {
    // Builds the same text that serialising the whole body would give, up to the results. For
    // example, {"query":{"connection":{…},"info":{…},"results": then the rows' text, and end
    // closes the inner and outer objects.
    const std::string head = '{' + json::serialize(json::string_view(request.name())) +
                             R"(:{"connection":)" + json::serialize(connection) + R"(,"info":)" +
                             json::serialize(info) + R"(,"results":)";
    constexpr std::string_view end = "}}";
    // Reserved pages are not touched before they are written.
    std::string text;
    // The exact final size is reserved, so appending the rows never makes the string reallocate.
    text.reserve(head.size() + results.size() + end.size());
    text += head;
    results.moveTo(text);
    text += end;
    request.answerJson(std::move(text));
}

using namespace hshape;
using hservice::handle;

// A request without a context gets an empty one, so all such requests share one context.
constexpr HMember context = optional("connectionContext", text(), defaultText(""));
// connect, exec, execx and query name the connection by id or by string, and connection() tries
// the id first.
constexpr HMember byId = either("connectionId", text());
constexpr HMember byString =
    either("connectionString", text(HNul::Cut, 0, HFormat::ConnectionString));
constexpr HMember sqlMember = required("sql", text(HNul::Cut, 0, HFormat::Sql));
constexpr HShape anyValue = any();
// exec, query: one array of values, {"$blob": base64} checked.
constexpr HShape values{.kind = HKind::Array, .element = &anyValue, .check = hdatabase::blobValues};
// execx: an array of them.
constexpr HShape runValues = arrayOf(anyValue);
// execx binds one array of values per run, and blobRuns checks every run.
constexpr HShape runs{.kind = HKind::Array, .element = &runValues, .check = hdatabase::blobRuns};
constexpr std::string_view columnTypes[] = {"number", "double", "text"};
constexpr HShape columnType = words(columnTypes);

constexpr HMember connectParams[] = {context, byId, byString};
constexpr HMember disconnectParams[] = {context, required("connectionId", text())};
constexpr HMember execParams[] = {context, byId, byString, sqlMember, optional("bind", values)};
constexpr HMember execxParams[] = {context, byId, byString, sqlMember, optional("bind", runs)};
// "types" is read only for query. run maps "text" to asText and both "number" and "double" to
// asNumber.
constexpr HMember queryParams[] = {context,
                                   byId,
                                   byString,
                                   sqlMember,
                                   optional("bind", values),
                                   optional("types", arrayOf(columnType))};

// The results.
constexpr HMember connectionRecord[] = {
    required("connectionContext", text()), required("connectionId", text()),
    required("connectionString", text()), optional("created", boolean()), // not in disconnect's
};
// The per-statement figures: affectedRows is a non-negative integer, while lastInsertId may be any
// integer.
constexpr HMember figures[] = {required("affectedRows", integer(0)),
                               required("lastInsertId", integer())};
constexpr HShape figuresShape = object(figures);
constexpr HMember execResult[] = {required("connection", object(connectionRecord)),
                                  required("info", figuresShape)};
constexpr HMember execxResult[] = {required("connection", object(connectionRecord)),
                                   required("info", arrayOf(figuresShape))};
constexpr HMember rowCount[] = {required("rows", integer(0))};
constexpr HShape columnValue = any(); // text, a number, null or {"$blob": base64}
constexpr HShape row = map(columnValue);
constexpr HMember queryResult[] = {required("connection", object(connectionRecord)),
                                   required("info", object(rowCount)),
                                   required("results", arrayOf(row))};

// "param" is the connection string, or the id of a connection not found.
constexpr HErrorSpec errors[] = {{500, "DB_ERROR"}};
// Only query declares SQL_MULTIPLE_STATEMENTS, a 400 naming the "sql" parameter.
constexpr HErrorSpec queryErrors[] = {{400, "SQL_MULTIPLE_STATEMENTS", "sql"}, {500, "DB_ERROR"}};

// Every request stays in order with the others of its connection.
constexpr std::string_view connectionKeys[] = {"connectionContext", "connectionId",
                                               "connectionString"};
// disconnect has no connection string, so it is ordered by context and id alone.
constexpr std::string_view connectedKeys[] = {"connectionContext", "connectionId"};
constexpr HRequestSpec onConnection(std::string_view name, std::span<const HMember> params,
                                    HShape result, std::span<const HErrorSpec> errors,
                                    HHandler handler,
                                    std::span<const std::string_view> keys = connectionKeys) {
    // No window is set, so none of the database requests needs a window.
    return {.name = name,
            .params = params,
            .result = result,
            .errors = errors,
            .order = {HOrderKind::Connection, keys},
            .handler = handler};
}

constexpr HRequestSpec requests[] = {
    onConnection("connect", connectParams, object(connectionRecord), errors,
                 handle<&HDatabaseManager::connect>),
    onConnection("disconnect", disconnectParams, object(connectionRecord), errors,
                 handle<&HDatabaseManager::disconnect>, connectedKeys),
    onConnection("exec", execParams, object(execResult), errors, handle<&HDatabaseManager::exec>),
    onConnection("execx", execxParams, object(execxResult), errors,
                 handle<&HDatabaseManager::execx>),
    onConnection("query", queryParams, object(queryResult), queryErrors,
                 handle<&HDatabaseManager::query>),
};

constexpr HServiceDescriptor descriptor{
    .name = "databaseManager",
    .make = [](const HServiceContext&) -> std::shared_ptr<HService> {
        // The manager uses nothing from the service context.
        return std::make_shared<HDatabaseManager>();
    },
    .requests = requests};

const HServiceRegistration registration{descriptor};

} // namespace

HDatabaseManager::HDatabaseManager() : HService(descriptor) {
    HLOG_TRACE("HDatabaseManager::HDatabaseManager");
    // Done before any request can reach connection(), so the sqlite3 driver is installed before
    // the first open.
    installDrivers();
}

HDatabaseManager::~HDatabaseManager() {
    HLOG_TRACE("HDatabaseManager::~HDatabaseManager");
}

// Stops every listed connection but keeps them in the list. The flag, set under the same lock as
// connection(), makes any connection opened afterwards stop at once.
void HDatabaseManager::terminate() {
    HLOG_TRACE("HDatabaseManager::terminate");
    std::lock_guard lock(connectionsMutex);
    terminated = true;
    for (const auto& connection : connections)
        connection->stop();
}

// Holds the lock for the whole lookup and open, so two requests with the same string cannot both
// open it. On success it returns the connection, with created true only if it was opened by this
// call. Otherwise it refuses the request itself and returns null, so callers only return.
std::shared_ptr<HDatabaseConnection>
HDatabaseManager::connection(const HParams& params, HRequest& request, bool& created) {
    std::lock_guard lock(connectionsMutex);
    const std::string_view context = params.text("connectionContext");
    created = false;
    // The table answered for a request with neither.
    if (const auto id = params.optionalText("connectionId")) {
        auto found = findById(connections, context, *id);
        if (!found)
            refuseNotFound(request, *id);
        return found;
    }
    const std::string_view connectionString = params.text("connectionString");
    if (auto found = findByString(connections, context, connectionString))
        return found;

    // A fresh random id is drawn until it matches no listed connection in any context.
    std::string id;
    do
        id = boost::uuids::to_string(uuidGenerator());
    while (connectionExists(connections, id));
    auto opened = std::make_shared<HDatabaseConnection>(std::string(context), id,
                                                        std::string(connectionString));
    std::string error;
    // A failed open is refused with the driver's message and the connection string in "param", and
    // it is not listed.
    if (!opened->connect(&error)) {
        request.refuse({.status = 500,
                        .code = "DB_ERROR",
                        .description = std::move(error),
                        .param = std::string(connectionString)});
        return nullptr;
    }
    // After terminate, the new connection is stopped before it joins the list.
    if (terminated)
        opened->stop();
    connections.push_back(opened);
    created = true;
    return opened;
}

void HDatabaseManager::connect(const HParams& params, HRequest& request) {
    bool created = false;
    // A null result means connection() has already refused the request.
    if (const auto found = connection(params, request, created))
        request.answer(record(*found, created));
}

void HDatabaseManager::disconnect(const HParams& params, HRequest& request) {
    // The lock keeps a concurrent connect or run from seeing the list half changed.
    std::lock_guard lock(connectionsMutex);
    const std::string_view id = params.text("connectionId");
    const auto found = findById(connections, params.text("connectionContext"), id);
    if (!found) {
        refuseNotFound(request, id);
        return;
    }
    // The record is built before the erase, while found still holds the connection. A run already
    // holding its own pointer keeps the object alive after it leaves the list.
    const json::object closed = record(*found, std::nullopt);
    std::erase(connections, found);
    request.answer(closed);
}

void HDatabaseManager::exec(const HParams& params, HRequest& request) {
    run(params, request, HDatabaseRunMode::Exec);
}

void HDatabaseManager::execx(const HParams& params, HRequest& request) {
    run(params, request, HDatabaseRunMode::ExecX);
}

void HDatabaseManager::query(const HParams& params, HRequest& request) {
    run(params, request, HDatabaseRunMode::Query);
}

// Shared by exec, execx and query. It finds or opens the connection, collects the SQL, bindings
// and column types, and lets the connection fill info and rows or a failure. It then refuses, or
// answers in the reply format of the mode.
void HDatabaseManager::run(const HParams& params, HRequest& request, HDatabaseRunMode mode) {
    bool created = false;
    const auto database = connection(params, request, created);
    if (!database)
        return;
    json::object connected = record(*database, created);

    const std::string sql(params.text("sql"));
    // An absent "bind" becomes this empty array, so the connection always receives an array.
    static const json::array nothingBound;
    const json::array& bind = params.has("bind") ? params.array("bind") : nothingBound;
    HDatabaseQueryTypes types;
    if (mode == HDatabaseRunMode::Query && params.has("types"))
        for (const std::string_view type : params.texts("types"))
            types.push_back(type == "text" ? HDatabaseQueryValueType::asText
                                           : HDatabaseQueryValueType::asNumber);

    json::value info;
    HDatabaseRowsText results;
    HDatabaseFailure failure;
    // On failure the three cases are checked in turn: more than one statement is a 400, no
    // statement is a 400 on "sql", and anything else is a 500 DB_ERROR.
    if (!database->run(sql, bind, mode, types, info, results, failure)) {
        if (failure.kind == HDatabaseFailure::Kind::MultipleStatements) {
            request.refuse({.status = 400, .code = "SQL_MULTIPLE_STATEMENTS", .param = "sql"});
            return;
        }
        if (failure.kind == HDatabaseFailure::Kind::NoStatement) {
            request.refuse({.status = 400,
                            .code = "INVALID_SERVICE_PARAMETER",
                            .param = "sql",
                            .reason = "no statement"});
            return;
        }
        json::object extra;
        // "statement" is added only when the failure names a positive statement number.
        if (failure.statement > 0)
            extra["statement"] = failure.statement;
        request.refuse({.status = 500,
                        .code = "DB_ERROR",
                        .description = std::move(failure.description),
                        .param = database->connectionString,
                        .extra = std::move(extra)});
        return;
    }
    // query's rows are already text and go straight into the reply, while exec and execx build a
    // JSON body with "connection" then "info".
    if (mode == HDatabaseRunMode::Query) {
        answerQuery(request, connected, info, results);
        return;
    }
    json::object result;
    result.reserve(2);
    result.emplace("connection", std::move(connected));
    result.emplace("info", std::move(info));
    answerMoved(request, std::move(result));
}
