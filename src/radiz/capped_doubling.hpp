#pragma once
// The step of a delay that doubles after each failure up to a ceiling.

#include <chrono>

namespace qel::radiz {

// Twice `delay`, or `ceiling` when that would reach past it.
[[nodiscard]] constexpr std::chrono::nanoseconds doubled_up_to(std::chrono::nanoseconds delay,
                                                               std::chrono::nanoseconds ceiling) {
  return delay >= ceiling / 2 ? ceiling : delay * 2;
}

}  // namespace qel::radiz
