#include "HStaticFiles.h"

#include "HFileSystem.h"
#include "HHttpApp.h"

#include <iterator>
#include <vector>

namespace {

struct ContentType {
    const char* extension;
    const char* type;
};

const ContentType contentTypes[] = {
    {"htm", "text/html"},
    {"html", "text/html"},
    {"php", "text/html"},
    {"css", "text/css"},
    {"txt", "text/plain"},
    {"js", "application/javascript"},
    // Browsers load module scripts and stream-compile WebAssembly only with these types.
    {"mjs", "text/javascript"},
    {"wasm", "application/wasm"},
    {"json", "application/json"},
    {"xml", "application/xml"},
    {"swf", "application/x-shockwave-flash"},
    {"flv", "video/x-flv"},
    {"png", "image/png"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"ico", "image/vnd.microsoft.icon"},
    {"tiff", "image/tiff"},
    {"tif", "image/tiff"},
    {"svg", "image/svg+xml"},
    {"svgz", "image/svg+xml"},
};
const char* const otherType = "application/text";

// The entry of the table, or the table's size for any other extension.
std::size_t typeIndex(const std::string& extension) {
    std::size_t index = 0;
    while (index < std::size(contentTypes) && extension != contentTypes[index].extension)
        ++index;
    return index;
}

std::shared_ptr<const HHttpFields> typeField(const char* type) {
    return std::make_shared<const HHttpFields>(HHttpHeaders{{"Content-Type", type}});
}

} // namespace

std::string contentType(const std::string& extension) {
    const auto index = typeIndex(extension);
    return index < std::size(contentTypes) ? contentTypes[index].type : otherType;
}

const std::shared_ptr<const HHttpFields>& contentTypeFields(const std::string& extension) {
    // One for each entry of the table, then the one for any other extension.
    static const auto fields = [] {
        std::vector<std::shared_ptr<const HHttpFields>> all;
        for (const auto& entry : contentTypes)
            all.push_back(typeField(entry.type));
        all.push_back(typeField(otherType));
        return all;
    }();
    return fields[typeIndex(extension)];
}

HStaticFiles::HStaticFiles(const std::string& baseUrl, const std::string& root,
                           const std::string& home, HFileSystem& fileSystem)
    : baseUrl(baseUrl), root(root), home(home), fileSystem(fileSystem), rootKey("/" + home) {}

std::string HStaticFiles::path(std::string_view urlPath) const {
    const std::string_view tail = urlPath == "/" ? std::string_view(home) : std::string_view();
    std::string full;
    full.reserve(root.size() + urlPath.size() + tail.size());
    full.append(root).append(urlPath).append(tail);
    return full;
}

void HStaticFiles::prepare() {
    // A file system whose content may change lists no files.
    auto files = fileSystem.files();
    if (files.empty())
        return;
    for (auto& [filePath, file] : files) {
        if (!filePath.starts_with(root))
            continue;
        // The first file of a path is the one the file system gives for it.
        replies.try_emplace(filePath.substr(root.size()),
                            Reply{file, contentTypeFields(file.extension())});
    }
    if (!home.empty()) {
        homeReply = preparedReply(path(home).substr(root.size()));
    }
    isPrepared = true;
}

const HStaticFiles::Reply* HStaticFiles::preparedReply(std::string_view urlPath) const {
    const auto found = replies.find(urlPath == "/" ? std::string_view(rootKey) : urlPath);
    return found == replies.end() ? nullptr : &found->second;
}
