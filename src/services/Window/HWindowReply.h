#pragma once

#include "_core/browser/HWebBrowser.h"

#include <string>

class HJson;
class HServerResponse;

namespace hwindow {

// Answers a request that did not reach the window: 409 "NO_WINDOW" (headless, or the window is
// not open) or 503 "UI_TIMEOUT". False, with nothing answered, when the work ran.
bool refused(HWindowResult result, const HJson& request, HServerResponse& response,
             const std::string& requestName);

} // namespace hwindow
