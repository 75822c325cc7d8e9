#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// Runs work on the thread of the UI loop for the other threads, with a deadline: the toolkit's
// objects may only be touched there, and services run on threads of their own. The platform's
// loop opens the helper when it starts and closes it when it ends; this half knows no toolkit.
//
// Threads: `run` and `isOpen` are safe from any thread. `open`, `runPending` and `close` belong
// to the loop's thread.
class HUiThread {
public:
    enum class Result {
        // The work ran.
        Done,
        // The work had not started by the deadline; it never runs.
        TimedOut,
        // No loop was open, or it closed before the work started; the work never runs.
        NoLoop,
    };
    // Asks the loop to call `runPending` on its thread soon. Called from any thread, with the
    // helper's lock held: it must not wait for the loop.
    using Wake = std::function<void()>;

    HUiThread() = default;
    HUiThread(const HUiThread&) = delete;
    HUiThread& operator=(const HUiThread&) = delete;

    // The process's UI loop: the window's.
    static HUiThread& shared();

    // Runs `work` on the loop's thread and waits for it. Work that has started is waited for
    // past the deadline, so `work` may capture the caller's locals by reference. On the loop's
    // thread itself the work runs at once. An exception thrown by the work is rethrown here.
    Result run(const std::function<void()>& work, std::chrono::milliseconds deadline);
    bool isOpen() const;

    void open(Wake wakeLoop);
    // Runs every work queued so far.
    void runPending();
    // Work still queued is dropped: its callers get `NoLoop` at once.
    void close();

private:
    struct Task {
        enum class State { Queued, Running, Done, Dropped };
        const std::function<void()>* work = nullptr;
        State state = State::Queued;
        std::exception_ptr failure;
    };

    mutable std::mutex mutex;
    std::condition_variable changed;
    // Tasks live on their callers' stacks; a caller returns only once its task has left here.
    std::deque<Task*> pending;
    Wake wake;
    std::thread::id loopThread;
    bool opened = false;
};
