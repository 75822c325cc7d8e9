#pragma once

#include "_core/_helpers/HLogs.h"
#include "_core/browser/HWebBrowserMenus.h"
#include "_core/gui/HGuiWindow.h"

#include <boost/json/array.hpp>

#include <atomic>
#include <functional>
#include <string>

class HEvents;
class HGui;
class HHostControl;
class HSplashWindow;
class HUiThread;

// How a request for the window ended. `NoWindow`: headless, or the window is not open (yet or
// any more). `UiTimeout`: the UI thread did not take the work in time, and it never runs.
enum class HWindowResult { Done, NoWindow, UiTimeout };

// The native window with the web view on the host's front end, and the menu bar that the page
// describes. `run`, `test` and `onMenuAction` belong to the main thread, which runs the UI loop;
// `terminate`, `createMenuBar`, `updateMenu`, `present` and `withWindow` are safe from any thread.
class HWebBrowser : public HGuiWindowEvents {
public:
    HWebBrowser(HHostControl& host, HEvents& events, HSplashWindow& splash);
    HWebBrowser(const HWebBrowser&) = delete;
    HWebBrowser& operator=(const HWebBrowser&) = delete;
    ~HWebBrowser();

    // Whether a window can be opened here (a display can be opened).
    static bool isSupported();
    // Opens the window on the URL and runs the UI loop on the calling (main) thread until the
    // window closes or `terminate` is called; the server is terminated before it returns.
    void run(const std::string& title, const std::string& url,
             const HWindowSettings& settings = {});
    // Ends the UI loop when it runs.
    void terminate();
    // The smoke-test window of `--test --webView`.
    static void test();

    // Replace the native menu bar, or refill one of its menus, on the UI thread, from entries as
    // appService's table checks them; they return once that is done, or after a few seconds when
    // the UI thread does not take the work. An unknown menu id is logged and changes nothing.
    HWindowResult createMenuBar(const boost::json::array& menuBar);
    HWindowResult updateMenu(const std::string& menuId, const boost::json::array& options);
    // Brings the window to the front; safe from any thread, nothing without a window.
    void present();
    // Runs `work` with the open window on the UI thread and returns once it has run, or after a
    // few seconds when the UI thread does not take it. What `work` starts there (a dialog) may
    // answer later, on the UI thread.
    HWindowResult withWindow(const std::function<void(HGuiWindow&)>& work);
    // A click on an action item: the page receives its id as an "action" event.
    void onMenuAction(HMenuHandle handle) override;
    // Logged as a warning, a burst at most, then a few a second.
    void onPageConsole(const HPageConsoleEntry& entry) override;

private:
    HHostControl& host;
    HEvents& events;
    HSplashWindow& splash;
    HUiThread& ui;
    // Set while the UI loop runs.
    std::atomic<HGui*> running = nullptr;
    // The window while the UI loop runs; only touched on the UI thread.
    HGuiWindow* window = nullptr;
    HMenuTable menus;
    HLogLimiter pageLines{"HWebBrowser::page", 20};
};
