#pragma once

// The window of the host's page, for the toolkit's half of the host.

#include "_core/gui/HGuiWindow.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace hgtk {

// The web engine's context: the pages' data and cache in the folders of `settings`, cookies
// included, or nothing kept when it names none.
WebKitWebContext* createWebContext(const HWindowSettings& settings);
// A web view on `context` whose pages find the page marker before their own scripts run, and
// whose console lines reach `events` when it is given.
WebKitWebView* createWebView(WebKitWebContext* context, HGuiWindowEvents* events);
// The window with its web view on `url`, shown as `settings` says.
std::unique_ptr<HGuiWindow> openWindow(const std::string& title, const std::string& url,
                                       const HWindowSettings& settings, HGuiWindowEvents& events);
// Closing a window ends the loop; the window itself goes with its owner.
gboolean quitOnDelete(GtkWidget* window, GdkEvent* event, gpointer data);

} // namespace hgtk
