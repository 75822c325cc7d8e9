#pragma once

#include "_core/service/HService.h"
#include "services/Database/connection/HDatabaseConnection.h"

#include <boost/uuid/random_generator.hpp>

#include <memory>
#include <mutex>
#include <vector>

class HParams;
class HRequest;

// The "databaseManager" service: SQLite databases opened from the page's connection strings,
// kept open under generated ids until disconnected or until the service goes. One public
// handler a request.
//
// Threads: every member runs on the service's thread, one request at a time, except
// `terminate`, the one member that is safe to call from another thread while a request runs.
class HDatabaseManager : public HService {
public:
    HDatabaseManager();
    ~HDatabaseManager() override;

    // Ends the statement that runs (a wait for a lock too) promptly with "DB_ERROR", and makes
    // every later statement, on any connection, fail at once. Safe from any thread.
    void terminate() override;

    void connect(const HParams& params, HRequest& request);
    void disconnect(const HParams& params, HRequest& request);
    void exec(const HParams& params, HRequest& request);
    void execx(const HParams& params, HRequest& request);
    void query(const HParams& params, HRequest& request);

private:
    // The request's connection, by id or by connection string (opened and registered when new),
    // and whether it was opened now; null once the refusal has been sent.
    std::shared_ptr<HDatabaseConnection> connection(const HParams& params, HRequest& request,
                                                    bool& created);
    void run(const HParams& params, HRequest& request, HDatabaseRunMode mode);

    std::vector<std::shared_ptr<HDatabaseConnection>> connections;
    std::mutex connectionsMutex;
    // Set by terminate, under connectionsMutex: connections opened later are stopped at once.
    bool terminated = false;
    // Used under connectionsMutex only.
    boost::uuids::random_generator uuidGenerator;
};
