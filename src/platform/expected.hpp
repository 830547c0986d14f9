#pragma once
// Expected<T, E>: either a value or an error; the one result shape of every
// layer (core's Result<T> carries a QelError, the JSON facility's a reader
// error, the HTTP layer's a classified transport failure). Expected<void, E>
// carries no value.

#include <optional>
#include <utility>
#include <variant>

namespace qel {

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

  [[nodiscard]] bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  [[nodiscard]] T& value() & { return std::get<0>(v_); }
  [[nodiscard]] const T& value() const& { return std::get<0>(v_); }
  [[nodiscard]] T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }

  [[nodiscard]] const E& error() const& { return std::get<1>(v_); }
  [[nodiscard]] E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  Expected(E error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  [[nodiscard]] bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  [[nodiscard]] const E& error() const& { return *error_; }
  [[nodiscard]] E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace qel

// Early return on an error: QEL_TRY(expr) evaluates an Expected and returns its
// error from the enclosing function; QEL_ASSIGN_OR_RETURN(decl, expr) also
// declares (or assigns) `decl` from its value. The enclosing function returns an
// Expected whose error type the expression's error converts to.
#define QEL_TRY(expr)                                            \
  do {                                                           \
    auto&& qel_try_result_ = (expr);                             \
    if (!qel_try_result_.ok()) return std::move(qel_try_result_).error(); \
  } while (0)

#define QEL_ASSIGN_OR_RETURN(decl, expr) \
  QEL_ASSIGN_OR_RETURN_IMPL_(QEL_EXPECTED_CONCAT_(qel_assign_result_, __LINE__), decl, expr)
#define QEL_ASSIGN_OR_RETURN_IMPL_(tmp, decl, expr)   \
  auto tmp = (expr);                                  \
  if (!tmp.ok()) return std::move(tmp).error();       \
  decl = std::move(tmp).value()
#define QEL_EXPECTED_CONCAT_(a, b) QEL_EXPECTED_CONCAT_INNER_(a, b)
#define QEL_EXPECTED_CONCAT_INNER_(a, b) a##b
