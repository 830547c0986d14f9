/*
 * Builds queue positions from raw u32 values, refusing 0, and turns that refusal into the JSON
 * reader's error.
 */
#include "wire/task.hpp"

namespace qel::wire {

std::optional<QueuePosition> QueuePosition::of(std::uint32_t value) noexcept {
  if (value == 0) return std::nullopt;
  QueuePosition position;
  position.value_ = value;
  return position;
}

namespace detail {

json::RuleResult<QueuePosition> queue_position_rule(std::uint32_t value) {
  if (auto position = QueuePosition::of(value)) return *position;
  // Reports the found integer as 0, since that is the only value of() refuses.
  return json::invalid_value(json::Found::of_unsigned(0), "a nonzero u32");
}

}  // namespace detail
}  // namespace qel::wire
