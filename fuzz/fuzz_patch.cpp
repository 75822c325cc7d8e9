// HServer::processPatch on a real, unstarted server with the file and print services, each on
// its own thread as in the host. The input's first line is the path, the rest the body. Every
// folder and file path is redirected into a temporary folder (the trash too), so no run reads,
// writes or removes anything of the real disk.
#include "HFileManager.h"
#include "HHttpApp.h"
#include "HJson.h"
#include "HPrintJobManager.h"
#include "HPrintManager.h"
#include "HServer.h"
#include "HServerResponse.h"

#include <boost/log/core.hpp>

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

namespace {

fs::path folder;

void removeFolder() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

fs::path makeFolder() {
    std::string pattern = (fs::temp_directory_path() / "taviro-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    const fs::path path = pattern;
    // A long name of one letter lets a backtracking filter reach its limit.
    for (const char* name : {"abc", "Abc", ".hidden", "sub/inner.txt",
                             "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
        fs::create_directories((path / name).parent_path());
        std::ofstream(path / name) << name;
    }
    fs::create_directory_symlink(path / "sub", path / "alink");
    return path;
}

// The path as one name inside the temporary folder.
std::string insideFolder(std::string_view path) {
    std::string name(path.substr(0, path.find('\0')));
    for (char& c : name)
        if (c == '/')
            c = '_';
    if (name.empty() || name == "." || name == "..")
        name = "_";
    return (folder / name).string();
}

HServer& server() {
    static HServer instance;
    static const bool started = [] {
        // A line for every refusal would bury the fuzzer's own report.
        boost::log::core::get()->set_logging_enabled(false);
        folder = makeFolder();
        std::atexit(removeFolder);
        // Trashing moves into the user's data folder.
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        setenv("HOME", folder.c_str(), 1);
        return instance.startService(std::make_shared<HFileManager>()) &&
               instance.startService(std::make_shared<HPrintManager>()) &&
               instance.startService(std::make_shared<HPrintJobManager>());
    }();
    if (!started)
        std::abort();
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string path(input.substr(0, newline));
    const std::string_view bodyText =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    // Read as the server reads it, so that every path in it is redirected below; a body that
    // does not parse goes as it is, for the server to refuse before any service sees it.
    std::string text(bodyText);
    HJson::replaceLoneSurrogates(text);
    boost::json::value body = HJson::parse(text);
    HServer& host = server();
    if (auto* object = body.if_object()) {
        auto* member = object->if_contains("folder");
        if (member != nullptr && member->is_string() && !member->as_string().empty())
            *member = folder.string();
        for (const char* name : {"path", "from", "to"})
            if (auto* given = object->if_contains(name); given != nullptr && given->is_string())
                *given = insideFolder(given->as_string());
    }

    // Every request gets exactly one reply, sent from the service's thread.
    std::promise<HHttpResponse> replied;
    auto reply = replied.get_future();
    host.processPatch(std::make_shared<HServerResponse>(HHttpLater(
                          [&](HHttpResponse response) { replied.set_value(std::move(response)); })),
                      path, body.is_null() ? text : HJson::stringify(body));
    if (!reply.get().ended())
        __builtin_trap();
    return 0;
}
