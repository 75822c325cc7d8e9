/*
 * Shows the start-up report as a modal GTK error dialog with no owner window, using the title as
 * the headline and the window title and the body as the secondary text.
 */
#include "_core/_os/HOS_gtk.h"

#include "_core/splash/HSplash_gtk.h"

#include <gtk/gtk.h>

namespace hgtk {

void showReport(const std::string& title, const std::string& body) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", title.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    pumpEvents();
}

} // namespace hgtk
