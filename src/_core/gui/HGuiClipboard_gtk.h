#pragma once

// The clipboard in GTK, for the toolkit's half of the host.

#include "_core/gui/HGuiClipboard.h"

#include <gtk/gtk.h>

namespace hgtk {

// The clipboard of the display that shows `window`.
class HClipboard final : public HGuiClipboard {
public:
    explicit HClipboard(GtkWidget* window) : window(window) {}

    void readText(HTextAnswer answer) override;
    void writeText(const std::string& text) override;

private:
    GtkWidget* window;
};

} // namespace hgtk
