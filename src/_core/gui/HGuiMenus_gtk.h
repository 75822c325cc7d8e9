#pragma once

// The window's menu bar in GTK, for the toolkit's half of the host.

#include "_core/gui/HGuiMenus.h"
#include "_core/gui/HGuiWindow.h"

#include <gtk/gtk.h>

namespace hgtk {

// The bar goes at the top of `box`; the shortcuts of its items go to `shortcuts`, which the
// window holds, and its clicks to `events`.
class HMenus final : public HGuiMenus {
public:
    HMenus(GtkBox* box, GtkAccelGroup* shortcuts, HGuiWindowEvents& events);

    void removeBar() override;
    void addBar() override;
    HMenuHandle addBarMenu(const std::string& text) override;
    void clearMenu(HMenuHandle menu) override;
    HMenuHandle addSubmenu(HMenuHandle menu, const std::string& text) override;
    HMenuHandle addAction(HMenuHandle menu, const HMenuEntry& entry) override;
    void addSeparator(HMenuHandle menu) override;

private:
    GtkBox* box;
    GtkAccelGroup* shortcuts;
    HGuiWindowEvents& events;
    GtkWidget* menuBar = nullptr;
};

} // namespace hgtk
