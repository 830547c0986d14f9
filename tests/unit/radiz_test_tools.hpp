/*
 * A nudge injector double and a loopback TCP test client for the radiz receiver. InjectorDouble
 * records every nudge it is given, then returns, fails, sleeps, throws or blocks until release(),
 * as its behaviour says; its counters tell started calls from those that returned success, and a
 * separate flag records the closed notice. TestPusher connects once in its constructor, with no
 * retry, and connected() reports the result. It sends frames made of a four-byte big-endian length
 * and the body, either whole or one byte at a time. It reads a reply frame with reads bounded by
 * poll.
 */
#pragma once
// Test tools of the radiz receiver: a HostNudgeInjector double whose calls
// return, sleep, throw or block until released, and a test pusher (a TCP
// client that writes frames, whole, malformed or slowly, and reads the reply
// frame).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "radiz/nudge_sink.hpp"

namespace qel::testing {

class InjectorDouble final : public radiz::HostNudgeInjector {
 public:
  enum class Behaviour { Return, Fail, Sleep, Throw, BlockUntilReleased };

  // sleep is used only by the Sleep behaviour.
  explicit InjectorDouble(Behaviour behaviour, std::chrono::milliseconds sleep = std::chrono::milliseconds(0))
      : behaviour_(behaviour), sleep_(sleep) {}
  // Releasing on destruction wakes any call blocked in BlockUntilReleased.
  ~InjectorDouble() override { release(); }

  Result<void> inject_nudge(const radiz::RadizNudge& nudge) override {
    // calls_ counts every call; finished_ counts only those that returned success, so Fail and
    // Throw never raise it.
    calls_.fetch_add(1);
    {
      const std::lock_guard guard(mutex_);
      // Recorded before acting, so failing and throwing calls are recorded too.
      nudges_.push_back(nudge);
    }
    switch (behaviour_) {
      case Behaviour::Return: break;
      case Behaviour::Fail:
        return QelError{QelErrorCode::InternalError, "Python radiz nudge callback failed", std::string("boom")};
      case Behaviour::Sleep: std::this_thread::sleep_for(sleep_); break;
      case Behaviour::Throw: throw std::runtime_error("host failed");
      case Behaviour::BlockUntilReleased: {
        std::unique_lock lock(mutex_);
        // released_ is never reset, so once released every later blocking call passes at once.
        released_cv_.wait(lock, [this] { return released_; });
        break;
      }
    }
    finished_.fetch_add(1);
    return {};
  }

  void receiver_closed() noexcept override { told_closed_.store(true); }

  void release() {
    {
      const std::lock_guard guard(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }
  [[nodiscard]] bool told_closed() const { return told_closed_.load(); }
  [[nodiscard]] int calls() const { return calls_.load(); }
  [[nodiscard]] int finished() const { return finished_.load(); }
  [[nodiscard]] std::vector<radiz::RadizNudge> nudges() const {
    const std::lock_guard guard(mutex_);
    return nudges_;
  }

 private:
  Behaviour behaviour_;
  std::chrono::milliseconds sleep_;
  std::atomic<int> calls_{0};
  std::atomic<int> finished_{0};
  std::atomic<bool> told_closed_{false};
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::vector<radiz::RadizNudge> nudges_;
};

// A TCP client of 127.0.0.1:port.
class TestPusher {
 public:
  explicit TestPusher(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~TestPusher() {
    if (fd_ >= 0) ::close(fd_);
  }
  TestPusher(const TestPusher&) = delete;
  TestPusher& operator=(const TestPusher&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }

  static std::string length_prefix(std::uint32_t length) {
    // Big-endian: a length of 258 gives the bytes 0, 0, 1, 2.
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
  }
  static std::string frame(const std::string& body) {
    // The body size is cut to 32 bits.
    return length_prefix(static_cast<std::uint32_t>(body.size())) + body;
  }

  bool send_raw(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // One byte at a time with a pause before each; stops at the first failure.
  void send_slowly(const std::string& bytes, std::chrono::milliseconds pause) {
    for (char byte : bytes) {
      std::this_thread::sleep_for(pause);
      if (!send_raw(std::string(1, byte))) return;
    }
  }
  // Half-closes the connection: nothing more is sent, but the reply can still be read.
  void close_write() { ::shutdown(fd_, SHUT_WR); }

  // The reply frame's body; none when the connection closed first or nothing
  // arrived within `wait`.
  std::optional<std::string> read_reply(std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    std::string prefix;
    if (!read_exact(prefix, 4, wait)) return std::nullopt;
    // The unsigned char casts keep bytes of 0x80 and above from sign-extending into the upper
    // bits.
    const auto length = (std::uint32_t{static_cast<unsigned char>(prefix[0])} << 24) |
                        (std::uint32_t{static_cast<unsigned char>(prefix[1])} << 16) |
                        (std::uint32_t{static_cast<unsigned char>(prefix[2])} << 8) |
                        std::uint32_t{static_cast<unsigned char>(prefix[3])};
    std::string body;
    // Each poll gets the full wait, so a body that trickles in can take longer than wait in total.
    if (!read_exact(body, length, wait)) return std::nullopt;
    return body;
  }
  // True when the peer closed the connection within `wait`.
  bool closed_by_peer(std::chrono::milliseconds wait) {
    std::string ignored;
    pollfd p{fd_, POLLIN, 0};
    // Any byte that arrives counts as not closed, and it is consumed; recv returning 0 means end
    // of stream.
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char byte;
    return ::recv(fd_, &byte, 1, 0) <= 0;
  }

 private:
  bool read_exact(std::string& out, std::size_t length, std::chrono::milliseconds wait) {
    out.clear();
    while (out.size() < length) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
      char buffer[4096];
      // Never asks for more than the bytes still missing, so nothing past this frame is consumed.
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, length - out.size()), 0);
      if (n <= 0) return false;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // -1 until the socket is made; a socket that cannot be made also leaves -1, and then connect
  // fails.
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace qel::testing
