#include "HDatabaseManager.h"

#include "HDatabaseConnection.h"
#include "HJson.h"
#include "HLogs.h"
#include "HServerResponse.h"

#include <boost/json/serialize.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cppdb/backend.h>
#include <cppdb/driver_manager.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace json = boost::json;

// The entry point of the linked-in SQLite back end; its library declares it in no header.
extern "C" cppdb::backend::connection*
cppdb_sqlite3_get_connection(const cppdb::connection_info& info);

namespace {

// The back end is linked in; the layer is also kept from loading any other from a search path.
void installDrivers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        auto& drivers = cppdb::driver_manager::instance();
        drivers.clear_search_paths();
        drivers.use_default_search_path(false);
        drivers.install_driver("sqlite3",
                               new cppdb::backend::static_driver(cppdb_sqlite3_get_connection));
        HDatabaseConnection::hardenEveryConnection();
    });
}

using Connections = std::vector<std::shared_ptr<HDatabaseConnection>>;

bool getConnectionById(const Connections& connections, const std::string& context,
                       const std::string& id, std::shared_ptr<HDatabaseConnection>& connection) {
    const auto found = std::find_if(connections.begin(), connections.end(), [&](const auto& c) {
        return c->connectionContext == context && c->connectionId == id;
    });
    if (found == connections.end())
        return false;
    connection = *found;
    return true;
}

bool getConnection(const Connections& connections, const std::string& context,
                   const std::string& connectionString,
                   std::shared_ptr<HDatabaseConnection>& connection) {
    const auto found = std::find_if(connections.begin(), connections.end(), [&](const auto& c) {
        return c->connectionContext == context && c->connectionString == connectionString;
    });
    if (found == connections.end())
        return false;
    connection = *found;
    return true;
}

bool connectionExists(const Connections& connections, const std::string& id) {
    return std::any_of(connections.begin(), connections.end(),
                       [&](const auto& c) { return c->connectionId == id; });
}

void setConnectionNotFound(const HJson& json, HServerResponse& response, const std::string& request,
                           const std::string& id) {
    response.error(500, "DB_ERROR", "CONNECTION NOT FOUND", HService::details(json, request, id));
}

// Like HService::end, but the result is moved, not copied, into the body, and the JSON values are
// released before their text is copied into the reply.
void endMoved(HServerResponse& response, const std::string& key, json::object&& result) {
    std::string text;
    {
        json::object body;
        body.emplace(key, std::move(result));
        text = json::serialize(body);
    }
    response.setContentJson();
    response.write(text);
    response.end(200);
}

// The query reply around the rows' text, with the bytes Boost.JSON would write for the whole:
// each block of the rows is freed as soon as it is copied in, so that the rows are held about
// once at any time.
void endQuery(HServerResponse& response, const std::string& key, const json::object& record,
              const json::value& info, HDatabaseRowsText& results) {
    const std::string head = '{' + json::serialize(json::string_view(key)) + R"(:{"connection":)" +
                             json::serialize(record) + R"(,"info":)" + json::serialize(info) +
                             R"(,"results":)";
    constexpr std::string_view end = "}}";
    // Reserved pages are not touched before they are written.
    std::string text;
    text.reserve(head.size() + results.size() + end.size());
    text += head;
    results.moveTo(text);
    text += end;
    response.setContentJson();
    response.setBody(std::move(text));
    response.end(200);
}

bool isString(const json::value* value) {
    return value != nullptr && value->is_string();
}

bool bindIsValid(const json::value& bind, HDatabaseRunMode mode) {
    if (!bind.is_array())
        return false;
    const json::array& values = bind.get_array();
    if (mode == HDatabaseRunMode::ExecX &&
        !std::all_of(values.begin(), values.end(),
                     [](const json::value& run) { return run.is_array(); }))
        return false;
    return HDatabaseConnection::blobsAreValid(values, mode);
}

bool typesAreValid(const json::value& types) {
    return types.is_array() &&
           std::all_of(types.get_array().begin(), types.get_array().end(),
                       [](const json::value& type) {
                           return type.is_string() &&
                                  (type.get_string() == "number" || type.get_string() == "double" ||
                                   type.get_string() == "text");
                       });
}

// The members of exec, execx and query, checked before anything is opened or run: the name of
// the first one that is missing or holds the wrong kind of value, or empty when all are right.
std::string faultyRunMember(const HJson& request, HDatabaseRunMode mode) {
    if (!isString(request.member("connectionId")) && !isString(request.member("connectionString")))
        return "connectionId,connectionString";
    if (!isString(request.member("sql")))
        return "sql";
    if (const json::value* bind = request.member("bind"); bind && !bindIsValid(*bind, mode))
        return "bind";
    if (const json::value* types = request.member("types");
        mode == HDatabaseRunMode::Query && types && !typesAreValid(*types))
        return "types";
    return {};
}

} // namespace

HDatabaseManager::HDatabaseManager() : HService(HServiceRequestType::Direct, "databaseManager") {
    HLOG_TRACE("HDatabaseManager::HDatabaseManager");
    installDrivers();
}

HDatabaseManager::~HDatabaseManager() {
    HLOG_TRACE("HDatabaseManager::~HDatabaseManager");
}

void HDatabaseManager::terminate() {
    HLOG_TRACE("HDatabaseManager::terminate");
    std::lock_guard lock(connectionsMutex);
    terminated = true;
    for (const auto& connection : connections)
        connection->stop();
}

void HDatabaseManager::process(const HJson& request, HServerResponse& response,
                               const std::string& requestName) {
    if (requestName == "connect")
        connect(request, response, requestName);
    else if (requestName == "disconnect")
        disconnect(request, response, requestName);
    else if (requestName == "exec")
        exec(request, response, requestName);
    else if (requestName == "execx")
        execX(request, response, requestName);
    else if (requestName == "query")
        query(request, response, requestName);
    else
        errorNotImpl(request, response, requestName);
}

void HDatabaseManager::setConnectionInfo(json::object& object,
                                         const HDatabaseConnection& connection,
                                         std::optional<bool> created) {
    object["connectionContext"] = connection.connectionContext;
    object["connectionId"] = connection.connectionId;
    object["connectionString"] = connection.connectionString;
    if (created)
        object["created"] = *created;
}

bool HDatabaseManager::getConnection(const HJson& json, HServerResponse& response,
                                     const std::string& request,
                                     std::shared_ptr<HDatabaseConnection>& connection,
                                     bool& created) {
    std::lock_guard lock(connectionsMutex);
    std::string context;
    json.getString("connectionContext", context);

    std::string id;
    if (json.getString("connectionId", id)) {
        if (!getConnectionById(connections, context, id, connection)) {
            setConnectionNotFound(json, response, request, id);
            return false;
        }
        created = false;
        return true;
    }

    std::string connectionString;
    if (!json.getString("connectionString", connectionString)) {
        errorParam(json, response, "connectionId,connectionString", request);
        return false;
    }
    if (::getConnection(connections, context, connectionString, connection)) {
        created = false;
        return true;
    }

    do
        id = boost::uuids::to_string(uuidGenerator());
    while (connectionExists(connections, id));
    auto opened = std::make_shared<HDatabaseConnection>(context, id, connectionString);
    std::string error;
    if (!opened->connect(&error)) {
        response.error(500, "DB_ERROR", error, details(json, request, connectionString));
        return false;
    }
    if (terminated)
        opened->stop();
    connections.push_back(opened);
    connection = std::move(opened);
    created = true;
    return true;
}

void HDatabaseManager::connect(const HJson& json, HServerResponse& response,
                               const std::string& request) {
    std::shared_ptr<HDatabaseConnection> connection;
    bool created = false;
    if (!getConnection(json, response, request, connection, created))
        return;
    json::object record;
    setConnectionInfo(record, *connection, created);
    end(response, 200, record, request);
}

void HDatabaseManager::disconnect(const HJson& json, HServerResponse& response,
                                  const std::string& request) {
    std::lock_guard lock(connectionsMutex);
    std::string context;
    json.getString("connectionContext", context);
    std::string id;
    std::string error;
    if (!getParam(json, "connectionId", id, &error)) {
        errorParam(json, response, error, request);
        return;
    }
    std::shared_ptr<HDatabaseConnection> connection;
    if (!getConnectionById(connections, context, id, connection)) {
        setConnectionNotFound(json, response, request, id);
        return;
    }
    json::object record;
    setConnectionInfo(record, *connection, std::nullopt);
    std::erase(connections, connection);
    end(response, 200, record, request);
}

void HDatabaseManager::exec(const HJson& json, HServerResponse& response,
                            const std::string& request) {
    run(json, response, request, HDatabaseRunMode::Exec);
}

void HDatabaseManager::execX(const HJson& json, HServerResponse& response,
                             const std::string& request) {
    run(json, response, request, HDatabaseRunMode::ExecX);
}

void HDatabaseManager::query(const HJson& json, HServerResponse& response,
                             const std::string& request) {
    run(json, response, request, HDatabaseRunMode::Query);
}

void HDatabaseManager::run(const HJson& json, HServerResponse& response, const std::string& request,
                           HDatabaseRunMode mode) {
    if (const std::string member = faultyRunMember(json, mode); !member.empty()) {
        errorParam(json, response, member, request);
        return;
    }
    std::shared_ptr<HDatabaseConnection> connection;
    bool created = false;
    if (!getConnection(json, response, request, connection, created))
        return;
    json::object record;
    setConnectionInfo(record, *connection, created);

    std::string sql;
    getParam(json, "sql", sql, nullptr);
    json::array bind;
    getParam(json, "bind", bind, nullptr);
    HDatabaseQueryTypes types;
    json::array typeNames;
    if (mode == HDatabaseRunMode::Query && getParam(json, "types", typeNames, nullptr))
        convertTypes(typeNames, types);

    json::value info;
    HDatabaseRowsText results;
    HDatabaseFailure failure;
    if (!connection->run(sql, bind, mode, types, info, results, failure)) {
        if (failure.kind == HDatabaseFailure::Kind::MultipleStatements) {
            response.error(400, "SQL_MULTIPLE_STATEMENTS", "SQL MULTIPLE STATEMENTS",
                           details(json, request, "sql"));
            return;
        }
        if (failure.kind == HDatabaseFailure::Kind::NoStatement) {
            json::object body = details(json, request, "sql");
            body["reason"] = "no statement";
            response.error(400, "INVALID_SERVICE_PARAMETER", "INVALID SERVICE PARAMETER", body);
            return;
        }
        json::object body = details(json, request, connection->connectionString);
        if (failure.statement > 0)
            body["statement"] = failure.statement;
        response.error(500, "DB_ERROR", failure.description, body);
        return;
    }
    if (mode == HDatabaseRunMode::Query) {
        endQuery(response, request, record, info, results);
        return;
    }
    json::object result;
    result.reserve(2);
    result.emplace("connection", std::move(record));
    result.emplace("info", std::move(info));
    endMoved(response, request, std::move(result));
}
