#pragma once

#include "HFile.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

class HFileSystem;
class HHttpFields;

// A static-file mount: request paths under `baseUrl` map to files under `root`, and `home` is the
// default file for paths that name none.
class HStaticFiles : public std::enable_shared_from_this<HStaticFiles> {
public:
    // A file and its reply's header fields, ready to be sent many times.
    struct Reply {
        HFile file;
        std::shared_ptr<const HHttpFields> fields;
    };

    HStaticFiles(const std::string& baseUrl, const std::string& root, const std::string& home,
                 HFileSystem& fileSystem);
    HStaticFiles(const HStaticFiles&) = delete;
    HStaticFiles& operator=(const HStaticFiles&) = delete;

    // `root` followed by the URL path, and by `home` when the URL path is exactly "/".
    std::string path(std::string_view urlPath) const;

    // On a file system whose content never changes, makes the reply of every file under `root`
    // and of the default file once, so that GETs find them without the file system. Called
    // before the server runs, since GETs then read them without a lock; does nothing on a file
    // system whose content may change.
    void prepare();
    bool prepared() const { return isPrepared; }
    // Once prepared: the reply for the URL path, the file that `path(urlPath)` names; null when
    // there is no such file.
    const Reply* preparedReply(std::string_view urlPath) const;
    // Once prepared: the reply of the default file `path(home)`; null when there is none.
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

    // "/" names `home` below the root: its key is "/" followed by `home`.
    const std::string rootKey;
    bool isPrepared = false;
    // By the file's path after `root`: the URL path that names it.
    std::unordered_map<std::string, Reply, PathHash, std::equal_to<>> replies;
    // Into `replies`, which keeps its entries in place.
    const Reply* homeReply = nullptr;
};

// The Content-Type of a file by its extension (HFile::extension), case-sensitive;
// "application/text" for any extension not in the table.
std::string contentType(const std::string& extension);
// The same as the one header field of a reply, written once for each type.
const std::shared_ptr<const HHttpFields>& contentTypeFields(const std::string& extension);
