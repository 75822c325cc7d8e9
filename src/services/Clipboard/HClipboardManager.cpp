#include "services/Clipboard/HClipboardManager.h"

#include "_core/_helpers/HJson.h"
#include "_core/browser/HWebBrowser.h"
#include "_core/gui/HGuiClipboard.h"
#include "_core/server/response/HServerResponse.h"
#include "services/Window/HWindowReply.h"

namespace json = boost::json;

HClipboardManager::HClipboardManager(HWebBrowser& browser)
    : HService(HServiceRequestType::Direct, "clipboardManager"), browser(browser) {}

void HClipboardManager::process(const HJson& request, HServerResponse& response,
                                const std::string& requestName) {
    if (requestName == "readText")
        readText(request, response, requestName);
    else if (requestName == "writeText")
        writeText(request, response, requestName);
    else
        errorNotImpl(request, response, requestName);
}

// The clipboard's owner, another program perhaps, answers in its own time: the reply goes when
// it has, and neither this service nor the UI thread waits for it.
void HClipboardManager::readText(const HJson& request, HServerResponse& response,
                                 const std::string& requestName) {
    const std::shared_ptr<HServerResponse> reply = answerLater();
    if (!reply) {
        errorGeneric(request, response, requestName, "");
        return;
    }
    const HWindowResult result = browser.withWindow([&](HGuiWindow& window) {
        window.clipboard().readText([reply, requestName](std::optional<std::string> text) {
            json::object body;
            body[requestName] = text ? json::value(*text) : json::value(nullptr);
            reply->write(json::value(std::move(body)));
            reply->end(200);
        });
    });
    hwindow::refused(result, request, *reply, requestName);
}

void HClipboardManager::writeText(const HJson& request, HServerResponse& response,
                                  const std::string& requestName) {
    std::string text;
    if (!getParam(request, "text", text, nullptr)) {
        errorParam(request, response, "text", requestName);
        return;
    }
    const HWindowResult result =
        browser.withWindow([&](HGuiWindow& window) { window.clipboard().writeText(text); });
    if (!hwindow::refused(result, request, response, requestName))
        end(response, 200, "ok", requestName);
}
