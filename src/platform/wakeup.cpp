#include "platform/wakeup.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cstdint>

namespace qel::platform {

WakeupSignal::WakeupSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeupSignal::~WakeupSignal() = default;

void WakeupSignal::raise() noexcept {
  const int fd = fd_.get();
  if (fd < 0) return;
  const std::uint64_t one = 1;
  // The counter only grows and is never read: once readable it stays so.
  [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

std::optional<std::size_t> wait_readable(std::initializer_list<int> descriptors, std::chrono::milliseconds timeout) {
  std::array<pollfd, 4> polled{};
  std::array<std::size_t, 4> index{};
  nfds_t count = 0;
  std::size_t at = 0;
  for (const int fd : descriptors) {
    if (fd >= 0 && count < polled.size()) {
      polled[count] = pollfd{fd, POLLIN, 0};
      index[count++] = at;
    }
    ++at;
  }
  const int ready = ::poll(polled.data(), count, static_cast<int>(timeout.count()));
  if (ready <= 0) return std::nullopt;
  for (nfds_t i = 0; i < count; ++i) {
    if (polled[i].revents != 0) return index[i];
  }
  return std::nullopt;
}

}  // namespace qel::platform
