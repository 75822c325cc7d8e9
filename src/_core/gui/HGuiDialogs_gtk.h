#pragma once

// The dialogs that the page, or a download, opens over the window.

#include "_core/gui/HGuiDialogs.h"

#include <gtk/gtk.h>

#include <list>
#include <memory>

namespace hgtk {

// The open dialogs of one window, each modal to it. None runs a loop of its own: the window's
// loop goes on while they are open. Each answers once: when the user closes it, or with nothing
// when this object goes first (the window closes, the host stops). Used on the UI thread.
class HDialogs final : public HGuiDialogs {
public:
    explicit HDialogs(GtkWindow* parent);
    HDialogs(const HDialogs&) = delete;
    HDialogs& operator=(const HDialogs&) = delete;
    ~HDialogs();

    // GtkFileChooserNative: the desktop's portal where it offers one, else GTK's own chooser.
    void chooseFiles(const HFileDialog& dialog, HPathsAnswer answer) override;
    void showMessage(const HMessageDialog& dialog, HButtonAnswer answer) override;

private:
    struct Open;
    static void onChooserResponse(GtkNativeDialog* chooser, gint response, gpointer data);
    static void onMessageResponse(GtkDialog* message, gint response, gpointer data);
    // Forgets the dialog and destroys it; its answer is left to the caller.
    std::unique_ptr<Open> take(Open* dialog);

    GtkWindow* parent;
    std::list<std::unique_ptr<Open>> open;
};

} // namespace hgtk
