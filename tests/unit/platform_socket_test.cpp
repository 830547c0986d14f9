/*
 * Checks that open_socket_cloexec returns IPv4 and IPv6 stream sockets with FD_CLOEXEC already
 * set, and skips IPv6 where the machine cannot open such a socket.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/socket.hpp"

namespace qel::platform {
namespace {

TEST(OpenSocketCloexec, SocketIsCloseOnExecFromTheStart) {
  for (const int family : {AF_INET, AF_INET6}) {
    const NativeSocket socket = open_socket_cloexec(family, SOCK_STREAM, 0);
    if (socket == kInvalidSocket && family == AF_INET6) continue;  // no IPv6 on this machine
    ASSERT_NE(socket, kInvalidSocket);
    EXPECT_NE(::fcntl(socket, F_GETFD) & FD_CLOEXEC, 0);
    ::close(socket);
  }
}

}  // namespace
}  // namespace qel::platform
