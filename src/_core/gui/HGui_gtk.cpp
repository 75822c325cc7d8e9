// The toolkit's half of the host: GTK 3 and WebKitGTK behind HGui. Built as the module that the
// host loads at run time, or linked into a test that drives the window in its own process.

#include "_core/gui/HGui_gtk.h"

#include "_core/gui/HGui.h"
#include "_core/gui/HGuiWindow_gtk.h"

#include <gtk/gtk.h>

#include <optional>

namespace {

gboolean quitLoop(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

gboolean runPosted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void forgetPosted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

gboolean askKeepRunning(gpointer keepRunning) {
    if (!(*static_cast<const std::function<bool()>*>(keepRunning))())
        gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

class HGtk final : public HGui {
public:
    bool open() override {
        if (!opened)
            opened = gtk_init_check(nullptr, nullptr) == TRUE;
        return *opened;
    }

    HGuiStartup& startup() override { return hgtk::startup(); }

    std::unique_ptr<HGuiWindow> openWindow(const std::string& title, const std::string& url,
                                           const HWindowSettings& settings,
                                           HGuiWindowEvents& events) override {
        return hgtk::openWindow(title, url, settings, events);
    }

    void run(const std::function<bool()>& keepRunning) override {
        const guint watch =
            g_timeout_add(100, askKeepRunning, const_cast<std::function<bool()>*>(&keepRunning));
        gtk_main();
        g_source_remove(watch);
    }

    // g_idle_add is safe from any thread; g_main_context_invoke would run the work on the
    // calling thread when the loop is not running.
    void quit() override { g_idle_add(quitLoop, nullptr); }

    void post(std::function<void()> work) override {
        g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, new std::function<void()>(std::move(work)),
                        forgetPosted);
    }

    void flush() override { hgtk::pumpEvents(); }

private:
    std::optional<bool> opened;
};

} // namespace

namespace hgtk {

void pumpEvents() {
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

} // namespace hgtk

extern "C" __attribute__((visibility("default"))) HGui* taviroGui() {
    static HGtk toolkit;
    return &toolkit;
}
