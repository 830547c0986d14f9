#pragma once
// Sockets opened for other libraries (the HTTP client asks for its sockets
// through a callback): created close-on-exec, so no child process inherits
// a connection to the daemon.

namespace qel::platform {

using NativeSocket = int;
inline constexpr NativeSocket kInvalidSocket = -1;

// socket(family, type, protocol), close-on-exec from the start; kInvalidSocket
// on failure (errno set).
[[nodiscard]] NativeSocket open_socket_cloexec(int family, int type, int protocol) noexcept;

}  // namespace qel::platform
