#pragma once

#include "_core/service/HService.h"

#include <functional>

class HGuiWindow;
class HParams;
class HRequest;
class HWebBrowser;

// The page's control of its window: title, size, state and focus. One public handler a request.
class HWindowManager : public HService {
public:
    explicit HWindowManager(HWebBrowser& browser);

    void setTitle(const HParams& params, HRequest& request);
    void setSize(const HParams& params, HRequest& request);
    void minimize(const HParams& params, HRequest& request);
    void maximize(const HParams& params, HRequest& request);
    void fullscreen(const HParams& params, HRequest& request);
    void restore(const HParams& params, HRequest& request);
    void focus(const HParams& params, HRequest& request);

private:
    // Runs `work` on the window and answers "ok", or the refusal when it did not run.
    void run(HRequest& request, const std::function<void(HGuiWindow&)>& work);

    HWebBrowser& browser;
};
