#include "_core/gui/HGuiWindow_gtk.h"

#include "_core/_helpers/HLogs.h"
#include "_core/_helpers/HUrl.h"
#include "_core/gui/HGuiClipboard_gtk.h"
#include "_core/gui/HGuiDialogs_gtk.h"
#include "_core/gui/HGuiDownloads_gtk.h"
#include "_core/gui/HGuiMenus_gtk.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

// The page-side half of the console relay (pageConsole.js), embedded by the build.
extern "C" const char taviroPageConsole[];

namespace {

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

// The open window: the toolkit objects, and what the page may ask of them.
class HGtkWindow final : public HGuiWindow {
public:
    ~HGtkWindow() override;

    void present() override { gtk_window_present(GTK_WINDOW(window)); }
    void setTitle(const std::string& title) override;
    void resize(int width, int height) override;
    void setState(HWindowState state) override;
    HGuiMenus& menus() override { return *menuBar; }
    HGuiDialogs& dialogs() override { return *modalDialogs; }
    HGuiClipboard& clipboard() override { return *displayClipboard; }

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<hgtk::HMenus> menuBar;
    std::unique_ptr<hgtk::HDialogs> modalDialogs;
    std::unique_ptr<hgtk::HClipboard> displayClipboard;
    std::unique_ptr<hgtk::HDownloads> downloads;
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

bool isWeb(const std::string& uri) {
    return uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0;
}

// Whether the window shows `uri` itself: a page of the host's origins, or a document that has no
// origin of its own.
bool showsInWindow(const HGtkWindow& body, const std::string& uri) {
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
    const auto& body = *static_cast<HGtkWindow*>(data);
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
        showsInWindow(*static_cast<HGtkWindow*>(data), uri))
        return FALSE;
    openExternally(uri);
    return TRUE;
}

} // namespace

void HGtkWindow::setTitle(const std::string& title) {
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
void HGtkWindow::resize(int width, int height) {
    if (fillAsked || fills(windowState)) {
        restoredSize.emplace(width, height);
        return;
    }
    restoredSize.reset();
    gtk_window_resize(GTK_WINDOW(window), width, height);
}

namespace {

void takeRestoredSize(HGtkWindow& body) {
    if (!body.restoredSize)
        return;
    gtk_window_resize(GTK_WINDOW(body.window), body.restoredSize->first, body.restoredSize->second);
    body.restoredSize.reset();
}

gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* body = static_cast<HGtkWindow*>(data);
    body->windowState = event->new_window_state;
    // The window left maximized or fullscreen, whoever asked.
    if (fills(event->changed_mask) && !fills(event->new_window_state)) {
        body->fillAsked = false;
        takeRestoredSize(*body);
    }
    return FALSE;
}

} // namespace

void HGtkWindow::setState(HWindowState state) {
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

// The dialogs go first: their answers cancel the downloads that wait for one.
HGtkWindow::~HGtkWindow() {
    modalDialogs.reset();
    downloads.reset();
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

std::unique_ptr<HGuiWindow> openWindow(const std::string& title, const std::string& url,
                                       const HWindowSettings& settings, HGuiWindowEvents& events) {
    auto body = std::make_unique<HGtkWindow>();
    body->origins = settings.origins;
    body->origins.push_back(hurl::normalOrigin(url));
    // The page loads first: the web engine starts its processes while the window is built.
    WebKitWebContext* context = createWebContext(settings);
    WebKitWebView* view = createWebView(context, &events);
    g_object_unref(context);
    body->view = view;
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), body.get());
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), body.get());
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

    // The shortcuts of the menu items; the window holds it.
    GtkAccelGroup* shortcuts = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(body->window), shortcuts);
    g_object_unref(shortcuts);
    body->modalDialogs = std::make_unique<HDialogs>(GTK_WINDOW(body->window));
    body->displayClipboard = std::make_unique<HClipboard>(body->window);
    // The web view holds the web context.
    body->downloads = std::make_unique<HDownloads>(context, view, *body->modalDialogs);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(body->window), box);
    gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    body->menuBar = std::make_unique<HMenus>(GTK_BOX(box), shortcuts, events);
    if (settings.tools == HWindowTools::Developer)
        g_signal_connect(body->window, "key-press-event", G_CALLBACK(onDeveloperKey), view);

    gtk_widget_show_all(box);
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
