#include "platform/socket.hpp"

#include <sys/socket.h>

namespace qel::platform {

NativeSocket open_socket_cloexec(int family, int type, int protocol) noexcept {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

}  // namespace qel::platform
