#pragma once

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cppdb {
class session;
}
struct sqlite3;

// How one result column becomes JSON.
enum class HDatabaseQueryValueType { asNumber = 0, asText = 1 };

// One entry per result column, by position.
using HDatabaseQueryTypes = std::vector<HDatabaseQueryValueType>;

// What a statement request does with its SQL text: exec runs it as a script with one list of
// values, execx once per list, query runs one statement and answers its rows.
enum class HDatabaseRunMode { Exec, ExecX, Query };

// The JSON text of a query's rows, kept in blocks of about 1 MiB: it grows without copying what
// is already written, and `moveTo` frees each block once copied, so that the reply made from it
// never holds the rows twice over.
class HDatabaseRowsText {
public:
    // The block to write the next row into.
    std::string& tail();
    // Called after each row: starts a new block once the last one is nearly full.
    void endRow();
    std::size_t size() const;
    // Appends the whole text to `out`, freeing each block once it is copied, and empties this
    // text; with room reserved in `out`, the rows are held about once throughout.
    void moveTo(std::string& out);
    void clear();

private:
    std::vector<std::string> blocks;
};

// Why a run failed.
struct HDatabaseFailure {
    enum class Kind {
        Database,           // SQLite's or the layer's text in `description`
        MultipleStatements, // a query whose text holds more than one statement
        NoStatement,        // a text that holds no statement: empty, or only comments
    };
    Kind kind = Kind::Database;
    std::string description;
    // The failing statement of a script, counting from 1, when it is not the first; else 0.
    std::size_t statement = 0;
};

// Checks of "bind" for the request tables (HShape::check), after its kind: nullopt, or where a
// value {"$blob": text} holds text that is not padded standard base64, "[1].$blob is ...".
namespace hdatabase {
std::optional<std::string> blobValues(const boost::json::value& bind); // exec, query: values
std::optional<std::string> blobRuns(const boost::json::value& bind);   // execx: arrays of them
} // namespace hdatabase

// One open database, registered by the service under a context and a generated id.
class HDatabaseConnection {
public:
    HDatabaseConnection(const std::string& connectionContext, const std::string& connectionId,
                        const std::string& connectionString);
    HDatabaseConnection(const HDatabaseConnection&) = delete;
    HDatabaseConnection& operator=(const HDatabaseConnection&) = delete;
    // Closes the database.
    ~HDatabaseConnection();

    // Every SQLite connection that the process opens from now on is hardened: defensive mode,
    // untrusted schema, no extension loading, no fts3_tokenizer from SQL. Idempotent.
    static void hardenEveryConnection();

    // Opens the database named by the connection string; on failure `*error` gets the layer's
    // text.
    bool connect(std::string* error);

    // Runs `sql` as the mode says, with `bind` as the request table checked it (for execx an
    // array of arrays). Fills `info` (exec, execx: the figures; query: the row count)
    // and, for a query, writes the rows as a JSON array into `results`. On failure fills
    // `failure`: the statements (and the runs of a batch) before the failing one stay done.
    bool run(const std::string& sql, const boost::json::array& bind, HDatabaseRunMode mode,
             const HDatabaseQueryTypes& types, boost::json::value& info, HDatabaseRowsText& results,
             HDatabaseFailure& failure);

    // Ends a running statement promptly (one waiting for a lock too) and makes every later one
    // fail at once. Safe from another thread while `run` works, as long as the connection lives.
    void stop();

    const std::string connectionContext;
    const std::string connectionId;
    const std::string connectionString;

private:
    bool stopped() const { return stopRequested.load(std::memory_order_relaxed); }
    static int onProgress(void* connection);
    static int onBusy(void* connection, int attempts);

    std::atomic<bool> stopRequested{false};
    // The longest wait for a lock in milliseconds (the connection string's "busy_timeout");
    // 0 answers a lock at once.
    int busyTimeout = 0;
    // When the current wait for a lock began; used on the thread that runs statements.
    std::chrono::steady_clock::time_point busySince;
    // The layer's SQLite handle, set by `connect`; valid while `database` is.
    sqlite3* handle = nullptr;
    // Last, so that it is released before the strings.
    std::shared_ptr<cppdb::session> database;
};
