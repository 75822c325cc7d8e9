/*
 * Exposes the page's window controls as the "windowManager" service: a constant table pairs each
 * request name with its parameter shape and a member handler, all needing a window and ordered
 * with the other window requests. Each handler reads parameters the table already checked, wraps
 * one window call in a lambda and passes it to run, which hands it to the browser's withWindow.
 */
#include "services/Window/HWindowManager.h"

#include "_core/browser/HWebBrowser.h"
#include "_core/service/HParams.h"
#include "_core/service/HRequest.h"
#include "_core/service/HRequestTable.h"
#include "_core/service/HServiceContext.h"
#include "_core/service/HServiceRegistry.h"

#include <string>

namespace {

using namespace hshape;
using hservice::handle;

// X11 cannot make a window larger.
constexpr std::int64_t largestSide = 32767;

constexpr HMember titleParams[] = {required("title", text())};
// Both sides must be integers from 1 to largestSide, so a handler reached through this table gets
// no zero, negative or oversize side.
constexpr HMember sizeParams[] = {required("width", integer(1, largestSide)),
                                  required("height", integer(1, largestSide))};

// Every request acts on the window, in the order the page sent them.
constexpr HRequestSpec inWindow(std::string_view name, std::span<const HMember> params,
                                HHandler handler) {
    return {.name = name,
            .params = params,
            .result = ok,
            .window = HWindowNeed::Required,
            .order = {HOrderKind::Window},
            .handler = handler};
}

constexpr HRequestSpec requests[] = {
    inWindow("setTitle", titleParams, handle<&HWindowManager::setTitle>),
    inWindow("setSize", sizeParams, handle<&HWindowManager::setSize>),
    inWindow("minimize", {}, handle<&HWindowManager::minimize>),
    inWindow("maximize", {}, handle<&HWindowManager::maximize>),
    inWindow("fullscreen", {}, handle<&HWindowManager::fullscreen>),
    inWindow("restore", {}, handle<&HWindowManager::restore>),
    inWindow("focus", {}, handle<&HWindowManager::focus>),
};

// The factory keeps a reference to host.browser, so that browser must outlive every service it
// makes.
constexpr HServiceDescriptor descriptor{
    .name = "windowManager",
    .make = [](const HServiceContext& host) -> std::shared_ptr<HService> {
        return std::make_shared<HWindowManager>(host.browser);
    },
    .requests = requests};

// A namespace-scope object, so the descriptor is handed over when the program starts, with no
// explicit call.
const HServiceRegistration registration{descriptor};

} // namespace

HWindowManager::HWindowManager(HWebBrowser& browser) : HService(descriptor), browser(browser) {}

void HWindowManager::run(HRequest& request, const std::function<void(HGuiWindow&)>& work) {
    // refusedFor gets withWindow's result, and answerOk is reached only when it returns false.
    if (!request.refusedFor(browser.withWindow(work)))
        request.answerOk();
}

void HWindowManager::setTitle(const HParams& params, HRequest& request) {
    // The lambda captures this string by reference, so the string must stay alive for as long as
    // withWindow may use the work.
    const std::string title(params.text("title"));
    run(request, [&title](HGuiWindow& window) { window.setTitle(title); });
}

void HWindowManager::setSize(const HParams& params, HRequest& request) {
    // 1..32767: checked against the table.
    const auto width = static_cast<int>(params.integer("width"));
    // The casts cannot lose value, because the largest accepted side, 32767, fits in any int.
    const auto height = static_cast<int>(params.integer("height"));
    // Captured by value, so the lambda carries its own copies of both sides.
    run(request, [=](HGuiWindow& window) { window.resize(width, height); });
}

void HWindowManager::minimize(const HParams&, HRequest& request) {
    run(request, [](HGuiWindow& window) { window.setState(HWindowState::Minimized); });
}

void HWindowManager::maximize(const HParams&, HRequest& request) {
    run(request, [](HGuiWindow& window) { window.setState(HWindowState::Maximized); });
}

void HWindowManager::fullscreen(const HParams&, HRequest& request) {
    run(request, [](HGuiWindow& window) { window.setState(HWindowState::Fullscreen); });
}

void HWindowManager::restore(const HParams&, HRequest& request) {
    run(request, [](HGuiWindow& window) { window.setState(HWindowState::Normal); });
}

void HWindowManager::focus(const HParams&, HRequest& request) {
    run(request, [](HGuiWindow& window) { window.present(); });
}
