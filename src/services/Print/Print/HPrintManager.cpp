/*
 * Answers the printManager service's requests about printers: listing them, and, for one printer,
 * its papers, capabilities, driver and default settings. Constant tables declare each request's
 * parameters, result shape and possible errors, and `requests` ties each name to a member handler
 * through `handle`. `descriptor` joins these tables with a maker, and the namespace-scope
 * `registration` is built from it during static initialisation. Each handler follows one path: get
 * the print system for the request, ask it, stop when refusedFor reports a refusal, otherwise turn
 * the filled structure into JSON whose keys match the declared result shape.
 */
#include "services/Print/Print/HPrintManager.h"

#include "_core/_helpers/HJson.h"
#include "_core/_helpers/HLogs.h"
#include "_core/service/HParams.h"
#include "_core/service/HRequest.h"
#include "_core/service/HRequestTable.h"
#include "_core/service/HServiceRegistry.h"
#include "services/Print/_core/HPrintCore.h"

#include <memory>
#include <string>

namespace json = boost::json;

namespace {

using namespace hshape;
using hservice::handle;

// Handlers read this with params.text("printerName"), so the key must stay the same in both
// places.
constexpr HMember printerParams[] = {required("printerName", text())};

// What each request answers.
constexpr HMember printer[] = {required("name", text()),         required("description", text()),
                               required("location", text()),     required("makeAndModel", text()),
                               required("state", text()),        required("stateMessage", text()),
                               required("accepting", boolean()), required("isDefault", boolean())};
// Each handler's JSON must use exactly these keys and value kinds; a key renamed on one side only
// leaves the answer out of step with its declared shape.
constexpr HShape printerShape = object(printer);
constexpr HMember paper[] = {required("name", text()),        required("pwgName", text()),
                             required("displayName", text()), required("width", integer()),
                             required("height", integer()),   required("isDefault", boolean())};
constexpr HShape paperShape = object(paper);
constexpr HShape listedText = text();
constexpr HMember copyRange[] = {required("min", integer()), required("max", integer())};
// copies is a nested object with min and max, and the three lists hold plain strings built by
// HJson::toArray.
constexpr HMember capabilitiesResult[] = {required("color", boolean()),
                                          required("duplex", boolean()),
                                          required("copies", object(copyRange)),
                                          required("resolutions", arrayOf(listedText)),
                                          required("orientations", arrayOf(listedText)),
                                          required("bothSides", arrayOf(listedText))};
constexpr HMember driverResult[] = {required("makeAndModel", text()), required("device", text()),
                                    required("uri", text())};
constexpr HMember devmodeResult[] = {required("paperName", text()), required("copies", integer()),
                                     required("bothSides", text()), required("orientation", text()),
                                     required("colorMode", text()), required("resolution", text())};

// enum names no printer, so it lacks the 404 for printerName that printerErrors adds.
constexpr HErrorSpec enumErrors[] = {{500, "PRINT_ERROR"}, {500, "PRINT_UNAVAILABLE"}};
constexpr HErrorSpec printerErrors[] = {
    {404, "UNKNOWN_PRINTER", "printerName"}, {500, "PRINT_ERROR"}, {500, "PRINT_UNAVAILABLE"}};

// Every request but `enum` asks about the printer that "printerName" names.
constexpr HRequestSpec onPrinter(std::string_view name, HShape result, HHandler handler) {
    // Sets only name, params, result, errors and handler; every other HRequestSpec field keeps its
    // default value.
    return {.name = name,
            .params = printerParams,
            .result = result,
            .errors = printerErrors,
            .handler = handler};
}

// Five requests: enum takes no parameters, and the other four go through onPrinter and share its
// parameter and error tables.
constexpr HRequestSpec requests[] = {
    {.name = "enum",
     .result = arrayOf(printerShape),
     .errors = enumErrors,
     .handler = handle<&HPrintManager::enumPrinters>},
    onPrinter("papers", arrayOf(paperShape), handle<&HPrintManager::papers>),
    onPrinter("capabilities", object(capabilitiesResult), handle<&HPrintManager::capabilities>),
    onPrinter("driver", object(driverResult), handle<&HPrintManager::driver>),
    onPrinter("devmode", object(devmodeResult), handle<&HPrintManager::devmode>),
};

constexpr HServiceDescriptor descriptor{
    .name = "printManager",
    .make = [](const HServiceContext&) -> std::shared_ptr<HService> {
        return std::make_shared<HPrintManager>();
    },
    .requests = requests};

const HServiceRegistration registration{descriptor};

} // namespace

// The base class gets the same descriptor the registration uses, so the request table is defined
// in one place.
HPrintManager::HPrintManager() : HService(descriptor) {}

void HPrintManager::enumPrinters(const HParams&, HRequest& request) {
    // A null system ends the handler with nothing more sent from here; every handler opens with
    // the same check.
    HPrintSystem* system = hprint::systemFor(request);
    if (system == nullptr)
        return;
    std::vector<HPrinterInfo> printers;
    const HPrintStatus status = system->printers(printers);
    // A true result from refusedFor ends the handler; otherwise a non-empty reason is only logged,
    // and the list is still answered.
    if (hprint::refusedFor(request, status))
        return;
    if (!status.reason.empty())
        HLOG_INFO("HPrintManager::enumPrinters::", status.reason);
    json::array list;
    // One object per printer, in the order the print system gave; no printers answers [].
    for (const HPrinterInfo& printer : printers)
        list.push_back(json::object{{"name", printer.name},
                                    {"description", printer.description},
                                    {"location", printer.location},
                                    {"makeAndModel", printer.makeAndModel},
                                    {"state", printer.state},
                                    {"stateMessage", printer.stateMessage},
                                    {"accepting", printer.accepting},
                                    {"isDefault", printer.isDefault}});
    request.answer(list);
}

void HPrintManager::papers(const HParams& params, HRequest& request) {
    HPrintSystem* system = hprint::systemFor(request);
    if (system == nullptr)
        return;
    std::vector<HPaperInfo> papers;
    // The name is copied into a std::string for the print-system call, and papers is read only
    // when the call was not refused.
    if (hprint::refusedFor(request,
                           system->papers(std::string(params.text("printerName")), papers)))
        return;
    json::array list;
    for (const HPaperInfo& paper : papers)
        list.push_back(json::object{{"name", paper.name},
                                    {"pwgName", paper.pwgName},
                                    {"displayName", paper.displayName},
                                    {"width", paper.width},
                                    {"height", paper.height},
                                    {"isDefault", paper.isDefault}});
    request.answer(list);
}

void HPrintManager::capabilities(const HParams& params, HRequest& request) {
    HPrintSystem* system = hprint::systemFor(request);
    if (system == nullptr)
        return;
    HPrinterCapabilities found;
    if (hprint::refusedFor(request,
                           system->capabilities(std::string(params.text("printerName")), found)))
        return;
    // copiesMin and copiesMax become the nested copies object: 1 and 99 give {"min":1,"max":99}.
    request.answer(
        json::object{{"color", found.color},
                     {"duplex", found.duplex},
                     {"copies", json::object{{"min", found.copiesMin}, {"max", found.copiesMax}}},
                     {"resolutions", HJson::toArray(found.resolutions)},
                     {"orientations", HJson::toArray(found.orientations)},
                     {"bothSides", HJson::toArray(found.bothSides)}});
}

void HPrintManager::driver(const HParams& params, HRequest& request) {
    HPrintSystem* system = hprint::systemFor(request);
    if (system == nullptr)
        return;
    HPrinterDriver found;
    if (hprint::refusedFor(request, system->driver(std::string(params.text("printerName")), found)))
        return;
    request.answer(json::object{
        {"makeAndModel", found.makeAndModel}, {"device", found.device}, {"uri", found.uri}});
}

void HPrintManager::devmode(const HParams& params, HRequest& request) {
    HPrintSystem* system = hprint::systemFor(request);
    if (system == nullptr)
        return;
    HPrinterDefaults found;
    // The request is named devmode, but its values come from the print system's defaults call.
    if (hprint::refusedFor(request,
                           system->defaults(std::string(params.text("printerName")), found)))
        return;
    request.answer(json::object{{"paperName", found.paperName},
                                {"copies", found.copies},
                                {"bothSides", found.bothSides},
                                {"orientation", found.orientation},
                                {"colorMode", found.colorMode},
                                {"resolution", found.resolution}});
}
