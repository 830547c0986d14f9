/*
 * Provides inline helpers in qel::radiz for reaching the local daemon. connect_loopback_client
 * builds a loopback transport from the environment. write_operation sends one send request through
 * such a transport and unwraps the reply into a SendReply.
 */
#pragma once
// PENDING: stand-ins until the radiz runtime's session operations and
// fallback log land; replaced by their headers.
#include <chrono>
#include <filesystem>
#include <memory>

#include "core/error.hpp"
#include "daemon/daemon_client.hpp"
#include "daemon/daemon_transport.hpp"
#include "json/codec.hpp"
#include "platform/environment.hpp"

namespace qel::radiz {

inline Result<std::shared_ptr<const daemon::DaemonTransport>> connect_loopback_client(const platform::Environment& env) {
  // The endpoint record path is resolved before the override check, so a failure to resolve it is
  // reported first.
  QEL_ASSIGN_OR_RETURN(auto path, daemon::local_http_endpoint_record_path(env));
  QEL_TRY(daemon::check_local_transport_override(env));
  return daemon::new_loopback_daemon_transport(std::move(path), std::chrono::milliseconds(3250));
}

inline Result<daemon::SendReply> write_operation(daemon::SendRequest request,
                                                 std::shared_ptr<const daemon::DaemonTransport> client) {
  // The call blocks until the daemon answers or the transport fails; a transport failure is
  // returned unchanged.
  QEL_ASSIGN_OR_RETURN(auto response, daemon::call_daemon_blocking(
                                          std::move(client), daemon::DaemonRequest{daemon::DaemonRequest::Send{std::move(request)}}));
  if (auto* sent = std::get_if<daemon::DaemonResponse::Send>(&response.value)) return std::move(sent->payload);
  // An error response's payload becomes the returned result.
  if (auto* error = std::get_if<daemon::DaemonResponse::Error>(&response.value)) return std::move(error->payload);
  // Any other response variant counts as a protocol mismatch for a send.
  return QelError::make(QelErrorCode::MessageValidationFailed, "transport returned an unexpected response for `write`");
}

struct FallbackLogWriter {};
inline FallbackLogWriter spawn_fallback_log_writer(std::filesystem::path) { return {}; }

}  // namespace qel::radiz
