#pragma once
// The session's daemon operations: each sends exactly one request through the
// session's DaemonTransport and checks that the reply is of the kind that
// belongs to the operation. They run synchronously on the calling thread
// (the Python layer runs them with the GIL released); the transport bounds
// each request by its budget, and nothing here retries or logs.
//
// Every caller of the daemon returns a daemon error reply as its own error,
// the daemon's QelError unchanged; a reply of another kind becomes
// QEL_MESSAGE_VALIDATION_FAILED "transport returned an unexpected response for
// `<label>`: <debug form>".

#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "daemon/daemon_request.hpp"
#include "daemon/daemon_response.hpp"
#include "daemon/daemon_transport.hpp"

namespace qel::session {

// Operation labels of the wrong-reply error.
inline constexpr std::string_view kWriteOperationLabel = "write";
inline constexpr std::string_view kReadOperationLabel = "read";
inline constexpr std::string_view kListOperationLabel = "list";

// One request through the transport; a daemon error reply becomes the error,
// so the response returned is never the Error variant.
[[nodiscard]] Result<daemon::DaemonResponse> call_daemon(daemon::DaemonRequest request,
                                                         const daemon::DaemonTransport& transport);

// Send (or acknowledge): Sent or Acknowledged as the reply says. Holds its
// own reference to the transport for the call.
[[nodiscard]] Result<daemon::SendReply> write_operation(daemon::SendRequest request,
                                                        std::shared_ptr<const daemon::DaemonTransport> transport);

// The given Receive request: the read outcome.
[[nodiscard]] Result<wire::ReadOutcome> read_operation(daemon::DaemonRequest receive_request,
                                                       const daemon::DaemonTransport& transport);

// List: the list outcome.
[[nodiscard]] Result<wire::ListOutcome> list_operation(daemon::ListRequest request,
                                                       const daemon::DaemonTransport& transport);

}  // namespace qel::session
