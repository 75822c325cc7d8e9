#include "HFileManager.h"
#include "HFileOps.h"
#include "HLogs.h"
#include "HWriteAll.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// /proc/self/mounts writes blanks and a few other characters as octal escapes.
std::string unescape(const std::string& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

} // namespace

// The file systems that hold the user's data: those mounted from a block device, and the root.
json::array HFileManager::volumes() {
    json::array result;
    std::set<std::string> seen;
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device;
        std::string mountPoint;
        std::string fileSystem;
        if (!(fields >> device >> mountPoint >> fileSystem))
            continue;
        mountPoint = unescape(mountPoint);
        if ((device.rfind("/dev/", 0) != 0 && mountPoint != "/") || !seen.insert(mountPoint).second)
            continue;
        struct statvfs status {};
        if (statvfs(mountPoint.c_str(), &status) != 0)
            continue;
        const auto slash = mountPoint.find_last_of('/');
        json::object volume;
        volume["name"] = mountPoint == "/" ? "/" : mountPoint.substr(slash + 1);
        volume["type"] = "volume";
        volume["state"] = "ready";
        volume["path"] = mountPoint;
        volume["fileSystem"] = fileSystem;
        volume["size"] = static_cast<std::uint64_t>(status.f_blocks) * status.f_frsize;
        volume["free"] = static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
        result.push_back(std::move(volume));
    }
    return result;
}

namespace {

// Closes on every path.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int opened) : fd(opened) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// A temporary file that is removed unless it has been renamed into place.
struct TemporaryFile {
    int folder = -1;
    std::string name;
    bool placed = false;
    ~TemporaryFile() {
        if (placed || name.empty() || ::unlinkat(folder, name.c_str(), 0) == 0)
            return;
        HLOG_WARN("HFileManager::writeFile::TEMPORARY FILE LEFT:", name,
                  "::", std::generic_category().message(errno));
    }
};

hfiles::Fault systemFault(int error, hfiles::Operand operand = hfiles::Operand::Path) {
    return hfiles::Fault{hfiles::Fault::Kind::System, error, {}, operand};
}

hfiles::Fault tooLarge() {
    return hfiles::Fault{hfiles::Fault::Kind::TooLarge, EFBIG, {}, hfiles::Operand::Path};
}

hfiles::Fault notRegular() {
    return hfiles::Fault{hfiles::Fault::Kind::System, 0, "Not a regular file",
                         hfiles::Operand::Path};
}

// Hidden, and unlikely to meet another file's name.
std::string temporaryName() {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        random =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char text[17] = {};
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random));
    return std::string(".taviro-") + text + ".tmp";
}

// The folder that holds `path`; "." for a bare name.
fs::path folderOf(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// Returns 0 or the errno value.
int makeFolders(const fs::path& folder) {
    const auto made = [&folder] {
        if (::mkdir(folder.c_str(), 0777) == 0)
            return 0;
        const int error = errno;
        struct stat status {};
        if (error == EEXIST)
            return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) ? 0 : EEXIST;
        return error;
    };
    const int error = made();
    if (error != ENOENT)
        return error;
    const fs::path parent = folder.parent_path();
    if (parent.empty() || parent == folder)
        return ENOENT;
    if (const int parentError = makeFolders(parent); parentError != 0)
        return parentError == EEXIST ? ENOTDIR : parentError;
    return made();
}

// GLib's GError, whose layout is part of GLib's stable interface.
struct GErrorView {
    std::uint32_t domain;
    int code;
    char* message;
};

// GIOErrorEnum values.
constexpr int kGioNotFound = 1;
constexpr int kGioPermissionDenied = 14;

struct Gio {
    void* (*newForPath)(const char*) = nullptr;
    int (*trash)(void*, void*, GErrorView**) = nullptr;
    void (*unref)(void*) = nullptr;
    void (*errorFree)(GErrorView*) = nullptr;
    std::uint32_t (*ioErrorQuark)() = nullptr;
    // Why it could not be loaded; empty once loaded.
    std::string failure;
};

template <typename Function> bool lookUp(void* library, const char* name, Function& out) {
    out = reinterpret_cast<Function>(::dlsym(library, name));
    return out != nullptr;
}

// Loaded on the first trash request only, so that the headless host never maps GLib otherwise.
Gio loadGio() {
    Gio gio;
    // Never closed: GLib cannot be unloaded.
    void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr && lookUp(library, "g_file_new_for_path", gio.newForPath) &&
        lookUp(library, "g_file_trash", gio.trash) &&
        lookUp(library, "g_object_unref", gio.unref) &&
        lookUp(library, "g_error_free", gio.errorFree) &&
        lookUp(library, "g_io_error_quark", gio.ioErrorQuark))
        return gio;
    const char* reason = ::dlerror();
    gio.failure = "libgio-2.0.so.0: ";
    gio.failure += reason != nullptr ? reason : "not loaded";
    return gio;
}

const Gio& gio() {
    static const Gio loaded = loadGio();
    return loaded;
}

} // namespace

namespace hfiles {

std::variant<std::string, Fault> readFile(const std::string& path) {
    // Not blocking on a pipe that has no writer: only regular files are read.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.fd < 0)
        return systemFault(errno);
    struct stat status {};
    if (::fstat(file.fd, &status) != 0)
        return systemFault(errno);
    if (S_ISDIR(status.st_mode))
        return systemFault(EISDIR);
    if (!S_ISREG(status.st_mode))
        return notRegular();
    if (static_cast<std::uint64_t>(status.st_size) > kReadLimit)
        return tooLarge();
    // The file may grow while it is read: the limit holds for what is read.
    std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
    std::size_t size = 0;
    for (;;) {
        if (size == bytes.size())
            bytes.resize(std::min(bytes.size() * 2, kReadLimit + 1));
        const ssize_t got = ::read(file.fd, bytes.data() + size, bytes.size() - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return systemFault(errno);
        if (got == 0)
            break;
        size += static_cast<std::size_t>(got);
        if (size > kReadLimit)
            return tooLarge();
    }
    bytes.resize(size);
    return bytes;
}

std::optional<Fault> writeFile(const std::string& path, std::string_view bytes) {
    fs::path target(path);
    struct stat old {};
    bool replacing = ::lstat(target.c_str(), &old) == 0;
    if (!replacing && errno != ENOENT)
        return systemFault(errno);
    if (replacing && S_ISLNK(old.st_mode)) {
        // The file the link names is replaced; the link stays.
        std::error_code error;
        target = fs::weakly_canonical(target, error);
        if (error)
            return systemFault(error.value());
        replacing = ::stat(target.c_str(), &old) == 0;
    }
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..")
        return systemFault(EISDIR);
    if (replacing) {
        if (S_ISDIR(old.st_mode))
            return systemFault(EISDIR);
        if (!S_ISREG(old.st_mode))
            return notRegular();
        // A rename ignores the file's own permissions; a file the user may not write stays.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return systemFault(errno);
    }
    const Descriptor folder(::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0)
        return systemFault(errno);

    TemporaryFile temporary{folder.fd, {}, false};
    Descriptor file;
    for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
        temporary.name = temporaryName();
        file.fd = ::openat(folder.fd, temporary.name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file.fd < 0 && errno != EEXIST)
            break;
    }
    if (file.fd < 0) {
        const int error = errno;
        temporary.name.clear();
        return systemFault(error);
    }
    if (replacing) {
        struct stat fresh {};
        if (::fstat(file.fd, &fresh) != 0)
            return systemFault(errno);
        // Only the superuser may give a file away: others keep the file's mode, not its owner.
        if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) &&
            ::fchown(file.fd, old.st_uid, old.st_gid) != 0)
            HLOG_WARN("HFileManager::writeFile::OWNER NOT KEPT:", target.string(),
                      "::", std::generic_category().message(errno));
        if (::fchmod(file.fd, old.st_mode & 07777) != 0)
            return systemFault(errno);
    }
    if (!hos::writeAll(file.fd, bytes.data(), bytes.size()))
        return systemFault(errno);
    if (::fsync(file.fd) != 0)
        return systemFault(errno);
    if (::close(std::exchange(file.fd, -1)) != 0)
        return systemFault(errno);
    if (::renameat(folder.fd, temporary.name.c_str(), folder.fd, name.c_str()) != 0)
        return systemFault(errno);
    temporary.placed = true;
    // The rename itself reaches the disk with the folder.
    if (::fsync(folder.fd) != 0)
        return systemFault(errno);
    return std::nullopt;
}

std::optional<Fault> makeFolder(const std::string& path) {
    if (const int error = makeFolders(path); error != 0)
        return systemFault(error);
    return std::nullopt;
}

std::optional<Fault> rename(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return std::nullopt;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without RENAME_NOREPLACE: look first, leaving a window for a racing
        // creator of `to`.
        struct stat status {};
        if (::lstat(to.c_str(), &status) == 0)
            error = EEXIST;
        else if (errno != ENOENT)
            error = errno;
        else if (::rename(from.c_str(), to.c_str()) == 0)
            return std::nullopt;
        else
            error = errno;
    }
    // `to` when it is in the way, or when `from` is there and may be moved; else `from`.
    Operand operand = Operand::From;
    struct stat status {};
    if (error == EEXIST || error == ENOTEMPTY)
        operand = Operand::To;
    else if (error == ENOENT)
        operand = ::lstat(from.c_str(), &status) == 0 ? Operand::To : Operand::From;
    else if (error == EACCES || error == EPERM)
        operand = ::faccessat(AT_FDCWD, folderOf(from).c_str(), W_OK | X_OK, AT_EACCESS) == 0
                      ? Operand::To
                      : Operand::From;
    return systemFault(error == ENOTEMPTY ? EEXIST : error, operand);
}

std::optional<Fault> remove(const std::string& path) {
    if (::unlink(path.c_str()) == 0)
        return std::nullopt;
    if (errno != EISDIR)
        return systemFault(errno);
    if (::rmdir(path.c_str()) == 0)
        return std::nullopt;
    // Some file systems answer EEXIST for a folder that is not empty.
    return systemFault(errno == EEXIST ? ENOTEMPTY : errno);
}

std::optional<Fault> trash(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return systemFault(errno);
    const Gio& library = gio();
    if (!library.failure.empty())
        return Fault{Fault::Kind::TrashMissing, 0, library.failure, Operand::Path};
    void* file = library.newForPath(path.c_str());
    GErrorView* error = nullptr;
    const bool trashed = library.trash(file, nullptr, &error) != 0;
    library.unref(file);
    if (trashed)
        return std::nullopt;
    Fault fault = systemFault(0);
    fault.reason = error != nullptr && error->message != nullptr ? error->message : "not trashed";
    if (error != nullptr && error->domain == library.ioErrorQuark()) {
        if (error->code == kGioNotFound)
            fault.error = ENOENT;
        else if (error->code == kGioPermissionDenied)
            fault.error = EACCES;
    }
    if (error != nullptr)
        library.errorFree(error);
    return fault;
}

} // namespace hfiles
