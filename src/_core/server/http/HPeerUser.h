#pragma once

#include <cstdint>
#include <optional>

namespace hhttpdetail {

// The user owning the socket at the other end of the loopback TCP connection `descriptor`, as
// the kernel's socket diagnostics tell it; empty when they cannot tell (the peer has closed
// its socket, say, or the lookup failed).
std::optional<std::uint32_t> peerUser(int descriptor);

} // namespace hhttpdetail
