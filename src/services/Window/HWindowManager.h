#pragma once

#include "_core/service/HService.h"

class HWebBrowser;

// The page's control of its window: title, size, state and focus.
class HWindowManager : public HService {
public:
    explicit HWindowManager(HWebBrowser& browser);

    void process(const HJson& request, HServerResponse& response,
                 const std::string& requestName) override;

private:
    HWebBrowser& browser;
};
