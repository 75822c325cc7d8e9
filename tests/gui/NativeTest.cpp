// The window's services in the real host under an Xvfb of the test's own: window requests read
// back with xdotool and xprop, the clipboard with xclip, native dialogs answered with keys, menu
// shortcuts and downloads.

#include "GuiSupport.h"
#include "HostFixture.h"
#include "Widgets.h"

#include <boost/json.hpp>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// The page opens its event socket, then builds a menu of shortcuts and says so in its title;
// the download item's event makes it click a download link.
const char* page = R"(<!doctype html><html><body><h1>native fixture</h1>
<a id="download" download="note.txt" href="/note.txt">note</a><script>
const call = (request, body) =>
    fetch('/appService/' + request, {method: 'PATCH', body: JSON.stringify(body)});
const events = new WebSocket('ws://' + location.host + '/ws');
events.onmessage = (message) => {
    if (JSON.parse(message.data).data.id === 'file.download')
        document.getElementById('download').click();
};
events.onopen = () => call('setMenuBar', {menuBar: [{id: 'file', text: 'File'}]})
    .then(() => call('updateMenu', {menu: 'file', options: [
        {type: 'action', id: 'file.new', text: 'New', accelerator: '<Control>n'},
        {type: 'action', id: 'file.download', text: 'Download', accelerator: '<Control>d'},
        {type: 'action', id: 'file.bad', text: 'Bad', accelerator: '<Nonsense>q'}]}))
    .then(() => fetch('/windowManager/setTitle', {method: 'PATCH',
        body: JSON.stringify({title: 'NativeTest ready:' + location.port})}));
</script></body></html>)";

const std::string note = "a note to download\n";

// Asks `condition` until it holds or the deadline passes.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class Native : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
        state = windowStateFolder();
        downloads = state / "downloads";
        std::filesystem::create_directories(downloads);
        std::filesystem::create_directories(state / "config");
        std::ofstream(state / "config" / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
    }

    // Where the host is started: without a session bus, as in a container or over ssh, or on
    // one of the test's own, where the host's widgets can be read.
    enum class Session { withoutBus, onOwnBus };

    // The host with its window; `windowManager` first when the test wants one.
    void start(Session session = Session::withoutBus) {
        // The toolkit's own choosers, which the tests drive with keys, not the desktop's.
        auto environment = windowEnvironment(x.display, state);
        environment.emplace_back("GTK_USE_PORTAL", "0");
        if (session == Session::onOwnBus) {
            bus = std::make_unique<SessionBus>();
            ASSERT_FALSE(bus->address.empty()) << "dbus-daemon did not start";
            environment.push_back(bus->variable());
        } else {
            environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", "");
        }
        environment.emplace_back("XDG_RUNTIME_DIR", "");
        environment.emplace_back("GSETTINGS_BACKEND", "");
        host = std::make_unique<Host>(
            R"([{"id": "gui", "title": "NativeTest", "fileSystem": "front", "serverPort": 0,
                 "services": ["appService", "windowManager", "dialogManager", "clipboardManager"],
                 "browser": {"show": "normal", "windowWidth": 800, "windowHeight": 600}}])",
            std::map<std::string, std::string>{{"front/index.html", page},
                                               {"front/note.txt", note}},
            std::vector<std::string>{"-app:gui"}, HostOptions{environment, false});
        // The page's title once its last menu request was answered: the shortcuts are in place.
        window = x.window("NativeTest ready:[0-9]+");
        ASSERT_FALSE(window.empty()) << "no window\n" << host->log();
        const std::string title = x.title(window);
        const auto colon = title.find(':');
        ASSERT_NE(colon, std::string::npos) << title;
        const auto [end, error] =
            std::from_chars(title.data() + colon + 1, title.data() + title.size(), host->port);
        ASSERT_TRUE(error == std::errc() && end == title.data() + title.size()) << title;
    }

    HTestResponse patch(const std::string& target, const std::string& body) const {
        return host->request("PATCH", target, {}, body);
    }

    // A request that the user answers later, on a connection of its own.
    std::future<HTestResponse> patchLater(const std::string& target, const std::string& body) {
        return std::async(std::launch::async, [port = host->port, target, body] {
            return httpRequest("127.0.0.1", port, "PATCH", target, {}, body, 120s);
        });
    }

    std::string xprop(const std::string& property) const {
        return x.run("/usr/bin/xprop", {"-id", window, property});
    }

    Xvfb x;
    std::filesystem::path state;
    std::filesystem::path downloads;
    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<Host> host;
    std::string window;
};

TEST_F(Native, WindowRequestsReachTheWindowManager) {
    // Window states are the window manager's to set.
    HTestProcess manager(HTestProcess::Options{
        "/usr/bin/openbox", {"--sm-disable"}, {{"DISPLAY", x.display}}, true, ""});
    ASSERT_TRUE(eventually([&] {
        return x.run("/usr/bin/xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
               std::string::npos;
    })) << "openbox did not start";
    ASSERT_NO_FATAL_FAILURE(start());

    const std::string ok = R"("ok"})";
    const auto title = patch("/windowManager/setTitle", R"({"title":"Renamed ✓"})");
    EXPECT_EQ(title.body, R"({"setTitle":)" + ok);
    EXPECT_TRUE(eventually([&] { return x.title(window) == "Renamed ✓"; })) << x.title(window);

    EXPECT_EQ(patch("/windowManager/setSize", R"({"width":640,"height":480})").status, 200);
    EXPECT_TRUE(eventually([&] {
        return x.run("/usr/bin/xdotool", {"getwindowgeometry", window}).find("Geometry: 640x480") !=
               std::string::npos;
    })) << x.run("/usr/bin/xdotool", {"getwindowgeometry", window});

    // Each request, and what the window manager then says of the window.
    struct Case {
        const char* request;
        const char* property;
        const char* shows;
        bool present;
    };
    const std::vector<Case> cases = {
        {"minimize", "WM_STATE", "Iconic", true},
        {"restore", "WM_STATE", "Normal", true},
        {"maximize", "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT", true},
        {"restore", "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT", false},
        {"fullscreen", "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", true},
        {"restore", "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", false},
        {"minimize", "WM_STATE", "Iconic", true},
        {"focus", "WM_STATE", "Normal", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.request) + " " + test.shows);
        const auto reply = patch(std::string("/windowManager/") + test.request, "{}");
        EXPECT_EQ(reply.body, "{\"" + std::string(test.request) + "\":" + ok);
        EXPECT_TRUE(eventually([&] {
            return (xprop(test.property).find(test.shows) != std::string::npos) == test.present;
        })) << xprop(test.property);
    }
    EXPECT_TRUE(eventually([&] {
        const std::string active = x.run("/usr/bin/xdotool", {"getactivewindow"});
        return active.substr(0, active.find('\n')) == window;
    })) << "the focused window is not the host's";
    EXPECT_EQ(host->stop(), 0);
}

TEST_F(Native, TheClipboardGoesBothWays) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string written = "from the page: héllo ✓";
    EXPECT_EQ(
        patch("/clipboardManager/writeText", json::serialize(json::object{{"text", written}})).body,
        R"({"writeText":"ok"})");
    EXPECT_EQ(x.run("/usr/bin/xclip", {"-o", "-selection", "clipboard"}), written);

    // xclip keeps the selection in the foreground until the test ends it.
    const auto file = state / "clip.txt";
    const std::string copied = "from another program: ünïcode\nsecond line";
    std::ofstream(file) << copied;
    HTestProcess owner(
        HTestProcess::Options{"/usr/bin/xclip",
                              {"-quiet", "-selection", "clipboard", "-i", file.string()},
                              {{"DISPLAY", x.display}},
                              true,
                              ""});
    const std::string expected = json::serialize(json::object{{"readText", copied}});
    std::string read;
    EXPECT_TRUE(eventually([&] {
        read = patch("/clipboardManager/readText", "{}").body;
        return read == expected;
    })) << read;
    EXPECT_EQ(host->stop(), 0);
}

TEST_F(Native, DialogsAnswerWhenClosedAndNothingWaitsForThem) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto open = patchLater("/dialogManager/openFile",
                           R"({"title":"Pick notes","multiple":true,"folder":")" + state.string() +
                               R"(","filters":[{"name":"Notes","patterns":["*.txt","*.md"]}]})");
    const std::string chooser = x.window("Pick notes");
    ASSERT_FALSE(chooser.empty()) << host->log();

    // While the chooser is open: the UI thread, other services, files and the version answer,
    // and the dialog service opens another dialog.
    EXPECT_EQ(patch("/windowManager/setTitle", R"({"title":"Busy"})").status, 200);
    EXPECT_EQ(
        patch("/appService/setMenuBar", R"({"menuBar":[{"id":"file","text":"File"}]})").status,
        200);
    EXPECT_EQ(host->request("GET", "/note.txt").body, note);
    EXPECT_EQ(host->request("GET", "/version").status, 200);
    auto save = patchLater("/dialogManager/saveFile", R"({"title":"Save the note","name":"kept.txt",
                                                         "folder":")" +
                                                          downloads.string() + R"("})");
    const std::string saver = x.window("Save the note");
    ASSERT_FALSE(saver.empty()) << host->log();
    auto message = patchLater("/dialogManager/message",
                              R"({"title":"A question","text":"Keep it?","kind":"question"})");
    const std::string question = x.window("A question");
    ASSERT_FALSE(question.empty()) << host->log();
    EXPECT_EQ(open.wait_for(0s), std::future_status::timeout) << "answered before the user";

    // Each dialog answers its own request once closed: the proposed name kept, or cancelled.
    x.keys(question, {"Escape"});
    EXPECT_EQ(message.get().body, R"({"message":{"cancelled":true,"button":null}})");
    x.keys(saver, {"Return"});
    EXPECT_EQ(
        save.get().body,
        json::serialize(json::object{
            {"saveFile", {{"cancelled", false}, {"path", (downloads / "kept.txt").string()}}}}));
    x.keys(chooser, {"Escape"});
    const HTestResponse cancelled = open.get();
    EXPECT_EQ(cancelled.status, 200);
    EXPECT_EQ(cancelled.body, R"({"openFile":{"cancelled":true,"paths":[]}})");

    auto info = patchLater("/dialogManager/message", R"({"title":"Saved","text":"Done."})");
    const std::string done = x.window("Saved");
    ASSERT_FALSE(done.empty()) << host->log();
    x.keys(done, {"Return"});
    EXPECT_EQ(info.get().body, R"({"message":{"cancelled":false,"button":"ok"}})");
    EXPECT_EQ(host->stop(), 0);
    // Without a session bus the dialogs' settings stay in memory, said once, and dconf does not
    // warn.
    host->process->waitForStderr(std::string_view("\0", 1), 20s);
    const std::string log = host->log();
    const std::string said = "HGui::settings::no session bus";
    EXPECT_NE(log.find(said), std::string::npos) << log;
    EXPECT_EQ(log.find(said), log.rfind(said)) << log;
    EXPECT_EQ(log.find("dconf"), std::string::npos) << log;
}

TEST_F(Native, StoppingTheHostClosesAnOpenDialog) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto open = patchLater("/dialogManager/selectFolder", R"({"title":"Where to"})");
    ASSERT_FALSE(x.window("Where to").empty()) << host->log();
    EXPECT_EQ(host->stop(), 0) << host->log();
    // The request has ended: with the dialog's answer, if it reached the client before the
    // server stopped, else with its connection closed.
    ASSERT_EQ(open.wait_for(20s), std::future_status::ready);
    try {
        EXPECT_EQ(open.get().body, R"({"selectFolder":{"cancelled":true,"paths":[]}})");
    } catch (const std::runtime_error&) {
    }
}

TEST_F(Native, ShortcutsSendActionsAndDownloadsAskWhereToSave) {
    ASSERT_NO_FATAL_FAILURE(start(Session::onOwnBus));
    // A shortcut that the toolkit does not understand is left out; its item stays. The toolkit
    // names the Control key <Primary>.
    const Widgets widgets(x, *bus);
    EXPECT_EQ(widgets.inside(R"(menu "File")"),
              (std::vector<std::string>{R"(menu item "New" shortcut <Primary>n)",
                                        R"(menu item "Download" shortcut <Primary>d)",
                                        R"(menu item "Bad")"}))
        << widgets.all();
    HTestWebSocket events;
    ASSERT_EQ(events.connect("127.0.0.1", host->port).status, 101);
    x.keys(window, {"ctrl+n"});
    EXPECT_EQ(events.receiveText(20s).value_or("no event"),
              R"({"type":"action","data":{"id":"file.new"}})");

    // The page clicks its download link on this shortcut; the save dialog proposes the name in
    // the download folder, and Return keeps it.
    x.keys(window, {"ctrl+d"});
    EXPECT_EQ(events.receiveText(20s).value_or("no event"),
              R"({"type":"action","data":{"id":"file.download"}})");
    std::string dialog = x.window("Save download");
    ASSERT_FALSE(dialog.empty()) << host->log();
    x.keys(dialog, {"Return"});
    const auto saved = downloads / "note.txt";
    std::string content;
    EXPECT_TRUE(eventually(
        [&] {
            std::ifstream file(saved);
            content.assign(std::istreambuf_iterator<char>(file), {});
            return content == note;
        },
        30s))
        << content << host->log();

    // Cancelling the dialog cancels the download.
    x.keys(window, {"ctrl+d"});
    dialog = x.window("Save download");
    ASSERT_FALSE(dialog.empty()) << host->log();
    x.keys(dialog, {"Escape"});
    EXPECT_TRUE(eventually([&] {
        return x.run("/usr/bin/xdotool", {"search", "--name", "^Save download$"}).empty();
    })) << "the dialog stays";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads), {}), 1);
    EXPECT_EQ(host->stop(), 0);
}

} // namespace
