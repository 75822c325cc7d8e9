#include "HFile.h"
#include "HFileSystem.h"
#include "HLogs.h"
#include "HServer.h"
#include "HServerResponse.h"
#include "HStaticFiles.h"

namespace json = boost::json;

namespace {

// The details of a static GET's 404.
json::object fileDetails(const std::string& url) {
    json::object details;
    details["url"] = url;
    return details;
}

void processFile(HServerResponse& response, const HFile& file,
                 std::shared_ptr<const HHttpFields> fields) {
    response.setFields(std::move(fields));
    response.write(file);
    response.end(200);
}

// Pages ask for missing files again and again, and "/" on the image always takes the default
// file: one line a second is enough to see it happen.
void logDefaultFile(HLogLimiter& lines, const HStaticFiles& mount) {
    HLOG_LIMITED(lines, HLogKind::warning,
                 "HServer::processFile.defaultFile:fsPath::", mount.path(mount.home),
                 "::absolutePath::", mount.fileSystem.absolutePath(mount.path(mount.home)));
}

// From the replies made at start: the image never changes.
bool servePrepared(HServerResponse& response, const HStaticFiles& mount, std::string_view urlPath,
                   HLogLimiter& defaultFileLines) {
    const HStaticFiles::Reply* reply = mount.preparedReply(urlPath);
    if (reply == nullptr && !mount.home.empty()) {
        reply = mount.preparedHome();
        logDefaultFile(defaultFileLines, mount);
    }
    if (reply == nullptr)
        return false;
    HLOG_TRACE("HServer::processFile:processFile:", urlPath);
    processFile(response, reply->file, reply->fields);
    return true;
}

// From the file as it is now on disk, opened for each request.
bool serveOpened(HServerResponse& response, const HStaticFiles& mount, std::string_view urlPath,
                 HLogLimiter& defaultFileLines) {
    std::string fsPath = mount.path(urlPath);
    HFile file = mount.fileSystem.open(fsPath);
    if (!file.exists() && !mount.home.empty()) {
        fsPath = mount.path(mount.home);
        file = mount.fileSystem.open(fsPath);
        logDefaultFile(defaultFileLines, mount);
    }
    if (!file.exists())
        return false;
    HLOG_TRACE("HServer::processFile:processFile:", urlPath);
    processFile(response, file, contentTypeFields(file.extension()));
    return true;
}

} // namespace

void HServer::processGet(HServerResponse& response, const std::string& path) {
    // No lock: the mounts are complete and prepared before the server starts (see addFiles).
    HLOG_TRACE("HServer::processFile::", path, ";Files:", staticFiles.size());
    // The query is dropped; a 404 names the path as received.
    const std::string_view urlPath = std::string_view(path).substr(0, path.find('?'));
    for (const auto& mount : staticFiles) {
        HLOG_TRACE("HServer::processFile::fileSystem::", mount->baseUrl);
        if (!urlPath.starts_with(mount->baseUrl))
            continue;
        const bool served = mount->prepared()
                                ? servePrepared(response, *mount, urlPath, defaultFileLines)
                                : serveOpened(response, *mount, urlPath, defaultFileLines);
        if (served)
            return;
    }
    response.error(404, "HTTP_FILENOTFOUND", "FILE NOT FOUND", fileDetails(path));
}
