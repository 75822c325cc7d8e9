#pragma once

#include "_core/fileSystem/_core/HFileSystem.h"

#include <cstdint>
#include <memory>

// A file read from disk; owns its bytes.
class HDiskFile : public HFilePrivate {
public:
    HDiskFile(std::string name, std::unique_ptr<unsigned char[]> buffer, std::uint64_t size);
    // An empty file: its data points at a shared zero buffer, never null.
    explicit HDiskFile(std::string name);

private:
    std::unique_ptr<unsigned char[]> buffer;
};

// A file opened on disk but not read; closes its descriptor.
class HDiskOpenFile : public HFilePrivate {
public:
    HDiskOpenFile(std::string name, int descriptor, std::uint64_t size, HFileVersion version);
    ~HDiskOpenFile() override;
};

// Read-only file system over a folder on disk. Paths never leave the folder: a path with a ".."
// segment or a zero byte names no file, nor does one that a symbolic link leads outside.
class HDiskFileSystem : public HFileSystemPrivate {
public:
    explicit HDiskFileSystem(std::string root);
    ~HDiskFileSystem() override;
    HDiskFileSystem(const HDiskFileSystem&) = delete;
    HDiskFileSystem& operator=(const HDiskFileSystem&) = delete;

    std::string absolutePath(const std::string& path) const override;
    std::shared_ptr<const HFilePrivate> file(const std::string& path) const override;
    // A regular file opened for reading (an HDiskOpenFile), or null. Its version: a tag made
    // of its modification time and size, and that time.
    std::shared_ptr<const HFilePrivate> open(const std::string& path) const override;

private:
    std::string root;
    int folder;
};

// The root, a "/" unless the path begins with one, and the path.
std::string fullPath(const std::string& root, const std::string& path);
