#pragma once

#include <functional>
#include <memory>
#include <string>

class HGuiStartup;
class HGuiWindow;
class HGuiWindowEvents;
struct HWindowSettings;

// The windowing toolkit and web engine, which live in a module that the host loads at run time
// only when it shows something: the headless host never maps them. Every member belongs to the
// main thread, which runs the UI loop, except `post` and `quit`.
class HGui {
public:
    // Connects to the display; false when there is none. Later calls answer the first result.
    virtual bool open() = 0;
    // The splash, the report and the smoke test; once `open` has answered true.
    virtual HGuiStartup& startup() = 0;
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

protected:
    ~HGui() = default;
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
