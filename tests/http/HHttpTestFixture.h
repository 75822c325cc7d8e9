/*
 * Test scaffolding for the HTTP app. HHttpTest gives each test its own HHttpApp: the constructor
 * configures it, start() runs it, get() sends loopback requests to the port it bound, and TearDown
 * stops it. HEvents lets handler threads record strings under one mutex and condition variable,
 * and the test thread counts them or waits for them.
 */
#pragma once

#include "HTestClient.h"
#include "_core/server/http/HHttpApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

inline constexpr std::chrono::seconds kWait{10};

// One app per test, started on a free loopback port and stopped at the end.
class HHttpTest : public ::testing::Test {
protected:
    HHttpTest() {
        app.handleSignals(false);
        app.concurrency(4);
        app.timeout(std::chrono::seconds(5));
    }

    void TearDown() override {
        app.stop();
        if (run.valid()) {
            EXPECT_EQ(run.wait_for(kWait), std::future_status::ready) << "run did not end";
        }
    }

    // Call this before get(), because port stays 0 until the app reports it is listening. ASSERT
    // ends the test here if that does not happen within kWait.
    void start() {
        run = app.runAsync();
        ASSERT_EQ(app.waitStarted(kWait), HHttpApp::Start::listening);
        port = app.boundPort();
        ASSERT_NE(port, 0);
    }

    HTestResponse get(std::string_view target, const HTestHeaders& headers = {}) {
        return httpRequest("127.0.0.1", port, "GET", target, headers);
    }

    HHttpApp app;
    std::future<void> run;
    std::uint16_t port = 0;
};

// Things handlers saw, for a test thread to wait on.
class HEvents {
public:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    std::size_t count(const std::string& event) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
    }

    bool waitForCount(const std::string& event, std::size_t wanted) {
        std::unique_lock lock(mutex_);
        // The predicate recounts after each notify, so duplicates add up. A false result means
        // fewer than wanted after kWait.
        return changed_.wait_for(lock, kWait, [&] {
            return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event)) >=
                   wanted;
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};
