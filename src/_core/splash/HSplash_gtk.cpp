/*
 * Builds the splash with GTK. A pixbuf loader decodes the image bytes, and the result is shown in
 * a centred, undecorated window with the splash-screen type hint. `pumpEvents` then handles
 * pending events, so the window appears, and later disappears, even before the main loop runs. The
 * returned `void*` is the `GtkWidget`, which `closeSplash` casts back.
 */
#include "_core/splash/HSplash_gtk.h"

#include "_core/_helpers/HLogs.h"

#include <gtk/gtk.h>

namespace hgtk {

void* showSplash(const unsigned char* image, std::size_t size) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    // Closing the loader finishes the decode; both the write and the close can report a failure
    // into `error`.
    if (!gdk_pixbuf_loader_write(loader, image, size, &error) ||
        !gdk_pixbuf_loader_close(loader, &error)) {
        HLOG_WARN("HSplashWindow::show::", error != nullptr ? error->message : "");
        g_clear_error(&error);
        // On failure the loader is freed and null is returned, so `HSplashWindow` records no
        // window.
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
    // The image widget holds its own reference to the pixbuf, so the loader can be released here.
    g_object_unref(loader);
    gtk_widget_show_all(splash);
    // The main loop does not run yet: draw the window now.
    pumpEvents();
    return splash;
}

void closeSplash(void* splash) {
    gtk_widget_destroy(static_cast<GtkWidget*>(splash));
    pumpEvents();
}

void pumpEvents() {
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

} // namespace hgtk
