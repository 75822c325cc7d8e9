#include "HPrintCore.h"

#include "HJson.h"
#include "HModule.h"
#include "HServerResponse.h"

#include <algorithm>
#include <mutex>

// The module's half, linked in, or the module that the build embeds into the program.
extern "C" {
__attribute__((weak)) HPrintSystem* taviroPrint();
__attribute__((weak)) extern const unsigned char taviroPrintModule[];
__attribute__((weak)) extern const unsigned char taviroPrintModuleEnd[];
}

namespace hprint {

HPrintSystem* system() {
    static std::once_flag loaded;
    static HPrintSystem* instance = nullptr;
    std::call_once(loaded, [] {
        if (taviroPrint != nullptr) {
            instance = taviroPrint();
            return;
        }
        void* entry =
            hmodule::load("print", taviroPrintModule, taviroPrintModuleEnd, "taviroPrint");
        if (entry != nullptr)
            instance = reinterpret_cast<HPrintSystem* (*)()>(entry)();
    });
    return instance;
}

} // namespace hprint

HPrintCore::HPrintCore(HServiceRequestType requestType, const std::string& name)
    : HService(requestType, name) {}

HPrintSystem* HPrintCore::printSystem(const HJson& request, HServerResponse& response,
                                      const std::string& requestName) {
    HPrintSystem* system = hprint::system();
    if (system == nullptr)
        errorPrint(request, response, requestName, 500, "PRINT_UNAVAILABLE", "",
                   "the print module cannot be loaded");
    return system;
}

void HPrintCore::errorStatus(const HJson& request, HServerResponse& response,
                             const std::string& requestName, const HPrintStatus& status) {
    switch (status.outcome) {
    case HPrintOutcome::Done:
        break;
    case HPrintOutcome::NoPrinter:
        errorPrint(request, response, requestName, 404, "UNKNOWN_PRINTER", "printerName",
                   status.reason);
        return;
    case HPrintOutcome::NoPaper:
        errorPrint(request, response, requestName, 404, "UNKNOWN_PAPER", "paperName",
                   status.reason);
        return;
    case HPrintOutcome::NoPaperSize:
        errorPrint(request, response, requestName, 404, "UNKNOWN_PAPER", "options", status.reason);
        return;
    case HPrintOutcome::BadImage:
        errorPrint(request, response, requestName, 400, "INVALID_IMAGE", "data", status.reason);
        return;
    case HPrintOutcome::Failed:
        break;
    }
    errorPrint(request, response, requestName, 500, "PRINT_ERROR", "", status.reason);
}

void HPrintCore::errorPrint(const HJson& request, HServerResponse& response,
                            const std::string& requestName, int status, const std::string& code,
                            const std::string& param, const std::string& reason) {
    boost::json::object details = HService::details(request, requestName, param);
    if (!reason.empty())
        details["reason"] = reason;
    std::string description = code;
    std::replace(description.begin(), description.end(), '_', ' ');
    response.error(status, code, description, details);
}
