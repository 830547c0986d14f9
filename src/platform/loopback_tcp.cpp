#include "platform/loopback_tcp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace qel::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Every code in this category shows the same text, whatever its value.
class TcpErrorCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "qel.tcp"; }
  [[nodiscard]] std::string message(int) const override { return "unexpected end of stream"; }
};

// Any family other than AF_INET6 is read as IPv4.
SocketAddress from_native(const sockaddr_storage& storage) {
  SocketAddress out;
  if (storage.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    out.family = SocketAddress::Family::V6;
    std::memcpy(out.bytes.data(), &in6.sin6_addr, 16);
    out.port = ntohs(in6.sin6_port);
  } else {
    const auto& in4 = reinterpret_cast<const sockaddr_in&>(storage);
    out.family = SocketAddress::Family::V4;
    std::memcpy(out.bytes.data(), &in4.sin_addr, 4);
    out.port = ntohs(in4.sin_port);
  }
  return out;
}

// Waits until fd is ready for `events` or the deadline passes (ETIMEDOUT).
std::error_code wait_ready(int fd, short events, MonotonicInstant deadline) {
  for (;;) {
    // Rounding up means 0.3 ms left still polls for 1 ms instead of reporting a timeout early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - monotonic_now());
    if (left.count() <= 0) return std::make_error_code(std::errc::timed_out);
    pollfd p{fd, events, 0};
    // The 60 s cap keeps the count within int. A timed-out or interrupted poll loops back and
    // recomputes the time left.
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    // POLLERR or POLLHUP also count as ready, so the following recv or send reports the failure.
    if (rc > 0) return {};
    if (rc < 0 && errno != EINTR) return last_error();
  }
}

}  // namespace

std::error_code unexpected_eof_error() noexcept {
  static const TcpErrorCategory category;
  // Nonzero, so the code tests as an error.
  return {1, category};
}

std::string SocketAddress::text() const {
  // Sized for either textual form; the IPv6 form is bracketed so the port's colon stays
  // unambiguous.
  char buffer[INET6_ADDRSTRLEN] = {};
  if (family == Family::V6) {
    ::inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer);
    return "[" + std::string(buffer) + "]:" + std::to_string(port);
  }
  ::inet_ntop(AF_INET, bytes.data(), buffer, sizeof buffer);
  return std::string(buffer) + ":" + std::to_string(port);
}

// --- connection -------------------------------------------------------------

std::error_code TcpConnection::set_blocking() const {
  const int flags = ::fcntl(fd_.get(), F_GETFL);
  // Only O_NONBLOCK is cleared; the other status flags are kept.
  if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return last_error();
  return {};
}

Expected<std::size_t, std::error_code> TcpConnection::read_available(std::span<std::uint8_t> out) const {
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), out.data(), out.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
      // recv into an empty buffer gives 0 on an open stream too, so that is not taken as the end.
      if (out.empty()) return std::size_t{0};
      return unexpected_eof_error();
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
    return last_error();
  }
}

std::error_code TcpConnection::wait_readable(MonotonicInstant deadline) const {
  return wait_ready(fd_.get(), POLLIN, deadline);
}

std::error_code TcpConnection::write_all(std::span<const std::uint8_t> data, MonotonicInstant deadline) const {
  std::size_t done = 0;
  while (done < data.size()) {
    if (auto ec = wait_ready(fd_.get(), POLLOUT, deadline)) return ec;
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE. MSG_DONTWAIT keeps a socket
    // set blocking from outlasting the deadline. A short send loops back to wait.
    const ssize_t n = ::send(fd_.get(), data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// --- listener ---------------------------------------------------------------

Expected<TcpListener, std::error_code> TcpListener::bind_loopback(int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return last_error();
  // Wrapped before bind and listen, so either failing return closes the descriptor.
  TcpListener listener{OwnedDescriptor(fd)};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0: the system picks one, which local_address reports.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return last_error();
  if (::listen(fd, backlog) != 0) return last_error();
  return listener;
}

Expected<SocketAddress, std::error_code> TcpListener::local_address() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) return last_error();
  return from_native(storage);
}

Expected<std::optional<TcpConnection>, std::error_code> TcpListener::accept() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  // The flags are set as the connection is accepted, so the socket is never without close-on-exec.
  const int fd = ::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&storage), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    switch (errno) {
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
        // Nothing to take now; the caller tries again later.
        return std::optional<TcpConnection>{};
      default:
        return last_error();
    }
  }
  return std::optional<TcpConnection>(TcpConnection(OwnedDescriptor(fd), from_native(storage)));
}

}  // namespace qel::platform
