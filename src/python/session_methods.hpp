#pragma once
// The session's mailbox methods beyond send: read, counts, list and the
// tool-style methods, each a row of PyRadizSession's method table. Every
// daemon call of a method runs with its recovery and with the GIL released.
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/environment.hpp"
#include "python/value_classes.hpp"
#include "session/recovery.hpp"
#include "session/session.hpp"

namespace qel::python {

// The session held by a PyRadizSession instance.
[[nodiscard]] RadizSession& session_of(PyObject* self);

// `attempt` with the recovery of `action`: the refresh replaces the session's
// client. Runs without the GIL.
template <class T, class Attempt>
[[nodiscard]] RecoveredCall<T> call_with_session_recovery(RadizSession& session, const platform::Environment& env,
                                                          RecoveryAction action, RecoveryStrategy strategy,
                                                          Attempt&& attempt) {
  return call_with_recovery<T>(session.fallback_log, action, strategy, std::forward<Attempt>(attempt),
                               [&] { return refresh_session_client(session, env); });
}

// The methods' bodies: those without parameters are METH_NOARGS functions;
// the others take their converted arguments in declared order (the entry
// point that matches and converts them is made from the method table).
PyObject* session_read(PyObject* self, PyObject* unused);
PyObject* session_mailbox_work_counts(PyObject* self, PyObject* unused);
PyObject* session_read_tool(PyObject* self, std::string selection, std::optional<std::string> message_id,
                            std::optional<std::string> task, std::optional<std::string> contains,
                            std::optional<std::string> since, std::optional<std::string> from_agent, bool peek);
PyObject* session_list(PyObject* self, PyObject* unused);
PyObject* session_list_tool(PyObject* self, std::string selection, std::optional<std::uint64_t> limit,
                            std::optional<std::string> task, std::optional<std::string> contains,
                            std::optional<std::string> since, std::optional<std::string> from_agent);
PyObject* session_send_tool(PyObject* self, std::optional<std::string> to, std::string body, bool requires_ack,
                            std::optional<std::string> acknowledges_message_id);
PyObject* session_ack_tool(PyObject* self, std::string message_id, std::string reply);
PyObject* session_activate_receiver(PyObject* self, SessionOptionsFields options, PyRef on_nudge);
PyObject* session_snapshot(PyObject* self, PyObject* unused);

}  // namespace qel::python
