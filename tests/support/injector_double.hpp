#pragma once
// A HostNudgeInjector double whose calls return, fail, sleep, throw or block
// until released, and that notes each nudge and when it was entered.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "radiz/nudge_sink.hpp"

namespace qel::testing {

class InjectorDouble final : public radiz::HostNudgeInjector {
 public:
  enum class Behaviour { Return, Fail, Sleep, Throw, BlockUntilReleased };

  explicit InjectorDouble(Behaviour behaviour, std::chrono::milliseconds sleep = std::chrono::milliseconds(0))
      : behaviour_(behaviour), sleep_(sleep) {}
  // Releasing here wakes any call still blocked on the condition variable before its members go
  // away.
  ~InjectorDouble() override { release(); }

  Result<void> inject_nudge(const radiz::RadizNudge& nudge) override {
    // The time is kept as a raw tick count so it fits in one atomic; entered() rebuilds the time
    // point from it.
    entered_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    calls_.fetch_add(1);
    {
      const std::lock_guard guard(mutex_);
      nudges_.push_back(nudge);
    }
    switch (behaviour_) {
      case Behaviour::Return: break;
      case Behaviour::Fail:
        return QelError{QelErrorCode::InternalError, "Python radiz nudge callback failed", std::string("boom")};
      case Behaviour::Sleep: std::this_thread::sleep_for(sleep_); break;
      case Behaviour::Throw: throw std::runtime_error("host failed");
      case Behaviour::BlockUntilReleased: {
        std::unique_lock lock(mutex_);
        // The predicate lets a call that arrives after release() pass without waiting, and it
        // rides out spurious wakeups.
        released_cv_.wait(lock, [this] { return released_; });
        break;
      }
    }
    // Only Return, Sleep and a released block reach this line; Fail returns early and Throw
    // leaves, so calls() minus finished() counts calls that never finished.
    finished_.fetch_add(1);
    return {};
  }

  void receiver_closed() noexcept override { told_closed_.store(true); }

  void release() {
    {
      const std::lock_guard guard(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }
  [[nodiscard]] bool told_closed() const { return told_closed_.load(); }
  [[nodiscard]] int calls() const { return calls_.load(); }
  // When the last call was entered.
  [[nodiscard]] std::chrono::steady_clock::time_point entered() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(entered_.load()));
  }
  [[nodiscard]] int finished() const { return finished_.load(); }
  [[nodiscard]] std::vector<radiz::RadizNudge> nudges() const {
    const std::lock_guard guard(mutex_);
    return nudges_;
  }

 private:
  Behaviour behaviour_;
  std::chrono::milliseconds sleep_;
  std::atomic<std::chrono::steady_clock::rep> entered_{0};
  std::atomic<int> calls_{0};
  std::atomic<int> finished_{0};
  std::atomic<bool> told_closed_{false};
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::vector<radiz::RadizNudge> nudges_;
};

}  // namespace qel::testing
