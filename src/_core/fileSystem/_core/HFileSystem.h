#pragma once

#include "_core/fileSystem/_core/HFile.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// Body of one read-only file-system back end.
class HFileSystemPrivate {
public:
    HFileSystemPrivate();
    HFileSystemPrivate(const HFileSystemPrivate&) = delete;
    HFileSystemPrivate& operator=(const HFileSystemPrivate&) = delete;
    virtual ~HFileSystemPrivate();

    // A readable absolute form of the path, for log lines.
    virtual std::string absolutePath(const std::string& path) const = 0;
    // The loaded file, or null when there is no such file.
    virtual std::shared_ptr<const HFilePrivate> file(const std::string& path) const = 0;
    // The file to be sent: by default the loaded one.
    virtual std::shared_ptr<const HFilePrivate> open(const std::string& path) const;
    // Every file with its path, when the content never changes; empty otherwise.
    virtual std::vector<std::pair<std::string, HFile>> files() const;
};

// Handle on exactly one back end, which it owns. Safe to use from several threads.
class HFileSystem {
public:
    explicit HFileSystem(std::unique_ptr<HFileSystemPrivate> body);
    HFileSystem(const HFileSystem&) = delete;
    HFileSystem& operator=(const HFileSystem&) = delete;
    ~HFileSystem();

    std::string absolutePath(const std::string& path) const;
    // The file, loaded.
    HFile file(const std::string& path) const;
    // The file for sending it: the image's files as they are in memory, a disk file opened but
    // not read (HFile::descriptor), with the size it had when opened. A file replaced on disk
    // meanwhile stays whole: the descriptor holds the old one.
    HFile open(const std::string& path) const;
    // When the content never changes while the process runs (the embedded image): each file
    // with the path that `file` takes for it, in the order `file` looks, so that the first of a
    // path is the one `file` gives. Empty for a file system whose content may change.
    std::vector<std::pair<std::string, HFile>> files() const;

private:
    std::unique_ptr<HFileSystemPrivate> body;
};
