#include "services/Dialog/HDialogManager.h"

#include "_core/_helpers/HJson.h"
#include "_core/_helpers/HLogs.h"
#include "_core/browser/HWebBrowser.h"
#include "_core/gui/HGuiDialogs.h"
#include "_core/server/response/HServerResponse.h"
#include "services/Window/HWindowReply.h"

#include <filesystem>
#include <optional>

namespace json = boost::json;

namespace {

// The members of a request, each optional; a member of another kind names itself as the error.
class Members {
public:
    explicit Members(const json::value& request) : object(request.if_object()) {}

    const json::value* find(const char* key) const {
        return object != nullptr ? object->if_contains(key) : nullptr;
    }

    bool readString(const char* key, std::string& out, std::string& error) const {
        const json::value* member = find(key);
        if (member == nullptr)
            return true;
        if (!member->is_string())
            return failed(key, error);
        out = std::string(member->get_string());
        return true;
    }

    bool readBool(const char* key, bool& out, std::string& error) const {
        const json::value* member = find(key);
        if (member == nullptr)
            return true;
        if (!member->is_bool())
            return failed(key, error);
        out = member->get_bool();
        return true;
    }

    // [{"name": text, "patterns": [text, ...]}, ...]
    bool readFilters(std::vector<HFileFilter>& out, std::string& error) const {
        const json::value* member = find("filters");
        if (member == nullptr)
            return true;
        if (!member->is_array())
            return failed("filters", error);
        for (const json::value& entry : member->get_array()) {
            const json::object* filter = entry.if_object();
            const json::value* name = filter != nullptr ? filter->if_contains("name") : nullptr;
            const json::value* patterns =
                filter != nullptr ? filter->if_contains("patterns") : nullptr;
            if (name == nullptr || !name->is_string() || patterns == nullptr ||
                !patterns->is_array())
                return failed("filters", error);
            HFileFilter read{std::string(name->get_string()), {}};
            for (const json::value& pattern : patterns->get_array()) {
                if (!pattern.is_string())
                    return failed("filters", error);
                read.patterns.emplace_back(pattern.get_string());
            }
            out.push_back(std::move(read));
        }
        return true;
    }

    // A folder to start in must be one: a chooser would silently start elsewhere.
    bool readFolder(std::string& out, std::string& error) const {
        if (!readString("folder", out, error))
            return false;
        std::error_code ignored;
        if (!out.empty() && !std::filesystem::is_directory(out, ignored))
            return failed("folder", error);
        return true;
    }

private:
    static bool failed(const char* key, std::string& error) {
        error = key;
        return false;
    }

    const json::object* object;
};

std::optional<HFileDialogKind> fileDialogOf(const std::string& requestName) {
    if (requestName == "openFile")
        return HFileDialogKind::Open;
    if (requestName == "saveFile")
        return HFileDialogKind::Save;
    if (requestName == "selectFolder")
        return HFileDialogKind::SelectFolder;
    return std::nullopt;
}

const char* defaultTitleOf(HFileDialogKind kind) {
    switch (kind) {
    case HFileDialogKind::Save:
        return "Save";
    case HFileDialogKind::SelectFolder:
        return "Select a folder";
    case HFileDialogKind::Open:
        break;
    }
    return "Open";
}

std::optional<HMessageKind> messageKindOf(const std::string& name) {
    if (name == "info")
        return HMessageKind::Info;
    if (name == "warning")
        return HMessageKind::Warning;
    if (name == "error")
        return HMessageKind::Error;
    if (name == "question")
        return HMessageKind::Question;
    return std::nullopt;
}

const char* buttonName(HMessageButton button) {
    switch (button) {
    case HMessageButton::Yes:
        return "yes";
    case HMessageButton::No:
        return "no";
    case HMessageButton::Ok:
        break;
    }
    return "ok";
}

// Runs on the UI thread, once the user has answered.
void answer(HServerResponse& reply, const std::string& requestName, json::object result) {
    HLOG_INFO("HDialogManager::answer::", requestName, ":",
              result["cancelled"].as_bool() ? "cancelled" : "chosen");
    json::object body;
    body[requestName] = std::move(result);
    reply.write(json::value(std::move(body)));
    reply.end(200);
}

} // namespace

HDialogManager::HDialogManager(HWebBrowser& browser)
    : HService(HServiceRequestType::Direct, "dialogManager"), browser(browser) {}

void HDialogManager::process(const HJson& request, HServerResponse& response,
                             const std::string& requestName) {
    if (fileDialogOf(requestName))
        chooseFiles(request, response, requestName);
    else if (requestName == "message")
        message(request, response, requestName);
    else
        errorNotImpl(request, response, requestName);
}

void HDialogManager::chooseFiles(const HJson& request, HServerResponse& response,
                                 const std::string& requestName) {
    const json::value body = request.json();
    const Members members(body);
    HFileDialog dialog;
    dialog.kind = *fileDialogOf(requestName);
    dialog.title = defaultTitleOf(dialog.kind);
    bool multiple = false;
    std::string error;
    const bool read =
        members.readString("title", dialog.title, error) &&
        members.readFolder(dialog.folder, error) &&
        (dialog.kind == HFileDialogKind::SelectFolder ||
         members.readFilters(dialog.filters, error)) &&
        (dialog.kind != HFileDialogKind::Open || members.readBool("multiple", multiple, error)) &&
        (dialog.kind != HFileDialogKind::Save || members.readString("name", dialog.name, error));
    if (!read) {
        errorParam(request, response, error, requestName);
        return;
    }
    dialog.selection = multiple ? HFileSelection::Many : HFileSelection::One;
    open(request, response, requestName,
         [dialog, requestName](HGuiDialogs& modal, const std::shared_ptr<HServerResponse>& reply) {
             modal.chooseFiles(dialog, [dialog, reply, requestName](
                                           std::optional<std::vector<std::string>> paths) {
                 json::object result;
                 result["cancelled"] = !paths.has_value();
                 if (dialog.kind == HFileDialogKind::Open)
                     result["paths"] = paths ? HJson::toArray(*paths) : json::array();
                 else
                     result["path"] = paths ? json::value(paths->front()) : json::value(nullptr);
                 answer(*reply, requestName, std::move(result));
             });
         });
}

void HDialogManager::message(const HJson& request, HServerResponse& response,
                             const std::string& requestName) {
    const json::value body = request.json();
    const Members members(body);
    HMessageDialog dialog;
    std::string kind = "info";
    std::string error;
    if (!getParam(request, "text", dialog.text, nullptr)) {
        errorParam(request, response, "text", requestName);
        return;
    }
    if (!members.readString("title", dialog.title, error) ||
        !members.readString("kind", kind, error) || !messageKindOf(kind)) {
        errorParam(request, response, error.empty() ? "kind" : error, requestName);
        return;
    }
    dialog.kind = *messageKindOf(kind);
    open(request, response, requestName,
         [dialog, requestName](HGuiDialogs& modal, const std::shared_ptr<HServerResponse>& reply) {
             modal.showMessage(dialog, [reply, requestName](std::optional<HMessageButton> button) {
                 json::object result;
                 result["cancelled"] = !button.has_value();
                 result["button"] =
                     button ? json::value(buttonName(*button)) : json::value(nullptr);
                 answer(*reply, requestName, std::move(result));
             });
         });
}

void HDialogManager::open(const HJson& request, HServerResponse& response,
                          const std::string& requestName, const Open& dialog) {
    const std::shared_ptr<HServerResponse> reply = answerLater();
    if (!reply) {
        errorGeneric(request, response, requestName, "");
        return;
    }
    // Until the window has the reply, it is this thread's to answer.
    const HWindowResult result =
        browser.withWindow([&](HGuiWindow& window) { dialog(window.dialogs(), reply); });
    hwindow::refused(result, request, *reply, requestName);
}
