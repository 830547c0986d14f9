#pragma once
// HttpRuntimeError: how far one HTTP attempt got before it failed. The request
// execution decides on the kind whether it may probe and send once more, and
// maps the error to a QelError once, at the end of the request.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/error.hpp"
#include "platform/expected.hpp"

namespace qel::daemon {

enum class HttpFailureKind : std::uint8_t {
  Local,          // endpoint or owner record unusable: nothing was sent
  ConnectFailed,  // no connection to the daemon could exist: nothing was sent
  Unconfirmed,    // the daemon may have received and executed the request
  Response,       // the reply head arrived but the reply could not be collected
  Cancelled,      // the budget was spent before the exchange began
};

// Local and Response carry a complete QelError; ConnectFailed and Unconfirmed
// a detail text (it becomes the cause after mapping); Cancelled nothing.
struct HttpRuntimeError {
  HttpFailureKind kind{};
  std::optional<QelError> error;
  std::string detail;

  [[nodiscard]] static HttpRuntimeError local(QelError error) {
    return {HttpFailureKind::Local, std::move(error), {}};
  }
  [[nodiscard]] static HttpRuntimeError connect_failed(std::string detail) {
    return {HttpFailureKind::ConnectFailed, std::nullopt, std::move(detail)};
  }
  [[nodiscard]] static HttpRuntimeError unconfirmed(std::string detail) {
    return {HttpFailureKind::Unconfirmed, std::nullopt, std::move(detail)};
  }
  [[nodiscard]] static HttpRuntimeError response(QelError error) {
    return {HttpFailureKind::Response, std::move(error), {}};
  }
  [[nodiscard]] static HttpRuntimeError cancelled() { return {HttpFailureKind::Cancelled, std::nullopt, {}}; }

  friend bool operator==(const HttpRuntimeError&, const HttpRuntimeError&) = default;
};

// Local, Response: the carried error unchanged. ConnectFailed:
// QEL_DAEMON_UNAVAILABLE "HTTP client could not connect to the configured
// daemon endpoint". Unconfirmed: QEL_DAEMON_MAY_HAVE_EXECUTED "HTTP client
// could not confirm whether the daemon accepted the request". Cancelled:
// QEL_WAIT_TIMEOUT "HTTP client request was cancelled before a response
// arrived", no cause. The detail becomes the cause.
[[nodiscard]] QelError http_runtime_error_to_qel_error(HttpRuntimeError error);

// The Unconfirmed error of a request whose budget ended while its attempts
// were running: "loopback endpoint record `{path}` request exceeded its
// absolute request budget after dispatch".
[[nodiscard]] HttpRuntimeError budget_exceeded_after_dispatch(const std::filesystem::path& endpoint_record_path);

// Either a T or an HttpRuntimeError.
template <class T>
using HttpResult = Expected<T, HttpRuntimeError>;

}  // namespace qel::daemon
