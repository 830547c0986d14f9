#pragma once
// The task vocabulary of the mailbox: the plain task enumerations, the
// internally tagged TaskTransition / TaskOp / MoveTarget, the held TaskState
// and QueuePosition.
//
// Tagged values are written as one object with the tag first
// ({"op":"close","outcome":"completed"}) and read with the tag anywhere in the
// object, once, or as the first element of an array. A tag read from text
// must be a string; read from a buffered value (a message envelope's "taskOp"
// and "placement") it may also be the variant's index. Unit variants ignore
// the other members of an object; payload variants read theirs by key or by
// position. TaskTransition is only read.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/names.hpp"
#include "json/record.hpp"

namespace qel::wire {

// ---- plain enumerations ------------------------------------------------------

// The state of a task as a ledger row or event states it on the wire.
enum class TaskRowState : std::uint8_t { Assigned, Active, Complete };

constexpr auto describe_json(json::tag<TaskRowState>) {
  return json::unit_enum<TaskRowState>("TaskRowState", json::name(TaskRowState::Assigned, "assigned"),
                                       json::name(TaskRowState::Active, "active"),
                                       json::name(TaskRowState::Complete, "complete"));
}

// How a task was closed.
enum class TaskCloseOutcome : std::uint8_t { Completed, Refused, Cancelled };

constexpr auto describe_json(json::tag<TaskCloseOutcome>) {
  return json::unit_enum<TaskCloseOutcome>("TaskCloseOutcome", json::name(TaskCloseOutcome::Completed, "completed"),
                                           json::name(TaskCloseOutcome::Refused, "refused"),
                                           json::name(TaskCloseOutcome::Cancelled, "cancelled"));
}

// The outcome of the closed transition.
enum class TaskClosedOutcome : std::uint8_t { Cancelled, Reassigned };

constexpr auto describe_json(json::tag<TaskClosedOutcome>) {
  return json::unit_enum<TaskClosedOutcome>("TaskClosedOutcome",
                                            json::name(TaskClosedOutcome::Cancelled, "cancelled"),
                                            json::name(TaskClosedOutcome::Reassigned, "reassigned"));
}

// What a task event records. Only Reopened may move a complete task back to
// an open state.
enum class TaskEventKind : std::uint8_t {
  Assigned,
  Acked,
  Started,
  Completed,
  Refused,
  Cancelled,
  Reassigned,
  Reopened,
  Rejected,
  Reminded,
  LeadNotified,
  Moved,
  Migrated,
};

constexpr auto describe_json(json::tag<TaskEventKind>) {
  using K = TaskEventKind;
  return json::unit_enum<K>("TaskEventKind", json::name(K::Assigned, "assigned"), json::name(K::Acked, "acked"),
                            json::name(K::Started, "started"), json::name(K::Completed, "completed"),
                            json::name(K::Refused, "refused"), json::name(K::Cancelled, "cancelled"),
                            json::name(K::Reassigned, "reassigned"), json::name(K::Reopened, "reopened"),
                            json::name(K::Rejected, "rejected"), json::name(K::Reminded, "reminded"),
                            json::name(K::LeadNotified, "lead_notified"), json::name(K::Moved, "moved"),
                            json::name(K::Migrated, "migrated"));
}

// What became of a task event's notice.
enum class TaskEventOutcome : std::uint8_t { Emitted, Unrenderable, Blocked };

constexpr auto describe_json(json::tag<TaskEventOutcome>) {
  return json::unit_enum<TaskEventOutcome>("TaskEventOutcome", json::name(TaskEventOutcome::Emitted, "emitted"),
                                           json::name(TaskEventOutcome::Unrenderable, "unrenderable"),
                                           json::name(TaskEventOutcome::Blocked, "blocked"));
}

enum class TaskEventMarker : std::uint8_t { Resend, AssignmentMissing };

constexpr auto describe_json(json::tag<TaskEventMarker>) {
  return json::unit_enum<TaskEventMarker>("TaskEventMarker", json::name(TaskEventMarker::Resend, "resend"),
                                          json::name(TaskEventMarker::AssignmentMissing, "assignment_missing"));
}

// What caused a prompt hand-off.
enum class HandoffTrigger : std::uint8_t { Steer, TaskPass };

constexpr auto describe_json(json::tag<HandoffTrigger>) {
  return json::unit_enum<HandoffTrigger>("HandoffTrigger", json::name(HandoffTrigger::Steer, "steer"),
                                         json::name(HandoffTrigger::TaskPass, "task_pass"));
}

// The kind of notice that a prompt hand-off delivered.
enum class NoticeKind : std::uint8_t {
  Delivery,
  DeliveryAck,
  Queue,
  QueueAck,
  Acknowledge,
  TaskQueued,
  TaskReady,
  TaskReminder,
  TaskStarted,
  TaskComplete,
  TaskClosed,
};

constexpr auto describe_json(json::tag<NoticeKind>) {
  using K = NoticeKind;
  return json::unit_enum<K>("NoticeKind", json::name(K::Delivery, "delivery"),
                            json::name(K::DeliveryAck, "delivery_ack"), json::name(K::Queue, "queue"),
                            json::name(K::QueueAck, "queue_ack"), json::name(K::Acknowledge, "acknowledge"),
                            json::name(K::TaskQueued, "task_queued"), json::name(K::TaskReady, "task_ready"),
                            json::name(K::TaskReminder, "task_reminder"), json::name(K::TaskStarted, "task_started"),
                            json::name(K::TaskComplete, "task_complete"), json::name(K::TaskClosed, "task_closed"));
}

// ---- tagged enumerations -------------------------------------------------------
//
// The alternatives carry no default member initializers (which would make them
// look not default-constructible inside their enclosing type); a value-
// initialized alternative holds 0 and the first enumerator.

// How a delivered message moved its task (tag "transition"). The queued
// position and the reminder attempt are plain u32 values: 0 is ordinary.
struct TaskTransition {
  struct Queued {
    std::uint32_t position;
    friend bool operator==(const Queued&, const Queued&) = default;
  };
  struct Ready {
    friend bool operator==(const Ready&, const Ready&) = default;
  };
  struct Reminder {
    std::uint32_t attempt;
    friend bool operator==(const Reminder&, const Reminder&) = default;
  };
  struct Started {
    friend bool operator==(const Started&, const Started&) = default;
  };
  struct Complete {
    TaskCloseOutcome outcome;
    friend bool operator==(const Complete&, const Complete&) = default;
  };
  struct Closed {
    TaskClosedOutcome outcome;
    friend bool operator==(const Closed&, const Closed&) = default;
  };

  std::variant<Queued, Ready, Reminder, Started, Complete, Closed> value;
  friend bool operator==(const TaskTransition&, const TaskTransition&) = default;
};

constexpr auto describe_json(json::tag<TaskTransition>) {
  using T = TaskTransition;
  return json::tagged_enum(
      "TaskTransition", "transition", &T::value,
      json::variant<T::Queued>("queued", json::field("position", &T::Queued::position)),
      json::unit<T::Ready>("ready"),
      json::variant<T::Reminder>("reminder", json::field("attempt", &T::Reminder::attempt)),
      json::unit<T::Started>("started"),
      json::variant<T::Complete>("complete", json::field("outcome", &T::Complete::outcome)),
      json::variant<T::Closed>("closed", json::field("outcome", &T::Closed::outcome)));
}

// The task operation that a message carries (tag "op"): start, or close with
// an outcome and an optional reason (null, absent or left off the array).
struct TaskOp {
  struct Start {
    friend bool operator==(const Start&, const Start&) = default;
  };
  struct Close {
    TaskCloseOutcome outcome;
    std::optional<std::string> reason;
    friend bool operator==(const Close&, const Close&) = default;
  };

  std::variant<Start, Close> value;
  friend bool operator==(const TaskOp&, const TaskOp&) = default;
};

constexpr auto describe_json(json::tag<TaskOp>) {
  return json::tagged_enum("TaskOp", "op", &TaskOp::value, json::unit<TaskOp::Start>("start"),
                           json::variant<TaskOp::Close>("close", json::field("outcome", &TaskOp::Close::outcome),
                                                        json::field("reason", &TaskOp::Close::reason).defaulted()));
}

// Where a task goes in its assignee's queue (tag "to").
struct MoveTarget {
  struct Head {
    friend bool operator==(const Head&, const Head&) = default;
  };
  struct End {
    friend bool operator==(const End&, const End&) = default;
  };
  struct Before {
    TaskId task_id;
    friend bool operator==(const Before&, const Before&) = default;
  };

  std::variant<Head, End, Before> value;
  friend bool operator==(const MoveTarget&, const MoveTarget&) = default;
};

constexpr auto describe_json(json::tag<MoveTarget>) {
  return json::tagged_enum("MoveTarget", "to", &MoveTarget::value, json::unit<MoveTarget::Head>("head"),
                           json::unit<MoveTarget::End>("end"),
                           json::variant<MoveTarget::Before>("before", json::field("task_id", &MoveTarget::Before::task_id)));
}

// ---- held task values ----------------------------------------------------------

// The held state of a task: the wire's state name and close outcome in one.
// Debug form Assigned, Active or Complete(Refused); it travels only split into
// "state"/"from_state"/"to_state" and "close_outcome" (see wire/ledger.hpp).
struct TaskState {
  struct Assigned {
    friend bool operator==(const Assigned&, const Assigned&) = default;
  };
  struct Active {
    friend bool operator==(const Active&, const Active&) = default;
  };
  struct Complete {
    TaskCloseOutcome outcome;
    friend bool operator==(const Complete&, const Complete&) = default;
  };

  std::variant<Assigned, Active, Complete> value;
  friend bool operator==(const TaskState&, const TaskState&) = default;
};

constexpr auto describe_json(json::tag<TaskState>) {
  return json::external_enum("TaskState", &TaskState::value, json::unit<TaskState::Assigned>("assigned"),
                             json::unit<TaskState::Active>("active"),
                             json::newtype<TaskState::Complete>("complete", &TaskState::Complete::outcome));
}

// A task's place in its assignee's queue: 1 to 4294967295, never 0. Read and
// written as a bare integer; 0 fails with "invalid value: integer `0`,
// expected a nonzero u32". Debug form QueuePosition(2).
class QueuePosition {
 public:
  QueuePosition() = default;  // the first place
  // The position, or none for 0.
  [[nodiscard]] static std::optional<QueuePosition> of(std::uint32_t value) noexcept;
  [[nodiscard]] constexpr std::uint32_t value() const noexcept { return value_; }
  friend bool operator==(const QueuePosition&, const QueuePosition&) = default;

 private:
  std::uint32_t value_ = 1;
};

namespace detail {
[[nodiscard]] json::RuleResult<QueuePosition> queue_position_rule(std::uint32_t value);
}  // namespace detail

constexpr auto describe_json(json::tag<QueuePosition>) {
  return json::checked<QueuePosition, std::uint32_t>("QueuePosition", &detail::queue_position_rule,
                                                     &QueuePosition::value);
}

}  // namespace qel::wire
