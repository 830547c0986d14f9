#pragma once
// A wake-up signal that a waiting thread can watch together with sockets:
// once raised it stays raised. Waits on it are plain poll()s, so a thread
// idling on a listener and this signal wakes at once for either. It is the
// process's own: in a child made by fork it is never raised (see fork.hpp).

#include <chrono>
#include <span>

#include "platform/fork.hpp"

namespace qel::platform {

class WakeupSignal {
 public:
  // Fails only when the system has no descriptor left; the signal then
  // still works for raise() and raised(), and waits poll only their sockets.
  WakeupSignal();
  ~WakeupSignal();
  WakeupSignal(const WakeupSignal&) = delete;
  WakeupSignal& operator=(const WakeupSignal&) = delete;

  // Raises the signal (idempotent, safe from any thread).
  void raise() noexcept;

  // The descriptor that turns readable once raised, or -1.
  [[nodiscard]] int native() const noexcept { return fd_.get(); }

 private:
  OwnedDescriptor fd_;
};

// A descriptor to wait on, and whether the wait found it readable (or hung up).
struct WatchedDescriptor {
  int descriptor = -1;
  bool ready = false;
};

// Waits until at least one of the descriptors is readable (or has hung up) or
// the timeout passes, and marks each one that is. Descriptors of -1 are
// skipped; an interrupted wait counts as a timeout. True when any is ready.
bool wait_readable(std::span<WatchedDescriptor> watched, std::chrono::milliseconds timeout);

}  // namespace qel::platform
