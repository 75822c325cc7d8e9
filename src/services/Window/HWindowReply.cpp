#include "services/Window/HWindowReply.h"

#include "_core/_helpers/HJson.h"
#include "_core/server/response/HServerResponse.h"
#include "_core/service/HService.h"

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
    return false;
}

} // namespace hwindow
