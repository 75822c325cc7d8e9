#include "_core/gui/HGuiClipboard_gtk.h"

#include <memory>
#include <utility>

namespace {

void onClipboardText(GtkClipboard*, const gchar* text, gpointer data) {
    const std::unique_ptr<HTextAnswer> answer(static_cast<HTextAnswer*>(data));
    (*answer)(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
}

} // namespace

namespace hgtk {

// GTK asks the clipboard's owner and calls back from the loop; the answer does not need the
// window, which may be gone by then.
void HClipboard::readText(HTextAnswer answer) {
    gtk_clipboard_request_text(gtk_widget_get_clipboard(window, GDK_SELECTION_CLIPBOARD),
                               onClipboardText, new HTextAnswer(std::move(answer)));
}

void HClipboard::writeText(const std::string& text) {
    gtk_clipboard_set_text(gtk_widget_get_clipboard(window, GDK_SELECTION_CLIPBOARD), text.data(),
                           static_cast<gint>(text.size()));
}

} // namespace hgtk
