#pragma once
// The task ledger that a list reply can carry: task rows, task events and
// prompt hand-offs, and the daemon's reply to a task move.
//
// Task rows and events travel in a wire form (a state name beside an optional
// "close_outcome") and are held with one TaskState. Reading a TaskRow or a
// TaskEventRow reads the wire form and checks it at once; a failed check
// fails the read (and so the whole list) with the check's message, recovery
// line included. Writing splits the state again. In the array form the
// optional fields may be left off the end, but a later required field still
// has to be there.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/error.hpp"
#include "core/names.hpp"
#include "json/record.hpp"
#include "wire/task.hpp"

namespace qel::wire {

// Who caused a task event: "daemon" (or {"daemon":null}), or
// {"member": agent name}. Debug form Daemon or Member(AgentName("ann")).
struct TaskEventActor {
  struct Member {
    AgentName name;
    friend bool operator==(const Member&, const Member&) = default;
  };
  struct Daemon {
    friend bool operator==(const Daemon&, const Daemon&) = default;
  };

  std::variant<Member, Daemon> value;
  friend bool operator==(const TaskEventActor&, const TaskEventActor&) = default;
};

constexpr auto describe_json(json::tag<TaskEventActor>) {
  return json::external_enum("TaskEventActor", &TaskEventActor::value,
                             json::newtype<TaskEventActor::Member>("member", &TaskEventActor::Member::name),
                             json::unit<TaskEventActor::Daemon>("daemon"));
}

// The key of a handed-off prompt message: any text, kept as it is.
struct MessageKey {
  std::string value;
  friend bool operator==(const MessageKey&, const MessageKey&) = default;
};

constexpr auto describe_json(json::tag<MessageKey>) { return json::wrapper("MessageKey", &MessageKey::value); }

// ---- task rows ---------------------------------------------------------------

// A task row as the daemon sends it.
struct TaskRowWire {
  TeamName team;
  TaskId task_id;
  AgentName assignee;
  AgentName assigner;
  TaskRowState state = TaskRowState::Assigned;
  std::optional<TaskCloseOutcome> close_outcome;
  std::optional<QueuePosition> position;
  QelMessageId assignment_message_id;
  std::string description;
  IsoTimestamp assigned_at;
  IsoTimestamp updated_at;
  std::optional<IsoTimestamp> last_reminded_at;
  std::uint32_t reminder_count = 0;
  std::uint32_t lead_notified_count = 0;
  friend bool operator==(const TaskRowWire&, const TaskRowWire&) = default;
};

constexpr auto describe_json(json::tag<TaskRowWire>) {
  using R = TaskRowWire;
  return json::record<R>("TaskRowWire", json::field("team", &R::team), json::field("task_id", &R::task_id),
                         json::field("assignee", &R::assignee), json::field("assigner", &R::assigner),
                         json::field("state", &R::state), json::field("close_outcome", &R::close_outcome).defaulted(),
                         json::field("position", &R::position).defaulted(),
                         json::field("assignment_message_id", &R::assignment_message_id),
                         json::field("description", &R::description), json::field("assigned_at", &R::assigned_at),
                         json::field("updated_at", &R::updated_at),
                         json::field("last_reminded_at", &R::last_reminded_at).defaulted(),
                         json::field("reminder_count", &R::reminder_count),
                         json::field("lead_notified_count", &R::lead_notified_count));
}

// A checked task row. It never holds a position with the complete state.
// Travels as a TaskRowWire: written with "close_outcome" right after "state"
// for a complete task only.
struct TaskRow {
  TeamName team;
  TaskId task_id;
  AgentName assignee;
  AgentName assigner;
  TaskState state;
  std::optional<QueuePosition> position;
  QelMessageId assignment_message_id;
  std::string description;
  IsoTimestamp assigned_at;
  IsoTimestamp updated_at;
  std::optional<IsoTimestamp> last_reminded_at;
  std::uint32_t reminder_count = 0;
  std::uint32_t lead_notified_count = 0;
  friend bool operator==(const TaskRow&, const TaskRow&) = default;
};

// QEL_MESSAGE_VALIDATION_FAILED: "open task with close_outcome"
// for an assigned or active row with a close outcome; "complete task with
// queue position" for a complete row with a position. A complete row without
// a close outcome is Complete(Completed).
[[nodiscard]] Result<TaskRow> check_task_row(TaskRowWire wire);
[[nodiscard]] TaskRowWire task_row_to_wire(const TaskRow& row);

constexpr auto describe_json(json::tag<TaskRow>) {
  using R = TaskRow;
  return json::record<R>("TaskRow", json::field("team", &R::team), json::field("task_id", &R::task_id),
                         json::field("assignee", &R::assignee), json::field("assigner", &R::assigner),
                         json::field("state", &R::state), json::field("position", &R::position),
                         json::field("assignment_message_id", &R::assignment_message_id),
                         json::field("description", &R::description), json::field("assigned_at", &R::assigned_at),
                         json::field("updated_at", &R::updated_at),
                         json::field("last_reminded_at", &R::last_reminded_at),
                         json::field("reminder_count", &R::reminder_count),
                         json::field("lead_notified_count", &R::lead_notified_count))
      .on_wire(json::wire_form<TaskRowWire>(&check_task_row, &task_row_to_wire));
}

// ---- task events ---------------------------------------------------------------

// A task event as the daemon sends it.
struct TaskEventRowWire {
  TeamName team;
  TaskId task_id;
  AgentName assignee;
  std::uint64_t seq = 0;
  IsoTimestamp at;
  TaskEventKind event = TaskEventKind::Assigned;
  std::optional<TaskRowState> from_state;
  std::optional<TaskRowState> to_state;
  std::optional<TaskCloseOutcome> close_outcome;
  TaskEventActor actor;
  std::optional<QelMessageId> message_id;
  std::optional<TaskEventOutcome> outcome;
  std::optional<TaskEventMarker> marker;
  std::optional<std::string> detail;
  friend bool operator==(const TaskEventRowWire&, const TaskEventRowWire&) = default;
};

constexpr auto describe_json(json::tag<TaskEventRowWire>) {
  using R = TaskEventRowWire;
  return json::record<R>("TaskEventRowWire", json::field("team", &R::team), json::field("task_id", &R::task_id),
                         json::field("assignee", &R::assignee), json::field("seq", &R::seq),
                         json::field("at", &R::at), json::field("event", &R::event),
                         json::field("from_state", &R::from_state).defaulted(),
                         json::field("to_state", &R::to_state).defaulted(),
                         json::field("close_outcome", &R::close_outcome).defaulted(),
                         json::field("actor", &R::actor), json::field("message_id", &R::message_id).defaulted(),
                         json::field("outcome", &R::outcome).defaulted(),
                         json::field("marker", &R::marker).defaulted(),
                         json::field("detail", &R::detail).defaulted());
}

// A checked task event: the close outcome lives inside whichever state is
// complete (both carry the same one). Travels as a TaskEventRowWire: written
// with "close_outcome" after the states when one of them is complete, taken
// from `to_state` first.
struct TaskEventRow {
  TeamName team;
  TaskId task_id;
  AgentName assignee;
  std::uint64_t seq = 0;
  IsoTimestamp at;
  TaskEventKind event = TaskEventKind::Assigned;
  std::optional<TaskState> from_state;
  std::optional<TaskState> to_state;
  TaskEventActor actor;
  std::optional<QelMessageId> message_id;
  std::optional<TaskEventOutcome> outcome;
  std::optional<TaskEventMarker> marker;
  std::optional<std::string> detail;
  friend bool operator==(const TaskEventRow&, const TaskEventRow&) = default;
};

// QEL_MESSAGE_VALIDATION_FAILED: "task event close_outcome without complete
// state" when a close outcome comes with no complete state; "only a reopened
// event may transition a complete task to an open state" for complete ->
// assigned/active unless the event is Reopened.
[[nodiscard]] Result<TaskEventRow> check_task_event_row(TaskEventRowWire wire);
[[nodiscard]] TaskEventRowWire task_event_row_to_wire(const TaskEventRow& row);

constexpr auto describe_json(json::tag<TaskEventRow>) {
  using R = TaskEventRow;
  return json::record<R>("TaskEventRow", json::field("team", &R::team), json::field("task_id", &R::task_id),
                         json::field("assignee", &R::assignee), json::field("seq", &R::seq),
                         json::field("at", &R::at), json::field("event", &R::event),
                         json::field("from_state", &R::from_state), json::field("to_state", &R::to_state),
                         json::field("actor", &R::actor), json::field("message_id", &R::message_id),
                         json::field("outcome", &R::outcome), json::field("marker", &R::marker),
                         json::field("detail", &R::detail))
      .on_wire(json::wire_form<TaskEventRowWire>(&check_task_event_row, &task_event_row_to_wire));
}

// ---- prompt hand-offs and task moves --------------------------------------------

// A prompt that the daemon handed to a member; all eight fields required.
struct PromptHandoff {
  TeamName team;
  AgentName agent;
  MessageKey message_key;
  NoticeKind kind = NoticeKind::Delivery;
  TaskId task_id;
  std::uint32_t attempt = 0;
  HandoffTrigger trigger = HandoffTrigger::Steer;
  IsoTimestamp at;
  friend bool operator==(const PromptHandoff&, const PromptHandoff&) = default;
};

constexpr auto describe_json(json::tag<PromptHandoff>) {
  using H = PromptHandoff;
  return json::record<H>("PromptHandoff", json::field("team", &H::team), json::field("agent", &H::agent),
                         json::field("message_key", &H::message_key), json::field("kind", &H::kind),
                         json::field("task_id", &H::task_id), json::field("attempt", &H::attempt),
                         json::field("trigger", &H::trigger), json::field("at", &H::at));
}

// The daemon's reply to a task move: the task's queue position before and
// after. Only read.
struct TaskMoveOutcome {
  TaskId task_id;
  AgentName assignee;
  QueuePosition from;
  QueuePosition to;
  friend bool operator==(const TaskMoveOutcome&, const TaskMoveOutcome&) = default;
};

constexpr auto describe_json(json::tag<TaskMoveOutcome>) {
  using M = TaskMoveOutcome;
  return json::record<M>("TaskMoveOutcome", json::field("task_id", &M::task_id),
                         json::field("assignee", &M::assignee), json::field("from", &M::from),
                         json::field("to", &M::to));
}

}  // namespace qel::wire

QEL_JSON_EXTERN_ENTRY_POINTS(::qel::wire::TaskRow)
QEL_JSON_EXTERN_ENTRY_POINTS(::qel::wire::TaskEventRow)
QEL_JSON_EXTERN_ENTRY_POINTS(::qel::wire::TaskMoveOutcome)
