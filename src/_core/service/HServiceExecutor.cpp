/*
 * Runs posted tasks one at a time, in order, on a worker thread started by the first post. `post`
 * appends under the mutex and wakes the thread. `work` waits for a task or for `closed`, runs the
 * task with the lock released and logs any exception that escapes it. `close` sets `closed` and
 * empties the queue; `join` then waits for `finished`, with or without a deadline, and detaches
 * the thread when the deadline passes. The thread holds its own `shared_ptr` to `State` and its
 * own copy of the name, so a detached thread keeps what it reads.
 */
#include "_core/service/HServiceExecutor.h"

#include "_core/_helpers/HLogs.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>

// Shared by the executor and its thread. `closed` stops both new posts and the loop; `finished` is
// the thread's last write, which `join` waits for.
struct HServiceExecutor::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> tasks;
    bool closed = false;
    bool finished = false;
};

void HServiceExecutor::work(const std::shared_ptr<State>& state, const std::string& name) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        // `closed` is tested before the queue, so once the executor is closed the loop ends
        // without starting another task.
        state->changed.wait(lock, [&] { return state->closed || !state->tasks.empty(); });
        if (state->closed)
            break;
        std::function<void()> task = std::move(state->tasks.front());
        state->tasks.pop_front();
        // Unlocked while the task runs, so `post` and `close` from other threads never wait for a
        // running task.
        lock.unlock();
        try {
            task();
        } catch (const std::exception& error) {
            HLOG_WARN("HServiceExecutor::", name, "::", error.what());
        } catch (...) {
            HLOG_WARN("HServiceExecutor::", name, "::unknown exception");
        }
        // The task's captures (its reply among them) go before the next task starts.
        task = nullptr;
        lock.lock();
    }
    // Set and announced under the lock, so `join` sees it; the thread returns right after this.
    state->finished = true;
    state->changed.notify_all();
}

HServiceExecutor::HServiceExecutor(std::string name)
    : name(std::move(name)), state(std::make_shared<State>()) {}

HServiceExecutor::~HServiceExecutor() {
    // `close` must come first: without it the thread waits for tasks forever, `finished` is never
    // set, and the unbounded join never returns.
    close();
    join(std::nullopt);
}

bool HServiceExecutor::post(std::function<void()> task) {
    std::lock_guard lock(state->mutex);
    if (state->closed)
        return false;
    if (!thread.joinable()) {
        // The thread shares the state, so a thread given up by `join` outlives nothing it uses.
        thread = std::thread([state = state, name = name] { work(state, name); });
        // Linux thread names are limited to 16 bytes with the terminator, hence at most 15
        // characters.
        pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
    }
    state->tasks.push_back(std::move(task));
    state->changed.notify_one();
    return true;
}

void HServiceExecutor::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(state->mutex);
        state->closed = true;
        // The queued tasks are moved into a local deque, so their destructors run after the lock
        // is released.
        dropped.swap(state->tasks);
        state->changed.notify_all();
    }
    // Dropped outside the lock: their replies are answered as they go.
}

bool HServiceExecutor::join(std::optional<std::chrono::steady_clock::time_point> deadline) {
    {
        std::unique_lock lock(state->mutex);
        // There is no thread to wait for when nothing was ever posted, or when it was already
        // joined or detached.
        if (!thread.joinable())
            return true;
        const auto done = [&] {
            return state->finished;
        };
        if (!deadline)
            state->changed.wait(lock, done);
        else if (!state->changed.wait_until(lock, *deadline, done)) {
            // Detached so that the `std::thread` member can be destroyed without ending the
            // process; the thread keeps running on its own copy of the state.
            thread.detach();
            return false;
        }
    }
    // `finished` was seen, so the thread is past its last use of the state, and this join returns
    // promptly.
    thread.join();
    return true;
}
