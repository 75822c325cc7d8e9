/*
 * Puts the page in a native window and carries requests between the window and the host. run opens
 * the window and gives the shared UI thread a way to post its queued work into the window's loop.
 * It runs that loop until the loop quits or the host stops, then tears everything down and stops
 * the host. Menu and present requests from other threads reach the window through withWindow,
 * which runs their work on the loop within a deadline. Menu choices go to the page as "action"
 * events, and the page's console lines go to the log.
 */
#include "_core/browser/HWebBrowser.h"

#include "_core/_helpers/HLogs.h"
#include "_core/app/HHostControl.h"
#include "_core/events/HEvents.h"
#include "_core/gui/HGui.h"
#include "_core/gui/HGuiStartup.h"
#include "_core/splash/HSplash.h"
#include "_core/ui/HUiThread.h"

#include <boost/json/object.hpp>

#include <chrono>
#include <string_view>

namespace json = boost::json;

namespace {

// Long enough for a UI thread that is merely busy, short enough for the page to hear back.
constexpr std::chrono::seconds uiDeadline{5};

} // namespace

HWebBrowser::HWebBrowser(HHostControl& host, HEvents& events, HSplashWindow& splash)
    : host(host), events(events), splash(splash), ui(HUiThread::shared()) {
    HLOG_TRACE("HWebBrowser::HWebBrowser");
}

HWebBrowser::~HWebBrowser() {
    HLOG_TRACE("HWebBrowser::~HWebBrowser");
}

bool HWebBrowser::isSupported() {
    HGui* gui = hgui::instance();
    return gui != nullptr && gui->open();
}

void HWebBrowser::run(const std::string& title, const std::string& url,
                      const HWindowSettings& settings) {
    if (!isSupported())
        return;
    HGui* gui = hgui::instance();
    splash.close();
    std::unique_ptr<HGuiWindow> opened = gui->openWindow(title, url, settings, *this);
    window = opened.get();
    // Work that other threads queue on ui runs on the window's thread, because each wake posts
    // runPending into the window's loop.
    ui.open([this, gui] { gui->post([this] { ui.runPending(); }); });
    // running is set only after the window exists, so terminate called before this point finds
    // nothing to quit.
    running = gui;
    HLOG_INFO("HWebBrowser::webViewThread.RUN");
    // A server stopped by a signal takes the window with it.
    gui->run([this] { return !host.hasStopped(); });
    // running is cleared first so that terminate no longer quits a finished loop; once window is
    // null, any work that still reaches it answers NoWindow.
    running = nullptr;
    ui.close();
    window = nullptr;
    // Closing the window ends the host as well.
    host.terminate();
    HLOG_INFO("HWebBrowser::webViewThread.RUN.LEAVES");
    opened.reset();
    gui->flush();
    HLOG_INFO("HWebBrowser::webViewThread.LEAVES");
}

void HWebBrowser::terminate() {
    if (HGui* gui = running.load())
        gui->quit();
}

void HWebBrowser::test() {
    if (isSupported())
        hgui::instance()->startup().smokeTest();
}

HWindowResult HWebBrowser::createMenuBar(const json::array& menuBar) {
    HLOG_INFO("HWebBrowser::createMenuBar::", menuBar.size());
    const HWindowResult result =
        withWindow([&](HGuiWindow& shown) { replaceMenuBar(shown.menus(), menus, menuBar); });
    if (result == HWindowResult::UiTimeout)
        HLOG_ERROR("HWebBrowser::createMenuBar::UI TIMEOUT");
    else if (result == HWindowResult::NoWindow)
        HLOG_ERROR("HWebBrowser::createMenuBar::WINDOW NOT FOUND");
    return result;
}

HWindowResult HWebBrowser::updateMenu(const std::string& menuId, const json::array& options) {
    const HMenuHandle menu = menus.findMenu(menuId);
    HLOG_INFO("HWebBrowser::updateMenu::", options.size());
    // An unknown menu id is not an error: nothing changes and Done is returned.
    if (menu == 0)
        return HWindowResult::Done;
    // The native menus go with the window; without a running loop there is nothing to change.
    // The id is looked up again where menus change, in case an earlier request replaced it.
    const HWindowResult result = withWindow([&](HGuiWindow& shown) {
        if (menus.findMenu(menuId) == menu)
            refillMenu(shown.menus(), menus, menu, options);
    });
    if (result == HWindowResult::UiTimeout)
        HLOG_ERROR("HWebBrowser::updateMenu::UI TIMEOUT");
    return result;
}

void HWebBrowser::present() {
    withWindow([](HGuiWindow& shown) { shown.present(); });
}

HWindowResult HWebBrowser::withWindow(const std::function<void(HGuiWindow&)>& work) {
    bool windowFound = false;
    const HUiThread::Result result = ui.run(
        [&] {
            // window is read on the loop's thread, the same thread on which run sets and clears
            // it.
            if (window == nullptr)
                return;
            windowFound = true;
            work(*window);
        },
        uiDeadline);
    // A timeout takes precedence, and windowFound is then not read.
    if (result == HUiThread::Result::TimedOut)
        return HWindowResult::UiTimeout;
    return windowFound ? HWindowResult::Done : HWindowResult::NoWindow;
}

// Handles unknown to the menu table are dropped; the others reach the page as
// {"type":"action","data":{"id":...}}.
void HWebBrowser::onMenuAction(HMenuHandle handle) {
    std::string id;
    if (!menus.findItemId(handle, id))
        return;
    json::object data;
    data["id"] = id;
    json::object event;
    event["type"] = "action";
    event["data"] = std::move(data);
    events.dispatch(event);
}

namespace {

// The page's text, cut to `limit` bytes at the start of a UTF-8 character.
std::string_view excerpt(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    // The cut steps back over UTF-8 continuation bytes, so "aé" (61 C3 A9) with a limit of 2 is
    // cut to "a".
    while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80)
        --limit;
    return text.substr(0, limit);
}

} // namespace

void HWebBrowser::onPageConsole(const HPageConsoleEntry& entry) {
    // The kind, source and message are capped at 32, 1024 and 4096 bytes, so one long page line
    // stays bounded in the log.
    HLOG_LIMITED(pageLines, HLogKind::warning, "HWebBrowser::page::", excerpt(entry.kind, 32),
                 "::", excerpt(entry.source, 1024), ":", entry.line,
                 ":: ", excerpt(entry.message, 4096));
}
