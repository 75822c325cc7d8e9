// The window's menus in this process, under an Xvfb of the test's own: the real browser shell,
// server and appService, with items activated as GTK does for a click, and their state read
// back, which no outside tool can read.

#include "GuiSupport.h"
#include "HTestClient.h"
#include "LogCapture.h"
#include "_core/browser/HWebBrowser.h"
#include "_core/events/HEvents.h"
#include "_core/server/HServer.h"
#include "_core/splash/HSplash.h"
#include "_core/ui/HUiThread.h"
#include "services/App/HAppService.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <optional>

namespace {

using namespace std::chrono_literals;

// The window is found by this exact title.
const std::string windowTitle = "MenuTest";
// The end of each successful reply, as in {"setMenuBar":"ok"}.
const std::string ok = R"("ok"})";

// One display for the process: GTK stays on the first one it opened.
const Xvfb& display() {
    // Started on first use and kept for the whole process; each SetUp points DISPLAY at it.
    static const Xvfb x;
    return x;
}

// The helpers below run on the UI thread.

GtkWidget* findMenuBar(GtkWidget* widget) {
    // A depth-first search that answers the first menu bar it finds. A widget that is not a
    // container ends its branch.
    if (GTK_IS_MENU_BAR(widget))
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* node = children; node != nullptr && found == nullptr; node = node->next)
        found = findMenuBar(GTK_WIDGET(node->data));
    // Frees only the list; the children themselves are not released here.
    g_list_free(children);
    return found;
}

GtkWidget* windowMenuBar() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* bar = nullptr;
    for (GList* node = windows; node != nullptr && bar == nullptr; node = node->next) {
        const char* title = gtk_window_get_title(GTK_WINDOW(node->data));
        // Windows with no title are skipped, and a title must match exactly.
        if (title != nullptr && windowTitle == title)
            bar = findMenuBar(GTK_WIDGET(node->data));
    }
    g_list_free(windows);
    return bar;
}

// The item at the end of the path of labels from the menu bar, or null.
GtkMenuItem* findItem(const std::vector<std::string>& path) {
    // For {"View", "On"}: look for "View" among the bar's items, then for "On" in View's submenu.
    // An item without a submenu only fails the lookup when another label follows it.
    GtkWidget* shell = windowMenuBar();
    GtkMenuItem* item = nullptr;
    for (const auto& label : path) {
        if (shell == nullptr)
            return nullptr;
        item = nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
        for (GList* node = children; node != nullptr && item == nullptr; node = node->next) {
            // Children that are not menu items, and items without a label, never match.
            const char* text = GTK_IS_MENU_ITEM(node->data)
                                   ? gtk_menu_item_get_label(GTK_MENU_ITEM(node->data))
                                   : nullptr;
            if (text != nullptr && label == text)
                item = GTK_MENU_ITEM(node->data);
        }
        g_list_free(children);
        if (item == nullptr)
            return nullptr;
        shell = gtk_menu_item_get_submenu(item);
    }
    return item;
}

class MenuInWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(display().display.empty()) << "Xvfb did not start";
        // Set before the browser opens its window in this process, with the same values that
        // windowEnvironment gives a host; each test gets its own XDG folders.
        setenv("DISPLAY", display().display.c_str(), 1);
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
        const auto state = windowStateFolder();
        setenv("XDG_CACHE_HOME", (state / "cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (state / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (state / "config").c_str(), 1);
        // The app service is registered before the server starts listening. Port 0 with Exact lets
        // the system pick the port, which is then read back.
        ASSERT_TRUE(server.startService(std::make_shared<HAppService>(server, browser, events)));
        ASSERT_TRUE(server.start("http", "127.0.0.1", 0, HServer::PortSearch::Exact));
        port = static_cast<std::uint16_t>(server.runningPort());
    }

    // Runs the window on this thread, as the host does, while `drive` runs on another; the
    // window closes when `drive` is done.
    void withWindow(const std::function<void()>& drive) {
        // terminate() runs even when drive fails (an ASSERT only returns from the lambda), so
        // browser.run below always returns and the join cannot hang.
        std::thread driver([&] {
            if (waitForLoop())
                drive();
            else
                ADD_FAILURE() << "the UI loop did not start";
            browser.terminate();
        });
        HWindowSettings settings;
        settings.width = 640;
        settings.height = 480;
        // Blocks this thread in the UI loop until the driver calls terminate().
        browser.run(windowTitle, "about:blank", settings);
        driver.join();
        server.run();
    }

    static bool waitForLoop() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // Polls every 10 ms, for up to 60 seconds.
        while (!HUiThread::shared().isOpen()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    HTestResponse patch(const std::string& request, const std::string& body) const {
        return httpRequest("127.0.0.1", port, "PATCH", "/appService/" + request, {}, body, 30s);
    }

    static void onUi(const std::function<void()>& work) {
        // An ASSERT failure here returns only from onUi, not from the calling test.
        ASSERT_EQ(HUiThread::shared().run(work, 20s), HUiThread::Result::Done);
    }

    // Activates the item as GTK does for a click; answers its check state afterwards.
    static std::optional<bool> activate(const std::vector<std::string>& path) {
        // Stays empty for an item that is not a check item, and also when the item is not found,
        // since the ASSERT leaves the lambda before activation.
        std::optional<bool> state;
        onUi([&] {
            GtkMenuItem* item = findItem(path);
            ASSERT_NE(item, nullptr) << path.back();
            gtk_menu_item_activate(item);
            if (GTK_IS_CHECK_MENU_ITEM(item))
                state = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) == TRUE;
        });
        return state;
    }

    HSplashWindow splash;
    HServer server;
    HEvents& events = server;
    HWebBrowser browser{server, events, splash};
    std::uint16_t port = 0;
};

// Holds the UI thread until released.
class Gate {
public:
    // Blocks the calling thread (the UI thread here) after announcing that it is held, and keeps
    // it blocked until release().
    void hold() {
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    }
    bool waitHeld() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return held; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
};

std::string action(const std::string& id) {
    // The event text the page receives over the websocket for a click on the item with this id.
    return R"({"type":"action","data":{"id":")" + id + R"("}})";
}

} // namespace

// A click must leave each check item as the page last set it, with GTK's own toggling never
// showing. Each click must send exactly one event, and a disabled item none.
TEST_F(MenuInWindow, CheckItemsFollowThePageOnlyAndEachClickSendsOneEvent) {
    withWindow([&] {
        HTestWebSocket page;
        // Connected before any click, so that every event reaches this socket.
        ASSERT_EQ(page.connect("127.0.0.1", port).status, 101);
        ASSERT_EQ(patch("setMenuBar", R"({"menuBar":[{"id":"view","text":"View"}]})").body,
                  R"({"setMenuBar":)" + ok);
        const auto fill = [&](bool on) {
            const std::string state = on ? "true" : "false";
            const std::string flipped = on ? "false" : "true";
            // On is checked when on is true and Off is then unchecked; the second fill swaps them.
            // Greyed is disabled but checked.
            ASSERT_EQ(patch("updateMenu", R"({"menu":"view","options":[
                {"type":"action","id":"on","text":"On","selected":)" +
                                              state + R"(},
                {"type":"action","id":"off","text":"Off","selected":)" +
                                              flipped + R"(},
                {"type":"action","id":"plain","text":"Plain"},
                {"type":"action","id":"greyed","text":"Greyed","disabled":true,"selected":true}]})")
                          .body,
                      R"({"updateMenu":)" + ok);
        };
        struct Case {
            const char* label;
            // The check state the page gave, for each of the page's two fills.
            std::optional<bool> first;
            std::optional<bool> second;
            // The event of a click; none for a disabled item.
            std::optional<std::string> event;
        };
        const std::vector<Case> cases = {
            {"On", true, false, action("on")},
            {"Off", false, true, action("off")},
            {"Plain", std::nullopt, std::nullopt, action("plain")},
            {"Greyed", true, true, std::nullopt},
        };
        // Two fills with opposite states show that the check state follows the page's latest
        // update rather than the earlier one.
        for (const bool on : {true, false}) {
            fill(on);
            for (const auto& test : cases) {
                SCOPED_TRACE(std::string(test.label) + (on ? " first" : " second"));
                // Twice: a check item that GTK toggled back and forth would pass once.
                for (int click = 0; click < 2; ++click) {
                    EXPECT_EQ(activate({"View", test.label}), on ? test.first : test.second);
                    // Plain's event marks the end of what the click sent.
                    activate({"View", "Plain"});
                    std::vector<std::string> expected;
                    if (test.event)
                        expected.push_back(*test.event);
                    expected.push_back(action("plain"));
                    std::vector<std::string> sent;
                    while (sent.size() < expected.size()) {
                        const auto text = page.receiveText(20s);
                        // A 20-second silence ends the read, and the comparison below then fails.
                        if (!text)
                            break;
                        sent.push_back(*text);
                    }
                    EXPECT_EQ(sent, expected);
                }
            }
        }
    });
}

TEST_F(MenuInWindow, ARequestTheUiThreadDoesNotTakeAnswersUiTimeoutAndNeverRuns) {
    // Started before the window, so it catches the errors logged while the UI thread is held.
    LogCapture capture;
    withWindow([&] {
        ASSERT_EQ(patch("setMenuBar", R"({"menuBar":[{"id":"view","text":"View"}]})").body,
                  R"({"setMenuBar":)" + ok);
        ASSERT_EQ(patch("updateMenu",
                        R"({"menu":"view","options":[{"type":"action","id":"a","text":"Before"}]})")
                      .body,
                  R"({"updateMenu":)" + ok);
        Gate gate;
        // The holder's own run result is ignored; what matters is that the UI thread stays blocked
        // in hold() until release().
        std::thread holder([&] { HUiThread::shared().run([&] { gate.hold(); }, 20s); });
        // The two requests below are only sent once the UI thread is known to be blocked.
        ASSERT_TRUE(gate.waitHeld());
        const std::string update =
            R"({"menu":"view","options":[{"type":"action","id":"a","text":"After"}]})";
        const auto refill = patch("updateMenu", update);
        const auto bar = patch("setMenuBar", R"({"menuBar":[]})");
        // Released only after both requests have been answered with 503 UI_TIMEOUT and their
        // requests echoed.
        gate.release();
        holder.join();
        EXPECT_EQ(refill.status, 503);
        EXPECT_EQ(refill.body,
                  R"({"id":"updateMenu","request":)" + update +
                      R"(,"status":503,"code":"UI_TIMEOUT","description":"UI TIMEOUT"})");
        EXPECT_EQ(bar.status, 503);
        EXPECT_EQ(bar.body,
                  R"({"id":"setMenuBar","request":{"menuBar":[]},"status":503,"code":"UI_TIMEOUT",)"
                  R"("description":"UI TIMEOUT"})");
        // What timed out never ran, now that the UI thread is free again.
        onUi([] {
            EXPECT_NE(findItem({"View", "Before"}), nullptr);
            EXPECT_EQ(findItem({"View", "After"}), nullptr);
        });
    });
    // Only lines of error severity count. They must be exactly the two timeouts, in the order the
    // requests were sent.
    std::vector<std::string> errors;
    for (const auto& [severity, text] : capture.lines())
        if (severity == boost::log::trivial::error)
            errors.push_back(text);
    const std::vector<std::string> expected = {"HWebBrowser::updateMenu::UI TIMEOUT",
                                               "HWebBrowser::createMenuBar::UI TIMEOUT"};
    EXPECT_EQ(errors, expected);
}
