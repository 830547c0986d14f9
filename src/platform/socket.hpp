#pragma once
// Sockets opened for other libraries (the HTTP client asks for its sockets
// through a callback): created close-on-exec, so no child process inherits
// a connection to the daemon, and closed in a child made by fork right after
// the fork (see fork.hpp), so no child uses one. For sockets a library opens
// without asking, the sockets open before and after its call are compared
// and the new ones made close-on-exec.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel::platform {

using NativeSocket = int;
inline constexpr NativeSocket kInvalidSocket = -1;

// socket(family, type, protocol), close-on-exec from the start; kInvalidSocket
// on failure (errno set). Close it with close_socket.
[[nodiscard]] NativeSocket open_socket_cloexec(int family, int type, int protocol) noexcept;

// Closes a socket of open_socket_cloexec; 0, or -1 with errno set.
int close_socket(NativeSocket socket) noexcept;

// The sockets open in the process at one moment, each with the identity of
// the object behind it, so a number closed and reused meanwhile counts as new.
struct OpenSockets {
  struct Entry {
    NativeSocket socket = kInvalidSocket;
    std::uint64_t identity = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  std::vector<Entry> entries;  // ascending by socket
};

[[nodiscard]] OpenSockets list_open_sockets();

// Makes each socket open now that is not in `before` close-on-exec (sockets
// only: files and pipes are left as they are). Returns how many it changed.
// Any socket another thread opened meanwhile is changed too, so callers keep
// the window between the two moments short and free of waiting.
std::size_t make_new_sockets_cloexec(const OpenSockets& before);

}  // namespace qel::platform
