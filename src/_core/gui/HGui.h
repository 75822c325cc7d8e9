#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Identifies a native menu or menu item: the address of the toolkit object. Only compared.
using HMenuHandle = std::uint64_t;

// An entry of the page's "options" list of one menu.
struct HMenuEntry {
    enum class Type { Submenu, Action, Separator };
    Type type = Type::Action;
    std::string id;
    std::string text;
    // Actions only: a disabled item is shown greyed and reports nothing.
    bool disabled = false;
    // Actions only: when given, a check item, checked when true.
    std::optional<bool> selected;
    // Actions only: the shortcut in GTK's accelerator syntax ("<Control>n"); empty for none.
    std::string accelerator;
};

// The toolkit's side of the menus, driven on the UI thread.
class HMenuToolkit {
public:
    virtual ~HMenuToolkit() = default;
    // Removes the menu bar with everything in it.
    virtual void removeBar() = 0;
    // Shows a new, empty menu bar.
    virtual void addBar() = 0;
    // Appends a titled, empty menu to the bar and answers the menu.
    virtual HMenuHandle addBarMenu(const std::string& text) = 0;
    // Destroys every item of the menu, with their submenus.
    virtual void clearMenu(HMenuHandle menu) = 0;
    // Appends an item with an empty submenu and answers the submenu.
    virtual HMenuHandle addSubmenu(HMenuHandle menu, const std::string& text) = 0;
    virtual HMenuHandle addAction(HMenuHandle menu, const HMenuEntry& entry) = 0;
    virtual void addSeparator(HMenuHandle menu) = 0;
};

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

// A file chooser: which files, or a folder, the user picks.
enum class HFileDialogKind { Open, Save, SelectFolder };
enum class HFileSelection { One, Many };

struct HFileFilter {
    std::string name;
    // Shell patterns such as "*.txt".
    std::vector<std::string> patterns;
};

struct HFileDialog {
    HFileDialogKind kind = HFileDialogKind::Open;
    std::string title;
    // Open only.
    HFileSelection selection = HFileSelection::One;
    std::vector<HFileFilter> filters;
    // Where the chooser starts; empty for the toolkit's choice.
    std::string folder;
    // Save only: the name proposed.
    std::string name;
};

enum class HMessageKind { Info, Warning, Error, Question };
// Info, warning and error messages have "OK"; a question has "Yes" and "No".
enum class HMessageButton { Ok, Yes, No };

struct HMessageDialog {
    HMessageKind kind = HMessageKind::Info;
    std::string title;
    std::string text;
};

// Answers of the toolkit, called once on the UI thread: nothing (nullopt) when the user cancelled,
// the window went first, or there was nothing to read.
using HPathsAnswer = std::function<void(std::optional<std::vector<std::string>>)>;
using HButtonAnswer = std::function<void(std::optional<HMessageButton>)>;
using HTextAnswer = std::function<void(std::optional<std::string>)>;

// The open window with its web view and menu bar. Used and destroyed on the UI thread; open
// dialogs are answered nothing and destroyed with it.
class HGuiWindow : public HMenuToolkit {
public:
    // Brings the window to the front and gives it the focus, as when the user asks for the
    // application again.
    virtual void present() = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void resize(int width, int height) = 0;
    // Asks the window manager; the state changes when it agrees.
    virtual void setState(HWindowState state) = 0;
    // A dialog modal to the window. Returns at once; the loop runs on while it is open, and
    // `answer` is called when the user closes it.
    virtual void chooseFiles(const HFileDialog& dialog, HPathsAnswer answer) = 0;
    virtual void showMessage(const HMessageDialog& dialog, HButtonAnswer answer) = 0;
    // The text of the clipboard (not the primary selection), read without waiting.
    virtual void readClipboard(HTextAnswer answer) = 0;
    virtual void writeClipboard(const std::string& text) = 0;
};

// The windowing toolkit and web engine, which live in a module that the host loads at run time
// only when it shows something: the headless host never maps them. Every member belongs to the
// main thread, which runs the UI loop, except `post` and `quit`.
class HGui {
public:
    virtual ~HGui() = default;

    // Connects to the display; false when there is none. Later calls answer the first result.
    virtual bool open() = 0;
    // A borderless window with the image (PNG, JPEG, ...), drawn before it returns; null when the
    // image cannot be read.
    virtual void* showSplash(const unsigned char* image, std::size_t size) = 0;
    virtual void closeSplash(void* splash) = 0;
    // A modal report with one "OK" button; returns once it is dismissed.
    virtual void showReport(const std::string& title, const std::string& body) = 0;
    // The window with its web view on `url`, shown as `settings` says.
    virtual std::unique_ptr<HGuiWindow> openWindow(const std::string& title, const std::string& url,
                                                   const HWindowSettings& settings,
                                                   HGuiWindowEvents& events) = 0;
    // Runs the UI loop until `quit`, the user closes a window, or `keepRunning` (asked ten times a
    // second) answers false.
    virtual void run(const std::function<bool()>& keepRunning) = 0;
    // Ends the running loop; from any thread.
    virtual void quit() = 0;
    // Runs `work` on the UI thread soon; from any thread.
    virtual void post(std::function<void()> work) = 0;
    // Handles the toolkit's pending events, so that what was destroyed is gone from the screen.
    virtual void flush() = 0;
    // The smoke-test window of `--test --webView`; returns when it is closed.
    virtual void smokeTest() = 0;
};

namespace hgui {

// Whether the environment names a display (DISPLAY or WAYLAND_DISPLAY). Without one the toolkit is
// never loaded.
bool displayConfigured();
// Starts loading the toolkit on another thread, so that it overlaps the rest of start-up.
void preload();
// The toolkit, loaded on first use (waiting for `preload`); null when no display is configured or
// it cannot be loaded, which is logged.
HGui* instance();

} // namespace hgui

// The entry point of the toolkit's half: defined by the module, or by a program that links that
// half in.
extern "C" HGui* taviroGui();
