#include "_core/server/http/HPeerUser.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hhttpdetail {
namespace {

// One netlink socket for each I/O thread, opened at its first lookup.
class HDiagSocket {
public:
    HDiagSocket()
        : descriptor_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~HDiagSocket() {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    HDiagSocket(const HDiagSocket&) = delete;
    HDiagSocket& operator=(const HDiagSocket&) = delete;

    int descriptor() const { return descriptor_; }
    std::uint32_t nextSequence() { return ++sequence_; }

private:
    int descriptor_;
    std::uint32_t sequence_ = 0;
};

// The request for the socket whose own end is `local` and whose other end is `remote`.
bool describe(const sockaddr_storage& local, const sockaddr_storage& remote,
              inet_diag_req_v2& request) {
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (local.ss_family == AF_INET && remote.ss_family == AF_INET) {
        const auto& own = reinterpret_cast<const sockaddr_in&>(local);
        const auto& other = reinterpret_cast<const sockaddr_in&>(remote);
        request.sdiag_family = AF_INET;
        request.id.idiag_sport = own.sin_port;
        request.id.idiag_dport = other.sin_port;
        std::memcpy(request.id.idiag_src, &own.sin_addr, sizeof own.sin_addr);
        std::memcpy(request.id.idiag_dst, &other.sin_addr, sizeof other.sin_addr);
        return true;
    }
    if (local.ss_family == AF_INET6 && remote.ss_family == AF_INET6) {
        // The kernel looks IPv4-mapped addresses up among IPv4 sockets itself.
        const auto& own = reinterpret_cast<const sockaddr_in6&>(local);
        const auto& other = reinterpret_cast<const sockaddr_in6&>(remote);
        request.sdiag_family = AF_INET6;
        request.id.idiag_sport = own.sin6_port;
        request.id.idiag_dport = other.sin6_port;
        std::memcpy(request.id.idiag_src, &own.sin6_addr, sizeof own.sin6_addr);
        std::memcpy(request.id.idiag_dst, &other.sin6_addr, sizeof other.sin6_addr);
        return true;
    }
    return false;
}

std::optional<std::uint32_t> owner(const inet_diag_req_v2& request) {
    thread_local HDiagSocket diag;
    if (diag.descriptor() < 0)
        return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = diag.nextSequence();
    message.body = request;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.descriptor(), &message, sizeof message, 0,
                 reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;
    // The kernel answers while it takes the request, so the answer is queued already: a lost
    // one must not block the thread.
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        auto length = ::recv(diag.descriptor(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return std::nullopt;
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_seq != message.header.nlmsg_seq)
                continue; // left over from a lookup given up on
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return std::nullopt;
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            // A socket that no process holds any more (closed, or in time-wait, which reads as
            // root) tells nobody's user.
            if (found->idiag_inode == 0)
                return std::nullopt;
            return found->idiag_uid;
        }
    }
}

} // namespace

std::optional<std::uint32_t> peerUser(int descriptor) {
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t localLength = sizeof local;
    socklen_t remoteLength = sizeof remote;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0)
        return std::nullopt;
    // The peer's socket: its own end is our remote one.
    inet_diag_req_v2 request{};
    if (!describe(remote, local, request))
        return std::nullopt;
    return owner(request);
}

} // namespace hhttpdetail
