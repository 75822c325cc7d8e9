#pragma once

#include "_core/service/HService.h"

#include <functional>
#include <memory>

class HGuiDialogs;
class HWebBrowser;

// Native dialogs over the window: choosing files or a folder, and messages. A request is
// answered when the user closes its dialog; the service, and the window's loop, go on meanwhile.
class HDialogManager : public HService {
public:
    explicit HDialogManager(HWebBrowser& browser);

    void process(const HJson& request, HServerResponse& response,
                 const std::string& requestName) override;

private:
    using Open = std::function<void(HGuiDialogs&, const std::shared_ptr<HServerResponse>&)>;

    void chooseFiles(const HJson& request, HServerResponse& response,
                     const std::string& requestName);
    void message(const HJson& request, HServerResponse& response, const std::string& requestName);
    // Opens the dialog with the request's reply, which the dialog's answer ends.
    void open(const HJson& request, HServerResponse& response, const std::string& requestName,
              const Open& dialog);

    HWebBrowser& browser;
};
