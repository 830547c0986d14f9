#pragma once
// The test pusher: a TCP client of the radiz receiver on 127.0.0.1 that
// writes frames, whole, malformed or slowly, and reads the reply frame. A
// signal that interrupts one of its system calls (a handler installed
// without SA_RESTART, such as libFuzzer's timeout alarm) does not fail it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qel::testing {

class TestPusher {
 public:
  // Connects to 127.0.0.1:port; connected() tells whether it did (errno,
  // right after the constructor, says why not).
  explicit TestPusher(std::uint16_t port);
  ~TestPusher();
  TestPusher(const TestPusher&) = delete;
  TestPusher& operator=(const TestPusher&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }

  // The four-byte big-endian length that starts a frame.
  static std::string length_prefix(std::uint32_t length);
  static std::string frame(const std::string& body);

  // All of `bytes`; false when the connection failed first.
  bool send_raw(const std::string& bytes);
  // One byte at a time with a pause before each; stops at the first failure.
  void send_slowly(const std::string& bytes, std::chrono::milliseconds pause);
  void close_write();

  // The reply frame's body; none when the connection closed first or nothing
  // arrived within `wait`.
  std::optional<std::string> read_reply(std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
  // True when the peer closed the connection within `wait`.
  bool closed_by_peer(std::chrono::milliseconds wait);

 private:
  bool read_exact(std::string& out, std::size_t length, std::chrono::milliseconds wait);

  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace qel::testing
