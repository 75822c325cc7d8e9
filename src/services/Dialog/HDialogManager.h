#pragma once

#include "_core/service/HService.h"

#include <functional>
#include <memory>

class HGuiDialogs;
class HParams;
class HRequest;
class HWebBrowser;
enum class HFileDialogKind;

// Native dialogs over the window: choosing files or a folder, and messages. A request is
// answered when the user closes its dialog; the service, and the window's loop, go on meanwhile.
// One public handler a request.
class HDialogManager : public HService {
public:
    explicit HDialogManager(HWebBrowser& browser);

    void openFile(const HParams& params, HRequest& request);
    void saveFile(const HParams& params, HRequest& request);
    void selectFolder(const HParams& params, HRequest& request);
    void message(const HParams& params, HRequest& request);

private:
    // Opens a dialog on the UI thread with the request's reply, which the user's answer ends.
    using Open = std::function<void(HGuiDialogs&, const std::shared_ptr<HRequest>&)>;

    void chooseFiles(HFileDialogKind kind, const HParams& params, HRequest& request);
    void open(HRequest& request, const Open& dialog);

    HWebBrowser& browser;
};
