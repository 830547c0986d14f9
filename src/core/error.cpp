/*
 * Builds every QelError through message_with_recovery, so each message ends with its code's
 * recovery line, and offers ways to attach a cause or strip that line again. The fixed
 * constructors put their own wording before the caller's text. Causes are set on a copy that is
 * returned, and I/O errors are turned into text by io_error_text.
 */
#include "core/error.hpp"

#include "core/error_json.hpp"

namespace qel {

std::string message_with_recovery(QelErrorCode code, std::string_view text) {
  const std::string_view hint = recovery_hint(code);
  std::string out;
  out.reserve(text.size() + kRecoverySeparator.size() + hint.size());
  // For error_from_json("x") the message is "json error: x", the separator, then the recovery hint
  // of SerializationFailed.
  out.append(text).append(kRecoverySeparator).append(hint);
  return out;
}

QelError QelError::make(QelErrorCode code, std::string_view text) {
  return QelError{code, message_with_recovery(code, text), std::nullopt};
}

QelError error_from_json(std::string_view json_error_text) {
  return QelError::make(QelErrorCode::SerializationFailed, "json error: " + std::string(json_error_text));
}

QelError address_parse_error(std::string_view msg) {
  return QelError::make(QelErrorCode::AddressParseFailed, "address parse failed: " + std::string(msg));
}

QelError home_unavailable_error() {
  return QelError::make(QelErrorCode::ConfigHomeUnavailable, "home directory is unavailable");
}

QelError endpoint_record_revoked_error() {
  return QelError::make(QelErrorCode::LocalHttpCapabilityRevoked, "local HTTP endpoint record is revoked");
}

QelError with_cause(QelError error, std::string cause) {
  error.cause = std::move(cause);
  return error;
}

std::string io_error_text(const std::error_code& os_error) {
  // Only the system's own errors carry a number worth naming.
  const std::error_category& category = os_error.category();
  if (category != std::system_category() && category != std::generic_category()) return os_error.message();
  return os_error.message() + " (os error " + std::to_string(os_error.value()) + ")";
}

QelError with_io_error_cause(QelError error, const std::error_code& os_error) {
  return with_cause(std::move(error), io_error_text(os_error));
}

std::string_view message_without_recovery(std::string_view message) noexcept {
  // The first separator is the cut, so everything after it, including any later separator, is
  // dropped. A message without one is returned whole, and the view points into the argument.
  const auto at = message.find(kRecoverySeparator);
  return at == std::string_view::npos ? message : message.substr(0, at);
}

std::string_view message_without_recovery(const QelError& error) noexcept {
  return message_without_recovery(std::string_view(error.message));
}

}  // namespace qel

QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::QelError)
