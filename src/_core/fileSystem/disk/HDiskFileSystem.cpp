/*
 * Serves files from a folder on disk and keeps every lookup inside it. The constructor opens the
 * root once as an O_PATH descriptor; file and open both go through openRegular, which rejects ".."
 * segments and zero bytes, opens beneath that descriptor and accepts only regular files. file
 * reads the whole content into an owned buffer and closes the descriptor, while open hands the
 * descriptor to an HDiskOpenFile, together with a version derived from the file's status.
 */
#include "_core/fileSystem/disk/HDiskFileSystem.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <iterator>
#include <new>
#include <string_view>

namespace {

// Gives empty files a non-null data pointer, so that code testing data for null treats them as
// loaded.
const unsigned char zeroFileData[1] = {0};

bool leavesRoot(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        return true;
    std::size_t start = 0;
    // The <= lets a path ending in "/" still yield its empty last segment; for "a/../b" the second
    // segment is ".." and the path is rejected.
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

// Opens `path` (relative to the folder) for reading such that neither ".." nor a symbolic link
// leads out of the folder. Links that stay inside are followed.
int openBeneath(int folder, const std::string& path) {
    const auto first = path.find_first_not_of('/');
    // Leading slashes are stripped because RESOLVE_BENEATH refuses absolute paths; an empty or
    // all-slash path becomes ".", the folder itself, which openRegular then rejects as not a
    // regular file.
    const std::string relative = first == std::string::npos ? "." : path.substr(first);
    open_how how{};
    // O_NONBLOCK keeps the open from waiting on a FIFO before fstat can reject it; O_NOCTTY keeps
    // a terminal from becoming the controlling one.
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    // RESOLVE_BENEATH makes the kernel refuse any ".." or symbolic link that resolves outside the
    // folder; RESOLVE_NO_MAGICLINKS refuses /proc-style links.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long descriptor = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
    // Any outcome other than the system call being unknown is final, failures such as EXDEV or
    // ENOENT included.
    if (descriptor >= 0 || errno != ENOSYS)
        return static_cast<int>(descriptor);
    // A kernel older than 5.6: open, then check where the descriptor really is.
    const int opened = ::openat(folder, relative.c_str(), static_cast<int>(how.flags));
    if (opened < 0)
        return -1;
    char folderPath[PATH_MAX];
    char filePath[PATH_MAX];
    const auto readLink = [](int fd, char* target) {
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        // One byte is left for the terminating zero, which readlink does not write.
        const ssize_t length = ::readlink(link.c_str(), target, PATH_MAX - 1);
        if (length >= 0)
            target[length] = '\0';
        return length > 0;
    };
    if (readLink(folder, folderPath) && readLink(opened, filePath)) {
        const std::string_view inside(folderPath);
        const std::string_view file(filePath);
        // The file's real path must equal the folder's or continue it with "/": with the folder at
        // /srv/www, /srv/www/a passes but /srv/wwwx/a does not; a folder of "/" contains
        // everything.
        if (file.starts_with(inside) &&
            (inside == "/" || file.size() == inside.size() || file[inside.size()] == '/'))
            return opened;
    }
    ::close(opened);
    // EXDEV matches the error openat2 gives for a path that escapes the folder.
    errno = EXDEV;
    return -1;
}

// The descriptor of a regular file of the folder and its status; -1 for anything else.
int openRegular(int folder, const std::string& path, struct stat& status) {
    // A root that failed to open leaves folder at -1, so every lookup then names no file.
    if (folder < 0 || leavesRoot(path))
        return -1;
    const int descriptor = openBeneath(folder, path);
    if (descriptor < 0)
        return -1;
    // fstat on the opened descriptor checks the very file that will be read, not a name that could
    // change in between.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// The tag as nginx makes it, from the time of the last change and the size, but with the time
// to the file system's own precision rather than the second. Reading the file to hash it would
// cost every request what sendfile saves.
HFileVersion versionOf(const struct stat& status) {
    // Example: a change at 1 s and 5 ns with 255 bytes gives 1000000005 ns, written as the tag
    // "3b9aca05-ff"; the 48 bytes hold two quotes, a dash and two hex numbers of at most 16 digits
    // each.
    const auto nanoseconds = static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1000000000u +
                             static_cast<std::uint64_t>(status.st_mtim.tv_nsec);
    char tag[48];
    char* end = tag;
    *end++ = '"';
    end = std::to_chars(end, std::end(tag), nanoseconds, 16).ptr;
    *end++ = '-';
    end = std::to_chars(end, std::end(tag), static_cast<std::uint64_t>(status.st_size), 16).ptr;
    *end++ = '"';
    // The second field keeps whole seconds only, the precision of HTTP dates.
    return {std::string(tag, end), static_cast<std::int64_t>(status.st_mtim.tv_sec)};
}

} // namespace

HDiskFile::HDiskFile(std::string name, std::unique_ptr<unsigned char[]> buffer, std::uint64_t size)
    : HFilePrivate(std::move(name), buffer.get(), size, true, false), buffer(std::move(buffer)) {}

HDiskFile::HDiskFile(std::string name)
    : HFilePrivate(std::move(name), zeroFileData, 0, true, false) {}

HDiskOpenFile::HDiskOpenFile(std::string name, int descriptor, std::uint64_t size,
                             HFileVersion version)
    : HFilePrivate(std::move(name), nullptr, size, true, false, descriptor, std::move(version)) {}

HDiskOpenFile::~HDiskOpenFile() {
    ::close(descriptor);
}

// O_PATH opens the folder only as an anchor for openat2 and openat, without reading it; folder
// stays -1 when the root cannot be opened.
HDiskFileSystem::HDiskFileSystem(std::string root)
    : root(std::move(root)), folder(::open(this->root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

HDiskFileSystem::~HDiskFileSystem() {
    if (folder >= 0)
        ::close(folder);
}

std::string fullPath(const std::string& root, const std::string& path) {
    const bool slash = !path.empty() && path.front() == '/';
    std::string full;
    full.reserve(root.size() + 1 + path.size());
    // Example: root "/srv" with "a.txt" or with "/a.txt" gives "/srv/a.txt" either way.
    full.append(root).append(slash ? "" : "/").append(path);
    return full;
}

std::string HDiskFileSystem::absolutePath(const std::string& path) const {
    return fullPath(root, path);
}

std::shared_ptr<const HFilePrivate> HDiskFileSystem::file(const std::string& path) const {
    struct stat status {};
    const int descriptor = openRegular(folder, path, status);
    if (descriptor < 0)
        return nullptr;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    std::shared_ptr<const HFilePrivate> read;
    // A zero-size file needs no read and gets the shared zero buffer; for larger ones the nothrow
    // allocation yields null instead of throwing when the file does not fit in memory.
    if (size == 0) {
        read = std::make_shared<HDiskFile>(path);
    } else if (std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
               buffer) {
        std::uint64_t done = 0;
        while (done < size) {
            const ssize_t got = ::read(descriptor, buffer.get() + done, size - done);
            // A read interrupted by a signal is retried; an error, or end of file before size
            // bytes because the file shrank, stops the loop.
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<std::uint64_t>(got);
        }
        // A short read leaves read null, so a file that changed while being read names no file
        // rather than a truncated one.
        if (done == size)
            read = std::make_shared<HDiskFile>(path, std::move(buffer), size);
    }
    ::close(descriptor);
    // Null after a failed allocation or a short read; the descriptor is closed on every path once
    // openRegular succeeded.
    return read;
}

std::shared_ptr<const HFilePrivate> HDiskFileSystem::open(const std::string& path) const {
    struct stat status {};
    const int descriptor = openRegular(folder, path, status);
    if (descriptor < 0)
        return nullptr;
    try {
        // The descriptor now belongs to HDiskOpenFile, whose destructor closes it when the last
        // handle goes.
        return std::make_shared<HDiskOpenFile>(
            path, descriptor, static_cast<std::uint64_t>(status.st_size), versionOf(status));
    } catch (const std::bad_alloc&) {
        ::close(descriptor);
        // A failed allocation means no object took the descriptor, so it is closed here instead.
        return nullptr;
    }
}
