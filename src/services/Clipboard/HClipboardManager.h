#pragma once

#include "_core/service/HService.h"

class HParams;
class HRequest;
class HWebBrowser;

// The desktop's clipboard (the CLIPBOARD selection), as text. One public handler a request.
class HClipboardManager : public HService {
public:
    explicit HClipboardManager(HWebBrowser& browser);

    void readText(const HParams& params, HRequest& request);
    void writeText(const HParams& params, HRequest& request);

private:
    HWebBrowser& browser;
};
