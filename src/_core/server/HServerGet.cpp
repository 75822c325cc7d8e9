#include "_core/_helpers/HLogs.h"
#include "_core/fileSystem/_core/HFile.h"
#include "_core/fileSystem/_core/HFileSystem.h"
#include "_core/server/HServer.h"
#include "_core/server/files/HStaticFiles.h"
#include "_core/server/response/HServerResponse.h"

namespace json = boost::json;

namespace {

// The details of a static GET's refusal: the target as received.
json::object fileDetails(const std::string& url) {
    json::object details;
    details["url"] = url;
    return details;
}

// Where a reply's validators are: among its prepared fields, or to be added for this request.
enum class Validators { prepared, added };

// A file and the fields of its replies.
struct Representation {
    const HFile& file;
    const std::shared_ptr<const HHttpFields>& fields;
    const std::shared_ptr<const HHttpFields>& notModified;
    Validators validators;
};

void addValidators(HServerResponse& response, const HFileVersion& version) {
    if (!version.tag.empty())
        response.setHeader("ETag", version.tag);
    if (version.modified >= 0)
        response.setHeader("Last-Modified", hstatic::httpDate(version.modified));
}

// If-None-Match, or else If-Modified-Since, as a cache asks whether its copy is still good.
bool stillFresh(const HHttpRequest& request, const HFileVersion& version) {
    if (request.hasHeader("If-None-Match"))
        return hstatic::noneMatchNames(request.header("If-None-Match"), version.tag);
    if (version.modified < 0 || !request.hasHeader("If-Modified-Since"))
        return false;
    const auto since = hstatic::parseHttpDate(request.header("If-Modified-Since"));
    return since && version.modified <= *since;
}

// The part of the file a GET's Range asks for, while its If-Range holds; whole otherwise.
// Other methods get the whole file, as only GET has ranges.
hstatic::ByteRange askedRange(const HHttpRequest& request, std::uint64_t size,
                              const HFileVersion& version) {
    if (request.method != "GET" || !request.hasHeader("Range"))
        return {};
    if (request.hasHeader("If-Range") && !hstatic::rangeHolds(request.header("If-Range"), version))
        return {};
    return hstatic::byteRange(request.header("Range"), size);
}

void sendFile(HServerResponse& response, const HHttpRequest& request,
              const Representation& representation) {
    const HFile& file = representation.file;
    const HFileVersion& version = file.version();
    const bool fresh = stillFresh(request, version);
    response.setFields(fresh ? representation.notModified : representation.fields);
    if (representation.validators == Validators::added)
        addValidators(response, version);
    if (fresh) {
        response.end(304);
        return;
    }
    const auto range = askedRange(request, file.size(), version);
    switch (range.kind) {
    case hstatic::ByteRange::Kind::whole:
        response.write(file);
        response.end(200);
        return;
    case hstatic::ByteRange::Kind::part:
        response.setHeader("Content-Range", "bytes " + std::to_string(range.offset) + "-" +
                                                std::to_string(range.offset + range.length - 1) +
                                                "/" + std::to_string(file.size()));
        response.write(file, range.offset, range.length);
        response.end(206);
        return;
    case hstatic::ByteRange::Kind::unsatisfiable:
        response.error(416, "RANGE_NOT_SATISFIABLE", "RANGE NOT SATISFIABLE",
                       fileDetails(request.target),
                       {{"Content-Range", "bytes */" + std::to_string(file.size())}});
        return;
    }
}

// Pages ask for missing files again and again: one line a second is enough to see it happen.
void logDefaultFile(HLogLimiter& lines, const HStaticFiles& mount, std::string_view missing) {
    HLOG_LIMITED(lines, HLogKind::warning, "HServer::processFile.defaultFile:missing::", missing,
                 "::served::", mount.fileSystem.absolutePath(mount.path("/")));
}

// Whether the mount's default file answers a path that names none of its files.
bool takesDefaultFile(const HStaticFiles& mount, std::string_view urlPath,
                      const HHttpRequest& request) {
    return !mount.home.empty() && hstatic::isPageRoute(urlPath, request.header("Accept"));
}

// From the replies made at start: the image never changes. `urlPath` is decoded; `received`
// is the path as the request has it.
bool servePrepared(HServerResponse& response, const HHttpRequest& request,
                   const HStaticFiles& mount, std::string_view urlPath, std::string_view received,
                   HLogLimiter& defaultFileLines) {
    const HStaticFiles::Reply* reply =
        hstatic::staysInside(urlPath) ? mount.preparedReply(urlPath) : nullptr;
    if (reply == nullptr && takesDefaultFile(mount, urlPath, request)) {
        reply = mount.preparedHome();
        logDefaultFile(defaultFileLines, mount, received);
    }
    if (reply == nullptr)
        return false;
    HLOG_TRACE("HServer::processFile:processFile:", received);
    sendFile(response, request,
             {reply->file, reply->fields, reply->notModified, Validators::prepared});
    return true;
}

// From the file as it is now on disk, opened for each request.
bool serveOpened(HServerResponse& response, const HHttpRequest& request, const HStaticFiles& mount,
                 std::string_view urlPath, std::string_view received,
                 HLogLimiter& defaultFileLines) {
    HFile file =
        hstatic::staysInside(urlPath) ? mount.fileSystem.open(mount.path(urlPath)) : HFile();
    if (!file.exists() && takesDefaultFile(mount, urlPath, request)) {
        file = mount.fileSystem.open(mount.path("/"));
        logDefaultFile(defaultFileLines, mount, received);
    }
    if (!file.exists())
        return false;
    HLOG_TRACE("HServer::processFile:processFile:", received);
    sendFile(response, request,
             {file, hstatic::contentTypeFields(file.extension()), hstatic::notModifiedFields(),
              Validators::added});
    return true;
}

} // namespace

void HServer::processGet(HServerResponse& response, const HHttpRequest& request) {
    // No lock: the mounts are complete and prepared before the server starts (see addFiles).
    HLOG_TRACE("HServer::processFile::", request.target, ";Files:", staticFiles.size());
    // The query is dropped; a refusal names the target as received.
    const std::string_view received =
        std::string_view(request.target).substr(0, request.target.find('?'));
    // Decoded once: "%2541" names "%41".
    std::string decoded;
    std::string_view urlPath = received;
    if (received.find('%') != std::string_view::npos) {
        if (!hstatic::percentDecode(received, decoded)) {
            response.error(400, "INVALID_PATH", "INVALID PATH", fileDetails(request.target));
            return;
        }
        urlPath = decoded;
    }
    for (const auto& mount : staticFiles) {
        HLOG_TRACE("HServer::processFile::fileSystem::", mount->baseUrl);
        if (!urlPath.starts_with(mount->baseUrl))
            continue;
        const bool served =
            mount->prepared()
                ? servePrepared(response, request, *mount, urlPath, received, defaultFileLines)
                : serveOpened(response, request, *mount, urlPath, received, defaultFileLines);
        if (served)
            return;
    }
    response.error(404, "HTTP_FILENOTFOUND", "FILE NOT FOUND", fileDetails(request.target));
}
