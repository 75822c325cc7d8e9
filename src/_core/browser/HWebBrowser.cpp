#include "HWebBrowser.h"

#include "HEvents.h"
#include "HLogs.h"
#include "HUiThread.h"

#include <boost/json/object.hpp>

#include <chrono>

namespace json = boost::json;

namespace {

// Long enough for a UI thread that is merely busy, short enough for the page to hear back.
constexpr std::chrono::seconds menuDeadline{5};

} // namespace

HWebBrowser::HWebBrowser(HServerMonitor& monitor, HEvents& events, HSplashWindow& splash)
    : monitor(monitor), events(events), splash(splash), ui(HUiThread::shared()) {
    HLOG_TRACE("HWebBrowser::HWebBrowser");
}

HWebBrowser::~HWebBrowser() {
    HLOG_TRACE("HWebBrowser::~HWebBrowser");
}

HMenuResult HWebBrowser::createMenuBar(const json::array& menuBar) {
    HLOG_INFO("HWebBrowser::createMenuBar::", menuBar.size());
    bool windowFound = false;
    const HUiThread::Result result = ui.run(
        [&] {
            if (toolkit == nullptr)
                return;
            windowFound = true;
            replaceMenuBar(*toolkit, menus, menuBar);
        },
        menuDeadline);
    if (result == HUiThread::Result::TimedOut) {
        HLOG_ERROR("HWebBrowser::createMenuBar::UI TIMEOUT");
        return HMenuResult::UiTimeout;
    }
    if (!windowFound)
        HLOG_ERROR("HWebBrowser::createMenuBar::WINDOW NOT FOUND");
    return HMenuResult::Ok;
}

HMenuResult HWebBrowser::updateMenu(const std::string& menuId, const json::array& options) {
    const HMenuHandle menu = menus.findMenu(menuId);
    HLOG_INFO("HWebBrowser::updateMenu::", options.size());
    if (menu == 0)
        return HMenuResult::Ok;
    // The native menus go with the window; without a running loop there is nothing to change.
    // The id is looked up again where menus change, in case an earlier request replaced it.
    const HUiThread::Result result = ui.run(
        [&] {
            if (toolkit != nullptr && menus.findMenu(menuId) == menu)
                refillMenu(*toolkit, menus, menu, options);
        },
        menuDeadline);
    if (result == HUiThread::Result::TimedOut) {
        HLOG_ERROR("HWebBrowser::updateMenu::UI TIMEOUT");
        return HMenuResult::UiTimeout;
    }
    return HMenuResult::Ok;
}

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
