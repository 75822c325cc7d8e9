#pragma once

// The downloads of a window's page, for the toolkit's half of the host.

#include <webkit2/webkit2.h>

#include <vector>

class HGuiDialogs;

namespace hgtk {

// The downloads that `view`'s pages start on `context`: each asks the user where to save it, in
// a dialog of `dialogs`, and is held until it finishes. Those under way are cancelled with it.
class HDownloads {
public:
    HDownloads(WebKitWebContext* context, WebKitWebView* view, HGuiDialogs& dialogs);
    HDownloads(const HDownloads&) = delete;
    HDownloads& operator=(const HDownloads&) = delete;
    ~HDownloads();

private:
    static void onStarted(WebKitWebContext* context, WebKitDownload* download, gpointer data);
    static gboolean onDecideDestination(WebKitDownload* download, gchar* suggestedName,
                                        gpointer data);
    static void onFinished(WebKitDownload* download, gpointer data);
    void start(WebKitDownload* download);
    void forget(WebKitDownload* download);

    WebKitWebContext* context;
    WebKitWebView* view;
    HGuiDialogs& dialogs;
    gulong started = 0;
    // Downloads under way, a reference each, until they finish.
    std::vector<WebKitDownload*> downloads;
};

} // namespace hgtk
