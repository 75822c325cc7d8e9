// HServer::processPatch on a real, unstarted server with every registered service, each on its
// own thread as in the host, beside a browser without a window. The input's first line is the
// path, the rest the body. Members are rewritten by what their request's table says they hold:
// every path goes into a temporary folder (the trash too), a connection string names a database
// there, and a statement is `select 1` (a fuzzed one could run for ever). No run reads, writes or
// removes anything of the real disk.
#include "_core/_helpers/HJson.h"
#include "_core/browser/HWebBrowser.h"
#include "_core/server/HServer.h"
#include "_core/server/http/HHttpApp.h"
#include "_core/server/response/HServerResponse.h"
#include "_core/service/HRequestTable.h"
#include "_core/service/HService.h"
#include "_core/service/HServiceContext.h"
#include "_core/service/HServiceRegistry.h"
#include "_core/splash/HSplash.h"

#include <boost/log/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <string_view>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

fs::path folder;

void removeFolder() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// The fixtures are in "tree": the seeds list it and name its files.
fs::path makeFolder() {
    std::string pattern = (fs::temp_directory_path() / "taviro-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    const fs::path path = pattern;
    // A long name of one letter lets a backtracking filter reach its limit.
    for (const char* name : {"tree/abc", "tree/Abc", "tree/.hidden", "tree/sub/inner.txt",
                             "tree/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
        fs::create_directories((path / name).parent_path());
        std::ofstream(path / name) << name;
    }
    fs::create_directory_symlink(path / "tree/sub", path / "tree/alink");
    return path;
}

// A path inside the temporary folder: its names up to the first NUL, without "." and "..";
// nothing left names "_". An empty path stays empty (the volumes, or a refusal).
std::string insideFolder(std::string_view path) {
    path = path.substr(0, path.find('\0'));
    if (path.empty())
        return {};
    fs::path inside = folder;
    bool named = false;
    for (const auto& name : fs::path(path)) {
        if (name.empty() || name == "/" || name == "." || name == "..")
            continue;
        inside /= name;
        named = true;
    }
    return (named ? inside : folder / "_").string();
}

// Rewrites the strings of `value` that `shape` says hold a path, a connection or a statement;
// values of another kind stay, for the table to refuse.
void rewrite(json::value& value, const HShape& shape) {
    switch (shape.kind) {
    case HKind::String:
        if (auto* text = value.if_string()) {
            if (shape.format == HFormat::Path)
                *text = insideFolder(*text);
            else if (shape.format == HFormat::ConnectionString)
                *text = "sqlite3:db=" + (folder / "fuzz.db").string();
            else if (shape.format == HFormat::Sql)
                *text = "select 1";
        }
        break;
    case HKind::Object:
        if (auto* object = value.if_object())
            for (const HMember& member : shape.members)
                if (auto* given = object->if_contains(member.name))
                    rewrite(*given, member.shape);
        break;
    case HKind::Map:
        if (auto* object = value.if_object(); object != nullptr && shape.element != nullptr)
            for (auto& member : *object)
                rewrite(member.value(), *shape.element);
        break;
    case HKind::Array:
        if (auto* array = value.if_array(); array != nullptr && shape.element != nullptr)
            for (auto& element : *array)
                rewrite(element, *shape.element);
        break;
    default:
        break;
    }
}

// The table of the request that `path` (/<service>/<request>) names; null when none has it.
const HRequestSpec* requestOf(std::string_view path) {
    if (!path.starts_with('/'))
        return nullptr;
    path.remove_prefix(1);
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos)
        return nullptr;
    const HServiceDescriptor* service = hservice::find(path.substr(0, slash));
    if (service == nullptr)
        return nullptr;
    const std::string_view name = path.substr(slash + 1);
    const auto found = std::find_if(service->requests.begin(), service->requests.end(),
                                    [&](const HRequestSpec& each) { return each.name == name; });
    return found == service->requests.end() ? nullptr : &*found;
}

// The host's parts, made once; the server stops the services before the browser goes.
struct Host {
    HSplashWindow splash;
    HServer server;
    HWebBrowser browser{server, server, splash};

    Host() {
        // A line for every refusal would bury the fuzzer's own report.
        boost::log::core::get()->set_logging_enabled(false);
        // No window, whatever the machine has: window requests answer 409.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        folder = makeFolder();
        std::atexit(removeFolder);
        // Trashing moves into the user's data folder.
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        setenv("HOME", folder.c_str(), 1);
        for (const HServiceDescriptor* descriptor : hservice::registered())
            if (!server.startService(descriptor->make({server, server, browser})))
                std::abort();
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    ~Host() { server.stopServices(std::chrono::steady_clock::now() + std::chrono::seconds(5)); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string path(input.substr(0, newline));
    const std::string_view bodyText =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    static Host host;
    // Read as the server reads it, so that its members can be rewritten; a body that does not
    // parse goes as it is, for the server to refuse before any service sees it.
    std::string text(bodyText);
    HJson::replaceLoneSurrogates(text);
    json::value body = HJson::parse(text);
    if (const HRequestSpec* spec = requestOf(path); spec != nullptr && body.is_object()) {
        const HShape params = hshape::object(spec->params);
        rewrite(body, params);
    }

    // Every request gets exactly one reply, sent from the service's thread.
    std::promise<HHttpResponse> replied;
    auto reply = replied.get_future();
    host.server.processPatch(
        std::make_shared<HServerResponse>(
            HHttpLater([&](HHttpResponse response) { replied.set_value(std::move(response)); })),
        path, body.is_null() ? text : HJson::stringify(body));
    if (!reply.get().ended())
        __builtin_trap();
    return 0;
}
