#pragma once
// QelError: the one error value of the system, and Result<T>, the value that
// every fallible operation returns. Errors are values below the Python
// boundary; the Python layer converts them to exceptions in one place.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/error_code.hpp"
#include "platform/expected.hpp"

namespace qel {

// The separator before the recovery hint: a line feed, two blanks, "Recovery: ".
inline constexpr std::string_view kRecoverySeparator = "\n  Recovery: ";

// "{text}\n  Recovery: {hint}". Never inspects the text: wrap another error's
// message with message_without_recovery() to keep a single recovery line.
[[nodiscard]] std::string message_with_recovery(QelErrorCode code, std::string_view text);

struct QelError {
  QelErrorCode code{};
  std::string message;               // normally ends with the recovery line
  std::optional<std::string> cause;  // text form of an underlying error

  // {code, message_with_recovery(code, text), no cause}.
  [[nodiscard]] static QelError make(QelErrorCode code, std::string_view text);

  friend bool operator==(const QelError&, const QelError&) = default;
};

// Fixed constructors.
[[nodiscard]] QelError error_from_json(std::string_view json_error_text);  // 83 "json error: {e}"
[[nodiscard]] QelError address_parse_error(std::string_view msg);          // 39 "address parse failed: {msg}"
[[nodiscard]] QelError home_unavailable_error();                           // 0
[[nodiscard]] QelError endpoint_record_revoked_error();                    // 63

// Sets the cause (dropping an earlier one); code and message unchanged.
[[nodiscard]] QelError with_cause(QelError error, std::string cause);

// The display text of an I/O error: "{system text} (os error {n})" for the
// system's own errors, the bare text for an error of another category (such
// as an early end of stream), which has no OS error number.
[[nodiscard]] std::string io_error_text(const std::error_code& os_error);

// Sets the cause to the display text of an operating-system error.
[[nodiscard]] QelError with_io_error_cause(QelError error, const std::error_code& os_error);

// The message before the first recovery separator, or the whole message.
[[nodiscard]] std::string_view message_without_recovery(const QelError& error) noexcept;
[[nodiscard]] std::string_view message_without_recovery(std::string_view message) noexcept;

// Display form: the whole message, recovery line included. The JSON forms of
// codes and errors are in core/error_json.hpp.
[[nodiscard]] inline const std::string& display(const QelError& error) noexcept { return error.message; }

// Result<T>: either a T or a QelError. Result<void> carries no value.
template <class T>
using Result = Expected<T, QelError>;

}  // namespace qel
