/*
 * Turns a window result into an error answer: NoWindow gives 409 and UiTimeout gives 503, each
 * with the request's details, while Done answers nothing.
 */
#include "HWindowReply.h"

#include "HJson.h"
#include "HServerResponse.h"
#include "HService.h"

namespace hwindow {

bool refused(HWindowResult result, const HJson& request, HServerResponse& response,
             const std::string& requestName) {
    switch (result) {
    case HWindowResult::Done:
        return false;
    case HWindowResult::NoWindow:
        response.error(409, "NO_WINDOW", "NO WINDOW", HService::details(request, requestName, ""));
        return true;
    case HWindowResult::UiTimeout:
        response.error(503, "UI_TIMEOUT", "UI TIMEOUT",
                       HService::details(request, requestName, ""));
        return true;
    }
    // Reached only for a value outside the named cases, which counts as not refused.
    return false;
}

} // namespace hwindow
