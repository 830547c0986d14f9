/*
 * Deadline arithmetic on the platform monotonic clock; each function reads now for itself, so two
 * calls made one after the other can see different instants.
 */
#include "daemon/request_deadline.hpp"

namespace qel::daemon {

RequestDeadline deadline_after(std::chrono::nanoseconds duration) noexcept {
  const auto now = platform::monotonic_now();
  // Room left before the clock's maximum is measured first, so an overlong duration is caught by
  // comparison instead of by an addition that would overflow.
  const auto room = platform::MonotonicInstant::max() - now;
  if (duration >= room) return RequestDeadline{platform::MonotonicInstant::max()};
  return RequestDeadline{now + std::chrono::duration_cast<platform::MonotonicClock::duration>(duration)};
}

bool deadline_passed(const RequestDeadline& deadline) noexcept {
  return platform::monotonic_now() >= deadline.instant;
}

std::optional<std::chrono::nanoseconds> deadline_remaining(const RequestDeadline& deadline) noexcept {
  const auto now = platform::monotonic_now();
  if (now >= deadline.instant) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.instant - now);
}

std::string debug_string(const RequestDeadline& deadline) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.instant.time_since_epoch());
  const auto seconds = since_epoch.count() / 1'000'000'000;
  // Example: 1500000000 ns since the epoch gives tv_sec 1 and tv_nsec 500000000.
  const auto nanos = since_epoch.count() % 1'000'000'000;
  return "RequestDeadline(Instant { tv_sec: " + std::to_string(seconds) + ", tv_nsec: " + std::to_string(nanos) +
         " })";
}

}  // namespace qel::daemon
