#include "services/Database/connection/HDatabaseConnection.h"

#include "_core/_helpers/HBase64.h"
#include "_core/_helpers/HLogs.h"
#include "_core/_helpers/HUtf8.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>
#include <cppdb/backend.h>
#include <cppdb/driver_manager.h>
#include <cppdb/errors.h>
#include <cppdb/frontend.h>
#include <cppdb/utils.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <string_view>
#include <thread>

namespace json = boost::json;

namespace {

// Texts of the database layer that pages already see; kept now that statements run on SQLite
// directly.
constexpr std::string_view execWithRows = "Using exec with query!";
constexpr std::string_view queryPrefix = "sqlite3:";

// Where the connection that the layer is opening on this thread hands its handle over.
thread_local sqlite3** openingHandle = nullptr;

void refuseTokenizer(sqlite3_context* context, int, sqlite3_value**) {
    sqlite3_result_error(context, "fts3_tokenizer is disabled", -1);
}

// Runs inside sqlite3_open_v2 for every connection, after SQLite registered its built-in
// functions: fts3_tokenizer hands out and accepts code addresses, so both of its forms are
// replaced (the tokenizer switch alone leaves the one-argument form and bound pointers).
int hardenConnection(sqlite3* db, char** errorMessage, const sqlite3_api_routines*) {
    const auto configure = [db](int option, int value) {
        return sqlite3_db_config(db, option, value, static_cast<int*>(nullptr)) == SQLITE_OK;
    };
    bool hardened = configure(SQLITE_DBCONFIG_DEFENSIVE, 1) &&
                    configure(SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0) &&
                    configure(SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0) &&
                    configure(SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0);
    for (const int arguments : {1, 2})
        hardened = hardened && sqlite3_create_function_v2(db, "fts3_tokenizer", arguments,
                                                          SQLITE_UTF8, nullptr, refuseTokenizer,
                                                          nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!hardened) {
        *errorMessage = sqlite3_mprintf("cannot harden the connection: %s", sqlite3_errmsg(db));
        return SQLITE_ERROR;
    }
    if (openingHandle != nullptr)
        *openingHandle = db;
    return SQLITE_OK;
}

// The text of {"$blob": text}; nullptr for any other value.
const json::string* blobText(const json::value& value) {
    const json::object* object = value.if_object();
    if (object == nullptr || object->size() != 1)
        return nullptr;
    const auto found = object->find("$blob");
    return found == object->end() ? nullptr : found->value().if_string();
}

// The position of the first {"$blob": text} whose text does not decode.
std::optional<std::size_t> badBlob(const json::array& values) {
    for (std::size_t at = 0; at < values.size(); ++at) {
        const json::string* text = blobText(values[at]);
        if (text != nullptr && !hbase64::decodedSize(*text))
            return at;
    }
    return std::nullopt;
}

std::string badBlobRule(const std::string& place) {
    return place + ".$blob is padded standard base64";
}

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Whether the rest of a text holds no statement: only white space, comments and semicolons.
bool onlySpace(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == ' ' || c == ';' || (c >= '\t' && c <= '\r')) {
            ++at;
        } else if (text.compare(at, 2, "--") == 0) {
            const std::size_t end = text.find('\n', at);
            at = end == std::string_view::npos ? text.size() : end + 1;
        } else if (text.compare(at, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", at + 2);
            at = end == std::string_view::npos ? text.size() : end + 2;
        } else {
            return false;
        }
    }
    return true;
}

// Binds one JSON value to parameter `index`; SQLite's result code.
int bindValue(sqlite3_stmt* statement, int index, const json::value& value) {
    switch (value.kind()) {
    case json::kind::null:
        return sqlite3_bind_null(statement, index);
    case json::kind::bool_:
        return sqlite3_bind_int(statement, index, value.get_bool() ? 1 : 0);
    case json::kind::int64:
        return sqlite3_bind_int64(statement, index, value.get_int64());
    case json::kind::uint64: {
        const std::uint64_t number = value.get_uint64();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(number));
        const std::string digits = std::to_string(number);
        return sqlite3_bind_text64(statement, index, digits.data(), digits.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
    }
    case json::kind::double_:
        return sqlite3_bind_double(statement, index, value.get_double());
    case json::kind::string: {
        // The request outlives the statement, so SQLite reads the string in place, NULs and all.
        const json::string& text = value.get_string();
        return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC,
                                   SQLITE_UTF8);
    }
    case json::kind::array:
    case json::kind::object:
        break;
    }
    if (const json::string* base64 = blobText(value)) {
        const std::size_t size = hbase64::decodedSize(*base64).value_or(0);
        if (size == 0)
            return sqlite3_bind_zeroblob(statement, index, 0);
        auto* bytes = static_cast<unsigned char*>(sqlite3_malloc64(size));
        if (bytes == nullptr)
            return SQLITE_NOMEM;
        hbase64::decode(*base64, bytes);
        return sqlite3_bind_blob64(statement, index, bytes, size, sqlite3_free);
    }
    const std::string text = json::serialize(value);
    return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
}

// Appends JSON exactly as Boost.JSON writes it, so that replies keep their bytes.
class JsonWriter {
public:
    void string(std::string& out, std::string_view text) {
        serializer.reset(text);
        drain(out);
    }
    void number(std::string& out, double number) {
        const json::value value(number);
        serializer.reset(&value);
        drain(out);
    }
    static void blob(std::string& out, std::string_view bytes) {
        out += R"({"$blob":")";
        hbase64::append(out, bytes);
        out += "\"}";
    }

private:
    void drain(std::string& out) {
        char buffer[4096];
        while (!serializer.done())
            out += serializer.read(buffer);
    }

    json::serializer serializer;
};

// One member of a row object: its key text and the column whose value it holds.
struct Member {
    std::string key; // "name": with the separator before it
    int column;
    HDatabaseQueryValueType type;
};

// A later column of the same name replaces the value of the first, in the first one's place.
std::vector<Member> rowMembers(sqlite3_stmt* statement, const HDatabaseQueryTypes& types) {
    std::vector<Member> members;
    std::vector<std::string> names;
    const int columns = sqlite3_column_count(statement);
    for (int column = 0; column < columns; ++column) {
        const char* text = sqlite3_column_name(statement, column);
        if (text == nullptr)
            throw std::bad_alloc();
        std::string name = hutf8::repaired(text);
        const auto type = static_cast<std::size_t>(column) < types.size()
                              ? types[static_cast<std::size_t>(column)]
                              : HDatabaseQueryValueType::asText;
        const auto found = std::find(names.begin(), names.end(), name);
        if (found != names.end()) {
            Member& first = members[static_cast<std::size_t>(found - names.begin())];
            first.column = column;
            first.type = type;
            continue;
        }
        std::string key = members.empty() ? "" : ",";
        JsonWriter().string(key, name);
        names.push_back(std::move(name));
        key += ':';
        members.push_back({std::move(key), column, type});
    }
    return members;
}

void writeValue(JsonWriter& writer, std::string& out, sqlite3_stmt* statement,
                const Member& member) {
    const int column = member.column;
    const int type = sqlite3_column_type(statement, column);
    if (type == SQLITE_NULL) {
        out += "null";
        return;
    }
    if (member.type == HDatabaseQueryValueType::asNumber) {
        const double number = sqlite3_column_double(statement, column);
        if (std::isfinite(number))
            writer.number(out, number);
        else
            out += "null";
        return;
    }
    if (type == SQLITE_BLOB) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
        JsonWriter::blob(
            out, {bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))});
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    const std::string_view bytes(text,
                                 static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    // Text that is not UTF-8 comes back whole, as its bytes.
    if (type == SQLITE_TEXT && !hutf8::isValid(bytes))
        JsonWriter::blob(out, bytes);
    else
        writer.string(out, bytes);
}

// Fills `failure` with a statement failure; the first statement is not named.
bool fail(HDatabaseFailure& failure, std::string_view description, std::size_t statement) {
    failure.kind = HDatabaseFailure::Kind::Database;
    failure.description = hutf8::repaired(description);
    failure.statement = statement > 1 ? statement : 0;
    return false;
}

const char* interrupted() {
    return sqlite3_errstr(SQLITE_INTERRUPT);
}

std::string bindError(sqlite3* db, int code) {
    return code == SQLITE_RANGE ? cppdb::invalid_placeholder().what() : sqlite3_errmsg(db);
}

// The statements of an exec or execx text, prepared one by one as their turn comes (a statement
// may use what an earlier one creates) and kept for the next run of a batch.
class Script {
public:
    Script(sqlite3* db, const std::atomic<bool>& stop, std::string_view sql)
        : db(db), stop(stop), rest(sql.data()), end(sql.data() + sql.size()) {}

    // Runs every statement in order. Each takes as many of `values` as its highest parameter
    // number, in order; values left over after the last statement are an error, raised before
    // it runs.
    bool run(const json::array& values, json::object& figures, HDatabaseFailure& failure) {
        std::size_t used = 0;
        std::size_t number = 0;
        std::uint64_t changed = 0;
        for (;; ++number) {
            if (stop)
                return fail(failure, interrupted(), number + 1);
            if (!prepare(number, failure))
                return false;
            if (number == statements.size())
                break;
            sqlite3_stmt* statement = statements[number].get();
            const bool last = complete && number + 1 == statements.size();
            const auto parameters =
                static_cast<std::size_t>(sqlite3_bind_parameter_count(statement));
            const std::size_t left = values.size() - used;
            if (last && left > parameters)
                return fail(failure, cppdb::invalid_placeholder().what(), number + 1);
            const std::size_t taken = std::min(parameters, left);
            for (std::size_t index = 0; index < taken; ++index) {
                const int code =
                    bindValue(statement, static_cast<int>(index + 1), values[used + index]);
                if (code != SQLITE_OK)
                    return fail(failure, bindError(db, code), number + 1);
            }
            used += taken;
            if (stop)
                return fail(failure, interrupted(), number + 1);
            const sqlite3_int64 before = sqlite3_total_changes64(db);
            const int code = sqlite3_step(statement);
            if (code == SQLITE_ROW)
                return fail(failure, execWithRows, number + 1);
            if (code != SQLITE_DONE)
                return fail(failure, sqlite3_errmsg(db), number + 1);
            // Only INSERT, UPDATE and DELETE move the total; SQLite's count is then this one's.
            if (sqlite3_total_changes64(db) != before)
                changed += static_cast<std::uint64_t>(sqlite3_changes64(db));
        }
        if (number == 0) {
            failure.kind = HDatabaseFailure::Kind::NoStatement;
            return false;
        }
        if (used < values.size())
            return fail(failure, cppdb::invalid_placeholder().what(), number);
        // One statement reports SQLite's count, as before scripts ran.
        figures["affectedRows"] =
            number > 1 ? changed : static_cast<std::uint64_t>(sqlite3_changes64(db));
        figures["lastInsertId"] = static_cast<std::int64_t>(sqlite3_last_insert_rowid(db));
        return true;
    }

private:
    // Makes statement `index` ready to run: reset when an earlier run prepared it, else prepared
    // from the text. After the last statement, `index` is statements.size().
    bool prepare(std::size_t index, HDatabaseFailure& failure) {
        if (index < statements.size()) {
            sqlite3_reset(statements[index].get());
            sqlite3_clear_bindings(statements[index].get());
            return true;
        }
        while (!complete) {
            sqlite3_stmt* prepared = nullptr;
            const char* tail = nullptr;
            const int code =
                sqlite3_prepare_v2(db, rest, static_cast<int>(end - rest), &prepared, &tail);
            Statement statement(prepared);
            if (code != SQLITE_OK)
                return fail(failure, sqlite3_errmsg(db), index + 1);
            complete = tail == rest || onlySpace({tail, static_cast<std::size_t>(end - tail)});
            rest = tail;
            if (statement) {
                statements.push_back(std::move(statement));
                return true;
            }
        }
        return true;
    }

    sqlite3* const db;
    const std::atomic<bool>& stop;
    // The text not prepared yet.
    const char* rest;
    const char* const end;
    std::vector<Statement> statements;
    bool complete = false;
};

// Runs the one statement of `sql` and writes its rows straight into `results`.
bool runQuery(sqlite3* db, const std::atomic<bool>& stop, std::string_view sql,
              const json::array& values, const HDatabaseQueryTypes& types, json::value& info,
              HDatabaseRowsText& results, HDatabaseFailure& failure) {
    const auto queryFailure = [&](std::string_view description) {
        return fail(failure, std::string(queryPrefix) + std::string(description), 0);
    };
    if (stop)
        return queryFailure(interrupted());
    sqlite3_stmt* prepared = nullptr;
    const char* tail = nullptr;
    const int prepareCode =
        sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &prepared, &tail);
    const Statement statement(prepared);
    if (prepareCode != SQLITE_OK)
        return fail(failure, sqlite3_errmsg(db), 0);
    if (!statement) {
        failure.kind = HDatabaseFailure::Kind::NoStatement;
        return false;
    }
    if (!onlySpace({tail, static_cast<std::size_t>(sql.data() + sql.size() - tail)})) {
        failure.kind = HDatabaseFailure::Kind::MultipleStatements;
        return false;
    }
    for (std::size_t index = 0; index < values.size(); ++index) {
        const int code = bindValue(prepared, static_cast<int>(index + 1), values[index]);
        if (code != SQLITE_OK)
            return fail(failure, bindError(db, code), 0);
    }
    const std::vector<Member> members = rowMembers(prepared, types);
    JsonWriter writer;
    results.tail() += '[';
    std::uint64_t rows = 0;
    for (;;) {
        if (stop)
            return queryFailure(interrupted());
        const int code = sqlite3_step(prepared);
        if (code == SQLITE_DONE)
            break;
        if (code != SQLITE_ROW)
            return queryFailure(sqlite3_errmsg(db));
        std::string& out = results.tail();
        out += rows == 0 ? "{" : ",{";
        for (const Member& member : members) {
            out += member.key;
            writeValue(writer, out, prepared, member);
        }
        out += '}';
        results.endRow();
        ++rows;
    }
    results.tail() += ']';
    info = json::object{{"rows", rows}};
    return true;
}

// Large enough that the blocks are few, small enough that one more is little beside the reply.
constexpr std::size_t rowsBlockSize = std::size_t{1} << 20;
// A block that has less room left starts the next row in a new one.
constexpr std::size_t rowsBlockSlack = std::size_t{16} << 10;

} // namespace

std::string& HDatabaseRowsText::tail() {
    if (blocks.empty())
        blocks.emplace_back().reserve(rowsBlockSize);
    return blocks.back();
}

void HDatabaseRowsText::endRow() {
    const std::string& last = tail();
    if (last.size() + rowsBlockSlack < rowsBlockSize)
        return;
    blocks.emplace_back().reserve(rowsBlockSize);
}

std::size_t HDatabaseRowsText::size() const {
    return std::accumulate(
        blocks.begin(), blocks.end(), std::size_t{0},
        [](std::size_t sum, const std::string& block) { return sum + block.size(); });
}

void HDatabaseRowsText::moveTo(std::string& out) {
    for (std::string& block : blocks) {
        out += block;
        std::string().swap(block);
    }
    clear();
}

void HDatabaseRowsText::clear() {
    std::vector<std::string>().swap(blocks);
}

HDatabaseConnection::HDatabaseConnection(const std::string& connectionContext,
                                         const std::string& connectionId,
                                         const std::string& connectionString)
    : connectionContext(connectionContext), connectionId(connectionId),
      connectionString(connectionString) {
    HLOG_TRACE("HDatabaseConnection::HDatabaseConnection");
}

HDatabaseConnection::~HDatabaseConnection() {
    HLOG_TRACE("HDatabaseConnection::~HDatabaseConnection");
}

void HDatabaseConnection::hardenEveryConnection() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        // Before SQLite initialises: a connection is only ever used by its service's thread, so
        // it needs no mutex of its own, and no global mutex is taken to count memory. Both would
        // be taken for every column value read.
        if (sqlite3_config(SQLITE_CONFIG_MULTITHREAD) != SQLITE_OK ||
            sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) != SQLITE_OK)
            HLOG_WARN("HDatabaseConnection::SQLite was initialised before its configuration");
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(hardenConnection));
    });
}

std::optional<std::string> hdatabase::blobValues(const json::value& bind) {
    if (const auto at = badBlob(bind.as_array()))
        return badBlobRule("[" + std::to_string(*at) + "]");
    return std::nullopt;
}

std::optional<std::string> hdatabase::blobRuns(const json::value& bind) {
    const json::array& runs = bind.as_array();
    for (std::size_t run = 0; run < runs.size(); ++run)
        if (const auto at = badBlob(runs[run].as_array()))
            return badBlobRule("[" + std::to_string(run) + "][" + std::to_string(*at) + "]");
    return std::nullopt;
}

bool HDatabaseConnection::connect(std::string* error) {
    try {
        cppdb::connection_info info(connectionString);
        // Only the linked-in back end runs: a connection string never makes the layer load a
        // module. Opening through the driver manager, not a pool, lets a release really close.
        info.properties.erase("@module");
        info.properties.erase("@modules_path");
        sqlite3* opened = nullptr;
        struct Handover {
            explicit Handover(sqlite3** to) { openingHandle = to; }
            ~Handover() { openingHandle = nullptr; }
        } handover(&opened);
        const cppdb::ref_ptr<cppdb::backend::connection> layer(
            cppdb::driver_manager::instance().connect(info));
        if (opened == nullptr)
            throw cppdb::cppdb_error("sqlite3:the connection was not hardened");
        database = std::make_shared<cppdb::session>(layer);
        handle = opened;
        sqlite3_progress_handler(handle, 1000, onProgress, this);
        // The layer set SQLite's own wait for "busy_timeout"; this one also ends at stop().
        busyTimeout = std::max(info.get("busy_timeout", 0), 0);
        if (busyTimeout > 0)
            sqlite3_busy_handler(handle, onBusy, this);
        return true;
    } catch (const std::exception& exception) {
        if (error != nullptr)
            *error = hutf8::repaired(exception.what());
        return false;
    }
}

// The progress handler, not sqlite3_interrupt, ends the running statement: an interrupt that no
// statement consumes stays set and would stop the checkpoint and rollback of the final close.
void HDatabaseConnection::stop() {
    stopRequested = true;
}

int HDatabaseConnection::onProgress(void* connection) {
    return static_cast<HDatabaseConnection*>(connection)->stopped() ? 1 : 0;
}

int HDatabaseConnection::onBusy(void* connection, int attempts) {
    using namespace std::chrono;
    auto& self = *static_cast<HDatabaseConnection*>(connection);
    const auto now = steady_clock::now();
    if (attempts == 0)
        self.busySince = now;
    const auto left =
        milliseconds(self.busyTimeout) - duration_cast<milliseconds>(now - self.busySince);
    if (self.stopped() || left <= milliseconds(0))
        return 0;
    // Short steps, so that stop() is seen soon; the first ones shorter, as SQLite's own.
    static constexpr int steps[] = {1, 2, 5, 10, 15, 20, 25};
    const auto step = milliseconds(
        steps[std::min<std::size_t>(static_cast<std::size_t>(attempts), std::size(steps) - 1)]);
    std::this_thread::sleep_for(std::min(step, left));
    return 1;
}

bool HDatabaseConnection::run(const std::string& sql, const json::array& bind,
                              HDatabaseRunMode mode, const HDatabaseQueryTypes& types,
                              json::value& info, HDatabaseRowsText& results,
                              HDatabaseFailure& failure) {
    try {
        switch (mode) {
        case HDatabaseRunMode::Query:
            if (runQuery(handle, stopRequested, sql, bind, types, info, results, failure))
                return true;
            results.clear();
            return false;
        case HDatabaseRunMode::Exec: {
            json::object figures;
            if (!Script(handle, stopRequested, sql).run(bind, figures, failure))
                return false;
            info = std::move(figures);
            return true;
        }
        case HDatabaseRunMode::ExecX: {
            Script script(handle, stopRequested, sql);
            json::array runs;
            for (const json::value& values : bind) {
                json::object figures;
                if (!script.run(values.as_array(), figures, failure))
                    return false;
                runs.emplace_back(std::move(figures));
            }
            info = std::move(runs);
            return true;
        }
        }
        return true;
    } catch (const std::exception& exception) {
        results.clear();
        return fail(failure, exception.what(), 0);
    }
}
