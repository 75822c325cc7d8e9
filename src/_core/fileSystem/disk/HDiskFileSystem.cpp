#include "HDiskFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <string_view>

namespace fs = std::filesystem;

namespace {

const unsigned char zeroFileData[1] = {0};

bool leavesRoot(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        return true;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const auto segment =
            std::string_view(path).substr(start, end == std::string::npos ? end : end - start);
        if (segment == "..")
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

} // namespace

HDiskFile::HDiskFile(std::string name, std::unique_ptr<unsigned char[]> buffer, std::uint64_t size)
    : HFilePrivate(std::move(name), buffer.get(), size, true, false), buffer(std::move(buffer)) {}

HDiskFile::HDiskFile(std::string name)
    : HFilePrivate(std::move(name), zeroFileData, 0, true, false) {}

HDiskOpenFile::HDiskOpenFile(std::string name, int descriptor, std::uint64_t size)
    : HFilePrivate(std::move(name), nullptr, size, true, false, descriptor) {}

HDiskOpenFile::~HDiskOpenFile() {
    ::close(descriptor);
}

HDiskFileSystem::HDiskFileSystem(std::string root) : root(std::move(root)) {}

std::string fullPath(const std::string& root, const std::string& path) {
    const bool slash = !path.empty() && path.front() == '/';
    std::string full;
    full.reserve(root.size() + 1 + path.size());
    full.append(root).append(slash ? "" : "/").append(path);
    return full;
}

std::string HDiskFileSystem::absolutePath(const std::string& path) const {
    return fullPath(root, path);
}

std::shared_ptr<const HFilePrivate> HDiskFileSystem::file(const std::string& path) const {
    if (leavesRoot(path))
        return nullptr;
    const fs::path full = fullPath(root, path);
    std::error_code error;
    if (!fs::is_regular_file(full, error))
        return nullptr;
    const auto size = fs::file_size(full, error);
    if (error)
        return nullptr;
    if (size == 0)
        return std::make_shared<HDiskFile>(path);

    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
    if (!buffer)
        return nullptr;
    std::ifstream stream(full, std::ios::binary);
    if (!stream)
        return nullptr;
    stream.read(reinterpret_cast<char*>(buffer.get()), static_cast<std::streamsize>(size));
    if (static_cast<std::uintmax_t>(stream.gcount()) != size)
        return nullptr;
    return std::make_shared<HDiskFile>(path, std::move(buffer), size);
}

std::shared_ptr<const HFilePrivate> HDiskFileSystem::open(const std::string& path) const {
    if (leavesRoot(path))
        return nullptr;
    const std::string full = fullPath(root, path);
    // O_NONBLOCK: a named pipe in the folder must not hold up the thread until a writer comes.
    const int descriptor = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0)
        return nullptr;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return nullptr;
    }
    try {
        return std::make_shared<HDiskOpenFile>(path, descriptor,
                                               static_cast<std::uint64_t>(status.st_size));
    } catch (const std::bad_alloc&) {
        ::close(descriptor);
        return nullptr;
    }
}
