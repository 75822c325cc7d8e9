// The toolkit's half of the host: GTK 3 and WebKitGTK behind HGui. Built as the module that the
// host loads at run time, or linked into a test that drives the window in its own process.

#include "_core/_os/HOS_gtk.h"
#include "_core/browser/HWebBrowser_gtk.h"
#include "_core/gui/HGui.h"
#include "_core/splash/HSplash_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

class HGtk : public HGui {
public:
    bool open() override {
        if (!opened)
            opened = gtk_init_check(nullptr, nullptr) == TRUE;
        return *opened;
    }

    void* showSplash(const unsigned char* image, std::size_t size) override {
        return hgtk::showSplash(image, size);
    }

    void closeSplash(void* splash) override { hgtk::closeSplash(splash); }

    void showReport(const std::string& title, const std::string& body) override {
        hgtk::showReport(title, body);
    }

    std::unique_ptr<HGuiWindow> openWindow(const std::string& title, const std::string& url,
                                           const HWindowSettings& settings,
                                           HGuiWindowEvents& events) override {
        return hgtk::openBrowserWindow(title, url, settings, events);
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

    void smokeTest() override {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "Minimal example");
        gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
        g_signal_connect(window, "delete-event", G_CALLBACK(hgtk::quitOnDelete), nullptr);
        WebKitWebContext* context = hgtk::createWebContext({});
        WebKitWebView* view = hgtk::createWebView(context, nullptr);
        g_object_unref(context);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        webkit_web_view_load_html(view,
                                  "<!doctype html><title>taviro</title><h1>taviro</h1>"
                                  "<p id=marker></p><script>document.getElementById('marker')"
                                  ".textContent = 'page marker: ' + window.hWebBrowser;</script>",
                                  "about:blank");
        gtk_widget_show_all(window);
        gtk_main();
        gtk_widget_destroy(window);
        hgtk::pumpEvents();
    }

private:
    std::optional<bool> opened;
};

} // namespace

extern "C" __attribute__((visibility("default"))) HGui* taviroGui() {
    static HGtk toolkit;
    return &toolkit;
}
