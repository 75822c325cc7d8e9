#include "_core/_os/HSingleInstance.h"

#include "_core/_helpers/HLogs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// The user's runtime folder, or a folder of the user's own under /tmp.
std::string instanceFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0')
        return std::string(runtime) + "/taviro";
    return "/tmp/taviro-" + std::to_string(::getuid());
}

// The folder exists, belongs to this user and only this user may enter it: answers it opened,
// or -1.
int privateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && status.st_uid == ::getuid() &&
        (status.st_mode & 077) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    errno = EPERM;
    return -1;
}

// The id as a file name: characters other than letters, digits, '.', '_' and '-' become '_'.
std::string fileName(const std::string& applicationId) {
    std::string name = applicationId;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            c = '_';
    return name;
}

// A socket in the folder, reached through the folder's descriptor: a path as short as that
// fits a socket address wherever the folder is.
bool socketAddress(int folderFd, const std::string& name, sockaddr_un& address) {
    const std::string path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Asks the running instance to come to the front; it may still be starting to listen.
bool handOver(int folderFd, const std::string& name) {
    sockaddr_un address{};
    if (!socketAddress(folderFd, name, address))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const bool sent = ::write(fd, "present\n", 8) == 8;
            ::close(fd);
            return sent;
        }
        ::close(fd);
        ::usleep(20'000);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

} // namespace

HSingleInstance::HSingleInstance(const std::string& applicationId)
    : folder(instanceFolder()), lockName(fileName(applicationId) + ".lock"),
      socketName(fileName(applicationId) + ".socket") {}

HSingleInstance::~HSingleInstance() {
    if (listenFd >= 0) {
        // Wakes the listener out of accept.
        ::shutdown(listenFd, SHUT_RDWR);
        if (listener.joinable())
            listener.join();
        ::close(listenFd);
        ::unlinkat(folderFd, socketName.c_str(), 0);
    }
    if (lockFd >= 0)
        ::close(lockFd);
    if (folderFd >= 0)
        ::close(folderFd);
}

HSingleInstance::Claim HSingleInstance::claim() {
    const auto fail = [&](const char* what) {
        HLOG_WARN("HSingleInstance::claim::", what, ":", folder, ":", std::strerror(errno));
        if (listenFd >= 0)
            ::close(listenFd);
        listenFd = -1;
        return Claim::Failed;
    };
    folderFd = privateFolder(folder);
    if (folderFd < 0)
        return fail("folder");
    lockFd = ::openat(folderFd, lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0)
        return fail("lock");
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return fail("lock");
        return handOver(folderFd, socketName) ? Claim::HandedOver : fail("hand over");
    }
    // The lock is ours: a socket left by an instance that died is stale.
    ::unlinkat(folderFd, socketName.c_str(), 0);
    sockaddr_un address{};
    if (!socketAddress(folderFd, socketName, address))
        return fail("socket path");
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        ::listen(listenFd, 8) != 0)
        return fail("socket");
    return Claim::First;
}

void HSingleInstance::listen(std::function<void()> present) {
    if (listenFd < 0)
        return;
    listener = std::thread([fd = listenFd, present = std::move(present)] {
        for (;;) {
            const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            char request[16] = {};
            const bool asked = ::read(peer, request, sizeof request - 1) > 0 &&
                               std::strncmp(request, "present\n", 8) == 0;
            ::close(peer);
            if (asked) {
                HLOG_INFO("HSingleInstance::present");
                present();
            }
        }
    });
}
