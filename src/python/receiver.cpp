// PyRadizSession's receiver methods: activate_receiver and snapshot. Both
// keep the GIL for their whole run (activation waits up to 3 s for the
// receiver to come up, and up to 5 s more to stop it after a failure). The
// receiver lock is taken only after the client has been copied out of its
// slot, never the other way round.
#include "python/nudge_bridge.hpp"
#include "python/exception.hpp"
#include "python/session_methods.hpp"
#include "python/value_classes.hpp"

namespace qel::python {
namespace {

using HandleSlot = std::optional<radiz::RadizReceiverHandle>;

// The callback is held here until the end, so that after a failed activation
// this thread (with the GIL), not the stopped receive loop, normally lets go
// of it last and its callable is released before the call returns.
Result<void> activate(RadizSession& session, const SessionOptionsFields& options, PyRef on_nudge) {
  QEL_ASSIGN_OR_RETURN(Client client, session_client(session));
  const auto env = platform::Environment::capture();
  const std::shared_ptr<radiz::HostNudgeInjector> callback = new_python_nudge_callback(std::move(on_nudge));
  return session.receiver->with([&](HandleSlot& slot) -> Result<void> {
    if (active_receiver(slot)) {
      return QelError::make(QelErrorCode::RadizReceiverAlreadyActive, "QEL radiz receiver is already active");
    }
    radiz::RadizReceiverOptions receiver_options = radiz::with_caller_chat_id(
        radiz::RadizReceiverOptions{options.workspace_root, options.validated_team, options.validated_agent,
                                    std::nullopt},
        session.caller.chat_id());
    QEL_ASSIGN_OR_RETURN(radiz::RadizReceiverHandle handle,
                         radiz::activate_radiz_receiver(std::move(client), std::move(receiver_options), callback,
                                                        env));
    slot.emplace(std::move(handle));
    return {};
  });
}

Result<SessionSnapshotTexts> snapshot_texts(RadizSession& session) {
  return session.receiver->with([](HandleSlot& slot) -> Result<SessionSnapshotTexts> {
    const radiz::RadizReceiverHandle* active = active_receiver(slot);
    if (!active) return QelError::make(QelErrorCode::DaemonUnavailable, "QEL radiz receiver is not active");
    QEL_ASSIGN_OR_RETURN(radiz::RadizSnapshotCopy copy, radiz::read_session_snapshot(*active));
    return SessionSnapshotTexts{copy.agent.text(), copy.team.text(),
                                std::string(radiz::session_state_text(copy.state))};
  });
}

}  // namespace

PyObject* session_activate_receiver(PyObject* self, SessionOptionsFields options, PyRef on_nudge) {
  return to_python(activate(session_of(self), options, std::move(on_nudge)), [] { Py_RETURN_NONE; });
}

PyObject* session_snapshot(PyObject* self, PyObject*) {
  return guard_entry([&]() -> PyObject* {
    return to_python(snapshot_texts(session_of(self)),
                     [](SessionSnapshotTexts texts) { return new_session_snapshot(std::move(texts)); });
  });
}

}  // namespace qel::python
