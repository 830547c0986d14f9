#pragma once
// The session's mailbox methods beyond send: read, counts, list and the
// tool-style methods, each a row of PyRadizSession's method table. Every
// daemon call of a method runs with its recovery and with the GIL released.
#include <Python.h>

#include "platform/environment.hpp"
#include "python/recovery.hpp"
#include "python/session.hpp"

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

PyObject* session_read(PyObject* self, PyObject* unused);
PyObject* session_mailbox_work_counts(PyObject* self, PyObject* unused);
PyObject* session_read_tool(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* session_list(PyObject* self, PyObject* unused);
PyObject* session_list_tool(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* session_send_tool(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* session_ack_tool(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* session_activate_receiver(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* session_snapshot(PyObject* self, PyObject* unused);

}  // namespace qel::python
