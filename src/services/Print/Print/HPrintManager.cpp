#include "services/Print/Print/HPrintManager.h"

#include "_core/_helpers/HJson.h"
#include "_core/_helpers/HLogs.h"

namespace json = boost::json;

HPrintManager::HPrintManager() : HPrintCore(HServiceRequestType::Direct, "printManager") {}

void HPrintManager::process(const HJson& request, HServerResponse& response,
                            const std::string& requestName) {
    if (requestName == "enum") {
        enumPrinters(request, response, requestName);
        return;
    }
    std::string printerName;
    if (!getParam(request, "printerName", printerName, nullptr)) {
        errorParam(request, response, "printerName", requestName);
        return;
    }
    if (requestName == "capabilities")
        capabilities(request, response, requestName, printerName);
    else if (requestName == "driver")
        driver(request, response, requestName, printerName);
    else if (requestName == "devmode")
        devmode(request, response, requestName, printerName);
    else if (requestName == "papers")
        enumPapers(request, response, requestName, printerName);
    else
        errorNotImpl(request, response, requestName);
}

void HPrintManager::enumPrinters(const HJson& request, HServerResponse& response,
                                 const std::string& requestName) {
    HPrintSystem* system = printSystem(request, response, requestName);
    if (system == nullptr)
        return;
    std::vector<HPrinterInfo> printers;
    if (const HPrintStatus status = system->printers(printers); !status.done()) {
        errorStatus(request, response, requestName, status);
        return;
    } else if (!status.reason.empty()) {
        HLOG_INFO("HPrintManager::enumPrinters::", status.reason);
    }
    json::array list;
    for (const HPrinterInfo& printer : printers)
        list.push_back(json::object{{"name", printer.name},
                                    {"description", printer.description},
                                    {"location", printer.location},
                                    {"makeAndModel", printer.makeAndModel},
                                    {"state", printer.state},
                                    {"stateMessage", printer.stateMessage},
                                    {"accepting", printer.accepting},
                                    {"isDefault", printer.isDefault}});
    end(response, 200, list, requestName);
}

void HPrintManager::capabilities(const HJson& request, HServerResponse& response,
                                 const std::string& requestName, const std::string& printerName) {
    HPrintSystem* system = printSystem(request, response, requestName);
    if (system == nullptr)
        return;
    HPrinterCapabilities found;
    if (const HPrintStatus status = system->capabilities(printerName, found); !status.done()) {
        errorStatus(request, response, requestName, status);
        return;
    }
    end(response, 200,
        json::object{{"color", found.color},
                     {"duplex", found.duplex},
                     {"copies", json::object{{"min", found.copiesMin}, {"max", found.copiesMax}}},
                     {"resolutions", HJson::toArray(found.resolutions)},
                     {"orientations", HJson::toArray(found.orientations)},
                     {"bothSides", HJson::toArray(found.bothSides)}},
        requestName);
}

void HPrintManager::driver(const HJson& request, HServerResponse& response,
                           const std::string& requestName, const std::string& printerName) {
    HPrintSystem* system = printSystem(request, response, requestName);
    if (system == nullptr)
        return;
    HPrinterDriver found;
    if (const HPrintStatus status = system->driver(printerName, found); !status.done()) {
        errorStatus(request, response, requestName, status);
        return;
    }
    end(response, 200,
        json::object{
            {"makeAndModel", found.makeAndModel}, {"device", found.device}, {"uri", found.uri}},
        requestName);
}

void HPrintManager::devmode(const HJson& request, HServerResponse& response,
                            const std::string& requestName, const std::string& printerName) {
    HPrintSystem* system = printSystem(request, response, requestName);
    if (system == nullptr)
        return;
    HPrinterDefaults found;
    if (const HPrintStatus status = system->defaults(printerName, found); !status.done()) {
        errorStatus(request, response, requestName, status);
        return;
    }
    end(response, 200,
        json::object{{"paperName", found.paperName},
                     {"copies", found.copies},
                     {"bothSides", found.bothSides},
                     {"orientation", found.orientation},
                     {"colorMode", found.colorMode},
                     {"resolution", found.resolution}},
        requestName);
}

void HPrintManager::enumPapers(const HJson& request, HServerResponse& response,
                               const std::string& requestName, const std::string& printerName) {
    HPrintSystem* system = printSystem(request, response, requestName);
    if (system == nullptr)
        return;
    std::vector<HPaperInfo> papers;
    if (const HPrintStatus status = system->papers(printerName, papers); !status.done()) {
        errorStatus(request, response, requestName, status);
        return;
    }
    json::array list;
    for (const HPaperInfo& paper : papers)
        list.push_back(json::object{{"name", paper.name},
                                    {"pwgName", paper.pwgName},
                                    {"displayName", paper.displayName},
                                    {"width", paper.width},
                                    {"height", paper.height},
                                    {"isDefault", paper.isDefault}});
    end(response, 200, list, requestName);
}
