#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Identifies a native menu or menu item: the address of the toolkit object. Only compared.
using HMenuHandle = std::uint64_t;

// An entry of the page's "options" list of one menu.
struct HMenuEntry {
    enum class Type { Submenu, Action, Separator };
    Type type = Type::Action;
    std::string id;
    std::string text;
    // Actions only: a disabled item is shown greyed and reports nothing.
    bool disabled = false;
    // Actions only: when given, a check item, checked when true.
    std::optional<bool> selected;
    // Actions only: the shortcut in GTK's accelerator syntax ("<Control>n"); empty for none.
    std::string accelerator;
};

// The window's menu bar, driven on the UI thread. A click on an action item reaches the window's
// HGuiWindowEvents.
class HGuiMenus {
public:
    // Removes the menu bar with everything in it.
    virtual void removeBar() = 0;
    // Shows a new, empty menu bar.
    virtual void addBar() = 0;
    // Appends a titled, empty menu to the bar and answers the menu.
    virtual HMenuHandle addBarMenu(const std::string& text) = 0;
    // Destroys every item of the menu, with their submenus.
    virtual void clearMenu(HMenuHandle menu) = 0;
    // Appends an item with an empty submenu and answers the submenu.
    virtual HMenuHandle addSubmenu(HMenuHandle menu, const std::string& text) = 0;
    virtual HMenuHandle addAction(HMenuHandle menu, const HMenuEntry& entry) = 0;
    virtual void addSeparator(HMenuHandle menu) = 0;

protected:
    ~HGuiMenus() = default;
};
