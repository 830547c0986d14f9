// The plain enumerations of the mailbox and the task ledger: accepted forms,
// refused forms with their texts, writing and debug forms.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json_test_support.hpp"
#include "wire/enums.hpp"
#include "wire/ledger.hpp"
#include "wire/task.hpp"

namespace {

namespace json = qel::json;
namespace wire = qel::wire;
using jt::Case;

// Checks how the plain wire enumerations and the task event actor read from and write to JSON,
// using tables that pair each input with either its expected debug form or its exact error text. A
// plain variant is accepted as a bare string or as a single-key object whose value is null. Other
// casings, padding, numbers, arrays, empty objects, non-null payloads and extra keys are refused.
// expect_names runs every variant through both accepted forms, writing and the debug form, while
// the TEST tables pin the error wording and positions; TaskEventActor differs by carrying a
// validated member name.
TEST(WireEnums, MailActionForms) {
  static constexpr Case kCases[] = {
      {R"("ack")", "= Ack"},
      {R"({"ack":null})", "= Ack"},
      {R"({ "peek" : null })", "= Peek"},
      {R"("\u0061ck")", "= Ack"},
      {R"("send")", "= Send"},
      {R"("Ack")", "unknown variant `Ack`, expected one of `ack`, `clear`, `list`, `peek`, `read`, `send` at line 1 column 5"},
      {R"("ACK")", "unknown variant `ACK`, expected one of `ack`, `clear`, `list`, `peek`, `read`, `send` at line 1 column 5"},
      {R"(" ack")", "unknown variant ` ack`, expected one of `ack`, `clear`, `list`, `peek`, `read`, `send` at line 1 column 6"},
      {R"("")", "unknown variant ``, expected one of `ack`, `clear`, `list`, `peek`, `read`, `send` at line 1 column 2"},
      {"null", "expected value at line 1 column 1"},
      {"0", "expected value at line 1 column 1"},
      {"true", "expected value at line 1 column 1"},
      {"[]", "expected value at line 1 column 1"},
      {R"(["ack"])", "expected value at line 1 column 1"},
      {"{}", "expected value at line 1 column 2"},
      {R"({"ack":1})", "invalid type: integer `1`, expected unit at line 1 column 8"},
      {R"({"ack":{}})", "invalid type: map, expected unit at line 1 column 7"},
      {R"({"ack":null,"read":null})", "expected value at line 1 column 11"},
      {R"({"ack":null)", "EOF while parsing an object at line 1 column 11"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  // A success is shown as "= " and the debug name, so the accepted inputs above prove that both
  // forms land on the same variant.
  jt::expect_text_cases<wire::MailAction>(kCases);
}

// Names here use underscores, so the hyphenated spelling is refused; column 13 is just past its
// closing quote.
TEST(WireEnums, SelectionModeForms) {
  static constexpr Case kCases[] = {
      {R"("pending_ack")", "= PendingAck"},
      {R"({"all":null})", "= All"},
      {R"("pending-ack")", "unknown variant `pending-ack`, expected one of `actionable`, `unread`, `pending_ack`, `all` at line 1 column 13"},
  };
  jt::expect_text_cases<wire::SelectionMode>(kCases);
}

// Every plain enumeration: both forms read alike and write back as the bare
// name; its debug form is the capitalised name.
template <class E>
void expect_names(std::initializer_list<std::pair<std::string_view, std::string_view>> names) {
  // SCOPED_TRACE labels any failure inside this iteration with the wire name being tried.
  for (const auto& [wire_name, debug] : names) {
    SCOPED_TRACE(std::string(wire_name));
    // Wire names hold only letters, underscores and hyphens, so wrapping them in quotes gives
    // valid JSON without escaping.
    const std::string bare = "\"" + std::string(wire_name) + "\"";
    auto from_name = json::from_json<E>(bare);
    auto from_object = json::from_json<E>("{" + bare + ":null}");
    // A fatal assertion returns from the helper, skipping the remaining names of this enumeration
    // rather than dereferencing a failed result.
    ASSERT_TRUE(from_name.ok()) << from_name.error().display();
    ASSERT_TRUE(from_object.ok()) << from_object.error().display();
    EXPECT_EQ(*from_name, *from_object);
    // Writing starts from the object form, showing that an object input comes back out as the bare
    // string.
    EXPECT_EQ(json::to_json(*from_object), bare);
    EXPECT_EQ(json::debug_string(*from_name), debug);
  }
}

// Each list pairs a wire name with its debug name; the debug name drops underscores and hyphens,
// so pending_ack renders as PendingAck and add-details as AddDetails.
TEST(WireEnums, EveryNameReadsWritesAndRenders) {
  expect_names<wire::MailAction>({{"ack", "Ack"}, {"clear", "Clear"}, {"list", "List"}, {"peek", "Peek"},
                                  {"read", "Read"}, {"send", "Send"}});
  // unread and pending_ack recur across SelectionMode, MessageBucket and MessageClass, and each
  // enumeration reads them on its own.
  expect_names<wire::SelectionMode>(
      {{"actionable", "Actionable"}, {"unread", "Unread"}, {"pending_ack", "PendingAck"}, {"all", "All"}});
  expect_names<wire::MessageBucket>({{"unread", "Unread"}, {"pending_ack", "PendingAck"}, {"history", "History"}});
  expect_names<wire::MessageClass>(
      {{"unread", "Unread"}, {"pending_ack", "PendingAck"}, {"acknowledged", "Acknowledged"}, {"read", "Read"}});
  // ThreadMode alone joins its words with a hyphen where the others use underscores.
  expect_names<wire::ThreadMode>({{"add-details", "AddDetails"}, {"supersede", "Supersede"}});
  expect_names<wire::SendOutcomeKind>({{"sent", "Sent"}, {"dry_run", "DryRun"}});
  expect_names<wire::NudgeKind>({{"steer", "Steer"}, {"queue", "Queue"}});
  expect_names<wire::TaskRowState>({{"assigned", "Assigned"}, {"active", "Active"}, {"complete", "Complete"}});
  expect_names<wire::TaskCloseOutcome>({{"completed", "Completed"}, {"refused", "Refused"}, {"cancelled", "Cancelled"}});
  expect_names<wire::TaskClosedOutcome>({{"cancelled", "Cancelled"}, {"reassigned", "Reassigned"}});
  // These thirteen names, in this order, are the ones listed by the unknown-variant error for
  // TaskEventKind below.
  expect_names<wire::TaskEventKind>({{"assigned", "Assigned"}, {"acked", "Acked"}, {"started", "Started"},
                                     {"completed", "Completed"}, {"refused", "Refused"}, {"cancelled", "Cancelled"},
                                     {"reassigned", "Reassigned"}, {"reopened", "Reopened"}, {"rejected", "Rejected"},
                                     {"reminded", "Reminded"}, {"lead_notified", "LeadNotified"}, {"moved", "Moved"},
                                     {"migrated", "Migrated"}});
  expect_names<wire::TaskEventOutcome>({{"emitted", "Emitted"}, {"unrenderable", "Unrenderable"}, {"blocked", "Blocked"}});
  expect_names<wire::TaskEventMarker>({{"resend", "Resend"}, {"assignment_missing", "AssignmentMissing"}});
  expect_names<wire::HandoffTrigger>({{"steer", "Steer"}, {"task_pass", "TaskPass"}});
  expect_names<wire::NoticeKind>({{"delivery", "Delivery"}, {"delivery_ack", "DeliveryAck"}, {"queue", "Queue"},
                                  {"queue_ack", "QueueAck"}, {"acknowledge", "Acknowledge"},
                                  {"task_queued", "TaskQueued"}, {"task_ready", "TaskReady"},
                                  {"task_reminder", "TaskReminder"}, {"task_started", "TaskStarted"},
                                  {"task_complete", "TaskComplete"}, {"task_closed", "TaskClosed"}});
}

// Bare integers are refused even where they match a variant's position, so variants are read only
// by name; capital letters and a leading space fail just past the closing quote.
TEST(WireEnums, TaskEnumerationsRefuseOtherForms) {
  static constexpr Case kState[] = {
      {R"("Assigned")", "unknown variant `Assigned`, expected one of `assigned`, `active`, `complete` at line 1 column 10"},
      {R"(" active")", "unknown variant ` active`, expected one of `assigned`, `active`, `complete` at line 1 column 9"},
      {R"("COMPLETE")", "unknown variant `COMPLETE`, expected one of `assigned`, `active`, `complete` at line 1 column 10"},
      {"0", "expected value at line 1 column 1"},
      {"1", "expected value at line 1 column 1"},
      {"2", "expected value at line 1 column 1"},
  };
  jt::expect_text_cases<wire::TaskRowState>(kState);
  // The object form of a close outcome accepts only null as its value: a string, number, map or
  // sequence is a type error against a unit, and a second key is refused at column 17, right after
  // the first null.
  static constexpr Case kOutcome[] = {
      {R"({"completed":null})", "= Completed"},
      {R"({"completed":"x"})", R"(invalid type: string "x", expected unit at line 1 column 16)"},
      {R"({"completed":1})", "invalid type: integer `1`, expected unit at line 1 column 14"},
      {R"({"completed":{}})", "invalid type: map, expected unit at line 1 column 13"},
      {R"({"completed":[]})", "invalid type: sequence, expected unit at line 1 column 13"},
      {R"({"completed":null,"refused":null})", "expected value at line 1 column 17"},
  };
  jt::expect_text_cases<wire::TaskCloseOutcome>(kOutcome);
  // With more than two variants the error lists every name in declared order.
  EXPECT_EQ(jt::read_text<wire::TaskEventKind>(R"("done")"),
            "unknown variant `done`, expected one of `assigned`, `acked`, `started`, `completed`, `refused`, "
            "`cancelled`, `reassigned`, `reopened`, `rejected`, `reminded`, `lead_notified`, `moved`, `migrated` "
            "at line 1 column 6");
  static constexpr Case kNotice[] = {
      {R"({"task_ready":null})", "= TaskReady"},
      {R"("Task_ready")", "unknown variant `Task_ready`, expected one of `delivery`, `delivery_ack`, `queue`, `queue_ack`, `acknowledge`, `task_queued`, `task_ready`, `task_reminder`, `task_started`, `task_complete`, `task_closed` at line 1 column 12"},
      {R"("task-ready")", "unknown variant `task-ready`, expected one of `delivery`, `delivery_ack`, `queue`, `queue_ack`, `acknowledge`, `task_queued`, `task_ready`, `task_reminder`, `task_started`, `task_complete`, `task_closed` at line 1 column 12"},
  };
  jt::expect_text_cases<wire::NoticeKind>(kNotice);
  // With exactly two variants the wording changes to "expected `steer` or `queue`".
  static constexpr Case kNudge[] = {
      {R"("Steer")", "unknown variant `Steer`, expected `steer` or `queue` at line 1 column 7"},
      {R"("STEER")", "unknown variant `STEER`, expected `steer` or `queue` at line 1 column 7"},
      {R"({"steer":1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
      {"{}", "expected value at line 1 column 2"},
      {"0", "expected value at line 1 column 1"},
  };
  jt::expect_text_cases<wire::NudgeKind>(kNudge);
}

// daemon is a unit variant and member carries an agent name. The name is trimmed, so " ann " reads
// as ann, and then checked; its errors carry no position, and neither does the refusal of a bare
// "member" with no payload.
TEST(WireEnums, TaskEventActor) {
  static constexpr Case kCases[] = {
      {R"("daemon")", "= Daemon"},
      {R"({"daemon":null})", "= Daemon"},
      {R"({"member":" ann "})", R"(= Member(AgentName("ann")))"},
      {R"("member")", "invalid type: unit variant, expected newtype variant"},
      {R"({"member":""})", "address parse failed: agent name must not be empty\n  Recovery: Correct the QEL address or team selection and retry."},
      {R"({"member":"a b"})", "address parse failed: agent name must use only ASCII letters, digits, '-' or '_'\n  Recovery: Correct the QEL address or team selection and retry."},
      {R"("robot")", "unknown variant `robot`, expected `member` or `daemon` at line 1 column 7"},
      {R"({"daemon":null,"member":"ann"})", "expected value at line 1 column 14"},
      {"5", "expected value at line 1 column 1"},
  };
  jt::expect_text_cases<wire::TaskEventActor>(kCases);
  // Writing is not symmetric: member is written as a single-key object, while daemon, even when
  // read from its object form, comes back as a bare string.
  auto member = json::from_json<wire::TaskEventActor>(R"({"member":"ann"})");
  ASSERT_TRUE(member.ok());
  EXPECT_EQ(json::to_json(*member), R"({"member":"ann"})");
  EXPECT_EQ(json::to_json(*json::from_json<wire::TaskEventActor>(R"({"daemon":null})")), R"("daemon")");
}

}  // namespace
