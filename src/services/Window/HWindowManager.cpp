#include "services/Window/HWindowManager.h"

#include "_core/_helpers/HJson.h"
#include "_core/browser/HWebBrowser.h"
#include "_core/server/response/HServerResponse.h"
#include "services/Window/HWindowReply.h"

#include <functional>
#include <optional>

namespace json = boost::json;

namespace {

// X11 cannot make a window larger.
constexpr std::int64_t largestSide = 32767;

// A side in pixels, or nothing when the member is missing, not an integer or out of range.
std::optional<int> sideOf(const json::value& request, const char* key) {
    const json::object* object = request.if_object();
    const json::value* side = object != nullptr ? object->if_contains(key) : nullptr;
    if (side == nullptr || !side->is_int64() || side->get_int64() < 1 ||
        side->get_int64() > largestSide)
        return std::nullopt;
    return static_cast<int>(side->get_int64());
}

std::optional<HWindowState> stateOf(const std::string& requestName) {
    if (requestName == "minimize")
        return HWindowState::Minimized;
    if (requestName == "maximize")
        return HWindowState::Maximized;
    if (requestName == "fullscreen")
        return HWindowState::Fullscreen;
    if (requestName == "restore")
        return HWindowState::Normal;
    return std::nullopt;
}

} // namespace

HWindowManager::HWindowManager(HWebBrowser& browser)
    : HService(HServiceRequestType::Direct, "windowManager"), browser(browser) {}

void HWindowManager::process(const HJson& request, HServerResponse& response,
                             const std::string& requestName) {
    std::function<void(HGuiWindow&)> work;
    if (requestName == "setTitle") {
        std::string title;
        if (!getParam(request, "title", title, nullptr)) {
            errorParam(request, response, "title", requestName);
            return;
        }
        work = [title](HGuiWindow& window) {
            window.setTitle(title);
        };
    } else if (requestName == "setSize") {
        const json::value body = request.json();
        const std::optional<int> width = sideOf(body, "width");
        const std::optional<int> height = sideOf(body, "height");
        if (!width || !height) {
            errorParam(request, response, width ? "height" : "width", requestName);
            return;
        }
        work = [width = *width, height = *height](HGuiWindow& window) {
            window.resize(width, height);
        };
    } else if (const std::optional<HWindowState> state = stateOf(requestName)) {
        work = [state = *state](HGuiWindow& window) {
            window.setState(state);
        };
    } else if (requestName == "focus") {
        work = [](HGuiWindow& window) {
            window.present();
        };
    } else {
        errorNotImpl(request, response, requestName);
        return;
    }
    if (!hwindow::refused(browser.withWindow(work), request, response, requestName))
        end(response, 200, "ok", requestName);
}
