#pragma once
// OptionalOnHeap<T>: an optional value held in a heap allocation of its own,
// so that a record with a large member that is often absent stays small (a
// list of such records is as long as its records are). Read, written and
// rendered exactly as std::optional<T>: null or an absent key is none.
//
// Copies copy the value held; moves hand the allocation over; equal when both
// hold nothing or both hold equal values.

#include <memory>
#include <utility>

#include "json/codec.hpp"

namespace qel::json {

template <class T>
class OptionalOnHeap {
 public:
  OptionalOnHeap() = default;
  OptionalOnHeap(T value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit, as optional's
  OptionalOnHeap(const OptionalOnHeap& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  OptionalOnHeap& operator=(const OptionalOnHeap& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  OptionalOnHeap(OptionalOnHeap&&) noexcept = default;
  OptionalOnHeap& operator=(OptionalOnHeap&&) noexcept = default;
  ~OptionalOnHeap() = default;

  [[nodiscard]] bool has_value() const noexcept { return value_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  [[nodiscard]] T& operator*() noexcept { return *value_; }
  [[nodiscard]] const T& operator*() const noexcept { return *value_; }
  [[nodiscard]] T* operator->() noexcept { return value_.get(); }
  [[nodiscard]] const T* operator->() const noexcept { return value_.get(); }

  T& emplace() {
    value_ = std::make_unique<T>();
    return *value_;
  }
  void reset() noexcept { value_.reset(); }

  friend bool operator==(const OptionalOnHeap& a, const OptionalOnHeap& b) {
    if (!a.value_ || !b.value_) return a.value_ == b.value_;
    return *a.value_ == *b.value_;
  }

 private:
  std::unique_ptr<T> value_;
};

template <class T>
struct Codec<OptionalOnHeap<T>> : detail::OptionalCodec<OptionalOnHeap<T>, T> {};

}  // namespace qel::json
