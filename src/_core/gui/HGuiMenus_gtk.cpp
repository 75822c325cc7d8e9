#include "_core/gui/HGuiMenus_gtk.h"

#include "_core/_helpers/HLogs.h"

#include <cstdint>

namespace {

HMenuHandle handleOf(gpointer object) {
    return reinterpret_cast<std::uintptr_t>(object);
}

GtkWidget* widgetOf(HMenuHandle handle) {
    return reinterpret_cast<GtkWidget*>(handle);
}

// The check state that the page gave a check item.
const char* pageStateKey = "taviro-page-state";

// A click on an action item. GTK has just toggled a check item: it takes back the state that the
// page gave, since only the page changes it. A disabled item is insensitive: code can still
// activate it, but it reports nothing.
void onActivate(GtkMenuItem* item, gpointer events) {
    if (GTK_IS_CHECK_MENU_ITEM(item)) {
        auto* check = GTK_CHECK_MENU_ITEM(item);
        const gboolean pageState = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), pageStateKey));
        if (gtk_check_menu_item_get_active(check) != pageState) {
            // Setting the state activates the item once more, which is no click.
            g_signal_handlers_block_by_func(item, reinterpret_cast<gpointer>(onActivate), events);
            gtk_check_menu_item_set_active(check, pageState);
            g_signal_handlers_unblock_by_func(item, reinterpret_cast<gpointer>(onActivate), events);
        }
    }
    if (gtk_widget_get_sensitive(GTK_WIDGET(item)))
        static_cast<HGuiWindowEvents*>(events)->onMenuAction(handleOf(item));
}

void appendItem(HMenuHandle menu, GtkWidget* item) {
    gtk_menu_shell_append(GTK_MENU_SHELL(widgetOf(menu)), item);
    gtk_widget_show_all(item);
}

// An item that opens a new, empty menu; answers the menu.
HMenuHandle appendSubmenu(HMenuHandle menu, const std::string& text) {
    GtkWidget* submenu = gtk_menu_new();
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    appendItem(menu, item);
    return handleOf(submenu);
}

// The shortcut of an action item; text GTK cannot read is logged and the item goes without.
void addShortcut(GtkWidget* item, GtkAccelGroup* shortcuts, const HMenuEntry& entry) {
    guint key = 0;
    GdkModifierType modifiers = static_cast<GdkModifierType>(0);
    gtk_accelerator_parse(entry.accelerator.c_str(), &key, &modifiers);
    if (key == 0 || !gtk_accelerator_valid(key, modifiers)) {
        HLOG_WARN("HWebBrowser::accelerator::INVALID:", entry.id, ":", entry.accelerator);
        return;
    }
    gtk_widget_add_accelerator(item, "activate", shortcuts, key, modifiers, GTK_ACCEL_VISIBLE);
}

} // namespace

namespace hgtk {

HMenus::HMenus(GtkBox* box, GtkAccelGroup* shortcuts, HGuiWindowEvents& events)
    : box(box), shortcuts(shortcuts), events(events) {}

void HMenus::removeBar() {
    if (menuBar == nullptr)
        return;
    gtk_widget_destroy(menuBar);
    menuBar = nullptr;
}

void HMenus::addBar() {
    menuBar = gtk_menu_bar_new();
    gtk_box_pack_start(box, menuBar, FALSE, FALSE, 0);
    gtk_box_reorder_child(box, menuBar, 0);
    gtk_widget_show(menuBar);
}

HMenuHandle HMenus::addBarMenu(const std::string& text) {
    return appendSubmenu(handleOf(menuBar), text);
}

void HMenus::clearMenu(HMenuHandle menu) {
    GList* items = gtk_container_get_children(GTK_CONTAINER(widgetOf(menu)));
    // An item takes its submenu, and everything in it, along.
    for (GList* node = items; node != nullptr; node = node->next)
        gtk_widget_destroy(GTK_WIDGET(node->data));
    g_list_free(items);
}

HMenuHandle HMenus::addSubmenu(HMenuHandle menu, const std::string& text) {
    return appendSubmenu(menu, text);
}

HMenuHandle HMenus::addAction(HMenuHandle menu, const HMenuEntry& entry) {
    GtkWidget* item = entry.selected ? gtk_check_menu_item_new_with_label(entry.text.c_str())
                                     : gtk_menu_item_new_with_label(entry.text.c_str());
    if (entry.selected) {
        // The state is set before the handler is connected: setting it emits "activate".
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *entry.selected);
        g_object_set_data(G_OBJECT(item), pageStateKey, GINT_TO_POINTER(*entry.selected));
    }
    if (entry.disabled)
        gtk_widget_set_sensitive(item, FALSE);
    if (!entry.accelerator.empty())
        addShortcut(item, shortcuts, entry);
    g_signal_connect(item, "activate", G_CALLBACK(onActivate), &events);
    appendItem(menu, item);
    return handleOf(item);
}

void HMenus::addSeparator(HMenuHandle menu) {
    appendItem(menu, gtk_separator_menu_item_new());
}

} // namespace hgtk
