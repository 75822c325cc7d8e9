#include "HFileManager.h"

#include "HBase64.h"
#include "HFileOps.h"
#include "HJson.h"
#include "HLogs.h"
#include "HNameFilter.h"
#include "HServerResponse.h"
#include "HUtf8.h"
#include "platform_folders.h"

#include <boost/json/serialize.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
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

enum class Encoding { Utf8, Base64 };

// "utf8" when absent; nullopt for anything but "utf8" and "base64".
std::optional<Encoding> encodingOf(const HJson& request) {
    const json::value* found = request.member("encoding");
    if (found == nullptr)
        return Encoding::Utf8;
    const json::string* name = found->if_string();
    if (name != nullptr && *name == "utf8")
        return Encoding::Utf8;
    if (name != nullptr && *name == "base64")
        return Encoding::Base64;
    return std::nullopt;
}

// The largest reply `readFile` gives, as sent: room for any file it reads in base64 (a third
// larger), and well within the memory that replies waiting for their client may hold.
constexpr std::size_t kReplyLimit = std::size_t{96} << 20;
// A multiple of 3, so that base64 encodes each block on its own.
constexpr std::size_t kReadBlock = std::size_t{3} << 18;

// The bytes that each byte takes inside a JSON string as Boost.JSON writes it: 2 for the short
// escapes, 6 for the other control characters (\u00XX), else 1.
constexpr std::array<std::uint8_t, 256> kEscapedSize = [] {
    std::array<std::uint8_t, 256> sizes{};
    for (std::size_t c = 0; c < sizes.size(); ++c)
        sizes[c] = c < 0x20 ? 6 : 1;
    for (const char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'})
        sizes[static_cast<unsigned char>(c)] = 2;
    return sizes;
}();

std::uint64_t escapedSize(std::string_view text) {
    std::uint64_t size = 0;
    for (const char c : text)
        size += kEscapedSize[static_cast<unsigned char>(c)];
    return size;
}

// Appends `text` escaped, `size` bytes as escapedSize counts them.
void appendEscaped(std::string& out, std::string_view text, std::uint64_t size) {
    static constexpr char hex[] = "0123456789abcdef";
    const std::size_t start = out.size();
    out.resize(start + size);
    char* to = out.data() + start;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (kEscapedSize[byte]) {
        case 1:
            *to++ = c;
            break;
        case 2:
            *to++ = '\\';
            *to++ = c == '\b'   ? 'b'
                    : c == '\f' ? 'f'
                    : c == '\n' ? 'n'
                    : c == '\r' ? 'r'
                    : c == '\t' ? 't'
                                : c;
            break;
        default:
            *to++ = '\\';
            *to++ = 'u';
            *to++ = '0';
            *to++ = '0';
            *to++ = hex[byte >> 4];
            *to++ = hex[byte & 0xF];
        }
    }
}

// Where the last character of `text` may begin: the last byte that does not continue a UTF-8
// sequence, among the last four; else the end.
std::size_t lastCharacterStart(std::string_view text) {
    for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back)
        if ((static_cast<unsigned char>(text[text.size() - back]) & 0xC0) != 0x80)
            return text.size() - back;
    return text.size();
}

// A file's bytes as the JSON string of `readFile`'s reply (without its quotes), block by block:
// counted on a first pass, so that a reply over its limit is refused before anything is sent,
// and written into `out` on the second. With Encoding::Utf8 the bytes must be UTF-8.
class FileText {
public:
    FileText(Encoding encoding, std::string* out) : encoding(encoding), out(out) {}

    // False once the bytes are not UTF-8; `invalidOffset` then says where.
    bool add(std::string_view block) {
        if (encoding == Encoding::Base64) {
            size += (block.size() + 2) / 3 * 4;
            if (out != nullptr)
                hbase64::append(*out, block);
            return true;
        }
        // A character that the block's end cuts waits for the next block.
        pending.append(block);
        const std::size_t cut = lastCharacterStart(pending);
        if (!addText(std::string_view(pending).substr(0, cut)))
            return false;
        pending.erase(0, cut);
        return true;
    }

    // After the last block: false when the bytes end inside a character.
    bool finish() {
        const bool whole = addText(pending);
        pending.clear();
        return whole;
    }

    std::uint64_t size = 0;
    std::uint64_t invalidOffset = 0;

private:
    bool addText(std::string_view text) {
        const std::size_t valid = hutf8::validPrefix(text);
        if (valid != text.size()) {
            invalidOffset = offset + valid;
            return false;
        }
        offset += text.size();
        const std::uint64_t escaped = escapedSize(text);
        if (out != nullptr)
            appendEscaped(*out, text, escaped);
        size += escaped;
        return true;
    }

    const Encoding encoding;
    std::string* const out;
    // Bytes read but not yet taken: the start of a character cut by a block's end.
    std::string pending;
    std::uint64_t offset = 0;
};

const char* operandName(hfiles::Operand operand) {
    switch (operand) {
    case hfiles::Operand::From:
        return "from";
    case hfiles::Operand::To:
        return "to";
    case hfiles::Operand::Path:
        break;
    }
    return "path";
}

struct Refusal {
    int status;
    const char* code;
    const char* description;
};

Refusal refusalOf(const hfiles::Fault& fault) {
    if (fault.kind == hfiles::Fault::Kind::TrashMissing)
        return {501, "TRASH_UNAVAILABLE", "TRASH UNAVAILABLE"};
    if (fault.kind == hfiles::Fault::Kind::TooLarge)
        return {413, "FILE_TOO_LARGE", "FILE TOO LARGE"};
    switch (fault.error) {
    case ENOENT:
        return {404, "NOT_FOUND", "NOT FOUND"};
    case EACCES:
    case EPERM:
        return {403, "PERMISSION_DENIED", "PERMISSION DENIED"};
    case EEXIST:
        return {409, "ALREADY_EXISTS", "ALREADY EXISTS"};
    case ENOTEMPTY:
        return {409, "FOLDER_NOT_EMPTY", "FOLDER NOT EMPTY"};
    default:
        return {500, "FILE_ERROR", "FILE ERROR"};
    }
}

// The error reply of a failed file request: the parameter and the path it concerns, and for
// failures of the system the reason.
void answerFault(const HJson& request, HServerResponse& response, const std::string& requestName,
                 const hfiles::Fault& fault, const std::string& path) {
    const Refusal refusal = refusalOf(fault);
    json::object body = HService::details(request, requestName, operandName(fault.operand));
    body["path"] = path;
    if (fault.kind == hfiles::Fault::Kind::TooLarge)
        body["limit"] = hfiles::kReadLimit;
    if (refusal.status >= 500)
        body["reason"] =
            fault.reason.empty() ? std::generic_category().message(fault.error) : fault.reason;
    response.error(refusal.status, refusal.code, refusal.description, body);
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
    else if (requestName == "readFile")
        readFile(request, response, requestName);
    else if (requestName == "writeFile")
        writeFile(request, response, requestName);
    else if (requestName == "makeFolder")
        makeFolder(request, response, requestName);
    else if (requestName == "rename")
        rename(request, response, requestName);
    else if (requestName == "remove")
        remove(request, response, requestName);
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
            json::object body = details(request, requestName, "nameFilter");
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
        json::object body = details(request, requestName, "folder");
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
                       details(request, requestName, "folder"));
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
                json::object body = details(request, requestName, "nameFilter");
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

void HFileManager::readFile(const HJson& request, HServerResponse& response,
                            const std::string& requestName) {
    std::string path;
    if (!pathParam(request, response, "path", path, requestName))
        return;
    const auto encoding = encodingOf(request);
    if (!encoding) {
        errorParam(request, response, "encoding", requestName);
        return;
    }
    auto opened = hfiles::openForReading(path);
    if (const auto* fault = std::get_if<hfiles::Fault>(&opened)) {
        answerFault(request, response, requestName, *fault, path);
        return;
    }
    const hfiles::ReadableFile& file = std::get<hfiles::ReadableFile>(opened);
    const auto notText = [&](std::uint64_t offset) {
        json::object body = details(request, requestName, "path");
        body["path"] = path;
        body["offset"] = offset;
        body["reason"] = "not UTF-8 text: read it with \"encoding\": \"base64\"";
        response.error(422, "NOT_UTF8", "NOT UTF8", body);
    };
    const auto tooLarge = [&] {
        json::object body = details(request, requestName, "path");
        body["path"] = path;
        body["limit"] = kReplyLimit;
        response.error(413, "REPLY_TOO_LARGE", "REPLY TOO LARGE", body);
    };
    const std::string head = '{' + json::serialize(json::string_view(requestName)) + ":\"";
    constexpr std::string_view tail = "\"}";

    // The first pass: whether text is text, and what the escapes add.
    std::uint64_t textSize = (file.size() + 2) / 3 * 4;
    if (*encoding == Encoding::Utf8) {
        FileText counted(*encoding, nullptr);
        bool text = true;
        const auto fault = hfiles::readBlocks(
            file, kReadBlock, [&](std::string_view block) { return text = counted.add(block); });
        if (fault) {
            answerFault(request, response, requestName, *fault, path);
            return;
        }
        if (!text || !counted.finish()) {
            notText(counted.invalidOffset);
            return;
        }
        textSize = counted.size;
    }
    if (head.size() + textSize + tail.size() > kReplyLimit) {
        tooLarge();
        return;
    }

    // The second pass writes the reply; a file changed since is checked again.
    std::string reply;
    reply.reserve(head.size() + textSize + tail.size());
    reply += head;
    FileText written(*encoding, &reply);
    bool text = true;
    bool fits = true;
    const auto fault = hfiles::readBlocks(file, kReadBlock, [&](std::string_view block) {
        text = written.add(block);
        fits = reply.size() + tail.size() <= kReplyLimit;
        return text && fits;
    });
    if (fault) {
        answerFault(request, response, requestName, *fault, path);
        return;
    }
    if (!text || !written.finish()) {
        notText(written.invalidOffset);
        return;
    }
    if (!fits) {
        tooLarge();
        return;
    }
    reply += tail;
    response.setContentJson();
    response.setBody(std::move(reply));
    response.end(200);
}

void HFileManager::writeFile(const HJson& request, HServerResponse& response,
                             const std::string& requestName) {
    std::string path;
    if (!pathParam(request, response, "path", path, requestName))
        return;
    // The data whole, NUL characters included, and not copied.
    const json::value* member = request.member("data");
    const json::string* data = member != nullptr ? member->if_string() : nullptr;
    if (data == nullptr) {
        errorParam(request, response, "data", requestName);
        return;
    }
    const auto encoding = encodingOf(request);
    if (!encoding) {
        errorParam(request, response, "encoding", requestName);
        return;
    }
    std::optional<std::string> decoded;
    if (*encoding == Encoding::Base64) {
        decoded = hbase64::decode(*data);
        if (!decoded) {
            errorParam(request, response, "data", requestName);
            return;
        }
    }
    const std::string_view bytes = decoded ? std::string_view(*decoded) : std::string_view(*data);
    answerDone(request, response, requestName, hfiles::writeFile(path, bytes), path);
}

void HFileManager::makeFolder(const HJson& request, HServerResponse& response,
                              const std::string& requestName) {
    std::string path;
    if (!pathParam(request, response, "path", path, requestName))
        return;
    answerDone(request, response, requestName, hfiles::makeFolder(path), path);
}

void HFileManager::rename(const HJson& request, HServerResponse& response,
                          const std::string& requestName) {
    std::string from;
    std::string to;
    if (!pathParam(request, response, "from", from, requestName))
        return;
    if (!pathParam(request, response, "to", to, requestName))
        return;
    const auto fault = hfiles::rename(from, to);
    answerDone(request, response, requestName, fault,
               fault && fault->operand == hfiles::Operand::To ? to : from);
}

void HFileManager::remove(const HJson& request, HServerResponse& response,
                          const std::string& requestName) {
    std::string path;
    if (!pathParam(request, response, "path", path, requestName))
        return;
    const json::value* trash = request.member("trash");
    if (trash != nullptr && !trash->is_bool()) {
        errorParam(request, response, "trash", requestName);
        return;
    }
    const bool toTrash = trash != nullptr && trash->get_bool();
    answerDone(request, response, requestName, toTrash ? hfiles::trash(path) : hfiles::remove(path),
               path);
}

bool HFileManager::pathParam(const HJson& request, HServerResponse& response, const char* name,
                             std::string& path, const std::string& requestName) {
    if (getParam(request, name, path, nullptr) && !path.empty())
        return true;
    errorParam(request, response, name, requestName);
    return false;
}

void HFileManager::answerDone(const HJson& request, HServerResponse& response,
                              const std::string& requestName,
                              const std::optional<hfiles::Fault>& fault, const std::string& path) {
    if (fault)
        answerFault(request, response, requestName, *fault, path);
    else
        end(response, 200, "ok", requestName);
}
