#include "_core/_helpers/HLogs.h"
#include "_core/_os/HWriteAll.h"
#include "services/File/HFileManager.h"
#include "services/File/HFileOps.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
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
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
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

constexpr std::string_view kTemporaryPrefix = ".taviro-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryDigits = 16;

// Hidden, and unlikely to meet another file's name.
std::string temporaryName() {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        random =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char text[kTemporaryDigits + 1] = {};
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random));
    return std::string(kTemporaryPrefix) + text + std::string(kTemporarySuffix);
}

bool isTemporaryName(std::string_view name) {
    if (name.size() != kTemporaryPrefix.size() + kTemporaryDigits + kTemporarySuffix.size() ||
        !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix))
        return false;
    const std::string_view digits = name.substr(kTemporaryPrefix.size(), kTemporaryDigits);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Holds an exclusive lock on the open file until it is closed; 0 or the errno value. A file
// system without locks (ENOLCK) writes unlocked: its leftovers are never taken for stale.
int lockWhileOpen(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == ENOLCK)
            return 0;
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

// The new content of a file until it is renamed over the file. It is written unnamed
// (O_TMPFILE), so that a crash leaves nothing behind, and named only to be renamed. On a file
// system without unnamed files it is named from the start. Either way it is locked while it
// lives, so that a later write in the folder can tell the leftover of a host that crashed from
// the file of one that is writing (see removeStaleTemporaries). Removed unless it was placed.
class TemporaryFile {
public:
    explicit TemporaryFile(int folder) : folder(folder) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        // Unlinked before it is closed, so that its lock holds while it has a name.
        if (!named.empty() && !placed && ::unlinkat(folder, named.c_str(), 0) != 0)
            HLOG_WARN("HFileManager::writeFile::TEMPORARY FILE LEFT:", named,
                      "::", std::generic_category().message(errno));
        // The data went to disk with fsync, or is not kept: a failed close loses nothing.
        if (fd >= 0 && ::close(fd) != 0)
            HLOG_WARN("HFileManager::writeFile::TEMPORARY FILE NOT CLOSED::",
                      std::generic_category().message(errno));
    }

    // 0 or the errno value.
    int create() {
        fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0)
            return lockWhileOpen(fd);
        // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without it.
        if (errno != EOPNOTSUPP && errno != EISDIR)
            return errno;
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::string name = temporaryName();
            fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd < 0)
                return errno;
            named = name;
            if (const int error = lockWhileOpen(fd); error != 0)
                return error;
            // Another host may have removed it as stale before the lock was taken.
            struct stat status {};
            if (::fstat(fd, &status) != 0)
                return errno;
            if (status.st_nlink > 0)
                return 0;
            named.clear();
            ::close(std::exchange(fd, -1));
        }
        return EEXIST;
    }

    // Gives an unnamed file its temporary name (a link cannot replace a name); 0 or the errno
    // value.
    int name() {
        if (!named.empty())
            return 0;
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::string name = temporaryName();
            if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                named = name;
                return 0;
            }
            if (errno != EEXIST)
                return errno;
        }
        return EEXIST;
    }

    // Renames it over `name` in its folder; 0 or the errno value.
    int placeAs(const std::string& name) {
        if (::renameat(folder, named.c_str(), folder, name.c_str()) != 0)
            return errno;
        placed = true;
        return 0;
    }

    int fd = -1;

private:
    const int folder;
    std::string named;
    bool placed = false;
};

// Removes the temporary files that hosts which ended while writing left in the folder (on a file
// system without unnamed files, or in the instant between naming and renaming): those whose lock
// nobody holds. A file another running host is writing stays. Looked for once per folder while
// the host runs.
void removeStaleTemporaries(int folder) {
    struct stat status {};
    if (::fstat(folder, &status) != 0)
        return;
    static std::mutex sweptMutex;
    static std::set<std::pair<dev_t, ino_t>> swept;
    {
        std::lock_guard lock(sweptMutex);
        if (!swept.emplace(status.st_dev, status.st_ino).second)
            return;
    }
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        HLOG_WARN("HFileManager::writeFile::FOLDER NOT LISTED::",
                  std::generic_category().message(errno));
        if (listing >= 0)
            ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (!isTemporaryName(name))
            continue;
        // Another user's file, or one gone since, is not this host's to remove.
        const Descriptor file(::openat(folder, name.c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (file.fd < 0 || ::flock(file.fd, LOCK_EX | LOCK_NB) != 0)
            continue;
        struct stat opened {};
        struct stat current {};
        if (::fstat(file.fd, &opened) != 0 ||
            ::fstatat(folder, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(opened.st_mode) || opened.st_dev != current.st_dev ||
            opened.st_ino != current.st_ino)
            continue;
        if (::unlinkat(folder, name.c_str(), 0) == 0)
            HLOG_INFO("HFileManager::writeFile::STALE TEMPORARY FILE REMOVED:", name);
        else if (errno != ENOENT)
            HLOG_WARN("HFileManager::writeFile::STALE TEMPORARY FILE LEFT:", name,
                      "::", std::generic_category().message(errno));
    }
    ::closedir(entries);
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

// The file that `path` names once links are followed, also when the last link names a file that
// does not exist yet (it is then created where the link points).
std::variant<fs::path, hfiles::Fault> followLinks(fs::path path) {
    // As many links as the kernel follows in one path.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0)
            return errno == ENOENT ? std::variant<fs::path, hfiles::Fault>(path)
                                   : systemFault(errno);
        if (!S_ISLNK(status.st_mode))
            return path;
        std::error_code error;
        const fs::path target = fs::read_symlink(path, error);
        if (error)
            return systemFault(error.value());
        path = target.is_absolute() ? target : folderOf(path) / target;
    }
    return systemFault(ELOOP);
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

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : fd(std::exchange(other.fd, -1)), bytes(other.bytes) {}

ReadableFile::~ReadableFile() {
    if (fd >= 0)
        ::close(fd);
}

std::variant<ReadableFile, Fault> openForReading(const std::string& path) {
    // Not blocking on a pipe that has no writer: only regular files are read.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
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
    return ReadableFile(std::exchange(file.fd, -1), static_cast<std::uint64_t>(status.st_size));
}

std::optional<Fault> readBlocks(const ReadableFile& file, std::size_t blockSize,
                                const std::function<bool(std::string_view)>& take) {
    std::string block(blockSize, '\0');
    std::uint64_t offset = 0;
    for (;;) {
        std::size_t filled = 0;
        while (filled < blockSize) {
            const ssize_t got = ::pread(file.descriptor(), block.data() + filled,
                                        blockSize - filled, static_cast<off_t>(offset + filled));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return systemFault(errno);
            if (got == 0)
                break;
            filled += static_cast<std::size_t>(got);
        }
        // The file may grow while it is read: the limit holds for what is read.
        offset += filled;
        if (offset > kReadLimit)
            return tooLarge();
        if (filled == 0 || !take({block.data(), filled}) || filled < blockSize)
            return std::nullopt;
    }
}

std::optional<Fault> writeFile(const std::string& path, std::string_view bytes) {
    auto followed = followLinks(path);
    if (const auto* fault = std::get_if<Fault>(&followed))
        return *fault;
    const fs::path target = std::move(std::get<fs::path>(followed));
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    if (!replacing && errno != ENOENT)
        return systemFault(errno);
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
    removeStaleTemporaries(folder.fd);

    TemporaryFile temporary(folder.fd);
    if (const int error = temporary.create(); error != 0)
        return systemFault(error);
    if (replacing) {
        struct stat fresh {};
        if (::fstat(temporary.fd, &fresh) != 0)
            return systemFault(errno);
        // Only the superuser may give a file away: others keep the file's mode, not its owner.
        if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) &&
            ::fchown(temporary.fd, old.st_uid, old.st_gid) != 0)
            HLOG_WARN("HFileManager::writeFile::OWNER NOT KEPT:", target.string(),
                      "::", std::generic_category().message(errno));
        if (::fchmod(temporary.fd, old.st_mode & 07777) != 0)
            return systemFault(errno);
    }
    if (!hos::writeAll(temporary.fd, bytes.data(), bytes.size()))
        return systemFault(errno);
    if (::fsync(temporary.fd) != 0)
        return systemFault(errno);
    if (const int error = temporary.name(); error != 0)
        return systemFault(error);
    if (const int error = temporary.placeAs(name); error != 0)
        return systemFault(error);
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
