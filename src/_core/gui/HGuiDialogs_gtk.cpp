/*
 * Shows file choosers and message dialogs modal to one GTK window and delivers each answer once.
 * Every dialog gets an Open record, held by unique_ptr in the `open` list, and the record's
 * address is the data of its "response" handler. A response handler takes its record out of the
 * list, which disconnects and destroys the dialog by the end of that statement. Only then does it
 * call the answer that was moved out of the record. When the HDialogs object goes first, its
 * destructor does the same for every record left and answers each with nullopt.
 */
#include "_core/gui/HGuiDialogs_gtk.h"

#include "_core/_helpers/HLogs.h"

#include <algorithm>

namespace hgtk {

// The record of one open dialog. It lives on the heap, so its address stays fixed while GTK holds
// it as handler data. `owner` lets the static handlers reach the list, and only one of `paths` and
// `button` is set, matching the kind of dialog.
struct HDialogs::Open {
    HDialogs* owner = nullptr;
    // A reference of ours, or the message dialog; one of the two.
    GtkFileChooserNative* chooser = nullptr;
    GtkWidget* message = nullptr;
    gulong handler = 0;
    HPathsAnswer paths;
    HButtonAnswer button;

    Open() = default;
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;

    // Without a response: its handler goes first.
    ~Open() {
        if (chooser != nullptr) {
            g_signal_handler_disconnect(chooser, handler);
            gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
            g_object_unref(chooser);
        }
        if (message != nullptr) {
            g_signal_handler_disconnect(message, handler);
            gtk_widget_destroy(message);
        }
    }
};

namespace {

GtkFileChooserAction actionOf(HFileDialogKind kind) {
    switch (kind) {
    case HFileDialogKind::Save:
        return GTK_FILE_CHOOSER_ACTION_SAVE;
    case HFileDialogKind::SelectFolder:
        return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case HFileDialogKind::Open:
        break;
    }
    return GTK_FILE_CHOOSER_ACTION_OPEN;
}

const char* acceptLabelOf(HFileDialogKind kind) {
    switch (kind) {
    case HFileDialogKind::Save:
        return "_Save";
    case HFileDialogKind::SelectFolder:
        return "_Select";
    case HFileDialogKind::Open:
        break;
    }
    return "_Open";
}

GtkMessageType messageTypeOf(HMessageKind kind) {
    switch (kind) {
    case HMessageKind::Warning:
        return GTK_MESSAGE_WARNING;
    case HMessageKind::Error:
        return GTK_MESSAGE_ERROR;
    case HMessageKind::Question:
        return GTK_MESSAGE_QUESTION;
    case HMessageKind::Info:
        break;
    }
    return GTK_MESSAGE_INFO;
}

// GTK_BUTTONS_OK responds with GTK_RESPONSE_OK, and GTK_BUTTONS_YES_NO with GTK_RESPONSE_YES or
// GTK_RESPONSE_NO, so each button that showMessage creates maps to one value.
std::optional<HMessageButton> buttonOf(gint response) {
    switch (response) {
    case GTK_RESPONSE_OK:
        return HMessageButton::Ok;
    case GTK_RESPONSE_YES:
        return HMessageButton::Yes;
    case GTK_RESPONSE_NO:
        return HMessageButton::No;
    default:
        // Escape, or the window manager's close button.
        return std::nullopt;
    }
}

// GTK returns a newly allocated list of newly allocated strings. Each string is copied into a
// std::string before it is freed, and then the list itself is freed. An empty list gives an empty
// vector, which onChooserResponse turns into no answer.
std::vector<std::string> chosenPaths(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* node = names; node != nullptr; node = node->next) {
        paths.emplace_back(static_cast<const char*>(node->data));
        g_free(node->data);
    }
    g_slist_free(names);
    return paths;
}

} // namespace

HDialogs::HDialogs(GtkWindow* parent) : parent(parent) {}

HDialogs::~HDialogs() {
    // An answer may open nothing here any more: the list is taken whole first.
    std::list<std::unique_ptr<Open>> closing;
    closing.swap(open);
    for (auto& dialog : closing) {
        HLOG_INFO("HWebBrowser::dialog::CLOSED WITH THE WINDOW");
        // The answer is moved out before the record is destroyed, so the dialog is gone, with its
        // handler disconnected, when the answer runs. A record holds only one of the two answers,
        // so each dialog gets at most one call.
        HPathsAnswer paths = std::move(dialog->paths);
        HButtonAnswer button = std::move(dialog->button);
        dialog.reset();
        if (paths)
            paths(std::nullopt);
        if (button)
            button(std::nullopt);
    }
}

// Finds the record by address and hands its ownership to the caller. The dialog is destroyed only
// when the caller drops the returned pointer, and the list keeps no entry for it afterwards.
std::unique_ptr<HDialogs::Open> HDialogs::take(Open* dialog) {
    const auto found = std::find_if(open.begin(), open.end(),
                                    [dialog](const auto& entry) { return entry.get() == dialog; });
    std::unique_ptr<Open> taken = std::move(*found);
    open.erase(found);
    return taken;
}

void HDialogs::chooseFiles(const HFileDialog& dialog, HPathsAnswer answer) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        dialog.title.c_str(), parent, actionOf(dialog.kind), acceptLabelOf(dialog.kind), "_Cancel");
    auto* files = GTK_FILE_CHOOSER(chooser);
    // Several files can be picked only for Open with HFileSelection::Many. A Save or folder
    // chooser picks one, so an accepted Save answers exactly one path.
    gtk_file_chooser_set_select_multiple(files, dialog.kind == HFileDialogKind::Open &&
                                                    dialog.selection == HFileSelection::Many);
    if (dialog.kind == HFileDialogKind::Save) {
        gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
        if (!dialog.name.empty())
            gtk_file_chooser_set_current_name(files, dialog.name.c_str());
    }
    // A folder that GTK cannot switch to is only logged, and the chooser opens where the toolkit
    // chooses.
    if (!dialog.folder.empty() &&
        !gtk_file_chooser_set_current_folder(files, dialog.folder.c_str()))
        HLOG_WARN("HWebBrowser::dialog::FOLDER NOT SHOWN:", dialog.folder);
    for (const HFileFilter& filter : dialog.filters) {
        // The filter is a floating object that the chooser takes over when it is added, so no
        // unref follows.
        GtkFileFilter* names = gtk_file_filter_new();
        gtk_file_filter_set_name(names, filter.name.c_str());
        for (const std::string& pattern : filter.patterns)
            gtk_file_filter_add_pattern(names, pattern.c_str());
        gtk_file_chooser_add_filter(files, names);
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

    // The record is pushed before the chooser is shown, so the response handler always finds it in
    // the list. Its heap address, given as handler data, stays valid until take or the destructor
    // frees it.
    auto entry = std::make_unique<Open>();
    entry->owner = this;
    entry->chooser = chooser;
    entry->paths = std::move(answer);
    entry->handler =
        g_signal_connect(chooser, "response", G_CALLBACK(onChooserResponse), entry.get());
    open.push_back(std::move(entry));
    HLOG_INFO("HWebBrowser::dialog::", dialog.title);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void HDialogs::showMessage(const HMessageDialog& dialog, HButtonAnswer answer) {
    // DESTROY_WITH_PARENT ties the dialog to the window, and "%s" keeps any percent sign in the
    // page's text from being read as a format.
    GtkWidget* message = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        messageTypeOf(dialog.kind),
        dialog.kind == HMessageKind::Question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s",
        dialog.text.c_str());
    gtk_window_set_title(GTK_WINDOW(message), dialog.title.c_str());

    auto entry = std::make_unique<Open>();
    entry->owner = this;
    entry->message = message;
    entry->button = std::move(answer);
    entry->handler =
        g_signal_connect(message, "response", G_CALLBACK(onMessageResponse), entry.get());
    open.push_back(std::move(entry));
    HLOG_INFO("HWebBrowser::dialog::", dialog.title);
    gtk_widget_show(message);
}

// Any response but ACCEPT, such as Cancel, Escape or closing the chooser, answers nothing. An
// accepted Save of /tmp/a.txt answers a one-element vector; an accepted Open whose files all lack
// a local path answers nullopt.
void HDialogs::onChooserResponse(GtkNativeDialog* chooser, gint response, gpointer data) {
    auto* dialog = static_cast<Open*>(data);
    std::optional<std::vector<std::string>> paths;
    if (response == GTK_RESPONSE_ACCEPT)
        paths = chosenPaths(GTK_FILE_CHOOSER(chooser));
    // A portal may offer files that have no local path: nothing the page could open.
    if (paths && paths->empty()) {
        HLOG_WARN("HWebBrowser::dialog::NO LOCAL PATH");
        paths.reset();
    }
    // The record is taken and freed within this statement, which destroys the chooser. The answer
    // runs after that, so it may open another dialog on the same owner.
    HPathsAnswer answer = std::move(dialog->owner->take(dialog)->paths);
    answer(std::move(paths));
}

void HDialogs::onMessageResponse(GtkDialog*, gint response, gpointer data) {
    auto* dialog = static_cast<Open*>(data);
    // As with the chooser, the message dialog is destroyed before the answer sees the mapped
    // button.
    HButtonAnswer answer = std::move(dialog->owner->take(dialog)->button);
    answer(buttonOf(response));
}

} // namespace hgtk
