#pragma once

#include "_core/service/HService.h"

class HEvents;
class HHostControl;
class HParams;
class HRequest;
class HWebBrowser;

// The page's control of the host: the native menu bar, the installed fonts, quitting. One public
// handler a request.
class HAppService : public HService {
public:
    HAppService(HHostControl& host, HWebBrowser& browser, HEvents& events);

    void enumFonts(const HParams& params, HRequest& request);
    void exit(const HParams& params, HRequest& request);
    void setMenuBar(const HParams& params, HRequest& request);
    void updateMenu(const HParams& params, HRequest& request);

private:
    HHostControl& host;
    HWebBrowser& browser;
};
