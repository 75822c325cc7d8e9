#pragma once

#include "_core/gui/HGuiMenus.h"

#include <string>
#include <vector>

class HGuiClipboard;
class HGuiDialogs;

// What the window offers beyond the page: with `Developer`, the web inspector (F12,
// Ctrl+Shift+I and the context menu) and reloading (F5, Ctrl+R).
enum class HWindowTools { None, Developer };

// How the window first shows: 1 fullscreen, 2 normal, 3 minimized, 4 hidden; sizes when > 0.
struct HWindowSettings {
    int show = 2;
    int width = -1;
    int height = -1;
    HWindowTools tools = HWindowTools::None;
    // The origins whose pages the window shows, as hurl::normalOrigin writes them, besides the
    // start URL's; the page's own navigations elsewhere open in the user's browser.
    std::vector<std::string> origins;
    // Where the web engine keeps the pages' data (cookies, localStorage, IndexedDB, service
    // workers) and its cache; with either empty, nothing outlives the window.
    std::string dataFolder;
    std::string cacheFolder;
};

// What the page wrote to its console, as the window relays it: "console.error",
// "console.warn", "uncaught" (an exception) or "unhandledrejection", with the script and line
// that raised it where known. Sent by the page itself, so any text.
struct HPageConsoleEntry {
    std::string kind;
    std::string message;
    std::string source;
    int line = 0;
};

// What the window tells the host, on the UI thread.
class HGuiWindowEvents {
public:
    // A click on an action item.
    virtual void onMenuAction(HMenuHandle item) = 0;
    virtual void onPageConsole(const HPageConsoleEntry& entry) = 0;

protected:
    ~HGuiWindowEvents() = default;
};

// What the page may ask of the window's state; `Normal` leaves minimized, maximized and
// fullscreen.
enum class HWindowState { Minimized, Maximized, Fullscreen, Normal };

// The open window with its web view. Used and destroyed on the UI thread; what its accessors
// answer belongs to it and goes with it.
class HGuiWindow {
public:
    virtual ~HGuiWindow() = default;

    // Brings the window to the front and gives it the focus, as when the user asks for the
    // application again.
    virtual void present() = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void resize(int width, int height) = 0;
    // Asks the window manager; the state changes when it agrees.
    virtual void setState(HWindowState state) = 0;
    virtual HGuiMenus& menus() = 0;
    virtual HGuiDialogs& dialogs() = 0;
    virtual HGuiClipboard& clipboard() = 0;
};
