/*
 * Implements the test pusher over one blocking IPv4 loopback socket held in fd_, which the
 * destructor closes. The constructor connects; send_raw, send_slowly and close_write write;
 * read_reply reads a 4-byte length and then that many body bytes through read_exact. Each wait
 * goes through poll_until with an absolute steady-clock deadline. A signal that interrupts poll,
 * send or recv causes a retry, and an interrupted connect is awaited instead.
 */
#include "test_pusher.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace qel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// poll() on one descriptor until `deadline`, again after a signal interrupts
// it (a host's or libFuzzer's alarm): its result, 0 once the deadline passed.
int poll_until(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounding up means a remainder below one millisecond still waits 1 ms instead of 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, events, 0};
    // A passed deadline is clamped to 0, so poll returns at once rather than receiving a negative
    // timeout, which would block forever.
    const int rc = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

// A connect that a signal interrupts goes on in the background: its outcome
// is the socket's pending error once the socket is writable.
bool connect_to(int fd, const sockaddr_in& address) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINTR) return false;
  // The background connect gets at most 5 seconds.
  const int ready = poll_until(fd, POLLOUT, Clock::now() + std::chrono::seconds(5));
  if (ready <= 0) {
    // errno is set to ETIMEDOUT so that a caller checking errno after the constructor sees why the
    // connect failed.
    if (ready == 0) errno = ETIMEDOUT;
    return false;
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  // The socket's pending error becomes errno, for the same reason.
  errno = error;
  return error == 0;
}

}  // namespace

TestPusher::TestPusher(std::uint16_t port) {
  // SOCK_CLOEXEC keeps the socket out of any process the test starts.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The && skips connect when socket() failed, which leaves socket()'s errno in place.
  connected_ = fd_ >= 0 && connect_to(fd_, address);
}

TestPusher::~TestPusher() {
  if (fd_ >= 0) ::close(fd_);
}

std::string TestPusher::length_prefix(std::uint32_t length) {
  // Big-endian, most significant byte first: for example, 300 becomes the bytes 00 00 01 2C.
  return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
          static_cast<char>(length)};
}

std::string TestPusher::frame(const std::string& body) {
  return length_prefix(static_cast<std::uint32_t>(body.size())) + body;
}

bool TestPusher::send_raw(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE,
    // which would end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void TestPusher::send_slowly(const std::string& bytes, std::chrono::milliseconds pause) {
  for (char byte : bytes) {
    // The pause comes before each byte, including the first.
    std::this_thread::sleep_for(pause);
    if (!send_raw(std::string(1, byte))) return;
  }
}

// Closes only the write half, so the peer sees end of input while the reply can still be read.
void TestPusher::close_write() { ::shutdown(fd_, SHUT_WR); }

std::optional<std::string> TestPusher::read_reply(std::chrono::milliseconds wait) {
  std::string prefix;
  if (!read_exact(prefix, 4, wait)) return std::nullopt;
  // Casting to unsigned char first stops bytes of 0x80 or above from sign-extending into the high
  // bits.
  const auto length = (std::uint32_t{static_cast<unsigned char>(prefix[0])} << 24) |
                      (std::uint32_t{static_cast<unsigned char>(prefix[1])} << 16) |
                      (std::uint32_t{static_cast<unsigned char>(prefix[2])} << 8) |
                      std::uint32_t{static_cast<unsigned char>(prefix[3])};
  std::string body;
  // `wait` limits each poll inside read_exact, not the whole frame, so a slow reply can take
  // longer than `wait` in total.
  if (!read_exact(body, length, wait)) return std::nullopt;
  return body;
}

bool TestPusher::closed_by_peer(std::chrono::milliseconds wait) {
  // Gives false on a timeout or a poll error, which means no close was seen.
  if (poll_until(fd_, POLLIN, Clock::now() + wait) <= 0) return false;
  char byte;
  ssize_t n = 0;
  do {
    n = ::recv(fd_, &byte, 1, 0);
  } while (n < 0 && errno == EINTR);
  // recv returns 0 at end of stream, or fails after a reset; either counts as closed. A data byte
  // counts as not closed, and that byte is consumed.
  return n <= 0;
}

bool TestPusher::read_exact(std::string& out, std::size_t length, std::chrono::milliseconds wait) {
  out.clear();
  while (out.size() < length) {
    if (poll_until(fd_, POLLIN, Clock::now() + wait) <= 0) return false;
    char buffer[4096];
    // The read size is capped at the bytes still missing, so no bytes past this frame are taken
    // from the socket.
    const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, length - out.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace qel::testing
