#include "_core/ui/HUiThread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Result = HUiThread::Result;

// A UI loop of the test's own on a thread: it opens the helper, runs the helper's work when
// woken and the jobs it is given, in the order they come, and closes the helper when it ends.
class Loop {
public:
    explicit Loop(HUiThread& ui) : ui(ui) {
        std::promise<void> opened;
        thread = std::thread([&] {
            ui.open([this] { push(nullptr, Count::Wake); });
            opened.set_value();
            work();
        });
        opened.get_future().wait();
    }
    ~Loop() {
        push([this] { stopping = true; }, Count::Job);
        thread.join();
    }

    // Runs the job on the loop's thread, after what is queued already.
    void post(std::function<void()> job) { push(std::move(job), Count::Job); }

    // Whether the helper has woken the loop that often before the deadline.
    bool waitForWakes(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return wakes >= count; });
    }

    std::thread::id id() const { return thread.get_id(); }

private:
    enum class Count { Wake, Job };

    void push(std::function<void()> job, Count count) {
        std::lock_guard lock(mutex);
        if (count == Count::Wake)
            ++wakes;
        queue.push_back(std::move(job));
        changed.notify_all();
    }

    void work() {
        while (!stopping) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !queue.empty(); });
                job = std::move(queue.front());
                queue.pop_front();
            }
            if (job)
                job();
            else
                ui.runPending();
        }
        ui.close();
    }

    HUiThread& ui;
    std::mutex mutex;
    std::condition_variable changed;
    // An empty job is a wake of the helper.
    std::deque<std::function<void()>> queue;
    int wakes = 0;
    bool stopping = false;
    std::thread thread;
};

// Holds the loop's thread until released.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
};

} // namespace

TEST(UiThread, WithoutALoopTheWorkNeverRuns) {
    HUiThread ui;
    bool ran = false;
    EXPECT_FALSE(ui.isOpen());
    EXPECT_EQ(ui.run([&] { ran = true; }, 10s), Result::NoLoop);
    {
        Loop loop(ui);
        EXPECT_TRUE(ui.isOpen());
    }
    EXPECT_FALSE(ui.isOpen());
    EXPECT_EQ(ui.run([&] { ran = true; }, 10s), Result::NoLoop);
    EXPECT_FALSE(ran);
}

TEST(UiThread, RunsTheWorkOnTheLoopThread) {
    HUiThread ui;
    Loop loop(ui);
    std::thread::id where;
    EXPECT_EQ(ui.run([&] { where = std::this_thread::get_id(); }, 20s), Result::Done);
    EXPECT_EQ(where, loop.id());
}

TEST(UiThread, OnTheLoopThreadTheWorkRunsAtOnce) {
    HUiThread ui;
    Loop loop(ui);
    Result inner = Result::NoLoop;
    bool ran = false;
    // A zero deadline would time out any work that had to wait for the loop.
    EXPECT_EQ(ui.run([&] { inner = ui.run([&] { ran = true; }, 0ms); }, 20s), Result::Done);
    EXPECT_EQ(inner, Result::Done);
    EXPECT_TRUE(ran);
}

TEST(UiThread, WorkNotStartedByTheDeadlineNeverRuns) {
    HUiThread ui;
    Loop loop(ui);
    Gate gate;
    loop.post([&] { gate.wait(); });
    bool ran = false;
    EXPECT_EQ(ui.run([&] { ran = true; }, 50ms), Result::TimedOut);
    gate.release();
    // Work runs in the order it came: the first one would have run before this one.
    bool later = false;
    EXPECT_EQ(ui.run([&] { later = true; }, 20s), Result::Done);
    EXPECT_TRUE(later);
    EXPECT_FALSE(ran);
}

TEST(UiThread, WorkStartedBeforeTheDeadlineIsWaitedFor) {
    HUiThread ui;
    Loop loop(ui);
    const auto deadline = 1s;
    const auto start = std::chrono::steady_clock::now();
    bool finished = false;
    const Result result = ui.run(
        [&] {
            // Still running when the caller's deadline passes.
            std::this_thread::sleep_until(start + deadline + 500ms);
            finished = true;
        },
        deadline);
    EXPECT_EQ(result, Result::Done);
    EXPECT_TRUE(finished);
}

TEST(UiThread, ClosingDropsQueuedWorkAndItsCallersHearAtOnce) {
    HUiThread ui;
    Loop loop(ui);
    Gate gate;
    loop.post([&] {
        gate.wait();
        ui.close();
    });
    bool ran = false;
    auto caller = std::async(std::launch::async, [&] { return ui.run([&] { ran = true; }, 60s); });
    ASSERT_TRUE(loop.waitForWakes(1)) << "the work was not queued";
    gate.release();
    ASSERT_EQ(caller.wait_for(20s), std::future_status::ready) << "the caller still waits";
    EXPECT_EQ(caller.get(), Result::NoLoop);
    EXPECT_FALSE(ran);
    EXPECT_EQ(ui.run([&] { ran = true; }, 10s), Result::NoLoop);
    EXPECT_FALSE(ran);
}

TEST(UiThread, AnExceptionOfTheWorkReachesTheCaller) {
    HUiThread ui;
    Loop loop(ui);
    EXPECT_THROW(ui.run([] { throw std::runtime_error("work failed"); }, 20s), std::runtime_error);
    bool ran = false;
    EXPECT_EQ(ui.run([&] { ran = true; }, 20s), Result::Done);
    EXPECT_TRUE(ran);
}
