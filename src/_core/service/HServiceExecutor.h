#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// Runs one service's requests one at a time, in the order they were posted, on a thread of its
// own that starts with the first request; so a service needs no lock against its own requests,
// and a slow one holds up no other. Every member is safe from any thread.
class HServiceExecutor {
public:
    explicit HServiceExecutor(std::string name);
    // Closes and waits for the running task, however long it takes.
    ~HServiceExecutor();
    HServiceExecutor(const HServiceExecutor&) = delete;
    HServiceExecutor& operator=(const HServiceExecutor&) = delete;

    // False once closed: the task is dropped.
    bool post(std::function<void()> task);
    // Takes no more tasks and drops those not started.
    void close();
    // After `close`: waits for the running task until `deadline` (none: for as long as it takes).
    // False when it still runs then; its thread is given up and ends with the process.
    bool join(std::optional<std::chrono::steady_clock::time_point> deadline);

private:
    struct State;
    static void work(const std::shared_ptr<State>& state, const std::string& name);

    const std::string name;
    std::shared_ptr<State> state;
    std::thread thread;
};
