#pragma once

#include "_core/service/HService.h"

class HWebBrowser;

// The desktop's clipboard (the CLIPBOARD selection), as text.
class HClipboardManager : public HService {
public:
    explicit HClipboardManager(HWebBrowser& browser);

    void process(const HJson& request, HServerResponse& response,
                 const std::string& requestName) override;

private:
    void readText(const HJson& request, HServerResponse& response, const std::string& requestName);
    void writeText(const HJson& request, HServerResponse& response, const std::string& requestName);

    HWebBrowser& browser;
};
