#pragma once
// OnHeap<T>: one value of T in a heap allocation of its own. Large payloads
// are held on the heap so that the values holding them stay small and are
// moved by handing the allocation over, never by copying the payload.
//
// Move-only. Made from a T (implicitly, so a payload converts where a box is
// expected); compared by the values held. A box that was moved from holds
// nothing and may only be assigned to or destroyed.

#include <memory>
#include <utility>

namespace qel::daemon {

template <class T>
class OnHeap {
 public:
  OnHeap(T value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit by design

  OnHeap(OnHeap&&) noexcept = default;
  OnHeap& operator=(OnHeap&&) noexcept = default;
  OnHeap(const OnHeap&) = delete;
  OnHeap& operator=(const OnHeap&) = delete;
  ~OnHeap() = default;

  [[nodiscard]] T& operator*() & noexcept { return *value_; }
  [[nodiscard]] const T& operator*() const& noexcept { return *value_; }
  [[nodiscard]] T* operator->() noexcept { return value_.get(); }
  [[nodiscard]] const T* operator->() const noexcept { return value_.get(); }

  // The value moved out; the allocation is freed with the box.
  [[nodiscard]] T take() && { return std::move(*value_); }

  friend bool operator==(const OnHeap& a, const OnHeap& b) {
    if (!a.value_ || !b.value_) return a.value_ == b.value_;
    return *a.value_ == *b.value_;
  }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace qel::daemon
