/*
 * Registers the "dialogManager" service, whose four requests each show a native dialog over the
 * browser's window and answer once the user closes it. The request table checks each request's
 * parameters against the shapes declared here before a handler runs. A handler copies what it
 * needs into an HFileDialog or HMessageDialog value and hands `open` a closure that shows that
 * dialog. `open` turns the request into a shared, deferred reply. The toolkit's callback builds
 * the result object from the user's choice and answers that reply.
 */
#include "services/Dialog/HDialogManager.h"

#include "_core/_helpers/HJson.h"
#include "_core/_helpers/HLogs.h"
#include "_core/browser/HWebBrowser.h"
#include "_core/gui/HGuiDialogs.h"
#include "_core/service/HParams.h"
#include "_core/service/HRequest.h"
#include "_core/service/HRequestTable.h"
#include "_core/service/HServiceContext.h"
#include "_core/service/HServiceRegistry.h"

#include <filesystem>
#include <optional>
#include <string>

namespace json = boost::json;

namespace {

using namespace hshape;
using hservice::handle;

// A folder to start in must be one ("" leaves it to the toolkit): a chooser would silently
// start elsewhere.
std::optional<std::string> existingFolder(const json::value& value) {
    // The shape declares this value as text, so `get_string` holds; returning nullopt accepts the
    // value, and the returned words say what it had to be.
    const std::string folder(value.get_string().c_str());
    // The error-code form of `is_directory` returns false for a missing or unreadable path instead
    // of throwing, so such a path is refused like a file would be.
    std::error_code ignored;
    if (folder.empty() || std::filesystem::is_directory(folder, ignored))
        return std::nullopt;
    return "is a folder";
}

// Every "folder" value that this shape accepts also goes through `existingFolder`, in all three
// file dialogs.
constexpr HShape folder = text(HNul::Cut, 0, HFormat::Path, existingFolder);
constexpr HShape pattern = text();
constexpr HMember filterMembers[] = {required("name", text()),
                                     required("patterns", arrayOf(pattern))};
constexpr HShape filterShape = object(filterMembers);
constexpr HShape filters = arrayOf(filterShape);

// Only the Open dialog declares "multiple", so `chooseFiles` reads that flag for Open alone.
constexpr HMember openParams[] = {optional("title", text(), defaultText("Open")),
                                  optional("folder", folder), optional("filters", filters),
                                  optional("multiple", boolean(), defaultFlag(false))};
constexpr HMember saveParams[] = {optional("title", text(), defaultText("Save")),
                                  optional("folder", folder), optional("filters", filters),
                                  optional("name", text())};
constexpr HMember selectParams[] = {optional("title", text(), defaultText("Select a folder")),
                                    optional("folder", folder)};
// In HMessageKind's order.
constexpr std::string_view messageKinds[] = {"info", "warning", "error", "question"};
// `params.word<HMessageKind>` picks the enumerator by its word's place in `messageKinds`, so the
// default "info" gives the first kind.
constexpr HMember messageParams[] = {required("text", text()), optional("title", text()),
                                     optional("kind", words(messageKinds), defaultText("info"))};

constexpr HShape nullShape{.kind = HKind::Null};
constexpr HShape path = text();
// Save and SelectFolder answer null here when the user cancels.
constexpr HShape pathOrNull[] = {path, nullShape};
constexpr std::string_view buttons[] = {"ok", "yes", "no"};
constexpr HShape buttonOrNull[] = {words(buttons), nullShape};
// Open's result keeps a "paths" array even on cancel, where it is empty.
constexpr HMember chosenFiles[] = {required("cancelled", boolean()),
                                   required("paths", arrayOf(path))};
constexpr HMember chosenPath[] = {required("cancelled", boolean()),
                                  required("path", oneOf(pathOrNull))};
constexpr HMember pressed[] = {required("cancelled", boolean()),
                               required("button", oneOf(buttonOrNull))};

// Every dialog is modal to the window, and opens in the order the page asked.
constexpr HRequestSpec inWindow(std::string_view name, std::span<const HMember> params,
                                HShape result, HHandler handler) {
    // Each spec needs a window and is ordered per window, so the page's dialogs open one after
    // another in the order it sent them.
    return {.name = name,
            .params = params,
            .result = result,
            .window = HWindowNeed::Required,
            .order = {HOrderKind::Window},
            .handler = handler};
}

constexpr HRequestSpec requests[] = {
    inWindow("openFile", openParams, object(chosenFiles), handle<&HDialogManager::openFile>),
    inWindow("saveFile", saveParams, object(chosenPath), handle<&HDialogManager::saveFile>),
    inWindow("selectFolder", selectParams, object(chosenPath),
             handle<&HDialogManager::selectFolder>),
    inWindow("message", messageParams, object(pressed), handle<&HDialogManager::message>),
};

// The service keeps a reference to `host.browser`, so that browser must outlive the service built
// here.
constexpr HServiceDescriptor descriptor{
    .name = "dialogManager",
    .make = [](const HServiceContext& host) -> std::shared_ptr<HService> {
        return std::make_shared<HDialogManager>(host.browser);
    },
    .requests = requests};

// A namespace-scope object, built during static initialization; nothing else in this file refers
// to it.
const HServiceRegistration registration{descriptor};

// Ok, and any value outside the three named cases, gives "ok".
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
void answer(HRequest& reply, const json::object& result) {
    // `at("cancelled")` throws when the key is missing; both callers always set it before calling.
    HLOG_INFO("HDialogManager::answer::", reply.name(), ":",
              result.at("cancelled").as_bool() ? "cancelled" : "chosen");
    reply.answer(result);
}

} // namespace

HDialogManager::HDialogManager(HWebBrowser& browser) : HService(descriptor), browser(browser) {}

void HDialogManager::openFile(const HParams& params, HRequest& request) {
    chooseFiles(HFileDialogKind::Open, params, request);
}

void HDialogManager::saveFile(const HParams& params, HRequest& request) {
    chooseFiles(HFileDialogKind::Save, params, request);
}

void HDialogManager::selectFolder(const HParams& params, HRequest& request) {
    chooseFiles(HFileDialogKind::SelectFolder, params, request);
}

void HDialogManager::chooseFiles(HFileDialogKind kind, const HParams& params, HRequest& request) {
    HFileDialog dialog;
    dialog.kind = kind;
    // "title" always has a value, from the default when the page sends none.
    dialog.title = params.text("title");
    // An empty folder leaves the starting place to the toolkit.
    dialog.folder = params.optionalText("folder").value_or("");
    // SelectFolder declares no filters, and the kind check keeps this branch from reading them.
    if (kind != HFileDialogKind::SelectFolder && params.has("filters"))
        for (const HParams& filter : params.objects("filters")) {
            HFileFilter read{std::string(filter.text("name")), {}};
            for (const std::string_view pattern : filter.texts("patterns"))
                read.patterns.emplace_back(pattern);
            dialog.filters.push_back(std::move(read));
        }
    if (kind == HFileDialogKind::Open && params.flag("multiple"))
        dialog.selection = HFileSelection::Many;
    if (kind == HFileDialogKind::Save)
        dialog.name = params.optionalText("name").value_or("");
    // The dialog is captured by value because the closure runs later on the UI thread, after
    // `params` and `request` may be gone.
    open(request, [dialog](HGuiDialogs& modal, const std::shared_ptr<HRequest>& reply) {
        modal.chooseFiles(
            dialog, [kind = dialog.kind, reply](std::optional<std::vector<std::string>> paths) {
                json::object result;
                result["cancelled"] = !paths.has_value();
                // Open answers every chosen path. Save and SelectFolder answer only the first, or
                // null on cancel, e.g. {"cancelled":true,"path":null}.
                if (kind == HFileDialogKind::Open)
                    result["paths"] = paths ? HJson::toArray(*paths) : json::array();
                else
                    result["path"] = paths ? json::value(paths->front()) : json::value(nullptr);
                answer(*reply, result);
            });
    });
}

void HDialogManager::message(const HParams& params, HRequest& request) {
    HMessageDialog dialog;
    dialog.text = params.text("text");
    dialog.title = params.optionalText("title").value_or("");
    // For instance, "warning" becomes the second HMessageKind, as `messageKinds` follows that
    // enum's order.
    dialog.kind = params.word<HMessageKind>("kind");
    open(request, [dialog](HGuiDialogs& modal, const std::shared_ptr<HRequest>& reply) {
        modal.showMessage(dialog, [reply](std::optional<HMessageButton> button) {
            json::object result;
            result["cancelled"] = !button.has_value();
            // A closed message without a pressed button answers {"cancelled":true,"button":null}.
            result["button"] = button ? json::value(buttonName(*button)) : json::value(nullptr);
            answer(*reply, result);
        });
    });
}

void HDialogManager::open(HRequest& request, const Open& dialog) {
    // The reply is shared so that the toolkit's callback, and not this handler, can end the
    // request.
    const std::shared_ptr<HRequest> reply = request.later();
    // Until the window has the reply, it is this thread's to answer.
    reply->refusedFor(
        browser.withWindow([&](HGuiWindow& window) { dialog(window.dialogs(), reply); }));
}
