#pragma once
// Loopback TCP: a listener on 127.0.0.1 that never blocks, and the
// connections it accepts, read and written against absolute deadlines (a
// peer that trickles bytes cannot stretch a read past its deadline). Every
// descriptor is close-on-exec and belongs to the process that opened it (a
// child made by fork closes its copies at once, see fork.hpp); writes never
// raise SIGPIPE.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "platform/clock.hpp"
#include "platform/expected.hpp"
#include "platform/fork.hpp"

namespace qel::platform {

// An IPv4 or IPv6 address and port.
struct SocketAddress {
  enum class Family : std::uint8_t { V4, V6 };
  Family family = Family::V4;
  std::array<std::uint8_t, 16> bytes{};  // V4: the first four
  std::uint16_t port = 0;

  // "127.0.0.1:5000", "[::1]:5000".
  [[nodiscard]] std::string text() const;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// The one error of this layer that is not the system's: the peer ended the
// stream before everything was read. Its display text names no OS error.
[[nodiscard]] std::error_code unexpected_eof_error() noexcept;

class TcpConnection {
 public:
  [[nodiscard]] const SocketAddress& peer() const noexcept { return peer_; }

  // Back to blocking mode (accepted sockets start non-blocking).
  [[nodiscard]] std::error_code set_blocking() const;

  // Reads what has arrived, at most out.size() bytes, without waiting: the
  // number of bytes read (0 when nothing is there yet), or
  // unexpected_eof_error() once the peer has ended the stream.
  [[nodiscard]] Expected<std::size_t, std::error_code> read_available(std::span<std::uint8_t> out) const;

  // Waits until something can be read (or the peer has ended the stream)
  // before `deadline`: ETIMEDOUT when it passes.
  [[nodiscard]] std::error_code wait_readable(MonotonicInstant deadline) const;

  // Writes `data` completely before `deadline` (ETIMEDOUT when it passes).
  [[nodiscard]] std::error_code write_all(std::span<const std::uint8_t> data, MonotonicInstant deadline) const;

  TcpConnection(TcpConnection&& other) noexcept = default;
  TcpConnection& operator=(TcpConnection&& other) noexcept = default;

  [[nodiscard]] int native() const noexcept { return fd_.get(); }

 private:
  friend class TcpListener;
  TcpConnection(OwnedDescriptor fd, SocketAddress peer) noexcept : fd_(std::move(fd)), peer_(peer) {}
  OwnedDescriptor fd_;
  SocketAddress peer_;
};

class TcpListener {
 public:
  // A non-blocking listener on 127.0.0.1 with a port the system chooses.
  [[nodiscard]] static Expected<TcpListener, std::error_code> bind_loopback(int backlog);

  [[nodiscard]] Expected<SocketAddress, std::error_code> local_address() const;

  // One pending connection, or none: nothing pending, or a connection that
  // went away before it was accepted (ECONNABORTED, EPROTO) or an interrupted
  // call. Any other failure is the error. Never waits.
  [[nodiscard]] Expected<std::optional<TcpConnection>, std::error_code> accept() const;

  TcpListener(TcpListener&& other) noexcept = default;
  TcpListener& operator=(TcpListener&& other) noexcept = default;

  [[nodiscard]] int native() const noexcept { return fd_.get(); }

 private:
  explicit TcpListener(OwnedDescriptor fd) noexcept : fd_(std::move(fd)) {}
  OwnedDescriptor fd_;
};

}  // namespace qel::platform
