/*
 * Starts the host. `main` handles `--help`, `--version` and `--log`, raises the file-descriptor
 * limit and picks the files: the embedded disk image, or a `--folder` on disk. It then runs either
 * the self-test or `appMain`. `appMain` initialises the application and calls `serve`. `serve`
 * checks the service registry, may hand over to a running instance, and starts the server and its
 * services; when windowed, this happens on another thread while the splash shows. It then reports
 * any collected errors, opens the window or stays headless, and runs the server until it stops.
 * Start-up failures end with exit code 3, and a normal end or a hand-over with 0.
 */
#include "_core/_helpers/HLogs.h"
#include "_core/_helpers/HUrl.h"
#include "_core/_os/HOS.h"
#include "_core/_os/HSingleInstance.h"
#include "_core/app/HApplication.h"
#include "_core/browser/HWebBrowser.h"
#include "_core/browser/HWebData.h"
#include "_core/events/HEvents.h"
#include "_core/fileSystem/_core/HFileSystem.h"
#include "_core/fileSystem/disk/HDiskFileSystem.h"
#include "_core/fileSystem/virtual/HVirtualFileSystem.h"
#include "_core/gui/HGui.h"
#include "_core/server/HServer.h"
#include "_core/service/HRequestTable.h"
#include "_core/service/HService.h"
#include "_core/service/HServiceContext.h"
#include "_core/service/HServiceRegistry.h"
#include "_core/splash/HSplash.h"

#include <boost/version.hpp>

#include <sys/resource.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* usage = R"(Usage: taviro [options]

Serves a web application from the host's disk image on a loopback HTTP server and shows it in a
native window (or headless).

Options:
  --application:ID, -app:ID  run the application ID of applications.json (default: the
                             application named like the program, else the one marked default)
  --noUI                     serve headless: no window, no splash
  --noSplash                 open the window without the splash image
  --folder:PATH              serve the folder PATH (holding applications.json) instead of the
                             embedded disk image
  --allowOrigin:ORIGIN       also accept service requests and websockets from ORIGIN, such as a
                             front-end development server (repeatable)
  --url:URL                  show URL (a development server's page) in the window instead of the
                             application's start page; its origin is accepted as with
                             --allowOrigin:
  --port:N                   serve on port N exactly, or end with exit code 3 when it is taken
                             (default: the catalogue's serverPort or the next free one of 32)
  --log:LEVEL                write log lines of LEVEL and above: trace, info, warning or error
  --dev                      the web inspector (F12, Ctrl+Shift+I) and reloading (F5, Ctrl+R) in
                             the window
  --test [--webView]         run the self-test (with --webView: the smoke-test window)
  --version                  print the host's version and exit
  --help                     print this help and exit
)";

// How long a stopping host waits for running service requests; with the server's own wind-down
// the host ends within 3 seconds of being told to.
constexpr std::chrono::milliseconds serviceGrace{1500};

// Every connection costs a descriptor; the server's connection limit follows from this one.
void raiseDescriptorLimit() {
    rlimit descriptors{};
    // Nothing to do when the limits cannot be read or the soft limit already equals the hard one.
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 ||
        descriptors.rlim_cur >= descriptors.rlim_max)
        return;
    // The soft limit can be raised only as far as the hard one; a refusal is logged as a warning
    // and start-up goes on.
    descriptors.rlim_cur = descriptors.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0)
        HLOG_WARN("main::raiseDescriptorLimit::", std::strerror(errno));
}

} // namespace

std::vector<std::string> fromArgs(int argc, char** argv) {
    // `argv[0]` is kept, so `args.front()` is the program's path, which later names the old web
    // data folders.
    return {argv, argv + argc};
}

bool hasArg(const std::vector<std::string>& args, const std::string& name) {
    // Only an exact match counts: "--noUI" matches `noUI`, but "--noui" and "--port:80" match
    // nothing.
    const std::string option = "--" + name;
    for (const auto& arg : args)
        if (arg == option)
            return true;
    return false;
}

std::unique_ptr<HFileSystemPrivate> fileSystem() {
    return std::make_unique<HVirtualFileSystem>(vDiskFAT, vDiskEntries, vDiskData, vDiskSize);
}

int testMain(HFileSystem&, const std::vector<std::string>& args) {
    // Only `--webView` does anything in test mode; the result is always 0.
    if (hasArg(args, "webView")) {
        HWebBrowser::test();
        HLOG_INFO("HWebBrowser::test.terminate");
    }
    return 0;
}

namespace {

// Every value of the options that take one, in order; the prefix is case-sensitive.
std::vector<std::string> optionValues(const std::vector<std::string>& args,
                                      const std::string& prefix) {
    std::vector<std::string> values;
    for (const auto& arg : args)
        if (arg.compare(0, prefix.size(), prefix) == 0)
            values.push_back(arg.substr(prefix.size()));
    return values;
}

// The port of `--port:N`, if given; a value that is no port is added to `errors`.
std::optional<int> portOption(const std::vector<std::string>& args,
                              std::vector<std::string>& errors) {
    const std::vector<std::string> values = optionValues(args, "--port:");
    if (values.empty())
        return std::nullopt;
    // When `--port:` is given more than once, the last one wins.
    const std::string& text = values.back();
    int port = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The whole text must parse: "80x" leaves `end` short, "+80" fails because `from_chars` takes
    // no plus sign, and "0" is out of range.
    if (failure != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
        errors.push_back("--port:" + text + " is no port: give a number from 1 to 65535");
        return std::nullopt;
    }
    return port;
}

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Every registered service, by name.
std::vector<std::string> serviceNames() {
    std::vector<std::string> names;
    for (const HServiceDescriptor* descriptor : hservice::registered())
        names.emplace_back(descriptor->name);
    return names;
}

int serve(HApplication& application, HFileSystem& files, const std::vector<std::string>& args) {
    // Two services registered under one name end the host here, before it starts anything.
    hservice::registered();
    HSplashWindow splash;
    HServer server;
    HWebBrowser browser(server, server, splash);
    std::vector<std::string> errors;

    const bool noUI = hasArg(args, "noUI");
    const bool noSplash = hasArg(args, "noSplash");
    // A catalogue `show` of 0 means headless, just as `--noUI` does.
    const bool windowed = application.browser.show != 0 && !noUI;

    const auto noDisplay = [] {
        HOS::error("Failed to start",
                   {"The required \"graphical display\" is not available",
                    "Start with --noUI to serve the application without a window."},
                   {}, nullptr);
        return -1;
    };
    if (windowed) {
        // Checked before the toolkit is preloaded, so a missing display ends the start here.
        if (!hgui::displayConfigured())
            return noDisplay();
        // The web engine reads its options from the environment when its processes start.
        if (application.crossOriginIsolated)
            ::setenv("JSC_useSharedArrayBuffer", "1", 1);
        // The toolkit loads while the server starts.
        hgui::preload();
    }

    std::optional<HSingleInstance> instance;
    if (windowed && application.singleInstance) {
        instance.emplace(application.id);
        // Another instance accepted the hand-over, so this one ends with 0. Otherwise it listens,
        // and a later instance's hand-over brings this window forward.
        if (instance->claim() == HSingleInstance::Claim::HandedOver) {
            HLOG_INFO("main::singleInstance::handed over to the running instance");
            return 0;
        }
        instance->listen([&browser] { browser.present(); });
    }

    const std::vector<std::string> pageUrls = optionValues(args, "--url:");
    // With a window, the server starts on a thread of its own while this one, which runs the UI
    // loop, connects to the display and shows the splash: the window comes sooner. Headless, it
    // starts on this thread.
    auto starting = std::async(windowed ? std::launch::async : std::launch::deferred, [&] {
        if (!application.fileSystem.empty() &&
            !server.addFiles(application.appBaseUrl, application.fileSystem, application.appHome,
                             files))
            errors.push_back("CANNOT ADD STATIC FILES:" + application.fileSystem);

        for (const auto& name : application.services) {
            const HServiceDescriptor* descriptor = hservice::find(name);
            auto service =
                descriptor != nullptr ? descriptor->make({server, server, browser}) : nullptr;
            if (!service) {
                // A name missing from the registry and a maker that returns null both end up here,
                // followed by the list of registered names.
                errors.push_back("CANNOT NOT FOUND SERVICE:" + name);
                errors.push_back("the services are: " + listed(serviceNames()));
            } else if (server.startService(service)) {
                HLOG_TRACE("SERVICE STARTED:", name);
            } else {
                errors.push_back("CANNOT NOT START SERVICE:" + name);
            }
        }

        if (application.crossOriginIsolated)
            server.isolateCrossOrigin();
        for (const auto& origin : optionValues(args, "--allowOrigin:"))
            server.allowOrigin(origin);
        if (!pageUrls.empty())
            server.allowOrigin(hurl::originOf(pageUrls.front()));
        const std::optional<int> exactPort = portOption(args, errors);
        // Without `--port:`, `Next32` tries the catalogue's port and the next 31; for example 8000
        // gives 8000 to 8031.
        const int port = exactPort.value_or(application.serverPort);
        const bool started =
            server.start(application.serverProtocol, application.serverAddress, port,
                         exactPort ? HServer::PortSearch::Exact : HServer::PortSearch::Next32);
        // A start stopped by a signal adds no error and is handled after `get`.
        if (!started && !server.wasInterrupted()) {
            errors.push_back("CANNOT NOT START HTTP SERVER:" + application.serverAddress +
                             std::to_string(port));
            std::string tried;
            // With port 0 and no `--port:`, no range is named, and only the server's failure text
            // follows.
            if (exactPort)
                tried = "port " + std::to_string(port) + " (--port:): ";
            else if (port != 0)
                tried = "ports " + std::to_string(port) + " to " + std::to_string(port + 31) +
                        " (serverPort and the next 31), the last: ";
            errors.push_back(tried + server.startFailure());
        }
        return started;
    });
    bool displayed = false;
    if (windowed) {
        // The splash shows only when the web view can display it.
        displayed = HWebBrowser::isSupported();
        // Until the window opens.
        if (displayed && !application.appSplash.empty() && !noSplash)
            splash.show(files.file(application.appSplash));
    }
    // `get` waits for the start and rethrows any exception that left the lambda.
    const bool started = starting.get();

    // Errors are checked before `started`, so a service that failed is reported even when the
    // server came up.
    if (!errors.empty()) {
        server.terminate();
        splash.close();
        HOS::error("CANNOT START", errors, args, nullptr);
        return -1;
    }

    if (!started) {
        // Told to quit (SIGINT, SIGTERM) before it served: that is no failure.
        HLOG_INFO("main::interrupted");
        return 0;
    }

    // The server is running but the window cannot be shown, so the server is stopped first and
    // then the display error is reported.
    if (windowed && !displayed) {
        server.terminate();
        return noDisplay();
    }

    // The running port can differ from the configured one when `Next32` moved on to a later port.
    const std::string url = application.url(server.runningAddress(), server.runningPort());
    HLOG_INFO("main::serving::", url);
    if (!windowed) {
        HLOG_INFO("main::headless::", url);
    } else {
        HWindowSettings window;
        window.show = application.browser.show;
        window.width = application.browser.windowWidth;
        window.height = application.browser.windowHeight;
        window.tools = hasArg(args, "dev") ? HWindowTools::Developer : HWindowTools::None;
        window.origins = hurl::loopbackOrigins(server.runningAddress(), server.runningPort());
        const HWebDataFolders folders = hwebdata::foldersOf(application.id);
        // Folders named after the program's file name are handed to `adopt` together with this
        // application's folders.
        hwebdata::adopt(folders, hwebdata::earlierFoldersOf(
                                     std::filesystem::path(args.front()).filename().string()));
        window.dataFolder = folders.data.string();
        window.cacheFolder = folders.cache.string();
        // The title ends in ":" and the port, and a `--url:` page replaces the application's
        // address.
        browser.run(application.title + ":" + std::to_string(server.runningPort()),
                    pageUrls.empty() ? url : pageUrls.front(), window);
    }

    HLOG_INFO("main::server::run");
    server.run();
    // `serviceGrace` bounds how long the services get to stop once the server has finished
    // running.
    if (!server.stopServices(std::chrono::steady_clock::now() + serviceGrace)) {
        // A service that does not return is not waited for, and what it uses must not be
        // destroyed under it: the process ends here. Committed data is on disk already.
        HLOG_INFO("RC:", 0);
        // `_Exit` skips destructors and flushes no streams, so the "RC:" line and all output are
        // flushed by hand first.
        std::cout.flush();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

} // namespace

int appMain(HFileSystem& files, const std::vector<std::string>& args) {
    HApplication application(files);
    HLOG_TRACE("main");
    HOS::init();

    // 3 remains the code when the application fails to initialise; that failure still writes an
    // "RC:" line.
    int code = 3;
    if (!application.initialize(args)) {
        HOS::error("CANNOT INITIALIZE APPLICATION", application.errors, args, nullptr);
    } else {
        // A start-up failure has been reported already and writes no "RC:" line.
        code = serve(application, files, args);
        // `serve` returns a negative value after reporting its own failure; it becomes 3 with no
        // "RC:" line.
        if (code < 0)
            return 3;
    }
    HLOG_INFO("RC:", code);
    return code;
}

int main(int argc, char** argv) {
    const std::vector<std::string> args = fromArgs(argc, argv);
    if (hasArg(args, "help")) {
        std::cout << usage;
        return 0;
    }
    if (hasArg(args, "version")) {
        std::cout << "taviro " << TAVIRO_VERSION << '\n';
        return 0;
    }
    for (const auto& level : optionValues(args, "--log:")) {
        // Every `--log:` value is applied in turn, so the last one sets the level; any invalid
        // value ends the program with 3, even after valid ones.
        const auto lowest = hlogKind(level);
        if (!lowest) {
            std::cerr << "taviro: --log:" << level << " is none of trace, info, warning, error\n";
            return 3;
        }
        hlogWriteFrom(*lowest);
    }
    raiseDescriptorLimit();

    std::unique_ptr<HFileSystemPrivate> body;
    const auto folders = optionValues(args, "--folder:");
    if (folders.empty()) {
        body = fileSystem();
    } else {
        std::error_code error;
        // The `error_code` overload makes a path that cannot be checked count as no folder instead
        // of throwing.
        if (!std::filesystem::is_directory(folders.front(), error)) {
            std::cerr << "taviro: --folder:" << folders.front() << " is not a folder\n";
            return 3;
        }
        body = std::make_unique<HDiskFileSystem>(folders.front());
    }
    // `HFileSystem` takes ownership of the chosen files for the rest of the run.
    HFileSystem files(std::move(body));

    HLOG_INFO("dbgMain.boost:", BOOST_LIB_VERSION);
    HLOG_INFO("dbgMain.args:", args.size());
    // `--test` runs the self-test instead of the application.
    const int code = hasArg(args, "test") ? testMain(files, args) : appMain(files, args);
    HLOG_INFO("dbgMain.exit:", code);
    return code;
}
