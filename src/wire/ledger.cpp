/*
 * Converts task rows and task events between the daemon's wire form, a state name beside an
 * optional close outcome, and the held form that folds both into one TaskState. The check
 * functions reject wire combinations the held form cannot express. The to-wire functions split the
 * state back into name and outcome for writing.
 */
#include "wire/ledger.hpp"

#include <utility>

namespace qel::wire {

namespace {

QelError invalid_row(std::string_view text) { return QelError::make(QelErrorCode::MessageValidationFailed, text); }

// A complete state takes the outcome that was read, or Completed when none came. With an open
// state the outcome is dropped.
TaskState held_state(TaskRowState state, std::optional<TaskCloseOutcome> outcome) {
  switch (state) {
    case TaskRowState::Assigned: return TaskState{TaskState::Assigned{}};
    case TaskRowState::Active: return TaskState{TaskState::Active{}};
    case TaskRowState::Complete: break;
  }
  return TaskState{TaskState::Complete{outcome.value_or(TaskCloseOutcome::Completed)}};
}

// Any state that is not Assigned or Active is written as Complete. Its outcome is carried
// separately by close_outcome_of.
TaskRowState wire_state(const TaskState& state) {
  if (std::holds_alternative<TaskState::Assigned>(state.value)) return TaskRowState::Assigned;
  if (std::holds_alternative<TaskState::Active>(state.value)) return TaskRowState::Active;
  return TaskRowState::Complete;
}

// Gives an outcome only for a present, complete state, so open or absent states leave
// "close_outcome" off the wire.
std::optional<TaskCloseOutcome> close_outcome_of(const std::optional<TaskState>& state) {
  if (!state) return std::nullopt;
  if (const auto* complete = std::get_if<TaskState::Complete>(&state->value)) return complete->outcome;
  return std::nullopt;
}

bool is_open(std::optional<TaskRowState> state) {
  return state == TaskRowState::Assigned || state == TaskRowState::Active;
}

}  // namespace

Result<TaskRow> check_task_row(TaskRowWire wire) {
  // The two checks cannot both apply, since one needs an open state and the other a complete one.
  // A complete row with neither outcome nor position passes.
  if (wire.state != TaskRowState::Complete && wire.close_outcome) return invalid_row("open task with close_outcome");
  if (wire.state == TaskRowState::Complete && wire.position) return invalid_row("complete task with queue position");
  return TaskRow{std::move(wire.team),
                 std::move(wire.task_id),
                 std::move(wire.assignee),
                 std::move(wire.assigner),
                 held_state(wire.state, wire.close_outcome),
                 wire.position,
                 wire.assignment_message_id,
                 std::move(wire.description),
                 wire.assigned_at,
                 wire.updated_at,
                 wire.last_reminded_at,
                 wire.reminder_count,
                 wire.lead_notified_count};
}

// A complete row always gets an outcome here. A complete row read without "close_outcome" is
// therefore written back with Completed.
TaskRowWire task_row_to_wire(const TaskRow& row) {
  return TaskRowWire{row.team,
                     row.task_id,
                     row.assignee,
                     row.assigner,
                     wire_state(row.state),
                     close_outcome_of(row.state),
                     row.position,
                     row.assignment_message_id,
                     row.description,
                     row.assigned_at,
                     row.updated_at,
                     row.last_reminded_at,
                     row.reminder_count,
                     row.lead_notified_count};
}

Result<TaskEventRow> check_task_event_row(TaskEventRowWire wire) {
  // Either end being complete allows an outcome. For example, complete -> active with an outcome
  // passes under Reopened, and the outcome then lives only in `from_state`.
  const bool complete = wire.from_state == TaskRowState::Complete || wire.to_state == TaskRowState::Complete;
  if (wire.close_outcome && !complete) return invalid_row("task event close_outcome without complete state");
  // An absent `to_state` is not open, so complete -> absent passes for any event.
  if (wire.from_state == TaskRowState::Complete && is_open(wire.to_state) && wire.event != TaskEventKind::Reopened)
    return invalid_row("only a reopened event may transition a complete task to an open state");
  // Both states read the same wire outcome, so complete -> complete holds one outcome twice.
  auto held = [&](std::optional<TaskRowState> state) -> std::optional<TaskState> {
    if (!state) return std::nullopt;
    return held_state(*state, wire.close_outcome);
  };
  return TaskEventRow{std::move(wire.team),
                      std::move(wire.task_id),
                      std::move(wire.assignee),
                      wire.seq,
                      wire.at,
                      wire.event,
                      held(wire.from_state),
                      held(wire.to_state),
                      std::move(wire.actor),
                      wire.message_id,
                      wire.outcome,
                      wire.marker,
                      std::move(wire.detail)};
}

TaskEventRowWire task_event_row_to_wire(const TaskEventRow& row) {
  auto state = [](const std::optional<TaskState>& s) -> std::optional<TaskRowState> {
    if (!s) return std::nullopt;
    return wire_state(*s);
  };
  // The outcome is taken from `to_state` first. A held event going from Complete(A) to Complete(B)
  // is written with B, and reading it back gives B in both states.
  std::optional<TaskCloseOutcome> outcome = close_outcome_of(row.to_state);
  if (!outcome) outcome = close_outcome_of(row.from_state);
  return TaskEventRowWire{row.team,
                          row.task_id,
                          row.assignee,
                          row.seq,
                          row.at,
                          row.event,
                          state(row.from_state),
                          state(row.to_state),
                          outcome,
                          row.actor,
                          row.message_id,
                          row.outcome,
                          row.marker,
                          row.detail};
}

}  // namespace qel::wire
