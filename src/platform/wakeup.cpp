/*
 * Implements the wake-up signal as a nonblocking, close-on-exec eventfd that raise() adds 1 to. It
 * also provides a poll-based wait over any set of descriptors that marks those that came back with
 * events.
 */
#include "platform/wakeup.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qel::platform {

// When eventfd fails it returns -1, which fd_ holds, and raise() then does nothing.
WakeupSignal::WakeupSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeupSignal::~WakeupSignal() = default;

void WakeupSignal::raise() noexcept {
  const int fd = fd_.get();
  if (fd < 0) return;
  const std::uint64_t one = 1;
  // The counter only grows and is never read: once readable it stays so.
  [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

bool wait_readable(std::span<WatchedDescriptor> watched, std::chrono::milliseconds timeout) {
  std::vector<pollfd> polled;
  polled.reserve(watched.size());
  for (WatchedDescriptor& entry : watched) {
    // Every flag is cleared first, so a flag from an earlier wait never survives a timeout.
    entry.ready = false;
    if (entry.descriptor >= 0) polled.push_back(pollfd{entry.descriptor, POLLIN, 0});
  }
  // A negative timeout is clamped to 0, so poll returns at once instead of waiting without limit.
  const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::max<std::int64_t>(timeout.count(), 0)));
  if (ready <= 0) return false;
  std::size_t at = 0;
  for (WatchedDescriptor& entry : watched) {
    // polled holds only the descriptors >= 0, in watched order, so the cursor `at` walks it in
    // step; descriptors {5, -1, 7} are polled as {5, 7}.
    if (entry.descriptor >= 0) entry.ready = polled[at++].revents != 0;
  }
  return true;
}

}  // namespace qel::platform
