#pragma once
// Sockets opened for other libraries (the HTTP client asks for its sockets
// through a callback): created close-on-exec, so no child process inherits
// a connection to the daemon, and closed in a child made by fork right after
// the fork (see fork.hpp), so no child uses one. Socket pairs a library makes
// by itself, without asking, are made close-on-exec from the start when it
// makes them for us (route_socket_pairs_of). No other descriptor of the
// process is ever looked at or changed.

#include <string>

#include "platform/expected.hpp"

namespace qel::platform {

using NativeSocket = int;
inline constexpr NativeSocket kInvalidSocket = -1;

// socket(family, type, protocol), close-on-exec from the start; kInvalidSocket
// on failure (errno set). Close it with close_socket.
[[nodiscard]] NativeSocket open_socket_cloexec(int family, int type, int protocol) noexcept;

// Closes a socket of open_socket_cloexec; 0, or -1 with errno set.
int close_socket(NativeSocket socket) noexcept;

// Socket pairs a library makes by itself (libcurl makes one for each handle,
// to wake its own waits): from the call on, the library's calls of
// socketpair() go through this layer, which makes each pair the library makes
// on a thread inside an OwnSocketPairs scope close-on-exec from the start and
// passes every other call on exactly as it was asked (another user of the
// same library in the process gets its pairs as before). The library is the
// loaded object that holds `address_in_library` (an address of its code or
// its data). Run it once per library, before the library is used for us; a
// library that never calls socketpair() needs nothing. Fails when the
// library's call cannot be rerouted.
[[nodiscard]] Expected<void, std::string> route_socket_pairs_of(const void* address_in_library);

// While one lives on a thread, the socket pairs a routed library makes on that
// thread are ours: close-on-exec. Scopes nest.
class OwnSocketPairs {
 public:
  OwnSocketPairs() noexcept;
  ~OwnSocketPairs();
  OwnSocketPairs(const OwnSocketPairs&) = delete;
  OwnSocketPairs& operator=(const OwnSocketPairs&) = delete;
};

}  // namespace qel::platform
