#include "HWebBrowser_gtk.h"

#include "HLogs.h"

#include <cstdint>

namespace {

HMenuHandle handleOf(gpointer object) {
    return reinterpret_cast<std::uintptr_t>(object);
}

GtkWidget* widgetOf(HMenuHandle handle) {
    return reinterpret_cast<GtkWidget*>(handle);
}

const char* pageMarker = "window.hWebBrowser='hWebBrowser';";

// The scheme, host and port of a URL, such as "http://127.0.0.1:9080".
std::string originOf(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    return url.substr(0, url.find('/', scheme + 3));
}

void openExternally(const std::string& uri) {
    HLOG_INFO("HWebBrowser::external:", uri);
    if (uri.rfind("http://", 0) != 0 && uri.rfind("https://", 0) != 0 &&
        uri.rfind("mailto:", 0) != 0) {
        HLOG_WARN("HWebBrowser::navigation refused:", uri);
        return;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        HLOG_WARN("HWebBrowser::cannot open:", uri, ":", error != nullptr ? error->message : "");
        g_clear_error(&error);
    }
}

} // namespace

// The open window: the toolkit objects, and the translation of the page's menus into them.
class HWebBrowserPrivate : public HGuiWindow {
public:
    explicit HWebBrowserPrivate(HGuiWindowEvents& events) : events(events) {}
    ~HWebBrowserPrivate() override { gtk_widget_destroy(window); }

    void removeBar() override;
    void addBar() override;
    HMenuHandle addBarMenu(const std::string& text) override;
    void clearMenu(HMenuHandle menu) override;
    HMenuHandle addSubmenu(HMenuHandle menu, const std::string& text) override;
    HMenuHandle addAction(HMenuHandle menu, const HMenuEntry& entry) override;
    void addSeparator(HMenuHandle menu) override;
    void present() override { gtk_window_present(GTK_WINDOW(window)); }

    HGuiWindowEvents& events;
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* menuBar = nullptr;
    std::string origin;
};

namespace {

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

// The page stays on the host: other origins and new windows open in the user's browser.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const std::string uri =
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string& origin = static_cast<HWebBrowserPrivate*>(data)->origin;
    const bool own = uri.rfind(origin + "/", 0) == 0 || uri == origin ||
                     uri.rfind("about:", 0) == 0 || uri.rfind("data:", 0) == 0 ||
                     uri.rfind("blob:", 0) == 0;
    if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    openExternally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

} // namespace

namespace {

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

} // namespace

void HWebBrowserPrivate::removeBar() {
    if (menuBar == nullptr)
        return;
    gtk_widget_destroy(menuBar);
    menuBar = nullptr;
}

void HWebBrowserPrivate::addBar() {
    menuBar = gtk_menu_bar_new();
    gtk_box_pack_start(GTK_BOX(box), menuBar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box), menuBar, 0);
    gtk_widget_show(menuBar);
}

HMenuHandle HWebBrowserPrivate::addBarMenu(const std::string& text) {
    return appendSubmenu(handleOf(menuBar), text);
}

void HWebBrowserPrivate::clearMenu(HMenuHandle menu) {
    GList* items = gtk_container_get_children(GTK_CONTAINER(widgetOf(menu)));
    // An item takes its submenu, and everything in it, along.
    for (GList* node = items; node != nullptr; node = node->next)
        gtk_widget_destroy(GTK_WIDGET(node->data));
    g_list_free(items);
}

HMenuHandle HWebBrowserPrivate::addSubmenu(HMenuHandle menu, const std::string& text) {
    return appendSubmenu(menu, text);
}

HMenuHandle HWebBrowserPrivate::addAction(HMenuHandle menu, const HMenuEntry& entry) {
    GtkWidget* item = entry.selected ? gtk_check_menu_item_new_with_label(entry.text.c_str())
                                     : gtk_menu_item_new_with_label(entry.text.c_str());
    if (entry.selected) {
        // The state is set before the handler is connected: setting it emits "activate".
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *entry.selected);
        g_object_set_data(G_OBJECT(item), pageStateKey, GINT_TO_POINTER(*entry.selected));
    }
    if (entry.disabled)
        gtk_widget_set_sensitive(item, FALSE);
    g_signal_connect(item, "activate", G_CALLBACK(onActivate), &events);
    appendItem(menu, item);
    return handleOf(item);
}

void HWebBrowserPrivate::addSeparator(HMenuHandle menu) {
    appendItem(menu, gtk_separator_menu_item_new());
}

namespace {

// The developer's keys: the inspector and reloading.
gboolean onDeveloperKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    const bool control = (event->state & GDK_CONTROL_MASK) != 0;
    const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
    const guint key = gdk_keyval_to_lower(event->keyval);
    if (key == GDK_KEY_F5 || (control && !shift && key == GDK_KEY_r)) {
        webkit_web_view_reload(view);
        return TRUE;
    }
    if (key == GDK_KEY_F12 || (control && shift && key == GDK_KEY_i)) {
        webkit_web_inspector_show(webkit_web_view_get_inspector(view));
        return TRUE;
    }
    return FALSE;
}

} // namespace

namespace hgtk {

WebKitWebView* createWebView() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* marker =
        webkit_user_script_new(pageMarker, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, marker);
    webkit_user_script_unref(marker);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    g_object_unref(content);
    return view;
}

std::unique_ptr<HGuiWindow> openBrowserWindow(const std::string& title, const std::string& url,
                                              const HWindowSettings& settings,
                                              HGuiWindowEvents& events) {
    auto body = std::make_unique<HWebBrowserPrivate>(events);
    body->origin = originOf(url);
    body->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(body->window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(body->window),
                                settings.width > 0 ? settings.width : 1280,
                                settings.height > 0 ? settings.height : 800);
    gtk_window_set_position(GTK_WINDOW(body->window), GTK_WIN_POS_CENTER);
    g_signal_connect(body->window, "delete-event", G_CALLBACK(quitOnDelete), nullptr);

    body->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(body->window), body->box);
    WebKitWebView* view = createWebView();
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), body.get());
    gtk_box_pack_end(GTK_BOX(body->box), GTK_WIDGET(view), TRUE, TRUE, 0);
    if (settings.tools == HWindowTools::Developer) {
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
        g_signal_connect(body->window, "key-press-event", G_CALLBACK(onDeveloperKey), view);
    }
    webkit_web_view_load_uri(view, url.c_str());

    gtk_widget_show_all(body->box);
    switch (settings.show) {
    case 1:
        gtk_window_fullscreen(GTK_WINDOW(body->window));
        gtk_widget_show(body->window);
        break;
    case 3:
        gtk_window_iconify(GTK_WINDOW(body->window));
        gtk_widget_show(body->window);
        break;
    case 4:
        break;
    default:
        gtk_widget_show(body->window);
        break;
    }
    return body;
}

gboolean quitOnDelete(GtkWidget*, GdkEvent*, gpointer) {
    gtk_main_quit();
    return TRUE;
}

} // namespace hgtk
