#pragma once
// The one way a test waits for something another thread does.

#include <chrono>
#include <thread>

namespace qel::testing {

// Waits (up to `wait`) until pred holds, looking every 10 ms.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace qel::testing
