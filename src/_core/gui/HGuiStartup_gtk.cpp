/*
 * Implements the splash, the error report and the web-view smoke test in GTK, as one stateless
 * object that hgtk::startup hands out. These run before or outside the main loop, so each step
 * that shows or destroys a window calls hgtk::pumpEvents afterwards. The report and the smoke test
 * run a loop of their own, through gtk_dialog_run and gtk_main.
 */
#include "_core/gui/HGuiStartup.h"

#include "_core/_helpers/HLogs.h"
#include "_core/gui/HGuiWindow_gtk.h"
#include "_core/gui/HGui_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

class HGtkStartup final : public HGuiStartup {
public:
    void* showSplash(const unsigned char* image, std::size_t size) override;
    void closeSplash(void* splash) override;
    void showReport(const std::string& title, const std::string& body) override;
    void smokeTest() override;
};

// The image is decoded from memory: write feeds the bytes and close finishes the decode. A failure
// at either step logs GTK's message and answers null. The image widget keeps its own reference to
// the pixbuf, so the loader can be released once the image is added. The answer is the GtkWidget
// pointer that closeSplash casts back.
void* HGtkStartup::showSplash(const unsigned char* image, std::size_t size) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    if (!gdk_pixbuf_loader_write(loader, image, size, &error) ||
        !gdk_pixbuf_loader_close(loader, &error)) {
        HLOG_WARN("HSplashWindow::show::", error != nullptr ? error->message : "");
        g_clear_error(&error);
        g_object_unref(loader);
        return nullptr;
    }
    GtkWidget* splash = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(splash), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(splash), GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
    gtk_window_set_position(GTK_WINDOW(splash), GTK_WIN_POS_CENTER);
    gtk_window_set_title(GTK_WINDOW(splash), "splash");
    gtk_container_add(GTK_CONTAINER(splash),
                      gtk_image_new_from_pixbuf(gdk_pixbuf_loader_get_pixbuf(loader)));
    g_object_unref(loader);
    gtk_widget_show_all(splash);
    // The main loop does not run yet: draw the window now.
    hgtk::pumpEvents();
    return splash;
}

void HGtkStartup::closeSplash(void* splash) {
    gtk_widget_destroy(static_cast<GtkWidget*>(splash));
    hgtk::pumpEvents();
}

// The title serves as both the window title and the bold primary text, and the body is the
// secondary text. gtk_dialog_run blocks in a nested loop until the user presses OK or closes the
// dialog.
void HGtkStartup::showReport(const std::string& title, const std::string& body) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", title.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    hgtk::pumpEvents();
}

void HGtkStartup::smokeTest() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Minimal example");
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
    g_signal_connect(window, "delete-event", G_CALLBACK(hgtk::quitOnDelete), nullptr);
    WebKitWebContext* context = hgtk::createWebContext({});
    WebKitWebView* view = hgtk::createWebView(context, nullptr);
    g_object_unref(context);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // The page prints window.hWebBrowser into the marker, so the window shows whether that global
    // exists; without it the text reads "page marker: undefined".
    webkit_web_view_load_html(view,
                              "<!doctype html><title>taviro</title><h1>taviro</h1>"
                              "<p id=marker></p><script>document.getElementById('marker')"
                              ".textContent = 'page marker: ' + window.hWebBrowser;</script>",
                              "about:blank");
    gtk_widget_show_all(window);
    // Blocks until the loop is quit; the window is destroyed only after that.
    gtk_main();
    gtk_widget_destroy(window);
    hgtk::pumpEvents();
}

} // namespace

namespace hgtk {

// A function-local static: it is built on the first call, and every later call answers the same
// object.
HGuiStartup& startup() {
    static HGtkStartup shown;
    return shown;
}

} // namespace hgtk
