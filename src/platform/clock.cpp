/*
 * Reads the system clock and converts its time since the epoch into a nanosecond or millisecond
 * count, with duration_cast truncating.
 */
#include "platform/clock.hpp"

namespace qel::platform {

std::int64_t wall_now_unix_nanos() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(WallClock::now().time_since_epoch()).count();
}

std::int64_t wall_now_unix_millis() noexcept {
  return std::chrono::duration_cast<std::chrono::milliseconds>(WallClock::now().time_since_epoch()).count();
}

}  // namespace qel::platform
