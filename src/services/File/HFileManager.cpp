#include "HFileManager.h"

#include "HBase64.h"
#include "HJson.h"
#include "HLogs.h"
#include "HNameFilter.h"
#include "HServerResponse.h"
#include "HUtf8.h"
#include "platform_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <system_error>
#include <variant>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Birth time where the file system keeps one, else the modification time.
std::int64_t createdTime(const struct statx& status) {
    if ((status.stx_mask & STATX_BTIME) != 0)
        return status.stx_btime.tv_sec;
    return status.stx_mtime.tv_sec;
}

// The record of one entry from its status (links followed). A name that is not valid UTF-8 is
// listed repaired, with its bytes in "rawName".
json::object entry(const struct statx& status, const std::string& rawName, const std::string& name,
                   const std::string& type) {
    json::object record;
    record["name"] = name;
    if (name != rawName)
        record["rawName"] = hbase64::encode(rawName);
    record["type"] = type;
    record["state"] = "ready";
    record["created"] = createdTime(status);
    record["modified"] = static_cast<std::int64_t>(status.stx_mtime.tv_sec);
    if (type == "file")
        record["size"] = static_cast<std::uint64_t>(status.stx_size);
    return record;
}

} // namespace

bool verifyType(const std::vector<std::string>& types, const std::string& kind) {
    return types.empty() || std::find(types.begin(), types.end(), kind) != types.end();
}

HFileManager::HFileManager() : HService(HServiceRequestType::Direct, "fileManager") {}

void HFileManager::process(const HJson& request, HServerResponse& response,
                           const std::string& requestName) {
    if (requestName == "info")
        info(request, response, requestName);
    else if (requestName == "directory")
        directory(request, response, requestName);
    else if (requestName == "read")
        read(request, response, requestName);
    else if (requestName == "write")
        write(request, response, requestName);
    else
        errorNotImpl(request, response, requestName);
}

json::object HFileManager::specialFolders() {
    json::object folders;
    folders["CONFIG"] = tessel::getConfigHome();
    folders["DATA"] = tessel::getDataHome();
    folders["STATE"] = tessel::getStateDir();
    folders["CACHE"] = tessel::getCacheDir();
    folders["DOCUMENTS"] = tessel::getDocumentsFolder();
    folders["DESKTOP"] = tessel::getDesktopFolder();
    folders["PICTURES"] = tessel::getPicturesFolder();
    folders["MUSIC"] = tessel::getMusicFolder();
    folders["VIDEO"] = tessel::getVideoFolder();
    folders["DOWNLOAD"] = tessel::getDownloadFolder();
    folders["GAMES1"] = tessel::getSaveGamesFolder1();
    folders["GAMES2"] = tessel::getSaveGamesFolder2();
    return folders;
}

void HFileManager::info(const HJson&, HServerResponse& response, const std::string& requestName) {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        throw std::system_error(errno, std::generic_category(), "gethostname");
    json::object record;
    record["name"] = name;
    record["status"] = "ready";
    record["specialFolders"] = specialFolders();
    end(response, 200, record, requestName);
}

void HFileManager::directory(const HJson& request, HServerResponse& response,
                             const std::string& requestName) {
    std::string folderPath;
    json::object filter;
    getParam(request, "folder", folderPath, nullptr);
    getParam(request, "filter", filter, nullptr);
    directory(request, response, folderPath, filter, requestName);
}

void HFileManager::directory(const HJson& request, HServerResponse& response,
                             const std::string& folderPath, const json::object& filter,
                             const std::string& requestName) {
    const HJson filterView(filter);
    std::string pattern;
    std::optional<HNameFilter> nameFilter;
    if (filterView.getString("nameFilter", pattern)) {
        auto compiled = HNameFilter::compile(pattern);
        if (const auto* fault = std::get_if<HNameFilter::Fault>(&compiled)) {
            json::object body = details(request.json(), requestName, "nameFilter");
            body["message"] = fault->message;
            body["offset"] = fault->offset;
            response.error(500, "INVALID_NAME_FILTER", "INVALID NAME FILTER", body);
            return;
        }
        nameFilter.emplace(std::move(std::get<HNameFilter>(compiled)));
    }
    std::vector<std::string> types;
    filterView.getList("types", types);

    if (folderPath.empty()) {
        end(response, 200, verifyType(types, "volume") ? volumes() : json::array(), requestName);
        return;
    }

    const auto folderError = [&](const std::error_code& error) {
        json::object body = details(request.json(), requestName, "folder");
        body["message"] = error.message();
        response.error(500, "FOLDER_ERROR", "FOLDER ERROR", body);
    };
    std::error_code error;
    const fs::file_status folderStatus = fs::status(folderPath, error);
    if (folderStatus.type() == fs::file_type::not_found) {
        end(response, 200, json::array(), requestName);
        return;
    }
    if (error) {
        folderError(error);
        return;
    }
    if (!fs::is_directory(folderStatus)) {
        response.error(500, "NOT_A_FOLDER", "NOT A FOLDER",
                       details(request.json(), requestName, "folder"));
        return;
    }

    json::array result;
    fs::directory_iterator child(folderPath, error);
    for (; !error && child != fs::directory_iterator(); child.increment(error)) {
        const fs::path& path = child->path();
        const std::string rawName = path.filename().string();
        const std::string name = hutf8::repaired(rawName);
        if (nameFilter) {
            const auto verdict = nameFilter->test(name);
            if (verdict == HNameFilter::Verdict::Limit) {
                json::object body = details(request.json(), requestName, "nameFilter");
                body["message"] = nameFilter->limitReason();
                response.error(500, "NAME_FILTER_LIMIT", "NAME FILTER LIMIT", body);
                return;
            }
            if (verdict == HNameFilter::Verdict::NoMatch)
                continue;
        }
        // Links count as their targets; a link to nothing, or an entry gone since, is left out.
        struct statx status {};
        if (statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_BTIME | STATX_MTIME | STATX_SIZE,
                  &status) != 0) {
            const int failure = errno;
            if (failure != ENOENT)
                HLOG_ERROR("HFileManager::directory::", path.string(),
                           "::", std::generic_category().message(failure));
            continue;
        }
        const char* type = S_ISDIR(status.stx_mode)   ? "folder"
                           : S_ISREG(status.stx_mode) ? "file"
                                                      : nullptr;
        if (type != nullptr && verifyType(types, type))
            result.push_back(entry(status, rawName, name, type));
    }
    if (error) {
        folderError(error);
        return;
    }
    end(response, 200, result, requestName);
}

void HFileManager::read(const HJson& request, HServerResponse& response,
                        const std::string& requestName) {
    echo(request, response, requestName);
}

void HFileManager::write(const HJson& request, HServerResponse& response,
                         const std::string& requestName) {
    std::string error;
    std::string path;
    std::string data;
    if (!getParam(request, "path", path, &error) || !getParam(request, "data", data, &error)) {
        errorParam(request, response, error, requestName);
        return;
    }
    echo(request, response, requestName);
}
