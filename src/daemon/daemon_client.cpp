/*
 * Finds where the daemon's endpoint record lives, checks the requested local transport, and
 * carries one request through a shared transport from synchronous code. Both environment checks
 * read variables from the given platform::Environment and fail with a QelError. The blocking call
 * converts a DaemonRequest into its transport form and returns whatever the transport's send
 * yields, with an Error reply coming back as a value.
 */
#include "daemon/daemon_client.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "json/debug.hpp"
#include "platform/events.hpp"

namespace qel::daemon {
namespace {

constexpr std::string_view kRecordFileName = "local-http.json";
constexpr std::string_view kEndpointPathLabel = "daemon local IPC endpoint";
constexpr std::string_view kTransportTarget = "qel_daemon_client::local_transport";

QelError validation_failed(std::string text) {
  return QelError::make(QelErrorCode::MessageValidationFailed, text);
}

}  // namespace

Result<std::filesystem::path> local_http_endpoint_record_path(const platform::Environment& env) {
  // Any non-empty value is refused, whatever its content. An empty value counts as unset and falls
  // through to the derived path.
  if (const auto socket = env.get("QEL_DAEMON_SOCKET"); socket && !socket->empty()) {
    return QelError::make(QelErrorCode::SocketOverrideForbidden,
                          "QEL_DAEMON_SOCKET cannot override the host singleton endpoint");
  }
  QEL_ASSIGN_OR_RETURN(auto paths, daemon_runtime_paths(env));
  std::filesystem::path path = paths.daemon_dir / kRecordFileName;
  const std::string& text = path.native();
  if (text.empty()) return validation_failed(std::string(kEndpointPathLabel) + " must not be empty");
  if (!is_valid_utf8(text)) {
    return validation_failed(std::string(kEndpointPathLabel) + " must be valid UTF-8 at the QEL boundary");
  }
  return path;
}

Result<void> check_local_transport_override(const platform::Environment& env) {
  std::optional<std::string_view> value = env.get("QEL_LOCAL_TRANSPORT");
  if (value && !is_valid_utf8(*value)) value.reset();  // read as text: a value that is not text counts as unset
  std::string_view label;
  if (!value) {
    label = "unset";
  } else if (value->empty()) {
    label = "explicitly_empty";
  } else if (*value == "tcp") {
    label = "explicit";
  } else {
    // Only an exact "tcp" passes. For example "TCP" or " tcp" fails here, and in that case no
    // event is emitted.
    return validation_failed("QEL_LOCAL_TRANSPORT must be `tcp` on this platform; received `" + std::string(*value) +
                             "`");
  }
  // The transport field is fixed to "tcp". Only the label records how that choice was reached.
  platform::events::emit(platform::events::Level::Debug, kTransportTarget, "selected daemon local transport",
                         {{"transport", "tcp"}, {"local_transport_override", label}});
  return {};
}

Result<DaemonResponse> call_daemon_blocking(std::shared_ptr<const DaemonTransport> transport, DaemonRequest request) {
  // Every call runs synchronously on the calling thread under the
  // transport's own deadline; there is no runtime to build or to escape.
  const std::shared_ptr<const DaemonTransport> held = std::move(transport);
  return held->send(convert_to_transport_request(std::move(request)));
}

QelError unexpected_response_error(std::string_view label, DaemonResponse response) {
  std::string text = "transport returned an unexpected response for `";
  text += label;
  text += "`: ";
  // The whole debug form of the response is appended, so a large payload gives a long message.
  text += json::debug_string(response);
  return QelError::make(QelErrorCode::MessageValidationFailed, text);
}

}  // namespace qel::daemon
