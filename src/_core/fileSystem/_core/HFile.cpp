/*
 * Implements the accessors of the shared file handle: each one reads the immutable HFilePrivate
 * body and falls back to a neutral value (0, false, empty string, null data, -1 descriptor, a
 * static empty version) when the handle is empty, so callers can query a missing file without
 * testing exists() first. Content access goes through string(), which json() parses.
 */
#include "_core/fileSystem/_core/HFile.h"

#include "_core/_helpers/HJson.h"
#include "_core/_helpers/HLogs.h"

#include <new>

HFilePrivate::HFilePrivate(std::string name, const unsigned char* data, std::uint64_t size,
                           bool isFile, bool isFolder, int descriptor, HFileVersion version)
    : name(std::move(name)), size(size), data(data), isFile(isFile), isFolder(isFolder),
      descriptor(descriptor), version(std::move(version)) {}

HFilePrivate::~HFilePrivate() = default;

HFile::HFile(std::shared_ptr<const HFilePrivate> body) : body(std::move(body)) {
    HLOG_TRACE("HFile::HFile");
}

std::uint64_t HFile::size() const {
    return body ? body->size : 0;
}

bool HFile::isFile() const {
    return body && body->isFile;
}

bool HFile::isFolder() const {
    return body && body->isFolder;
}

std::string HFile::fullName() const {
    return body ? body->name : std::string();
}

std::string HFile::extension() const {
    return body ? fileExtension(body->name) : std::string();
}

const unsigned char* HFile::data() const {
    return body ? body->data : nullptr;
}

int HFile::descriptor() const {
    return body ? body->descriptor : -1;
}

const HFileVersion& HFile::version() const {
    // A function-local static gives a reference that stays valid for empty handles, which have no
    // body to point into.
    static const HFileVersion none;
    return body ? body->version : none;
}

std::string HFile::string() const {
    // Data is tested as well as size: an opened-only file has a size but null data, so it yields
    // empty instead of being read through null.
    if (!body || body->size == 0 || body->data == nullptr)
        return {};
    try {
        return std::string(reinterpret_cast<const char*>(body->data), body->size);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

boost::json::value HFile::json() const {
    return HJson::parse(string());
}

std::string fileExtension(const std::string& name) {
    // A name without "." is its own extension: npos counts as "after position 0".
    const auto dot = name.rfind('.');
    // The last "." at position 0, as in ".bashrc", gives an empty extension; "a.tar.gz" gives
    // "gz".
    if (dot == 0)
        return {};
    return name.substr(dot == std::string::npos ? 0 : dot + 1);
}
