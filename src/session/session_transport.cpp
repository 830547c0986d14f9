/*
 * Builds the session's client from the environment's endpoint record path, bounded by
 * kSessionRequestBudget, and reports the local transport label once the override check passes.
 */
#include "session/session_transport.hpp"

#include "daemon/daemon_client.hpp"

namespace qel::session {

Result<std::shared_ptr<const daemon::DaemonTransport>> connect_loopback_client(const platform::Environment& env) {
  QEL_ASSIGN_OR_RETURN(auto path, daemon::local_http_endpoint_record_path(env));
  return daemon::new_loopback_daemon_transport(std::move(path), kSessionRequestBudget);
}

Result<std::string_view> local_transport_label(const platform::Environment& env) {
  // An override naming another transport fails here, before any label is returned.
  QEL_TRY(daemon::check_local_transport_override(env));
  return kTcpLoopbackLabel;
}

}  // namespace qel::session
