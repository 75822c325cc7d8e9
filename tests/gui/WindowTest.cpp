/*
 * Drives the host with real windows on a virtual X display and checks what a user and assistive
 * technologies would see. The Window fixture starts one host per test with a page that builds its
 * menu bar through appService. It waits until the last menu request has shown up on the
 * accessibility bus, then reads the server's port from the window title so tests can send the host
 * requests. Tests compare widget lines from Widgets, drive menus and windows through xhelper, and
 * stop the host. The free-standing tests each start their own display, and where needed a window
 * manager, extra hosts or a development server, to check single-instance hand-over, reloads,
 * window policy and per-application storage.
 */
#include "GuiSupport.h"
#include "HostFixture.h"
#include "Widgets.h"

#include <boost/json.hpp>

#include <charconv>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Asks `condition` until it holds or 20 seconds have passed.
bool eventually(const std::function<bool()>& condition) {
    // The condition is asked before the deadline is looked at, so it is always asked at least
    // once, and again after every 50 ms sleep until it holds or time is up.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        // Reached only after a failed ask, so a condition that holds on its last ask before the
        // deadline still counts as true.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Whether process `pid` runs (has not ended, nor waits to be reaped).
bool running(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No file, or nothing to read, means no such process: it ended and was reaped.
    if (!std::getline(status, line))
        return false;
    // The second field of /proc/<pid>/stat is the command name in parentheses, which may itself
    // hold ')' or spaces, hence rfind; the state letter follows ") ". For "812 (web (x)) Z 1", the
    // last ')' is at index 12 and index 14 holds 'Z', so a zombie counts as not running.
    const auto name = line.rfind(')');
    // The size check keeps the index inside a truncated line.
    return name != std::string::npos && line.size() > name + 2 && line[name + 2] != 'Z';
}

// The page builds its menu bar through appService; the name of its second menu tells that the
// page marker was set before the page's own script ran.
const char* page = R"(<!doctype html><html><body><h1 id="h">window fixture</h1><script>
const marker = String(window.hWebBrowser);
document.getElementById('h').textContent = 'page marker: ' + marker;
const call = (request, body) =>
    fetch('/appService/' + request, {method: 'PATCH', body: JSON.stringify(body)});
call('setMenuBar', {menuBar: [{id: 'file', text: 'File'}, {id: 'view', text: 'marker ' + marker}]})
    .then(() => call('updateMenu', {menu: 'file', options: [{type: 'action', id: 'file.old', text: 'Old'}]}))
    .then(() => call('updateMenu', {menu: 'file', options: [
        {type: 'action', id: 'file.nothing', text: 'Nothing', disabled: true},
        {type: 'action', id: 'file.open', text: 'Open'},
        {type: 'separator'},
        {type: 'action', id: 'file.check', text: 'Checked', selected: true}]}))
    .then(() => call('updateMenu', {menu: 'view', options: [
        {type: 'action', id: 'view.last', text: 'Last'}]}))
    .then(() => { location.href = 'http://example.invalid/away'; });
</script></body></html>)";

// The File menu as the page leaves it.
const std::vector<std::string> fileMenu = {R"(menu item "Nothing" insensitive)",
                                           R"(menu item "Open")", R"(separator "")",
                                           R"(check menu item "Checked" checked)"};

// Each test gets a fresh display, session bus and host showing `page`; SetUp returns only once the
// page's menus are all in place and `port` holds the port read from the window title.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty display or bus address fails the test here, before any host is launched.
        ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
        ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
        const auto state = windowStateFolder();
        // Addresses the host hands to the user's browser are read back from this file by the first
        // test.
        opened = catchOpenedAddresses(state);
        auto environment = windowEnvironment(x.display, state);
        // The session bus also goes to the host, so its widgets appear on the accessibility bus
        // that xhelper asks.
        environment.push_back(bus.variable());
        host = std::make_unique<Host>(
            R"([{"id": "gui", "title": "WindowTest", "fileSystem": "front", "serverPort": 0,
                 "services": ["appService"],
                 "browser": {"show": "normal", "windowWidth": 800, "windowHeight": 600}}])",
            std::map<std::string, std::string>{{"front/index.html", page}},
            std::vector<std::string>{"-app:gui"}, HostOptions{environment, false});
        // The page sends each menu request once the one before has been answered: with the
        // last one's item in place, the File menu is complete.
        const std::vector<std::string> last = {R"(menu item "Last")"};
        // The second menu's name is "marker " plus the string of window.hWebBrowser, so "marker
        // hWebBrowser" appears only when that global held that value as the page's script ran; had
        // it been unset, the menu would read "marker undefined" and this wait would run out after
        // 60 s.
        ASSERT_EQ(widgets.waitInside(R"(menu "marker hWebBrowser")", last), last)
            << widgets.all() << host->log();
        // The catalogue asks for serverPort 0, and the pattern expects the chosen port as digits
        // after the colon of the title.
        window = x.window("WindowTest:[0-9]+");
        ASSERT_FALSE(window.empty()) << "no window";
        const std::string title = x.title(window);
        const auto colon = title.find(':');
        ASSERT_NE(colon, std::string::npos) << title;
        // from_chars must consume everything after the first colon: "WindowTest:40123" gives
        // 40123, while "WindowTest:40123 x", or a value above 65535 that overflows uint16_t, fails
        // the assertion.
        const auto [end, error] =
            std::from_chars(title.data() + colon + 1, title.data() + title.size(), port);
        ASSERT_TRUE(error == std::errc() && end == title.data() + title.size()) << title;
        // From here on, host->request goes to the port read from the title.
        host->port = port;
    }

    // Chooses the item of the File menu by its name and answers the next event the page
    // receives.
    std::string choose(HTestWebSocket& page, const std::string& item) const {
        // Widgets::choose searches depth first from the desktop, so "File" and then the item's
        // name are enough. EXPECT rather than ASSERT lets the receive still run; it gives "no
        // event" after 20 s without one.
        EXPECT_TRUE(widgets.choose({"File", item})) << widgets.all();
        return page.receiveText(20s).value_or("no event");
    }

    // The output once the host has ended and all of it is read.
    std::string finalOutput() const {
        // A lone NUL byte is a needle that text output does not hold, so each wait lasts until the
        // stream ends, bounded by 20 s.
        host->process->waitForStdout(std::string_view("\0", 1), 20s);
        host->process->waitForStderr(std::string_view("\0", 1), 20s);
        return host->log();
    }

    Xvfb x;
    SessionBus bus;
    // Holds references to x and bus, which are declared, and so constructed, before it.
    Widgets widgets{x, bus};
    std::filesystem::path opened;
    // Declared after x and bus, so the host object is destroyed while the display and bus still
    // exist, members going in reverse order of declaration.
    std::unique_ptr<Host> host;
    std::string window;
    // Zero until SetUp reads it from the window title.
    std::uint16_t port = 0;
};

} // namespace

TEST_F(Window, ShowsThePageWithTheMarkerAndItsMenuBar) {
    EXPECT_EQ(widgets.inside(R"(menu "File")"), fileMenu);
    // The page tried to leave for another origin: that goes to the user's browser instead.
    std::string addresses;
    // The file may appear or fill only after the page has moved on, so it is read afresh every 50
    // ms until it has content.
    EXPECT_TRUE(eventually([&] {
        std::ifstream file(opened);
        addresses.assign(std::istreambuf_iterator<char>(file), {});
        return !addresses.empty();
    })) << host->log();
    // Exactly one line: the navigation was handed over once, and nothing else was.
    EXPECT_EQ(addresses, "http://example.invalid/away\n");
    const auto shot = std::filesystem::current_path() / "window.png";
    x.run(XHELPER, {"shot", shot.string()});
    // The size threshold is a coarse check that a screen was captured; file_size throws if xhelper
    // wrote no file, which also fails the test.
    EXPECT_GT(std::filesystem::file_size(shot), 1000u) << "the screenshot is kept in " << shot;
    const auto reply = host->request("PATCH", "/appService/exit", {}, "{}");
    EXPECT_EQ(reply.body, R"({"exit":"ok"})");
    // The exit request is answered before the host ends, so its exit code is checked on its own.
    EXPECT_EQ(host->waitExit(), 0) << host->log();
}

TEST_F(Window, MenuChoicesReachThePageOnceEach) {
    HTestWebSocket page;
    // 101 is the HTTP status for a switched protocol, so the page socket is a WebSocket on the
    // port read in SetUp.
    ASSERT_EQ(page.connect("127.0.0.1", port).status, 101);
    const std::string open = R"({"type":"action","data":{"id":"file.open"}})";
    const std::string check = R"({"type":"action","data":{"id":"file.check"}})";
    // The second fill replaced the first: Old is gone.
    EXPECT_EQ(widgets.inside(R"(menu "File")"), fileMenu);
    // A greyed item sends nothing, even when its action is asked for, so the next event is
    // Open's; each choice sends one event, so the next one is the next choice's.
    widgets.choose({"File", "Nothing"});
    // Open comes twice around Checked, showing that one choice yields exactly one event and that a
    // repeat is not swallowed.
    EXPECT_EQ(choose(page, "Open"), open);
    EXPECT_EQ(choose(page, "Checked"), check);
    EXPECT_EQ(choose(page, "Open"), open);
    // The check mark follows the page only.
    EXPECT_EQ(widgets.inside(R"(menu "File")"), fileMenu);
    page.close();
    EXPECT_EQ(host->stop(), 0);
}

TEST_F(Window, IdsOfDestroyedSubmenusAreUnknown) {
    // Tail of the expected reply body: for request "updateMenu" the body must be
    // {"updateMenu":"ok"}.
    const std::string ok = R"("ok"})";
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"setMenuBar", R"({"menuBar":[{"id":"file","text":"File"}]})"},
        {"updateMenu", R"({"menu":"file","options":[{"type":"menu","id":"sub","text":"Sub"}]})"},
        {"updateMenu", R"({"menu":"sub","options":[{"type":"child","id":"subsub","text":"Deeper"},
                                                  {"type":"action","id":"sub.a","text":"A"}]})"},
        {"updateMenu",
         R"({"menu":"subsub","options":[{"type":"action","id":"subsub.b","text":"B"}]})"},
        // Refilling File destroys Sub and, inside it, Deeper.
        {"updateMenu",
         R"({"menu":"file","options":[{"type":"action","id":"file.open","text":"Open"}]})"},
        {"updateMenu",
         R"({"menu":"subsub","options":[{"type":"action","id":"subsub.c","text":"C"}]})"},
        {"updateMenu", R"({"menu":"sub","options":[{"type":"menu","id":"again","text":"Again"}]})"},
    };
    // Requests go in order, each answered before the next; those naming Sub and Deeper after File
    // was refilled must still answer 200 and ok.
    for (const auto& [request, body] : requests) {
        const auto reply = host->request("PATCH", "/appService/" + request, {}, body);
        EXPECT_EQ(reply.status, 200) << body;
        EXPECT_EQ(reply.body, "{\"" + request + "\":" + ok) << body;
    }
    // What was asked of Sub and Deeper once they were gone changed nothing.
    EXPECT_EQ(widgets.inside(R"(menu "File")"), std::vector<std::string>{R"(menu item "Open")"});
    // Stopping first lets finalOutput read everything the host wrote up to its end.
    EXPECT_EQ(host->stop(), 0);
    // Nor did it touch a destroyed widget, which the toolkit would report.
    const std::string output = finalOutput();
    // GLib logs misuse of an object, such as one already freed, as CRITICAL, and "invalid
    // unclassed pointer" is its message for a pointer that is no longer a valid instance.
    EXPECT_EQ(output.find("CRITICAL"), std::string::npos) << output;
    EXPECT_EQ(output.find("invalid unclassed pointer"), std::string::npos) << output;
}

TEST_F(Window, ClosingTheWindowEndsTheHostAndItsEngine) {
    // Collected while the host runs: once it exits, its children are reparented and would no
    // longer count as its descendants.
    const std::vector<pid_t> engine = descendants(host->process->pid());
    ASSERT_FALSE(engine.empty()) << "the web engine runs no process of its own";
    // xhelper sends the WM_DELETE_WINDOW request that a window manager sends when the user closes
    // a window.
    x.run(XHELPER, {"close", window});
    EXPECT_EQ(host->waitExit(), 0) << host->log();
    // Nothing listens on the port any more, so the request fails with runtime_error.
    EXPECT_THROW(host->request("GET", "/version"), std::runtime_error) << "the port is closed";
    // The engine's processes may end a little after the host, so each gets up to 20 s; a zombie
    // counts as ended.
    for (const pid_t pid : engine)
        EXPECT_TRUE(eventually([pid] { return !running(pid); })) << "process " << pid;
}

TEST(SmokeTest, OpensItsOwnWindow) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty());
    const auto state = windowStateFolder();
    // WEBKIT_DISABLE_DMABUF_RENDERER turns off WebKitGTK's DMA-BUF renderer, and the XDG cache and
    // data folders point into the test's state folder rather than the user's.
    Host host("[]", {}, {"--test", "--webView"},
              HostOptions{{{"DISPLAY", x.display},
                           {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                           {"XDG_CACHE_HOME", (state / "cache").string()},
                           {"XDG_DATA_HOME", (state / "data").string()}},
                          false});
    const std::string window = x.window("Minimal example");
    ASSERT_FALSE(window.empty()) << host.log();
    x.run(XHELPER, {"close", window});
    EXPECT_EQ(host.waitExit(), 0);
    // The anchored pattern matches only that exact title, and xdotool prints nothing when no
    // window matches, so an empty result means the window is gone.
    EXPECT_EQ(x.run("/usr/bin/xdotool", {"search", "--name", "^Minimal example$"}), "");
}

TEST(ErrorReport, IsADialogOnTheDisplay) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty());
    // -app:missing names no application of the catalogue, whose only entry is "gui".
    Host host(R"([{"id": "gui", "fileSystem": "front"}])", {}, {"-app:missing"},
              HostOptions{{{"DISPLAY", x.display}}, false});
    const std::string dialog = x.window("CANNOT INITIALIZE APPLICATION");
    ASSERT_FALSE(dialog.empty()) << host.log();
    // waitExit with 500 ms gives no value while the process still runs, so the host is held by its
    // dialog.
    EXPECT_FALSE(host.process->waitExit(500ms).has_value()) << "the report waits for the user";
    x.run(XHELPER, {"close", dialog});
    // Only once the dialog is closed does the host end, and with code 3.
    EXPECT_EQ(host.waitExit(), 3);
}

TEST_F(Window, TheEngineProcessesHoldNoneOfTheHostsSockets) {
    // The page has loaded: the web engine's processes run.
    const std::vector<pid_t> engine = descendants(host->process->pid());
    ASSERT_FALSE(engine.empty()) << "the web engine runs no process of its own";
    // A socket inode found in both sets would mean the same socket is open in an engine process
    // and in the host.
    const std::set<std::string> hosts = socketInodes(host->process->pid());
    // An empty set would let the loop below pass without checking anything.
    ASSERT_FALSE(hosts.empty());
    for (const pid_t pid : engine)
        for (const std::string& socket : socketInodes(pid))
            EXPECT_FALSE(hosts.contains(socket)) << "process " << pid << " holds " << socket;
    EXPECT_EQ(host->stop(), 0);
}

TEST(SingleInstance, ASecondStartHandsOverToTheFirstAndEnds) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty());
    // Window states are the window manager's to set.
    HTestProcess manager(HTestProcess::Options{
        "/usr/bin/openbox", {"--sm-disable"}, {{"DISPLAY", x.display}}, true, ""});
    // xprop prints a "window id" for _NET_SUPPORTING_WM_CHECK on the root window only once a
    // window manager has set it, so this waits for openbox to run.
    ASSERT_TRUE(eventually([&] {
        return x.run("/usr/bin/xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
               std::string::npos;
    })) << "openbox did not start";
    const auto state = windowStateFolder();
    std::filesystem::create_directories(state / "runtime");
    // The runtime folder is made owner-only, as the XDG base directory specification requires of
    // XDG_RUNTIME_DIR.
    std::filesystem::permissions(state / "runtime", std::filesystem::perms::owner_all);
    auto environment = windowEnvironment(x.display, state);
    environment.emplace_back("XDG_RUNTIME_DIR", (state / "runtime").string());
    // All three starts share this environment, and so the same state and runtime folders.
    const HostOptions options{environment, false};
    const std::string catalogue =
        R"([{"id": "solo", "title": "Solo", "fileSystem": "front", "serverPort": 0,
             "singleInstance": true, "browser": {"show": "normal"}}])";
    const std::map<std::string, std::string> files{{"front/index.html", "<p>solo</p>"}};
    Host first(catalogue, files, {"-app:solo", "--noSplash"}, options);
    ASSERT_TRUE(first.waitServing()) << first.log();
    const std::string window = x.window("Solo:[0-9]+");
    ASSERT_FALSE(window.empty()) << first.log();
    // WM_STATE, kept by the window manager, reads Iconic while minimized and Normal while shown.
    const auto shown = [&] {
        return x.run("/usr/bin/xprop", {"-id", window, "WM_STATE"});
    };
    // --sync makes xdotool wait for the minimize; the Iconic check then confirms it, so a later
    // Normal shows the second start brought the window back.
    x.run("/usr/bin/xdotool", {"windowminimize", "--sync", window});
    ASSERT_TRUE(eventually([&] { return shown().find("Iconic") != std::string::npos; })) << shown();

    // The second serves nothing and ends; the first comes forward.
    Host second(catalogue, files, {"-app:solo", "--noSplash"}, options);
    EXPECT_EQ(second.waitExit(), 0) << second.log();
    // A log holding "main::serving::" would mean the second host had started serving.
    EXPECT_EQ(second.log().find("main::serving::"), std::string::npos) << second.log();
    EXPECT_TRUE(eventually([&] { return shown().find("Normal") != std::string::npos; }))
        << shown() << first.log();
    // The first host still answers after the hand-over.
    EXPECT_EQ(first.request("GET", "/version").status, 200);
    EXPECT_EQ(first.stop(), 0);

    // Once the first has ended, a start is the first again.
    Host third(catalogue, files, {"-app:solo", "--noSplash"}, options);
    EXPECT_TRUE(third.waitServing()) << third.log();
    EXPECT_EQ(third.stop(), 0);
}

TEST(DevLoop, TheWindowShowsADevelopmentServersPageWithServicesAndReloadsIt) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty());
    const auto state = windowStateFolder();
    std::uint16_t hostPort = 0;
    {
        // The probe only finds a port a host can serve on; it is stopped so the windowed host can
        // take that port below.
        Host probe(catalogueWith(""), {{"front/index.html", ""}}, {"-app:app"});
        ASSERT_TRUE(probe.waitServing()) << probe.log();
        hostPort = probe.port;
        EXPECT_EQ(probe.stop(), 0);
    }
    // The development server's page calls the host on its own port, from its own origin: its
    // menu tells how often it has been loaded.
    const std::string page =
        "<!doctype html><title>dev</title><h1>from the development server</h1><script>"
        "const loads = Number(sessionStorage.getItem('loads') || 0) + 1;"
        "sessionStorage.setItem('loads', loads);"
        "fetch('http://127.0.0.1:" +
        std::to_string(hostPort) +
        "/appService/setMenuBar', {method: 'PATCH', body: JSON.stringify("
        "{menuBar: [{id: 'file', text: 'Load ' + loads}]})});</script>";
    // A second host serves the development page from its own port, a different origin from
    // hostPort.
    Host devServer(catalogueWith(""), {{"front/index.html", page}}, {"-app:app"});
    ASSERT_TRUE(devServer.waitServing()) << devServer.log();

    const SessionBus bus;
    ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
    const Widgets widgets(x, bus);
    auto environment = windowEnvironment(x.display, state);
    environment.push_back(bus.variable());
    // --dev and --url show the development server's page instead of the image's own index.html,
    // while --port puts the host's services on hostPort, where the page's fetch goes.
    Host window(R"([{"id": "gui", "title": "DevLoop", "fileSystem": "front", "serverPort": 0,
                     "services": ["appService"], "browser": {"show": "normal"}}])",
                {{"front/index.html", "<p>the image's page</p>"}},
                {"-app:gui", "--dev", "--port:" + std::to_string(hostPort),
                 "--url:http://127.0.0.1:" + std::to_string(devServer.port) + "/index.html"},
                HostOptions{environment, false});
    // The title carries the port the host serves on, so finding it confirms the host took
    // hostPort.
    const std::string shown = x.window("DevLoop:" + std::to_string(hostPort));
    ASSERT_FALSE(shown.empty()) << window.log();
    // The menu bar's accessible name is empty; it must hold exactly one menu, "Load <count>".
    // sessionStorage survives reloads in the same window, so each load raises the count by one.
    const auto loads = [&](int count) {
        const std::vector<std::string> expected = {"menu \"Load " + std::to_string(count) + "\""};
        return widgets.waitInside(R"(menu bar "")", expected) == expected;
    };
    ASSERT_TRUE(loads(1)) << widgets.all() << window.log();
    // Each reload runs the page again.
    x.keys(shown, {"F5"});
    EXPECT_TRUE(loads(2)) << widgets.all();
    // Ctrl+R must reload just as F5 does.
    x.keys(shown, {"ctrl+r"});
    EXPECT_TRUE(loads(3)) << widgets.all();
    EXPECT_EQ(window.stop(), 0);
    EXPECT_EQ(devServer.stop(), 0);
}

namespace {

// The page asks for its window's title through windowManager, from its own origin.
std::string titleScript(const std::string& title) {
    // title is pasted in as JavaScript, not quoted, so callers pass an expression:
    // titleScript("'a'") yields a body of JSON.stringify({title: 'a'}), and a bare word would be
    // read as a variable.
    return "fetch('/windowManager/setTitle', {method: 'PATCH', body: JSON.stringify({title: " +
           title + "})});";
}

} // namespace

TEST(WindowPolicy, FramesLoadInPlaceOwnNamesStayAndSizesWaitForRestore) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty());
    // Window states are the window manager's to set.
    HTestProcess manager(HTestProcess::Options{
        "/usr/bin/openbox", {"--sm-disable"}, {{"DISPLAY", x.display}}, true, ""});
    // Another origin: a page of its own that tells its parent it loaded.
    Host foreign(catalogueWith(""),
                 {{"front/frame.html", "<script>parent.postMessage('framed', '*');</script>"}},
                 {"-app:app"});
    ASSERT_TRUE(foreign.waitServing()) << foreign.log();
    // Started on 127.0.0.1, the page goes to the host's page under the name localhost once the
    // other origin's frame has loaded inside it.
    const std::string page =
        "<!doctype html><iframe src='http://127.0.0.1:" + std::to_string(foreign.port) +
        "/frame.html'></iframe><script>addEventListener('message', (event) => {"
        "if (event.data === 'framed') location.href = 'http://localhost:' + location.port + "
        "'/second.html'; });</script>";
    const auto state = windowStateFolder();
    const auto opened = catchOpenedAddresses(state);
    // Only windowManager is offered: it lets the page set its title and the test maximize, resize
    // and restore the window.
    Host host(R"([{"id": "gui", "title": "Policy", "fileSystem": "front", "serverPort": 0,
                   "services": ["windowManager"],
                   "browser": {"show": "normal", "windowWidth": 800, "windowHeight": 600}}])",
              {{"front/index.html", page},
               {"front/second.html",
                "<script>" + titleScript("'second page at ' + location.host") + "</script>"}},
              {"-app:gui", "--noSplash"}, HostOptions{windowEnvironment(x.display, state), false});
    ASSERT_TRUE(host.waitServing()) << host.log();
    // The title names localhost, so finding this window shows the page reached second.html under
    // that name inside the window itself, after the foreign frame had loaded.
    const std::string shown = "second page at localhost:" + std::to_string(host.port);
    const std::string window = x.window(shown);
    ASSERT_FALSE(window.empty()) << host.log();

    // A size asked for while maximized or fullscreen is the size once restored.
    const auto patch = [&host](const std::string& request, const std::string& body) {
        return host.request("PATCH", "/windowManager/" + request, {}, body).status;
    };
    const auto states = [&] {
        return x.run("/usr/bin/xprop", {"-id", window, "_NET_WM_STATE"});
    };
    const auto geometry = [&] {
        return x.run("/usr/bin/xdotool", {"getwindowgeometry", window});
    };
    struct Case {
        const char* request;
        const char* state;
        const char* size;
    };
    for (const Case& c : {Case{"maximize", "_NET_WM_STATE_MAXIMIZED_VERT", "640x480"},
                          Case{"fullscreen", "_NET_WM_STATE_FULLSCREEN", "700x500"}}) {
        SCOPED_TRACE(c.request);
        ASSERT_EQ(patch(c.request, "{}"), 200);
        // The state is set by openbox in its own time, so setSize is sent only once the state
        // shows.
        ASSERT_TRUE(eventually([&] { return states().find(c.state) != std::string::npos; }))
            << states();
        const std::string size = c.size;
        // For "640x480", by is 3, giving the body {"width":640,"height":480}.
        const auto by = size.find('x');
        ASSERT_EQ(patch("setSize", R"({"width":)" + size.substr(0, by) + R"(,"height":)" +
                                       size.substr(by + 1) + "}"),
                  200);
        ASSERT_EQ(patch("restore", "{}"), 200);
        // xdotool prints "Geometry: WxH"; the restored window must have the size asked for while
        // maximized or fullscreen, not the 800x600 it started with.
        EXPECT_TRUE(eventually([&] {
            return geometry().find("Geometry: " + size) != std::string::npos;
        })) << geometry();
    }
    // Nothing went to the user's browser.
    EXPECT_FALSE(std::filesystem::exists(opened));
    EXPECT_EQ(host.stop(), 0);
    EXPECT_EQ(foreign.stop(), 0);
}

TEST(WindowData, LastsPerApplicationWithIsolationAndTheConsoleInTheLog) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty());
    const auto state = windowStateFolder();
    std::uint16_t port = 0;
    {
        // The port is held and at once released, giving one number that all three starts reuse, so
        // every page has the same origin and only the application id differs.
        const HTestPortHolder free;
        port = free.port();
    }
    // What the page finds, then what it keeps; then errors for the log.
    const std::string page =
        "<!doctype html><script>const found = {cookie: document.cookie, stored: "
        "localStorage.getItem('kept'), isolated: crossOriginIsolated, shared: typeof "
        "SharedArrayBuffer};"
        "document.cookie = 'kept=yes; max-age=31536000; path=/';"
        "localStorage.setItem('kept', 'yes');" +
        titleScript("'found ' + JSON.stringify(found)") +
        "console.error('an error of the page', 42);"
        "Promise.reject(new Error('a rejection of the page'));"
        "setTimeout(() => { throw new Error('thrown by the page'); });</script>";
    const std::string catalogue = R"([
        {"id": "one", "title": "One", "fileSystem": "front", "crossOriginIsolated": true,
         "services": ["windowManager"], "browser": {"show": "normal"}},
        {"id": "two", "title": "Two", "fileSystem": "front", "crossOriginIsolated": true,
         "services": ["windowManager"], "browser": {"show": "normal"}}])";
    const std::string where = "::http://127.0.0.1:" + std::to_string(port) + "/index.html:1::";
    const std::vector<std::string> logged = {
        "[warning] HWebBrowser::page::console.error" + where + " an error of the page 42",
        "[warning] HWebBrowser::page::unhandledrejection" + where +
            " Error: a rejection of the page",
        "[warning] HWebBrowser::page::uncaught" + where + " Error: thrown by the page"};
    // What the page of application `id` found; each start also logs the page's errors.
    const auto found = [&](const std::string& id) {
        // Each call starts and stops a host of its own; all of them share the same state folder.
        Host host(catalogue, {{"front/index.html", page}},
                  {"-app:" + id, "--noSplash", "--port:" + std::to_string(port)},
                  HostOptions{windowEnvironment(x.display, state), false});
        const std::string window = x.window("found .*");
        // Without a window, the log becomes the result, so a failed comparison shows it.
        const std::string title = window.empty() ? host.log() : x.title(window);
        for (const std::string& line : logged)
            EXPECT_TRUE(host.process->waitForStdout(line, 20s)) << line << "\n" << host.log();
        EXPECT_EQ(host.stop(), 0);
        return title;
    };
    const std::string isolated = R"("isolated":true,"shared":"function"})";
    const std::string none = R"(found {"cookie":"","stored":null,)" + isolated;
    // The first start of one finds nothing; the second finds the cookie and storage the first
    // left; two, on the same origin, finds none, so data is kept per application. Every start
    // finds the page cross-origin isolated, with SharedArrayBuffer available.
    EXPECT_EQ(found("one"), none);
    EXPECT_EQ(found("one"), R"(found {"cookie":"kept=yes","stored":"yes",)" + isolated);
    EXPECT_EQ(found("two"), none);
}
