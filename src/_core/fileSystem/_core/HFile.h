#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <string>

// What tells one version of a file from another, for HTTP validators.
struct HFileVersion {
    // A strong entity tag, quotes included; empty when there is none.
    std::string tag;
    // The last change, in seconds since the epoch; -1 when unknown.
    std::int64_t modified = -1;
};

// Body of one file: loaded bytes, owned by the derived class and never changed, or an open
// descriptor that the derived class closes.
class HFilePrivate {
public:
    HFilePrivate(std::string name, const unsigned char* data, std::uint64_t size, bool isFile,
                 bool isFolder, int descriptor = -1, HFileVersion version = {});
    HFilePrivate(const HFilePrivate&) = delete;
    HFilePrivate& operator=(const HFilePrivate&) = delete;
    virtual ~HFilePrivate() = 0;

    const std::string name;
    const std::uint64_t size;
    const unsigned char* const data;
    const bool isFile;
    const bool isFolder;
    const int descriptor;
    const HFileVersion version;
};

// A shared, immutable handle on a file; an empty handle means no such file. Files that
// `HFileSystem::file` gives are loaded; those of `HFileSystem::open` may be an open descriptor
// instead, to be read by the caller.
class HFile {
public:
    HFile() = default;
    explicit HFile(std::shared_ptr<const HFilePrivate> body);

    bool exists() const { return body != nullptr; }
    std::uint64_t size() const;
    bool isFile() const;
    bool isFolder() const;
    std::string fullName() const;
    std::string extension() const;
    // Null when the file is not loaded.
    const unsigned char* data() const;
    // -1 when the file is loaded.
    int descriptor() const;
    // No tag and no time for an empty handle.
    const HFileVersion& version() const;
    // The whole content, zero bytes kept; empty when the file is not loaded.
    std::string string() const;
    // The content parsed as one JSON value; null when missing or malformed.
    boost::json::value json() const;
    // Keeps the bytes alive, for readers that outlive this handle.
    const std::shared_ptr<const HFilePrivate>& owner() const { return body; }

private:
    std::shared_ptr<const HFilePrivate> body;
};

// The text after the last "." of the whole name; the whole name when there is no ".".
std::string fileExtension(const std::string& name);
