/*
 * Turns a transport failure record into the one QelError a request reports. It also builds the
 * Unconfirmed error used when the budget ends after dispatch.
 */
#include "daemon/http_runtime_error.hpp"

namespace qel::daemon {

QelError http_runtime_error_to_qel_error(HttpRuntimeError error) {
  switch (error.kind) {
    case HttpFailureKind::Local:
    case HttpFailureKind::Response:
      // Local and Response hand back their carried error unchanged; a record missing it falls
      // through to the InternalError below.
      if (error.error) return std::move(*error.error);
      break;
    case HttpFailureKind::ConnectFailed:
      // Nothing was sent, so this maps to DaemonUnavailable; the detail text is attached as the
      // cause.
      return with_cause(QelError::make(QelErrorCode::DaemonUnavailable,
                                       "HTTP client could not connect to the configured daemon endpoint"),
                        std::move(error.detail));
    case HttpFailureKind::Unconfirmed:
      // The daemon may have seen the request, so the detail becomes the cause of
      // DaemonMayHaveExecuted.
      return with_cause(QelError::make(QelErrorCode::DaemonMayHaveExecuted,
                                       "HTTP client could not confirm whether the daemon accepted the request"),
                        std::move(error.detail));
    case HttpFailureKind::Cancelled:
      // Cancelled carries no detail, so this error gets no cause.
      return QelError::make(QelErrorCode::WaitTimeout, "HTTP client request was cancelled before a response arrived");
  }
  // A Local or Response error without its QelError is never built by the
  // named constructors; report it rather than invent a success.
  return QelError::make(QelErrorCode::InternalError, "HTTP transport failure carried no error");
}

HttpRuntimeError budget_exceeded_after_dispatch(const std::filesystem::path& endpoint_record_path) {
  return HttpRuntimeError::unconfirmed("loopback endpoint record `" + endpoint_record_path.string() +
                                       "` request exceeded its absolute request budget after dispatch");
}

}  // namespace qel::daemon
