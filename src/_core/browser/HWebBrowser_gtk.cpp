#include "_core/browser/HWebBrowser_gtk.h"

#include "_core/_helpers/HLogs.h"
#include "_core/_helpers/HUrl.h"
#include "_core/browser/HWebBrowserDialogs_gtk.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// The page-side half of the console relay (pageConsole.js), embedded by the build.
extern "C" const char taviroPageConsole[];

namespace {

HMenuHandle handleOf(gpointer object) {
    return reinterpret_cast<std::uintptr_t>(object);
}

GtkWidget* widgetOf(HMenuHandle handle) {
    return reinterpret_cast<GtkWidget*>(handle);
}

const char* pageMarker = "window.hWebBrowser='hWebBrowser';";

void openExternally(const std::string& uri) {
    HLOG_INFO("HWebBrowser::external:", uri);
    if (uri.rfind("http://", 0) != 0 && uri.rfind("https://", 0) != 0 &&
        uri.rfind("mailto:", 0) != 0) {
        HLOG_WARN("HWebBrowser::navigation refused:", uri);
        return;
    }
    // The option that the host sets for its own web engine is not the user's browser's.
    GAppLaunchContext* launch = g_app_launch_context_new();
    g_app_launch_context_unsetenv(launch, "JSC_useSharedArrayBuffer");
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), launch, &error)) {
        HLOG_WARN("HWebBrowser::cannot open:", uri, ":", error != nullptr ? error->message : "");
        g_clear_error(&error);
    }
    g_object_unref(launch);
}

} // namespace

// The open window: the toolkit objects, and the translation of the page's menus into them.
class HWebBrowserPrivate : public HGuiWindow {
public:
    explicit HWebBrowserPrivate(HGuiWindowEvents& events) : events(events) {}
    ~HWebBrowserPrivate() override;

    void removeBar() override;
    void addBar() override;
    HMenuHandle addBarMenu(const std::string& text) override;
    void clearMenu(HMenuHandle menu) override;
    HMenuHandle addSubmenu(HMenuHandle menu, const std::string& text) override;
    HMenuHandle addAction(HMenuHandle menu, const HMenuEntry& entry) override;
    void addSeparator(HMenuHandle menu) override;
    void present() override { gtk_window_present(GTK_WINDOW(window)); }
    void setTitle(const std::string& title) override;
    void resize(int width, int height) override;
    void setState(HWindowState state) override;
    void chooseFiles(const HFileDialog& dialog, HPathsAnswer answer) override;
    void showMessage(const HMessageDialog& dialog, HButtonAnswer answer) override;
    void readClipboard(HTextAnswer answer) override;
    void writeClipboard(const std::string& text) override;

    // A download of this window's page: it asks the user where to save it.
    void startDownload(WebKitDownload* download);
    void forgetDownload(WebKitDownload* download);

    HGuiWindowEvents& events;
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* menuBar = nullptr;
    WebKitWebView* view = nullptr;
    // The shortcuts of the menu items; the window holds it.
    GtkAccelGroup* shortcuts = nullptr;
    std::unique_ptr<hgtk::HDialogs> dialogs;
    // The web view holds the web context; its handler goes with the window.
    WebKitWebContext* context = nullptr;
    gulong downloadStarted = 0;
    // Downloads under way, a reference each, until they finish.
    std::vector<WebKitDownload*> downloads;
    // The origins whose pages the window shows, as hurl::normalOrigin writes them.
    std::vector<std::string> origins;
    // What the window manager last said of the window, and whether the page has asked for it
    // to be maximized or fullscreen since it last asked for a normal window.
    GdkWindowState windowState = static_cast<GdkWindowState>(0);
    bool fillAsked = false;
    // A size asked for while maximized or fullscreen: the window takes it when restored.
    std::optional<std::pair<int, int>> restoredSize;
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

bool isWeb(const std::string& uri) {
    return uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0;
}

// Whether the window shows `uri` itself: a page of the host's origins, or a document that has no
// origin of its own.
bool showsInWindow(const HWebBrowserPrivate& body, const std::string& uri) {
    if (uri.rfind("about:", 0) == 0 || uri.rfind("data:", 0) == 0 || uri.rfind("blob:", 0) == 0)
        return true;
    return std::find(body.origins.begin(), body.origins.end(), hurl::normalOrigin(uri)) !=
           body.origins.end();
}

gboolean openInstead(WebKitPolicyDecision* decision, const std::string& uri) {
    openExternally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The page stays on the host: its own navigations to other origins, and new windows, open in the
// user's browser, while frames load where they are. A navigation does not say which frame it is
// for (WebKitGTK 2.50), so one to another web origin goes on until its answer, which does.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
    const auto& body = *static_cast<HWebBrowserPrivate*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const std::string uri =
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response) ||
            showsInWindow(body, uri))
            return FALSE;
        return openInstead(decision, uri);
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri =
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (showsInWindow(body, uri) || isWeb(uri)))
        return FALSE;
    return openInstead(decision, uri);
}

// The page's own navigation to another origin that gets no answer (no network, no such host)
// goes to the browser too, which says why; the window keeps the page instead of an error page.
gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        showsInWindow(*static_cast<HWebBrowserPrivate*>(data), uri))
        return FALSE;
    openExternally(uri);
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

namespace {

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
    if (!entry.accelerator.empty())
        addShortcut(item, shortcuts, entry);
    g_signal_connect(item, "activate", G_CALLBACK(onActivate), &events);
    appendItem(menu, item);
    return handleOf(item);
}

void HWebBrowserPrivate::addSeparator(HMenuHandle menu) {
    appendItem(menu, gtk_separator_menu_item_new());
}

void HWebBrowserPrivate::setTitle(const std::string& title) {
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
}

namespace {

bool fills(GdkWindowState state) {
    return (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
}

} // namespace

// The window manager restores a maximized or fullscreen window to the size it had before, and
// says that a window is maximized a while after it is: a window asked to be is taken to be, and
// its new size waits. (A size asked for while the manager has it maximized would also be taken
// by GTK as already asked for, and not asked for again at the restore.)
void HWebBrowserPrivate::resize(int width, int height) {
    if (fillAsked || fills(windowState)) {
        restoredSize.emplace(width, height);
        return;
    }
    restoredSize.reset();
    gtk_window_resize(GTK_WINDOW(window), width, height);
}

namespace {

void takeRestoredSize(HWebBrowserPrivate& body) {
    if (!body.restoredSize)
        return;
    gtk_window_resize(GTK_WINDOW(body.window), body.restoredSize->first, body.restoredSize->second);
    body.restoredSize.reset();
}

gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* body = static_cast<HWebBrowserPrivate*>(data);
    body->windowState = event->new_window_state;
    // The window left maximized or fullscreen, whoever asked.
    if (fills(event->changed_mask) && !fills(event->new_window_state)) {
        body->fillAsked = false;
        takeRestoredSize(*body);
    }
    return FALSE;
}

} // namespace

void HWebBrowserPrivate::setState(HWindowState state) {
    auto* gtkWindow = GTK_WINDOW(window);
    fillAsked = state == HWindowState::Maximized || state == HWindowState::Fullscreen;
    switch (state) {
    case HWindowState::Minimized:
        gtk_window_iconify(gtkWindow);
        break;
    case HWindowState::Maximized:
        gtk_window_maximize(gtkWindow);
        break;
    case HWindowState::Fullscreen:
        gtk_window_fullscreen(gtkWindow);
        break;
    case HWindowState::Normal:
        gtk_window_unfullscreen(gtkWindow);
        gtk_window_unmaximize(gtkWindow);
        gtk_window_deiconify(gtkWindow);
        // Without a window manager, or one that never filled the window, nothing says so later.
        if (!fills(windowState))
            takeRestoredSize(*this);
        break;
    }
}

void HWebBrowserPrivate::chooseFiles(const HFileDialog& dialog, HPathsAnswer answer) {
    dialogs->chooseFiles(dialog, std::move(answer));
}

void HWebBrowserPrivate::showMessage(const HMessageDialog& dialog, HButtonAnswer answer) {
    dialogs->showMessage(dialog, std::move(answer));
}

namespace {

void onClipboardText(GtkClipboard*, const gchar* text, gpointer data) {
    const std::unique_ptr<HTextAnswer> answer(static_cast<HTextAnswer*>(data));
    (*answer)(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
}

} // namespace

// GTK asks the clipboard's owner and calls back from the loop; the answer does not need the
// window, which may be gone by then.
void HWebBrowserPrivate::readClipboard(HTextAnswer answer) {
    gtk_clipboard_request_text(gtk_widget_get_clipboard(window, GDK_SELECTION_CLIPBOARD),
                               onClipboardText, new HTextAnswer(std::move(answer)));
}

void HWebBrowserPrivate::writeClipboard(const std::string& text) {
    gtk_clipboard_set_text(gtk_widget_get_clipboard(window, GDK_SELECTION_CLIPBOARD), text.data(),
                           static_cast<gint>(text.size()));
}

namespace {

const char* downloadFailedKey = "taviro-download-failed";

// Where a download is offered first: the user's download folder, else the home folder.
std::string downloadFolder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return folder != nullptr ? folder : g_get_home_dir();
}

gboolean onDecideDestination(WebKitDownload* download, gchar* suggestedName, gpointer data) {
    auto* body = static_cast<HWebBrowserPrivate*>(data);
    HFileDialog dialog;
    dialog.kind = HFileDialogKind::Save;
    dialog.title = "Save download";
    dialog.folder = downloadFolder();
    dialog.name = suggestedName != nullptr ? suggestedName : "";
    // The download waits until a destination is set or it is cancelled (WebKitGTK 2.40).
    g_object_ref(download);
    body->chooseFiles(dialog, [download](std::optional<std::vector<std::string>> paths) {
        if (paths) {
            HLOG_INFO("HWebBrowser::download.destination::", paths->front());
            // The chooser has asked before replacing a file.
            webkit_download_set_allow_overwrite(download, TRUE);
            webkit_download_set_destination(download, paths->front().c_str());
        } else {
            webkit_download_cancel(download);
        }
        g_object_unref(download);
    });
    return TRUE;
}

void onDownloadFailed(WebKitDownload* download, GError* error, gpointer) {
    g_object_set_data(G_OBJECT(download), downloadFailedKey, GINT_TO_POINTER(1));
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
        HLOG_INFO("HWebBrowser::download.cancelled");
    else
        HLOG_WARN("HWebBrowser::download.failed::", error->message);
}

// Also after a failure.
void onDownloadFinished(WebKitDownload* download, gpointer data) {
    if (g_object_get_data(G_OBJECT(download), downloadFailedKey) == nullptr) {
        const char* destination = webkit_download_get_destination(download);
        HLOG_INFO("HWebBrowser::download.finished::", destination != nullptr ? destination : "");
    }
    static_cast<HWebBrowserPrivate*>(data)->forgetDownload(download);
}

void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* body = static_cast<HWebBrowserPrivate*>(data);
    if (webkit_download_get_web_view(download) == body->view)
        body->startDownload(download);
}

} // namespace

void HWebBrowserPrivate::startDownload(WebKitDownload* download) {
    HLOG_INFO("HWebBrowser::download::",
              webkit_uri_request_get_uri(webkit_download_get_request(download)));
    downloads.push_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
    g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), this);
    g_signal_connect(download, "failed", G_CALLBACK(onDownloadFailed), this);
    g_signal_connect(download, "finished", G_CALLBACK(onDownloadFinished), this);
}

void HWebBrowserPrivate::forgetDownload(WebKitDownload* download) {
    const auto found = std::find(downloads.begin(), downloads.end(), download);
    if (found == downloads.end())
        return;
    downloads.erase(found);
    g_signal_handlers_disconnect_by_data(download, this);
    g_object_unref(download);
}

// The dialogs go first: their answers cancel the downloads that wait for one.
HWebBrowserPrivate::~HWebBrowserPrivate() {
    g_signal_handler_disconnect(context, downloadStarted);
    dialogs.reset();
    while (!downloads.empty()) {
        WebKitDownload* download = downloads.back();
        forgetDownload(download);
    }
    gtk_widget_destroy(window);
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

// The page's console lines, as pageConsole.js posts them: {kind, message, source, line}.
void onConsoleMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_object(message))
        return;
    const auto text = [message](const char* name) {
        JSCValue* member = jsc_value_object_get_property(message, name);
        std::string value;
        if (jsc_value_is_string(member)) {
            gchar* chars = jsc_value_to_string(member);
            value = chars;
            g_free(chars);
        }
        g_object_unref(member);
        return value;
    };
    HPageConsoleEntry entry{text("kind"), text("message"), text("source"), 0};
    JSCValue* line = jsc_value_object_get_property(message, "line");
    if (jsc_value_is_number(line))
        entry.line = jsc_value_to_int32(line);
    g_object_unref(line);
    static_cast<HGuiWindowEvents*>(data)->onPageConsole(entry);
}

// The page's console errors and warnings, uncaught exceptions and unhandled rejections reach
// `events`: a script in the page posts them (WebKitGTK tells the embedder nothing of them).
void relayConsole(WebKitUserContentManager* content, HGuiWindowEvents& events) {
    WebKitUserScript* relay =
        webkit_user_script_new(taviroPageConsole, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_script_unref(relay);
    g_signal_connect(content, "script-message-received::taviroConsole",
                     G_CALLBACK(onConsoleMessage), &events);
    if (!webkit_user_content_manager_register_script_message_handler(content, "taviroConsole"))
        HLOG_WARN("HWebBrowser::console::CANNOT RELAY");
}

} // namespace

namespace hgtk {

WebKitWebContext* createWebContext(const HWindowSettings& settings) {
    if (settings.dataFolder.empty() || settings.cacheFolder.empty())
        return webkit_web_context_new_ephemeral();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", settings.dataFolder.c_str(), "base-cache-directory",
        settings.cacheFolder.c_str(), nullptr);
    // Without a file the engine keeps cookies in memory only.
    const std::string cookies = settings.dataFolder + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    return context;
}

WebKitWebView* createWebView(WebKitWebContext* context, HGuiWindowEvents* events) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* marker =
        webkit_user_script_new(pageMarker, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, marker);
    webkit_user_script_unref(marker);
    if (events != nullptr)
        relayConsole(content, *events);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    return view;
}

std::unique_ptr<HGuiWindow> openBrowserWindow(const std::string& title, const std::string& url,
                                              const HWindowSettings& settings,
                                              HGuiWindowEvents& events) {
    auto body = std::make_unique<HWebBrowserPrivate>(events);
    body->origins = settings.origins;
    body->origins.push_back(hurl::normalOrigin(url));
    // The page loads first: the web engine starts its processes while the window is built.
    WebKitWebContext* context = createWebContext(settings);
    WebKitWebView* view = createWebView(context, &events);
    g_object_unref(context);
    body->view = view;
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), body.get());
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), body.get());
    body->context = context;
    body->downloadStarted = g_signal_connect(body->context, "download-started",
                                             G_CALLBACK(onDownloadStarted), body.get());
    if (settings.tools == HWindowTools::Developer)
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
    webkit_web_view_load_uri(view, url.c_str());

    body->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(body->window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(body->window),
                                settings.width > 0 ? settings.width : 1280,
                                settings.height > 0 ? settings.height : 800);
    gtk_window_set_position(GTK_WINDOW(body->window), GTK_WIN_POS_CENTER);
    g_signal_connect(body->window, "delete-event", G_CALLBACK(quitOnDelete), nullptr);
    g_signal_connect(body->window, "window-state-event", G_CALLBACK(onWindowState), body.get());

    body->shortcuts = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(body->window), body->shortcuts);
    g_object_unref(body->shortcuts);
    body->dialogs = std::make_unique<HDialogs>(GTK_WINDOW(body->window));

    body->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(body->window), body->box);
    gtk_box_pack_end(GTK_BOX(body->box), GTK_WIDGET(view), TRUE, TRUE, 0);
    if (settings.tools == HWindowTools::Developer)
        g_signal_connect(body->window, "key-press-event", G_CALLBACK(onDeveloperKey), view);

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
