#pragma once
// QelSendResult (published a second time as QelAckResult): the daemon's
// answer to a send, a SendOutcome or, for an acknowledgement, an AckOutcome,
// with read-only getters and its compact JSON.
#include <Python.h>

#include <optional>

#include "daemon/daemon_response.hpp"
#include "python/observability.hpp"

namespace qel::python {

struct SendResult {
  daemon::SendReply reply;
  std::optional<ObservabilityNote> observability;
};

[[nodiscard]] PyObject* new_send_result(SendResult result);

}  // namespace qel::python
