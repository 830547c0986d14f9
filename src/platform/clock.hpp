#pragma once
// The two clocks: a monotonic one for deadlines and waits, the wall clock for
// timestamps.

#include <chrono>
#include <cstdint>

namespace qel::platform {

using MonotonicClock = std::chrono::steady_clock;
using MonotonicInstant = MonotonicClock::time_point;
using WallClock = std::chrono::system_clock;

[[nodiscard]] inline MonotonicInstant monotonic_now() noexcept { return MonotonicClock::now(); }

// Nanoseconds since the Unix epoch, UTC.
[[nodiscard]] std::int64_t wall_now_unix_nanos() noexcept;

// Milliseconds since the Unix epoch, UTC.
[[nodiscard]] std::int64_t wall_now_unix_millis() noexcept;

}  // namespace qel::platform
