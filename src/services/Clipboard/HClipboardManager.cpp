/*
 * Registers the "clipboardManager" service, which reads and writes clipboard text through the
 * browser's window. Both requests need a window and run in window order. writeText answers at
 * once, while readText answers from the clipboard's callback through a request kept alive by
 * later().
 */
#include "services/Clipboard/HClipboardManager.h"

#include "_core/browser/HWebBrowser.h"
#include "_core/gui/HGuiClipboard.h"
#include "_core/service/HParams.h"
#include "_core/service/HRequest.h"
#include "_core/service/HRequestTable.h"
#include "_core/service/HServiceContext.h"
#include "_core/service/HServiceRegistry.h"

#include <optional>
#include <string>

namespace json = boost::json;

namespace {

using namespace hshape;
using hservice::handle;

// The read result is either text, or JSON null when the clipboard callback hands back no text.
constexpr HShape textOrNull[] = {text(), {.kind = HKind::Null}};
constexpr HMember writeParams[] = {required("text", text())};

// The clipboard belongs to the window, in the order the page asked.
constexpr HRequestSpec requests[] = {
    {.name = "readText",
     .result = oneOf(textOrNull),
     .window = HWindowNeed::Required,
     .order = {HOrderKind::Window},
     .handler = handle<&HClipboardManager::readText>},
    {.name = "writeText",
     .params = writeParams,
     .result = ok,
     .window = HWindowNeed::Required,
     .order = {HOrderKind::Window},
     .handler = handle<&HClipboardManager::writeText>},
};

constexpr HServiceDescriptor descriptor{
    .name = "clipboardManager",
    .make = [](const HServiceContext& host) -> std::shared_ptr<HService> {
        return std::make_shared<HClipboardManager>(host.browser);
    },
    .requests = requests};

const HServiceRegistration registration{descriptor};

} // namespace

HClipboardManager::HClipboardManager(HWebBrowser& browser)
    : HService(descriptor), browser(browser) {}

// The clipboard's owner, another program perhaps, answers in its own time: the reply goes when
// it has, and neither this service nor the UI thread waits for it.
void HClipboardManager::readText(const HParams&, HRequest& request) {
    // later() gives a shared handle to the reply, so it can be answered after this handler
    // returns.
    const std::shared_ptr<HRequest> reply = request.later();
    reply->refusedFor(browser.withWindow([&](HGuiWindow& window) {
        // The callback captures the shared reply by value, which keeps it alive until the
        // clipboard answers. The reference captures in the outer lambda are used only while
        // withWindow runs.
        window.clipboard().readText([reply](std::optional<std::string> text) {
            reply->answer(text ? json::value(*text) : json::value(nullptr));
        });
    }));
}

void HClipboardManager::writeText(const HParams& params, HRequest& request) {
    // The text is copied out of the parameters before the window lambda captures it by reference.
    const std::string text(params.text("text"));
    if (!request.refusedFor(
            browser.withWindow([&](HGuiWindow& window) { window.clipboard().writeText(text); })))
        request.answerOk();
}
