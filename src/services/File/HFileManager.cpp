/*
 * Registers the "fileManager" service: host name and special folders, folder listings, two echo
 * requests, and reading, writing, creating, renaming and removing files. Each handler gets
 * parameters the request table has already checked against the shapes declared here, and calls
 * into `hfiles` or the file system. It answers with JSON or with a refusal whose status and code
 * appear in the request's error table. `refusalOf` and `answerFault` turn faults from `hfiles`
 * into those refusals. `readFile` writes its JSON reply by hand in two passes over the file: the
 * first counts and validates, the second writes. This way an oversized or non-UTF-8 file is
 * refused before a large buffer is filled.
 */
#include "services/File/HFileManager.h"

#include "_core/_helpers/HBase64.h"
#include "_core/_helpers/HJson.h"
#include "_core/_helpers/HLogs.h"
#include "_core/_helpers/HUtf8.h"
#include "_core/service/HParams.h"
#include "_core/service/HRequest.h"
#include "_core/service/HRequestTable.h"
#include "_core/service/HServiceContext.h"
#include "_core/service/HServiceRegistry.h"
#include "services/File/HFileOps.h"
#include "services/File/HNameFilter.h"
#include "services/File/tessel/platform_folders.h"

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
#include <vector>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Birth time where the file system keeps one, else the modification time.
std::int64_t createdTime(const struct statx& status) {
    // statx sets a bit in `stx_mask` only for fields the file system filled in, so the birth time
    // is read only when its bit is present.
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
    // `rawName` is set only when repair changed the name. The raw bytes are base64 encoded so that
    // the record stays valid JSON text.
    if (name != rawName)
        record["rawName"] = hbase64::encode(rawName);
    record["type"] = type;
    record["state"] = "ready";
    record["created"] = createdTime(status);
    record["modified"] = static_cast<std::int64_t>(status.stx_mtime.tv_sec);
    // Folders carry no "size", matching `entryResult`, where it is optional.
    if (type == "file")
        record["size"] = static_cast<std::uint64_t>(status.stx_size);
    return record;
}

// In the order of the words of "encoding".
enum class Encoding { Utf8, Base64 };

// The largest reply `readFile` gives, as sent: room for any file it reads in base64 (a third
// larger), and well within the memory that replies waiting for their client may hold.
constexpr std::size_t kReplyLimit = std::size_t{96} << 20;
// A multiple of 3, so that base64 encodes each block on its own.
constexpr std::size_t kReadBlock = std::size_t{3} << 18;

// The bytes that each byte takes inside a JSON string as Boost.JSON writes it: 2 for the short
// escapes, 6 for the other control characters (\u00XX), else 1.
constexpr std::array<std::uint8_t, 256> kEscapedSize = [] {
    // All bytes below 0x20 start at 6, then the seven short escapes are set to 2. '"' and '\\' lie
    // above 0x20 but still take 2. Bytes from 0x80 up take 1, as UTF-8 is written as is; e.g. 0x0A
    // gives 2, 0x01 gives 6, 'A' gives 1.
    std::array<std::uint8_t, 256> sizes{};
    for (std::size_t c = 0; c < sizes.size(); ++c)
        sizes[c] = c < 0x20 ? 6 : 1;
    for (const char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'})
        sizes[static_cast<unsigned char>(c)] = 2;
    return sizes;
}();

// For example "a\"b" followed by byte 0x01 counts 1 + 2 + 1 + 6 = 10.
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
    // The string grows once to its final size and is then written through a raw pointer. `size`
    // must equal `escapedSize(text)`, or the written bytes would not fill exactly the room made.
    out.resize(start + size);
    char* to = out.data() + start;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (kEscapedSize[byte]) {
        case 1:
            *to++ = c;
            break;
        // '"' and '\\' fall through the chain to themselves, giving \" and \\.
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
    // For example, a text ending in bytes E2 82, the start of a three-byte character, returns size
    // - 2. A text ending in ASCII returns size - 1, so the last character is held back even when
    // whole. When all four last bytes are continuations it returns the size, and validation
    // rejects them. Empty text returns 0.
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
    // With a null `out` the object only counts and validates; this is how the first pass of
    // `readFile` uses it.
    FileText(Encoding encoding, std::string* out) : encoding(encoding), out(out) {}

    // False once the bytes are not UTF-8; `invalidOffset` then says where.
    bool add(std::string_view block) {
        if (encoding == Encoding::Base64) {
            // Every block but the last is a multiple of 3 bytes, so these per-block sizes add up
            // to the whole file's base64 size; e.g. 10 bytes give (10 + 2) / 3 * 4 = 16.
            size += (block.size() + 2) / 3 * 4;
            if (out != nullptr)
                hbase64::append(*out, block);
            return true;
        }
        // A character that the block's end cuts waits for the next block.
        pending.append(block);
        // Everything before the last character's start is taken now. The rest stays in `pending`
        // and is joined to the next block, or checked by `finish`.
        const std::size_t cut = lastCharacterStart(pending);
        if (!addText(std::string_view(pending).substr(0, cut)))
            return false;
        pending.erase(0, cut);
        return true;
    }

    // After the last block: false when the bytes end inside a character.
    bool finish() {
        // Whatever is still pending is checked here, so a file whose last character is cut off
        // fails validation.
        const bool whole = addText(pending);
        pending.clear();
        return whole;
    }

    // The bytes this content takes inside the reply's JSON string, counted in both passes alike.
    std::uint64_t size = 0;
    // An offset from the start of the file, because `offset` counts every byte accepted before the
    // current text.
    std::uint64_t invalidOffset = 0;

private:
    bool addText(std::string_view text) {
        // `validPrefix` gives the length of the valid start. Anything shorter than the text stops
        // the whole read, and nothing from this text is counted or written.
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

// The HTTP-like status and the error code of a refusal, as the request specs' error tables list
// them.
struct Refusal {
    int status;
    std::string_view code;
};

Refusal refusalOf(const hfiles::Fault& fault) {
    // Fault kinds are checked before errno. Any errno not named below becomes 500 FILE_ERROR.
    if (fault.kind == hfiles::Fault::Kind::TrashMissing)
        return {501, "TRASH_UNAVAILABLE"};
    if (fault.kind == hfiles::Fault::Kind::TooLarge)
        return {413, "FILE_TOO_LARGE"};
    switch (fault.error) {
    case ENOENT:
        return {404, "NOT_FOUND"};
    case EACCES:
    case EPERM:
        return {403, "PERMISSION_DENIED"};
    case EEXIST:
        return {409, "ALREADY_EXISTS"};
    case ENOTEMPTY:
        return {409, "FOLDER_NOT_EMPTY"};
    default:
        return {500, "FILE_ERROR"};
    }
}

// The error reply of a failed file request: the parameter and the path it concerns, and for
// failures of the system the reason.
void answerFault(HRequest& request, const hfiles::Fault& fault, const std::string& path) {
    const Refusal refusal = refusalOf(fault);
    json::object extra{{"path", path}};
    // Only a too-large fault carries the limit that `hfiles` applies.
    if (fault.kind == hfiles::Fault::Kind::TooLarge)
        extra["limit"] = hfiles::kReadLimit;
    std::string reason;
    // Only failures of the system (500 and 501) carry a reason: the fault's own, else the text of
    // its errno.
    if (refusal.status >= 500)
        reason = fault.reason.empty() ? std::generic_category().message(fault.error) : fault.reason;
    request.refuse({.status = refusal.status,
                    .code = refusal.code,
                    .param = operandName(fault.operand),
                    .reason = std::move(reason),
                    .extra = std::move(extra)});
}

// "ok" for a file request that succeeded, else its error reply about `path`.
void answerDone(HRequest& request, const std::optional<hfiles::Fault>& fault,
                const std::string& path) {
    if (fault)
        answerFault(request, *fault, path);
    else
        request.answerOk();
}

// The echo of `read` and `write`, written around the body's text: a large body is not copied
// into another document first.
void answerEcho(HRequest& request) {
    // The name is stringified with its quotes and escapes. The reply for "read" is then
    // {"read":{"echo":{"id":"read","request":<body>}}}.
    const std::string name = HJson::stringify(json::value(request.name()));
    std::string text = '{' + name + R"(:{"echo":{"id":)" + name + R"(,"request":)";
    text += HJson::stringify(request.body());
    text += "}}}";
    request.answerJson(std::move(text));
}

bool verifyType(const std::vector<std::string_view>& types, std::string_view kind) {
    // An empty list means no type filter, so every type passes.
    return types.empty() || std::find(types.begin(), types.end(), kind) != types.end();
}

// "data" as "encoding" says it is written: base64 must decode.
std::optional<HParamFault> dataInItsEncoding(const HParams& params) {
    // UTF-8 data always passes. Base64 data fails when `decodedSize` finds it cannot decode, and
    // the fault names "data".
    if (params.word<Encoding>("encoding") == Encoding::Base64 &&
        !hbase64::decodedSize(params.whole("data")))
        return HParamFault{"data", {}};
    return std::nullopt;
}

using namespace hshape;
using hservice::handle;

constexpr HShape pathText = text(HNul::Cut, 1, HFormat::Path);
constexpr std::string_view encodings[] = {"utf8", "base64"};
// `params.word<Encoding>` maps the chosen word by its place in `encodings`, so "utf8" is
// Encoding::Utf8.
constexpr HMember encodingMember = optional("encoding", words(encodings), defaultText("utf8"));
constexpr std::string_view listedKinds[] = {"folder", "file", "volume"};
constexpr HShape listedKind = words(listedKinds);

constexpr HMember filterMembers[] = {
    optional("nameFilter", text(HNul::Cut, 0, HFormat::NameFilter)),
    optional("types", arrayOf(listedKind)),
};
// An empty or absent "folder" makes `directory` list volumes instead of a folder's entries.
constexpr HMember directoryParams[] = {
    optional("folder", text(HNul::Cut, 0, HFormat::Path)), // "": the volumes
    optional("filter", object(filterMembers)),
};
constexpr HMember writeParams[] = {required("path", text(HNul::Cut, 0, HFormat::Path)),
                                   required("data", text())};
constexpr HMember readFileParams[] = {required("path", pathText), encodingMember};
// Unlike the paths, "data" keeps its NUL characters, which `writeFile` passes on whole.
constexpr HMember writeFileParams[] = {required("path", pathText),
                                       required("data", text(HNul::Keep)), encodingMember};
constexpr HMember pathParams[] = {required("path", pathText)};
constexpr HMember renameParams[] = {required("from", pathText), required("to", pathText)};
constexpr HMember removeParams[] = {required("path", pathText),
                                    optional("trash", boolean(), defaultFlag(false))};

// The results.
constexpr std::string_view readyWord[] = {"ready"};
// A literal shape whose only word is "ready", as every record here sets "state".
constexpr HShape ready{.kind = HKind::Literal, .words = readyWord};
constexpr HShape pathValue = text(HNul::Keep, 0, HFormat::Path);
constexpr HMember infoResult[] = {required("name", text()), required("status", ready),
                                  required("specialFolders", map(pathValue))};
constexpr std::string_view entryKinds[] = {"folder", "file"};
// Mirrors the records that `entry` builds: "rawName" only for repaired names, "size" only for
// files.
constexpr HMember entryResult[] = {
    required("name", text()),
    optional("rawName", text(HNul::Keep, 0, HFormat::Base64)), // names that are not UTF-8
    required("type", words(entryKinds)),
    required("state", ready),
    required("created", integer()),
    required("modified", integer()),
    optional("size", integer(0)), // files
};
constexpr std::string_view volumeWord[] = {"volume"};
constexpr HMember volumeResult[] = {
    required("name", text()),       required("type", {.kind = HKind::Literal, .words = volumeWord}),
    required("state", ready),       required("path", pathValue),
    required("fileSystem", text()), required("size", integer(0)),
    required("free", integer(0)),
};
// A listing holds either entry records or volume records.
constexpr HShape listedShapes[] = {object(entryResult), object(volumeResult)};
constexpr HShape listed = oneOf(listedShapes);
constexpr HMember echoMembers[] = {required("id", text()), required("request", any())};
constexpr HMember echoResult[] = {required("echo", object(echoMembers))};

// Each of these codes is refused by `directory` with status 500.
constexpr HErrorSpec directoryErrors[] = {
    {500, "INVALID_NAME_FILTER", "nameFilter"},
    {500, "NAME_FILTER_LIMIT", "nameFilter"},
    {500, "NOT_A_FOLDER", "folder"},
    {500, "FOLDER_ERROR", "folder"},
};
// "NOT_UTF8" and "REPLY_TOO_LARGE" come from `readFile` itself. The other codes come from
// `refusalOf` on faults of opening or reading.
constexpr HErrorSpec readFileErrors[] = {
    {404, "NOT_FOUND", "path"},      {403, "PERMISSION_DENIED", "path"},
    {413, "FILE_TOO_LARGE", "path"}, {413, "REPLY_TOO_LARGE", "path"},
    {422, "NOT_UTF8", "path"},       {500, "FILE_ERROR", "path"},
};
constexpr HErrorSpec pathErrors[] = {
    {404, "NOT_FOUND", "path"},
    {403, "PERMISSION_DENIED", "path"},
    {409, "ALREADY_EXISTS", "path"},
    {500, "FILE_ERROR", "path"},
};
// "from", or "to" when it is in the way or its folder is missing.
constexpr HErrorSpec renameErrors[] = {
    {404, "NOT_FOUND"},
    {403, "PERMISSION_DENIED"},
    {409, "ALREADY_EXISTS", "to"},
    {500, "FILE_ERROR"},
};
constexpr HErrorSpec removeErrors[] = {
    {404, "NOT_FOUND", "path"},        {403, "PERMISSION_DENIED", "path"},
    {409, "FOLDER_NOT_EMPTY", "path"}, {501, "TRASH_UNAVAILABLE", "path"},
    {500, "FILE_ERROR", "path"},
};

// The parameters named in each spec's Path order.
constexpr std::string_view pathKey[] = {"path"};
constexpr std::string_view folderKey[] = {"folder"};
constexpr std::string_view renameKeys[] = {"from", "to"};

// "info" takes no parameters, and "read" accepts any body, since it only echoes it back.
constexpr HRequestSpec requests[] = {
    {.name = "info", .result = object(infoResult), .handler = handle<&HFileManager::info>},
    {.name = "directory",
     .params = directoryParams,
     .result = arrayOf(listed),
     .errors = directoryErrors,
     .order = {HOrderKind::Path, folderKey},
     .handler = handle<&HFileManager::directory>},
    {.name = "read",
     .body = HBody::Any,
     .result = object(echoResult),
     .handler = handle<&HFileManager::read>},
    {.name = "write",
     .params = writeParams,
     .result = object(echoResult),
     .handler = handle<&HFileManager::write>},
    {.name = "readFile",
     .params = readFileParams,
     .result = text(HNul::Keep),
     .errors = readFileErrors,
     .order = {HOrderKind::Path, pathKey},
     .handler = handle<&HFileManager::readFile>},
    {.name = "writeFile",
     .params = writeFileParams,
     .check = dataInItsEncoding,
     .result = ok,
     .errors = pathErrors,
     .order = {HOrderKind::Path, pathKey},
     .handler = handle<&HFileManager::writeFile>},
    {.name = "makeFolder",
     .params = pathParams,
     .result = ok,
     .errors = pathErrors,
     .order = {HOrderKind::Path, pathKey},
     .handler = handle<&HFileManager::makeFolder>},
    {.name = "rename",
     .params = renameParams,
     .result = ok,
     .errors = renameErrors,
     .order = {HOrderKind::Path, renameKeys},
     .handler = handle<&HFileManager::rename>},
    {.name = "remove",
     .params = removeParams,
     .result = ok,
     .errors = removeErrors,
     .order = {HOrderKind::Path, pathKey},
     .handler = handle<&HFileManager::remove>},
};

constexpr HServiceDescriptor descriptor{
    .name = "fileManager",
    .make = [](const HServiceContext&) -> std::shared_ptr<HService> {
        return std::make_shared<HFileManager>();
    },
    .requests = requests};

const HServiceRegistration registration{descriptor};

} // namespace

HFileManager::HFileManager() : HService(descriptor) {}

// Each key maps to the folder its `tessel` call returns.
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

void HFileManager::info(const HParams&, HRequest& request) {
    // The buffer is zeroed and `gethostname` is given one byte less, so the last byte stays NUL
    // even if a long name is cut without a terminator.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        throw std::system_error(errno, std::generic_category(), "gethostname");
    json::object record;
    record["name"] = name;
    record["status"] = "ready";
    record["specialFolders"] = specialFolders();
    request.answer(record);
}

void HFileManager::directory(const HParams& params, HRequest& request) {
    const std::string folderPath(params.optionalText("folder").value_or(""));
    const std::optional<HParams> filter = params.optionalObject("filter");
    std::optional<HNameFilter> nameFilter;
    // A filter that fails to compile refuses the request and reports the compiler's message and
    // offset.
    if (const auto pattern = filter ? filter->optionalText("nameFilter") : std::nullopt) {
        auto compiled = HNameFilter::compile(std::string(*pattern));
        if (const auto* fault = std::get_if<HNameFilter::Fault>(&compiled)) {
            request.refuse({.status = 500,
                            .code = "INVALID_NAME_FILTER",
                            .param = "nameFilter",
                            .extra = {{"message", fault->message}, {"offset", fault->offset}}});
            return;
        }
        nameFilter.emplace(std::move(std::get<HNameFilter>(compiled)));
    }
    const std::vector<std::string_view> types =
        filter && filter->has("types") ? filter->texts("types") : std::vector<std::string_view>();

    if (folderPath.empty()) {
        // Volumes are listed only when "types" is absent or includes "volume"; otherwise the
        // answer is an empty array.
        request.answer(verifyType(types, "volume") ? volumes() : json::array());
        return;
    }

    const auto folderError = [&](const std::error_code& error) {
        request.refuse({.status = 500,
                        .code = "FOLDER_ERROR",
                        .param = "folder",
                        .extra = {{"message", error.message()}}});
    };
    std::error_code error;
    // `fs::status` reports a missing folder both as type not_found and through `error`. The
    // not_found check must therefore come first, so that a missing folder answers an empty list
    // instead of FOLDER_ERROR.
    const fs::file_status folderStatus = fs::status(folderPath, error);
    if (folderStatus.type() == fs::file_type::not_found) {
        request.answer(json::array());
        return;
    }
    if (error) {
        folderError(error);
        return;
    }
    if (!fs::is_directory(folderStatus)) {
        request.refuse({.status = 500, .code = "NOT_A_FOLDER", .param = "folder"});
        return;
    }

    json::array result;
    // The iterator's error-code forms stop the loop at the first failure, which is reported after
    // the loop.
    fs::directory_iterator child(folderPath, error);
    for (; !error && child != fs::directory_iterator(); child.increment(error)) {
        const fs::path& path = child->path();
        const std::string rawName = path.filename().string();
        // The repaired name is what the filter tests and what the record shows.
        const std::string name = hutf8::repaired(rawName);
        if (nameFilter) {
            const auto verdict = nameFilter->test(name);
            // A filter that hits its limit refuses the whole listing, even if entries were already
            // gathered.
            if (verdict == HNameFilter::Verdict::Limit) {
                request.refuse({.status = 500,
                                .code = "NAME_FILTER_LIMIT",
                                .param = "nameFilter",
                                .extra = {{"message", nameFilter->limitReason()}}});
                return;
            }
            if (verdict == HNameFilter::Verdict::NoMatch)
                continue;
        }
        // Links count as their targets; a link to nothing, or an entry gone since, is left out.
        struct statx status {};
        // Flags 0 follow symbolic links. ENOENT skips the entry silently, and any other failure is
        // logged and skipped too.
        if (statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_BTIME | STATX_MTIME | STATX_SIZE,
                  &status) != 0) {
            const int failure = errno;
            if (failure != ENOENT)
                HLOG_ERROR("HFileManager::directory::", path.string(),
                           "::", std::generic_category().message(failure));
            continue;
        }
        // Only folders and regular files are listed; devices, sockets, pipes and other types are
        // left out.
        const char* type = S_ISDIR(status.stx_mode)   ? "folder"
                           : S_ISREG(status.stx_mode) ? "file"
                                                      : nullptr;
        if (type != nullptr && verifyType(types, type))
            result.push_back(entry(status, rawName, name, type));
    }
    // An iteration failure refuses the listing and drops the entries gathered so far.
    if (error) {
        folderError(error);
        return;
    }
    request.answer(result);
}

void HFileManager::read(const HParams&, HRequest& request) {
    answerEcho(request);
}

void HFileManager::write(const HParams&, HRequest& request) {
    answerEcho(request);
}

void HFileManager::readFile(const HParams& params, HRequest& request) {
    const std::string path(params.text("path"));
    const auto encoding = params.word<Encoding>("encoding");
    // A fault on opening, such as a file over `hfiles::kReadLimit`, gets its refusal from
    // `refusalOf`.
    auto opened = hfiles::openForReading(path);
    if (const auto* fault = std::get_if<hfiles::Fault>(&opened)) {
        answerFault(request, *fault, path);
        return;
    }
    const hfiles::ReadableFile& file = std::get<hfiles::ReadableFile>(opened);
    const auto notText = [&](std::uint64_t offset) {
        request.refuse({.status = 422,
                        .code = "NOT_UTF8",
                        .param = "path",
                        .reason = "not UTF-8 text: read it with \"encoding\": \"base64\"",
                        .extra = {{"path", path}, {"offset", offset}}});
    };
    const auto tooLarge = [&] {
        request.refuse({.status = 413,
                        .code = "REPLY_TOO_LARGE",
                        .param = "path",
                        .extra = {{"path", path}, {"limit", kReplyLimit}}});
    };
    // The reply is an object with one member named after the request, whose value is the file's
    // content; e.g. {"readFile":" before the content.
    const std::string head = '{' + json::serialize(json::string_view(request.name())) + ":\"";
    constexpr std::string_view tail = "\"}";

    // The first pass: whether text is text, and what the escapes add.
    std::uint64_t textSize = (file.size() + 2) / 3 * 4;
    if (encoding == Encoding::Utf8) {
        FileText counted(encoding, nullptr);
        bool text = true;
        const auto fault = hfiles::readBlocks(
            file, kReadBlock, [&](std::string_view block) { return text = counted.add(block); });
        if (fault) {
            answerFault(request, *fault, path);
            return;
        }
        // `finish` runs only when every block was valid, and it checks the bytes still pending at
        // the end.
        if (!text || !counted.finish()) {
            notText(counted.invalidOffset);
            return;
        }
        textSize = counted.size;
    }
    // The limit is checked against the exact size the reply will have, before any of it is built.
    if (head.size() + textSize + tail.size() > kReplyLimit) {
        tooLarge();
        return;
    }

    // The second pass writes the reply; a file changed since is checked again.
    std::string reply;
    // The reply is reserved at the counted size, so it does not reallocate unless the file grew
    // between passes.
    reply.reserve(head.size() + textSize + tail.size());
    reply += head;
    FileText written(encoding, &reply);
    bool text = true;
    bool fits = true;
    const auto fault = hfiles::readBlocks(file, kReadBlock, [&](std::string_view block) {
        text = written.add(block);
        // The size is checked again during writing, since the file may have grown between the two
        // passes.
        fits = reply.size() + tail.size() <= kReplyLimit;
        return text && fits;
    });
    if (fault) {
        answerFault(request, *fault, path);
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
    // Reached only when both passes agree, so the reply is a complete JSON document.
    reply += tail;
    request.answerJson(std::move(reply));
}

void HFileManager::writeFile(const HParams& params, HRequest& request) {
    const std::string path(params.text("path"));
    // The data whole, NUL characters included, and not copied; base64 checked by the table.
    const json::string& data = params.whole("data");
    std::optional<std::string> decoded;
    if (params.word<Encoding>("encoding") == Encoding::Base64)
        decoded = hbase64::decode(data);
    // For UTF-8 the bytes written are the JSON string's own, NUL characters included.
    const std::string_view bytes = decoded ? std::string_view(*decoded) : std::string_view(data);
    answerDone(request, hfiles::writeFile(path, bytes), path);
}

void HFileManager::makeFolder(const HParams& params, HRequest& request) {
    const std::string path(params.text("path"));
    answerDone(request, hfiles::makeFolder(path), path);
}

void HFileManager::rename(const HParams& params, HRequest& request) {
    const std::string from(params.text("from"));
    const std::string to(params.text("to"));
    const auto fault = hfiles::rename(from, to);
    // The fault's operand decides which path the error names: "to" when the destination is in the
    // way or its folder is missing, otherwise "from".
    answerDone(request, fault, fault && fault->operand == hfiles::Operand::To ? to : from);
}

void HFileManager::remove(const HParams& params, HRequest& request) {
    const std::string path(params.text("path"));
    // With "trash" false, the default, the path is removed outright instead of being moved to the
    // trash.
    answerDone(request, params.flag("trash") ? hfiles::trash(path) : hfiles::remove(path), path);
}
