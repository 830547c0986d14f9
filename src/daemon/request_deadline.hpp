#pragma once
// RequestDeadline: the absolute deadline of one daemon request on the
// monotonic clock. Fixed once when an execution starts; every step of that
// execution (attempt, probe, retry) reads the same deadline.

#include <chrono>
#include <optional>
#include <string>

#include "platform/clock.hpp"

namespace qel::daemon {

struct RequestDeadline {
  platform::MonotonicInstant instant;
  friend bool operator==(const RequestDeadline&, const RequestDeadline&) = default;
};

// Now on the monotonic clock plus the duration. A duration that would pass
// the end of the clock's range gives the latest instant the clock has.
[[nodiscard]] RequestDeadline deadline_after(std::chrono::nanoseconds duration) noexcept;

// True when no time is left: now is at or after the deadline.
[[nodiscard]] bool deadline_passed(const RequestDeadline& deadline) noexcept;

// The time left before the deadline, or nothing when none is left (a
// remainder of exactly zero counts as none).
[[nodiscard]] std::optional<std::chrono::nanoseconds> deadline_remaining(const RequestDeadline& deadline) noexcept;

// Debug form, "RequestDeadline(Instant { tv_sec: S, tv_nsec: N })", S and N
// counted from the monotonic clock's epoch.
[[nodiscard]] std::string debug_string(const RequestDeadline& deadline);

}  // namespace qel::daemon
