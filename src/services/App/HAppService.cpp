/*
 * Registers the "appService" service and its four requests. setMenuBar and updateMenu pass the
 * page's menus to the browser; enumFonts lists the installed faces through getAvailableFonts and
 * toJson; exit stops the browser and then the host. The constexpr tables describe each request's
 * parameters, result and events, and handle<> binds each entry to its member handler. The two menu
 * requests run in window order and need a window only if one is open. The other two take no
 * parameters and need no window.
 */
#include "services/App/HAppService.h"

#include "_core/_helpers/HLogs.h"
#include "_core/app/HHostControl.h"
#include "_core/browser/HWebBrowser.h"
#include "_core/service/HParams.h"
#include "_core/service/HRequest.h"
#include "_core/service/HRequestTable.h"
#include "_core/service/HServiceContext.h"
#include "_core/service/HServiceRegistry.h"
#include "services/App/HAppFonts.h"

#include <string>

namespace json = boost::json;

namespace {

using namespace hshape;
using hservice::handle;

// A menu entry of a kind other than a separator is shown by its text.
std::optional<std::string> textWhereNeeded(const json::value& value) {
    // Runs on each menu entry after its members are checked, so "type" is present and is one of
    // entryTypes. The returned text is the error, and nullopt means the entry passes.
    const json::object& entry = value.get_object();
    const std::string_view type = entry.at("type").get_string();
    if (type == "separator" || entry.contains("text"))
        return std::nullopt;
    // For example, {"type":"action"} gives ".text is required for an action", and {"type":"menu"}
    // gives ".text is required for a menu".
    return std::string(".text is required for ") + (type == "action" ? "an " : "a ") +
           std::string(type);
}

// Each top-level menu of the bar needs both an id and the text shown for it.
constexpr HMember barMenu[] = {required("id", text()), required("text", text())};
constexpr HShape barMenuShape = object(barMenu);
constexpr HMember setMenuBarParams[] = {required("menuBar", arrayOf(barMenuShape))};

constexpr std::string_view entryTypes[] = {"action", "menu", "child", "separator"};
// A shortcut that is not text is logged where the menu is built, and the item goes without one.
constexpr HShape shortcut{.kind = HKind::String, .min = 0, .leniency = HLeniency::Ignored};
constexpr HMember entry[] = {required("type", words(entryTypes)),
                             optional("id", text()),
                             optional("text", text()),
                             optional("disabled", boolean()),
                             optional("selected", boolean()),
                             optional("accelerator", shortcut)};
// Adds textWhereNeeded to the member checks, so an entry with no text is refused unless it is a
// separator.
constexpr HShape entryShape{.kind = HKind::Object, .members = entry, .check = textWhereNeeded};
constexpr HMember updateMenuParams[] = {required("menu", text()),
                                        required("options", arrayOf(entryShape))};

constexpr std::string_view faceOptions[] = {"italic", "oblique", "monospace"};
constexpr HShape faceOption = words(faceOptions);
// The shape of each face in enumFonts' result: weight is limited to 100..900, width to 1..9, and
// options to the three words that toJson can write.
constexpr HMember face[] = {
    required("postscriptName", text()), required("family", text()),
    required("style", text()),          required("weight", integer(100, 900)),
    required("width", integer(1, 9)),   required("options", arrayOf(faceOption))};
constexpr HShape faceShape = object(face);

constexpr HMember actionData[] = {required("id", text())};
// A click on an enabled action item, or its shortcut.
constexpr HEventSpec action{.type = "action", .data = object(actionData)};
// The only event the menu requests declare, with the clicked item's id as its data.
constexpr const HEventSpec* menuEvents[] = {&action};

// The menus live in the window; without one they answer "ok" and change nothing.
constexpr HRequestSpec onMenus(std::string_view name, std::span<const HMember> params,
                               HHandler handler) {
    // Both menu requests share everything but their name, parameters and handler: an "ok" result,
    // the action event, the IfOpen window need and ordering by window.
    return {.name = name,
            .params = params,
            .result = ok,
            .events = menuEvents,
            .window = HWindowNeed::IfOpen,
            .order = {HOrderKind::Window},
            .handler = handler};
}

// enumFonts and exit have no params, window or order set, so they take no parameters and are not
// tied to a window.
constexpr HRequestSpec requests[] = {
    onMenus("setMenuBar", setMenuBarParams, handle<&HAppService::setMenuBar>),
    onMenus("updateMenu", updateMenuParams, handle<&HAppService::updateMenu>),
    {.name = "enumFonts", .result = arrayOf(faceShape), .handler = handle<&HAppService::enumFonts>},
    {.name = "exit", .result = ok, .handler = handle<&HAppService::exit>},
};

constexpr HServiceDescriptor descriptor{
    .name = "appService",
    .make = [](const HServiceContext& host) -> std::shared_ptr<HService> {
        // The events are passed to the constructor, which does not keep them.
        return std::make_shared<HAppService>(host.host, host.browser, host.events);
    },
    .requests = requests};

// A namespace-scope object, so it is built during this file's static initialisation with the
// descriptor above.
const HServiceRegistration registration{descriptor};

} // namespace

// The events of the menus are the browser's to send.
HAppService::HAppService(HHostControl& host, HWebBrowser& browser, HEvents&)
    : HService(descriptor), host(host), browser(browser) {}

// Each descriptor from getAvailableFonts becomes one JSON object, in the order they were listed.
// The array is reserved to the exact count, and the whole array is the answer.
void HAppService::enumFonts(const HParams&, HRequest& request) {
    const ResultSet fonts = getAvailableFonts();
    json::array faces;
    faces.reserve(fonts.size());
    for (const auto& font : fonts)
        faces.push_back(toJson(*font));
    request.answer(faces);
}

void HAppService::exit(const HParams&, HRequest& request) {
    HLOG_TRACE("HAppService.exit");
    // The reply goes first, so that it is on its way before the server stops.
    request.answerOk();
    // The browser is terminated before the host.
    browser.terminate();
    host.terminate();
}

void HAppService::setMenuBar(const HParams& params, HRequest& request) {
    // The answer is "ok" only when refusedFor reports no refusal for the browser's result.
    // Otherwise refusedFor has already answered the request.
    if (!request.refusedFor(browser.createMenuBar(params.array("menuBar"))))
        request.answerOk();
}

void HAppService::updateMenu(const HParams& params, HRequest& request) {
    // The menu's name is copied into a std::string before it is handed to the browser.
    const std::string menu(params.text("menu"));
    if (!request.refusedFor(browser.updateMenu(menu, params.array("options"))))
        request.answerOk();
}
