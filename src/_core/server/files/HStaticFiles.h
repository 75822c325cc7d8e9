#pragma once

#include "_core/fileSystem/_core/HFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

class HFileSystem;
class HHttpFields;

// A static-file mount: request paths under `baseUrl` map to files under `root`, and `home` is the
// default file for the page's own routes.
class HStaticFiles : public std::enable_shared_from_this<HStaticFiles> {
public:
    // A file and its reply's header fields, ready to be sent many times.
    struct Reply {
        HFile file;
        // Of a 200 or 206: the type, Accept-Ranges, Cache-Control and the file's ETag.
        std::shared_ptr<const HHttpFields> fields;
        // Of a 304: Cache-Control and the ETag.
        std::shared_ptr<const HHttpFields> notModified;
    };

    HStaticFiles(const std::string& baseUrl, const std::string& root, const std::string& home,
                 HFileSystem& fileSystem);
    HStaticFiles(const HStaticFiles&) = delete;
    HStaticFiles& operator=(const HStaticFiles&) = delete;

    // `root` followed by the URL path, or by `home` when the URL path is exactly "/".
    std::string path(std::string_view urlPath) const;

    // On a file system whose content never changes, makes the reply of every file under `root`
    // once, so that GETs find them without the file system. Called before the server runs,
    // since GETs then read them without a lock; does nothing on a file system whose content may
    // change.
    void prepare();
    bool prepared() const { return isPrepared; }
    // Once prepared: the reply for the URL path, the file that `path(urlPath)` names; null when
    // there is no such file.
    const Reply* preparedReply(std::string_view urlPath) const;
    // Once prepared: the reply of the default file `path("/")`; null when there is none.
    const Reply* preparedHome() const { return homeReply; }

    const std::string baseUrl;
    const std::string root;
    const std::string home;
    HFileSystem& fileSystem;

private:
    // Looks strings up by view, without making one.
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view path) const {
            return std::hash<std::string_view>()(path);
        }
    };

    // `home` as a URL path below the root, with its leading "/"; empty without a default file.
    const std::string homeKey;
    bool isPrepared = false;
    // By the file's path after `root`: the URL path that names it.
    std::unordered_map<std::string, Reply, PathHash, std::equal_to<>> replies;
    // Into `replies`, which keeps its entries in place.
    const Reply* homeReply = nullptr;
};

// What static GETs need to read a request: paths, types, validators and ranges.
namespace hstatic {

// The Content-Type of a file by its extension (HFile::extension), compared without case, with
// "; charset=utf-8" for text; "application/octet-stream" for any extension not in the table.
std::string contentType(std::string_view extension);
// The fields of a 200 or 206 for a file of that extension, written once for each type: its
// Content-Type, Accept-Ranges and Cache-Control.
const std::shared_ptr<const HHttpFields>& contentTypeFields(std::string_view extension);
// The fields of every 304: Cache-Control.
const std::shared_ptr<const HHttpFields>& notModifiedFields();

// Decodes each %XX escape of the path once into `decoded`; false when a "%" is not followed by
// two hexadecimal digits.
bool percentDecode(std::string_view path, std::string& decoded);
// Whether a decoded path stays below its root: no ".." segment and no NUL.
bool staysInside(std::string_view path);
// Whether a path that names no file is one of the page's own routes, which the default file
// answers: its last segment has no extension (no "." after its first character), or the
// request's Accept names text/html, as a navigation's does.
bool isPageRoute(std::string_view path, std::string_view accept);

// The time as an HTTP date (IMF-fixdate), such as "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::int64_t seconds);
// An HTTP date in that form; nullopt for anything else.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

// Whether If-None-Match (a list of entity tags, or "*") names the tag, weak tags included.
bool noneMatchNames(std::string_view ifNoneMatch, std::string_view tag);
// Whether If-Range still holds for the file's version: the same strong tag, or exactly its
// last-change time.
bool rangeHolds(std::string_view ifRange, const HFileVersion& version);

// What a Range header asks of a file of `size` bytes.
struct ByteRange {
    enum class Kind {
        whole,         // no valid single range (several ranges are answered whole too)
        part,          // the bytes from `offset`, `length` of them
        unsatisfiable, // no byte of the file
    };
    Kind kind = Kind::whole;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};
ByteRange byteRange(std::string_view range, std::uint64_t size);

} // namespace hstatic
