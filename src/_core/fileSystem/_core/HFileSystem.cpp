/*
 * Puts a non-virtual facade over one owned back end: each HFileSystem call forwards to its
 * HFileSystemPrivate and wraps the returned body in an HFile, so a null body becomes an empty
 * handle. The base back end supplies defaults that subclasses may override.
 */
#include "_core/fileSystem/_core/HFileSystem.h"

#include "_core/_helpers/HLogs.h"

HFileSystemPrivate::HFileSystemPrivate() {
    HLOG_TRACE("HFileSystemPrivate::HFileSystemPrivate");
}

HFileSystemPrivate::~HFileSystemPrivate() {
    HLOG_TRACE("HFileSystemPrivate::~HFileSystemPrivate");
}

std::shared_ptr<const HFilePrivate> HFileSystemPrivate::open(const std::string& path) const {
    return file(path);
}

std::vector<std::pair<std::string, HFile>> HFileSystemPrivate::files() const {
    // An empty list is how a back end says its content may change, so nothing may be listed ahead
    // of time.
    return {};
}

HFileSystem::HFileSystem(std::unique_ptr<HFileSystemPrivate> body) : body(std::move(body)) {
    HLOG_TRACE("HFileSystem::HFileSystem");
}

HFileSystem::~HFileSystem() {
    HLOG_TRACE("HFileSystem::~HFileSystem");
}

std::string HFileSystem::absolutePath(const std::string& path) const {
    return body->absolutePath(path);
}

HFile HFileSystem::file(const std::string& path) const {
    HLOG_TRACE("HFileSystem::file::", path);
    return HFile(body->file(path));
}

HFile HFileSystem::open(const std::string& path) const {
    HLOG_TRACE("HFileSystem::open::", path);
    return HFile(body->open(path));
}

std::vector<std::pair<std::string, HFile>> HFileSystem::files() const {
    return body->files();
}
