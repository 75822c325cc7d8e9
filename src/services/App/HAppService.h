#pragma once

#include "_core/service/HService.h"

class HEvents;
class HHostControl;
class HWebBrowser;

// The page's control of the host: the native menu bar, the installed fonts, quitting.
class HAppService : public HService {
public:
    HAppService(HHostControl& host, HWebBrowser& browser, HEvents& events);

    void process(const HJson& request, HServerResponse& response,
                 const std::string& requestName) override;

private:
    void enumFonts(const HJson& request, HServerResponse& response, const std::string& requestName);
    void exit(const HJson& request, HServerResponse& response, const std::string& requestName);
    void setMenuBar(const HJson& request, HServerResponse& response,
                    const std::string& requestName);
    void updateMenu(const HJson& request, HServerResponse& response,
                    const std::string& requestName);
    // The window did not take a menu request in time (the browser has logged it).
    void errorUiTimeout(const HJson& request, HServerResponse& response,
                        const std::string& requestName);

    HHostControl& host;
    HWebBrowser& browser;
    HEvents& events;
};
