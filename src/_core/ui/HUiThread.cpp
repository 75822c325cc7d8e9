/*
 * Passes work from other threads to the UI loop's thread through a queue of pointers to `Task`
 * records that live on the callers' stacks. `run` queues a task, calls `wake` so that the loop
 * calls `runPending`, and waits on the condition variable twice: first, within the deadline, until
 * the task leaves `Queued`; then, without a limit, until it is no longer running. `runPending`
 * runs the tasks with the lock released and stores any exception. `close` marks the tasks still
 * waiting as `Dropped`. `open` must be called before `run` can queue anything.
 */
#include "_core/ui/HUiThread.h"

#include <algorithm>

HUiThread& HUiThread::shared() {
    static HUiThread ui;
    return ui;
}

HUiThread::Result HUiThread::run(const std::function<void()>& work,
                                 std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex);
    if (!opened)
        return Result::NoLoop;
    // On the loop's own thread, queueing would deadlock: the loop would be waiting here and could
    // never call `runPending`.
    if (std::this_thread::get_id() == loopThread) {
        lock.unlock();
        work();
        return Result::Done;
    }
    Task task;
    task.work = &work;
    pending.push_back(&task);
    wake();
    // For example, with a 0 ms deadline and a busy loop the task is still `Queued`, and therefore
    // still in `pending`. It is removed before returning, because `pending` points into this stack
    // frame, and the work never runs.
    if (!changed.wait_for(lock, deadline, [&] { return task.state != Task::State::Queued; })) {
        pending.erase(std::find(pending.begin(), pending.end(), &task));
        return Result::TimedOut;
    }
    // Once the task has started, this waits past the deadline, so references the work captured
    // stay valid. A `Dropped` task ends the first wait and passes straight through here.
    changed.wait(lock, [&] { return task.state != Task::State::Running; });
    if (task.state == Task::State::Dropped)
        return Result::NoLoop;
    if (task.failure)
        std::rethrow_exception(task.failure);
    return Result::Done;
}

bool HUiThread::isOpen() const {
    std::lock_guard lock(mutex);
    return opened;
}

void HUiThread::open(Wake wakeLoop) {
    std::lock_guard lock(mutex);
    wake = std::move(wakeLoop);
    loopThread = std::this_thread::get_id();
    opened = true;
}

void HUiThread::runPending() {
    std::unique_lock lock(mutex);
    while (!pending.empty()) {
        Task* task = pending.front();
        pending.pop_front();
        // The task is popped and marked `Running` under one lock, so a caller that times out never
        // finds its task already taken.
        task->state = Task::State::Running;
        lock.unlock();
        try {
            (*task->work)();
        } catch (...) {
            // The caller gets it: the loop is toolkit code that cannot unwind.
            task->failure = std::current_exception();
        }
        lock.lock();
        // After this notification the caller may return and destroy its `Task`, so the task is not
        // touched again.
        task->state = Task::State::Done;
        changed.notify_all();
    }
}

void HUiThread::close() {
    std::lock_guard lock(mutex);
    opened = false;
    wake = nullptr;
    // Reset, so that no thread is treated as the loop's thread once the loop has closed.
    loopThread = {};
    for (Task* task : pending)
        task->state = Task::State::Dropped;
    pending.clear();
    changed.notify_all();
}
