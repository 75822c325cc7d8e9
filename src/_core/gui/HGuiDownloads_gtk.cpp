/*
 * Sends each download that starts in one view's web context through a Save dialog, and holds a
 * reference to it until WebKit finishes it. The constructor listens to the context's
 * "download-started" signal. For each download, start keeps a reference and connects three
 * handlers that all carry `this`. "decide-destination" opens the chooser, and the answer, which
 * holds its own reference, sets the path or cancels. "failed" marks the download; "finished" also
 * follows a failure, so it logs success only for unmarked downloads and then forget drops the
 * handlers and the reference.
 */
#include "_core/gui/HGuiDownloads_gtk.h"

#include "_core/_helpers/HLogs.h"
#include "_core/gui/HGuiDialogs.h"

#include <algorithm>
#include <optional>
#include <string>

namespace {

// The object-data key of the failure mark; any non-null value means the download failed.
const char* downloadFailedKey = "taviro-download-failed";

// Where a download is offered first: the user's download folder, else the home folder.
std::string downloadFolder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return folder != nullptr ? folder : g_get_home_dir();
}

void onDownloadFailed(WebKitDownload* download, GError* error, gpointer) {
    g_object_set_data(G_OBJECT(download), downloadFailedKey, GINT_TO_POINTER(1));
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
        HLOG_INFO("HWebBrowser::download.cancelled");
    else
        HLOG_WARN("HWebBrowser::download.failed::", error->message);
}

} // namespace

namespace hgtk {

HDownloads::HDownloads(WebKitWebContext* context, WebKitWebView* view, HGuiDialogs& dialogs)
    : context(context), view(view), dialogs(dialogs) {
    started = g_signal_connect(context, "download-started", G_CALLBACK(onStarted), this);
}

// The context handler is disconnected first, so no download starts during teardown. Each forget
// erases the last entry, so the loop ends when the vector is empty.
HDownloads::~HDownloads() {
    g_signal_handler_disconnect(context, started);
    while (!downloads.empty())
        forget(downloads.back());
}

void HDownloads::onStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<HDownloads*>(data);
    // The context may serve other views as well; only downloads of this window's view are handled.
    if (webkit_download_get_web_view(download) == self->view)
        self->start(download);
}

gboolean HDownloads::onDecideDestination(WebKitDownload* download, gchar* suggestedName,
                                         gpointer data) {
    HFileDialog dialog;
    dialog.kind = HFileDialogKind::Save;
    dialog.title = "Save download";
    dialog.folder = downloadFolder();
    dialog.name = suggestedName != nullptr ? suggestedName : "";
    // The download waits until a destination is set or it is cancelled (WebKitGTK 2.40).
    g_object_ref(download);
    // The answer captures only the download, not this object, so it still works after HDownloads
    // is gone. Choosing nothing cancels the download, and that includes the dialogs closing with
    // the window. The chooser answers a single non-empty path, so front() is the destination.
    static_cast<HDownloads*>(data)->dialogs.chooseFiles(
        dialog, [download](std::optional<std::vector<std::string>> paths) {
            if (paths) {
                HLOG_INFO("HWebBrowser::download.destination::", paths->front());
                // The chooser has asked before replacing a file.
                webkit_download_set_allow_overwrite(download, TRUE);
                webkit_download_set_destination(download, paths->front().c_str());
            } else {
                webkit_download_cancel(download);
            }
            g_object_unref(download);
        });
    // TRUE tells WebKit that the destination is being decided here, so it does not pick one
    // itself.
    return TRUE;
}

// Also after a failure.
void HDownloads::onFinished(WebKitDownload* download, gpointer data) {
    if (g_object_get_data(G_OBJECT(download), downloadFailedKey) == nullptr) {
        const char* destination = webkit_download_get_destination(download);
        HLOG_INFO("HWebBrowser::download.finished::", destination != nullptr ? destination : "");
    }
    static_cast<HDownloads*>(data)->forget(download);
}

void HDownloads::start(WebKitDownload* download) {
    HLOG_INFO("HWebBrowser::download::",
              webkit_uri_request_get_uri(webkit_download_get_request(download)));
    downloads.push_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
    g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), this);
    g_signal_connect(download, "failed", G_CALLBACK(onDownloadFailed), this);
    g_signal_connect(download, "finished", G_CALLBACK(onFinished), this);
}

// A download that is not held, such as one already forgotten, is left alone. Disconnecting by data
// removes all three handlers that start connected, and this happens before the reference is
// dropped.
void HDownloads::forget(WebKitDownload* download) {
    const auto found = std::find(downloads.begin(), downloads.end(), download);
    if (found == downloads.end())
        return;
    downloads.erase(found);
    g_signal_handlers_disconnect_by_data(download, this);
    g_object_unref(download);
}

} // namespace hgtk
