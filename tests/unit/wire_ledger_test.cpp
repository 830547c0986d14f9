// The task ledger (rows, events, hand-offs with their checks), the task move
// reply and queued nudges.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json_test_support.hpp"
#include "wire/ledger.hpp"
#include "wire/nudge.hpp"
#include "wire/outcomes.hpp"

namespace {

namespace json = qel::json;
namespace wire = qel::wire;
using jt::Case;
using jt::expect_rewritten;
using jt::rewritten;

// Checks the task ledger's wire types, whose readers add cross-field checks on top of plain field
// reading. A TaskRow's state carries its close outcome, and an event row's two states share one
// outcome. Rows and hand-offs accept a keyed object or a positional array, drop unknown keys, and
// write known keys in declared order. Check failures end with the recovery line in RECOVERY_50 and
// carry no position when a row is read alone. Further tests cover a ListOutcome holding ledger
// lists, the task move reply, queued nudge messages and the reply that returns them.
#define ID_A "01ARZ3NDEKTSV4RRFFQ69G5FAV"
// Appended to the expected text of every ledger check failure.
#define RECOVERY_50 "\n  Recovery: Correct the invalid QEL request or state before retrying."
// ROW_HEAD and ROW_TAIL hold every required row key except state, so each case adds only the state
// and the members it tests.
#define ROW_HEAD R"({"team":"core","task_id":"t1","assignee":"ann","assigner":"lead",)"
#define ROW_TAIL R"("assignment_message_id":")" ID_A R"(","description":"d","assigned_at":"2026-01-05T09:00:00Z","updated_at":"2026-01-05T09:00:00Z","reminder_count":0,"lead_notified_count":0})"

// A complete row without close_outcome is completed, and a null close_outcome or position counts
// as absent. An open state refuses any close_outcome and a complete state refuses any position;
// these checks report no column. A position must also be nonzero. Unknown keys such as note are
// dropped, last_reminded_at is folded into UTC, and lead_notified_count reaches 4294967295, the
// u32 maximum.
TEST(WireTaskRow, Checks) {
  static constexpr Case kCases[] = {
      {ROW_HEAD R"("state":"complete",)" ROW_TAIL, "= " ROW_HEAD R"("state":"complete","close_outcome":"completed",)" ROW_TAIL},
      {ROW_HEAD R"("state":"active","close_outcome":null,)" ROW_TAIL, "= " ROW_HEAD R"("state":"active",)" ROW_TAIL},
      {ROW_HEAD R"("state":"assigned","position":3,)" ROW_TAIL, "= " ROW_HEAD R"("state":"assigned","position":3,)" ROW_TAIL},
      {ROW_HEAD R"("state":"complete","close_outcome":"cancelled","position":null,)" ROW_TAIL,
       "= " ROW_HEAD R"("state":"complete","close_outcome":"cancelled",)" ROW_TAIL},
      {ROW_HEAD R"("state":"active","close_outcome":"cancelled",)" ROW_TAIL, "open task with close_outcome" RECOVERY_50},
      {ROW_HEAD R"("state":"assigned","close_outcome":"refused","position":1,)" ROW_TAIL, "open task with close_outcome" RECOVERY_50},
      {ROW_HEAD R"("state":"complete","position":2,)" ROW_TAIL, "complete task with queue position" RECOVERY_50},
      {ROW_HEAD R"("state":"complete","close_outcome":"cancelled","position":3,)" ROW_TAIL, "complete task with queue position" RECOVERY_50},
      {ROW_HEAD R"("state":"assigned","position":0,)" ROW_TAIL, "invalid value: integer `0`, expected a nonzero u32 at line 1 column 96"},
      {ROW_HEAD R"("state":"assigned","note":{"x":[1]},"last_reminded_at":"2026-01-05T10:00:00+01:00","reminder_count":7,)"
                R"("lead_notified_count":4294967295,"assignment_message_id":")" ID_A R"(","description":"","assigned_at":"2026-01-05T09:00:00Z","updated_at":"2026-01-05T09:00:00Z"})",
       "= " ROW_HEAD R"("state":"assigned","assignment_message_id":")" ID_A R"(","description":"","assigned_at":"2026-01-05T09:00:00Z",)"
                     R"("updated_at":"2026-01-05T09:00:00Z","last_reminded_at":"2026-01-05T09:00:00Z","reminder_count":7,"lead_notified_count":4294967295})"},
  };
  expect_rewritten<wire::TaskRow>(kCases);
}

// The array form holds all 14 members by position, nulls included, and any other length is
// refused.
TEST(WireTaskRow, ArrayForm) {
  static constexpr Case kCases[] = {
      {R"(["core","t1","ann","lead","complete","refused",null,")" ID_A R"(","d","2026-01-05T09:00:00Z","2026-01-05T09:00:00Z",null,0,0])",
       "= " ROW_HEAD R"("state":"complete","close_outcome":"refused",)" ROW_TAIL},
      {R"(["core","t1","ann","lead","complete","refused",null,")" ID_A R"(","d","2026-01-05T09:00:00Z","2026-01-05T09:00:00Z",null,0])",
       "invalid length 13, expected struct TaskRowWire with 14 elements at line 1 column 138"},
      {R"(["core","t1","ann","lead","assigned"])", "invalid length 7, expected struct TaskRowWire with 14 elements at line 1 column 37"},
      {R"(["core","t1","ann","lead","complete","refused",null,")" ID_A R"(","d","2026-01-05T09:00:00Z","2026-01-05T09:00:00Z",null,0,0,0])",
       "trailing characters at line 1 column 141"},
      {R"("row")", R"(invalid type: string "row", expected struct TaskRowWire at line 1 column 5)"},
  };
  expect_rewritten<wire::TaskRow>(kCases);
  auto refused = json::from_json<wire::TaskRow>(ROW_HEAD R"("state":"complete","close_outcome":"refused",)" ROW_TAIL);
  ASSERT_TRUE(refused.ok());
  // State and outcome print as one field, Complete(Refused), where the wire form has two members.
  EXPECT_EQ(json::debug_string(*refused),
            R"(TaskRow { team: TeamName("core"), task_id: TaskId("t1"), assignee: AgentName("ann"), assigner: AgentName("lead"), )"
            R"(state: Complete(Refused), position: None, assignment_message_id: QelMessageId(Ulid(1777027686520646174104517696511196507)), )"
            R"(description: "d", assigned_at: IsoTimestamp(2026-01-05T09:00:00Z), updated_at: IsoTimestamp(2026-01-05T09:00:00Z), )"
            R"(last_reminded_at: None, reminder_count: 0, lead_notified_count: 0 })");
}

#define EVENT_HEAD R"({"team":"core","task_id":"t1","assignee":"ann","seq":1,"at":"2026-01-05T09:00:00Z",)"

// When from_state or to_state is complete, close_outcome defaults to completed; when neither is,
// close_outcome is refused. Only a reopened event may lead from complete to an open state,
// whatever the outcome, and with both states complete one close_outcome serves both. Unknown keys
// and a null marker are dropped. seq takes the full u64 range but refuses negatives and fractions.
TEST(WireTaskEventRow, Checks) {
  static constexpr Case kCases[] = {
      {EVENT_HEAD R"("event":"reopened","from_state":"complete","to_state":"active","actor":"daemon"})",
       "= " EVENT_HEAD R"("event":"reopened","from_state":"complete","to_state":"active","close_outcome":"completed","actor":"daemon"})"},
      {EVENT_HEAD R"("event":"moved","from_state":"complete","to_state":"active","actor":"daemon"})",
       "only a reopened event may transition a complete task to an open state" RECOVERY_50},
      {EVENT_HEAD R"("event":"moved","from_state":"complete","to_state":"assigned","close_outcome":"refused","actor":"daemon"})",
       "only a reopened event may transition a complete task to an open state" RECOVERY_50},
      {EVENT_HEAD R"("event":"migrated","from_state":"complete","actor":"daemon"})",
       "= " EVENT_HEAD R"("event":"migrated","from_state":"complete","close_outcome":"completed","actor":"daemon"})"},
      {EVENT_HEAD R"("event":"moved","from_state":"assigned","to_state":"active","close_outcome":"refused","actor":"daemon"})",
       "task event close_outcome without complete state" RECOVERY_50},
      {EVENT_HEAD R"("event":"refused","close_outcome":"refused","actor":{"member":"ann"}})",
       "task event close_outcome without complete state" RECOVERY_50},
      {EVENT_HEAD R"("event":"completed","from_state":"assigned","to_state":"complete","actor":{"member":"ann"}})",
       "= " EVENT_HEAD R"("event":"completed","from_state":"assigned","to_state":"complete","close_outcome":"completed","actor":{"member":"ann"}})"},
      {EVENT_HEAD R"("event":"refused","from_state":"complete","to_state":"complete","close_outcome":"refused","actor":"daemon","detail":"x"})",
       "= " EVENT_HEAD R"("event":"refused","from_state":"complete","to_state":"complete","close_outcome":"refused","actor":"daemon","detail":"x"})"},
      {EVENT_HEAD R"("event":"moved","actor":"daemon","note":[1],"marker":null,"outcome":"blocked","message_id":")" ID_A R"("})",
       "= " EVENT_HEAD R"("event":"moved","actor":"daemon","message_id":")" ID_A R"(","outcome":"blocked"})"},
      {EVENT_HEAD R"("seq":2,"event":"moved","actor":"daemon"})", "duplicate field `seq` at line 1 column 88"},
      {R"({"seq":18446744073709551615})", "missing field `team` at line 1 column 28"},
      {R"({"seq":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 9"},
      {R"({"seq":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 10"},
      {R"({"marker": nx})", "expected ident at line 1 column 13"},
  };
  expect_rewritten<wire::TaskEventRow>(kCases);
  auto both = json::from_json<wire::TaskEventRow>(
      EVENT_HEAD R"("event":"refused","from_state":"complete","to_state":"complete","close_outcome":"refused","actor":"daemon"})");
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(json::debug_string(both->from_state), "Some(Complete(Refused))");
  // The single close_outcome has been applied to both states, so they compare equal.
  EXPECT_EQ(both->from_state, both->to_state);
  auto big = json::from_json<wire::TaskEventRow>(
      R"({"team":"core","task_id":"t1","assignee":"ann","seq":18446744073709551615,"at":"2026-01-05T09:00:00Z","event":"moved","actor":"daemon"})");
  ASSERT_TRUE(big.ok());
  // The u64 maximum is kept exactly.
  EXPECT_EQ(big->seq, 18446744073709551615ULL);
}

// Ten positions are enough, as the first case shows, and detail sits in the last of the 14
// positions. A shorter array is refused, and a fifteenth element counts as trailing characters.
TEST(WireTaskEventRow, ArrayForm) {
  static constexpr Case kCases[] = {
      {R"(["core","t1","ann",1,"2026-01-05T09:00:00Z","moved",null,null,null,"daemon"])",
       "= " EVENT_HEAD R"("event":"moved","actor":"daemon"})"},
      {R"(["core","t1","ann",1,"2026-01-05T09:00:00Z","moved",null,null,null,"daemon",null,null,null,"d"])",
       "= " EVENT_HEAD R"("event":"moved","actor":"daemon","detail":"d"})"},
      {R"(["core","t1","ann",1,"2026-01-05T09:00:00Z","moved",null,null,null])",
       "invalid length 9, expected struct TaskEventRowWire with 14 elements at line 1 column 67"},
      {R"(["core","t1","ann",1,"2026-01-05T09:00:00Z","moved"])",
       "invalid length 9, expected struct TaskEventRowWire with 14 elements at line 1 column 52"},
      {R"(["core","t1","ann",1,"2026-01-05T09:00:00Z"])",
       "invalid length 5, expected struct TaskEventRowWire with 14 elements at line 1 column 44"},
      {R"(["core","t1","ann",1,"2026-01-05T09:00:00Z","moved",null,null,null,"daemon",null,null,null,"d",1])",
       "trailing characters at line 1 column 96"},
      {"7", "invalid type: integer `7`, expected struct TaskEventRowWire at line 1 column 1"},
  };
  expect_rewritten<wire::TaskEventRow>(kCases);
}

// HANDOFF is already in written form, so it serves as both an input and the expected output.
#define HANDOFF R"({"team":"core","agent":"ann","message_key":" k ","kind":"task_ready","task_id":"t1","attempt":2,"trigger":"task_pass","at":"2026-01-05T09:00:00Z"})"

// message_key keeps its spaces while task_id is trimmed, and the +01:00 time is folded into UTC.
// kind also reads in object form, unknown keys are dropped, and key order does not matter. attempt
// is a u32, so 4294967296 is refused, and null is refused both for it and for message_key.
TEST(WirePromptHandoff, Forms) {
  static constexpr Case kCases[] = {
      {HANDOFF, "= " HANDOFF},
      {R"({"at":"2026-01-05T10:00:00+01:00","trigger":"task_pass","attempt":2,"task_id":" t1 ","kind":{"task_ready":null},"message_key":" k ","agent":"ann","team":"core","x":0})",
       "= " HANDOFF},
      {R"(["core","ann"," k ","task_ready","t1",2,"task_pass","2026-01-05T09:00:00Z"])", "= " HANDOFF},
      {R"(["core","ann"," k ","task_ready","t1",2,"task_pass"])",
       "invalid length 7, expected struct PromptHandoff with 8 elements at line 1 column 52"},
      {R"(["core","ann","","queue","t1",0,"steer","2026-01-05T09:00:00Z",1])", "trailing characters at line 1 column 64"},
      {R"({"team":"core","agent":"ann","message_key":"","kind":"queue","task_id":"t1","trigger":"steer","at":"2026-01-05T09:00:00Z"})",
       "missing field `attempt` at line 1 column 122"},
      {R"({"task_id":"  "})", "task id must not be blank" RECOVERY_50 " at line 1 column 16"},
      {R"({"attempt":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"attempt":null})", "invalid type: null, expected u32 at line 1 column 15"},
      {R"({"message_key":null})", "invalid type: null, expected a string at line 1 column 19"},
      {R"({"kind":"task-ready"})", "unknown variant `task-ready`, expected one of `delivery`, `delivery_ack`, `queue`, `queue_ack`, `acknowledge`, `task_queued`, `task_ready`, `task_reminder`, `task_started`, `task_complete`, `task_closed` at line 1 column 20"},
  };
  expect_rewritten<wire::PromptHandoff>(kCases);
  // With every key missing in turn, the first missing in declared order is named.
  static constexpr std::string_view kKeys[] = {"team", "agent", "message_key", "kind", "task_id", "attempt", "trigger", "at"};
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    // Each pass starts from a fresh parse of HANDOFF.
    auto body = *json::parse(HANDOFF);
    // Removes the i-th key and every later one, so kKeys[i] is the first missing key in declared
    // order while the earlier keys stay.
    std::erase_if(body.as_object(), [&](const auto& m) {
      for (std::size_t j = i; j < std::size(kKeys); ++j)
        if (m.first == kKeys[j]) return true;
      return false;
    });
    auto read = json::from_value<wire::PromptHandoff>(body);
    ASSERT_FALSE(read.ok());
    // A read from a parsed value gives the text with no position.
    EXPECT_EQ(read.error().text, "missing field `" + std::string(kKeys[i]) + "`");
  }
  auto handoff = json::from_json<wire::PromptHandoff>(HANDOFF);
  ASSERT_TRUE(handoff.ok());
  // The key's surrounding spaces survive reading and show in the debug form.
  EXPECT_EQ(handoff->message_key.value, " k ");
  EXPECT_EQ(json::debug_string(handoff->message_key), R"(MessageKey(" k "))");
}

// One bad entry fails the whole ledger list and the listing that holds it.
TEST(WireLedger, OneBadEntryFailsTheListing) {
  const std::string good = ROW_HEAD R"("state":"assigned",)" ROW_TAIL;
  const std::string bad = ROW_HEAD R"("state":"complete","position":2,)" ROW_TAIL;
  // One invalid row among valid ones fails the whole list.
  auto rows = json::from_json<std::vector<wire::TaskRow>>("[" + good + "," + bad + "," + good + "]");
  ASSERT_FALSE(rows.ok());
  // The row check has no position of its own; read inside the list, the error reports one just
  // past the bad second entry.
  EXPECT_EQ(rows.error().display(), "complete task with queue position" RECOVERY_50 " at line 1 column 558");
  auto empty = json::from_json<std::vector<wire::TaskRow>>("[]");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // head is a complete list reply to which the ledger lists are appended; bucket_counts is read
  // from a three-number array.
  const std::string head =
      R"({"action":"list","team":"core","agent":"ann","selection_mode":"all","history_collapsed":false,"count":0,"rows":[],"bucket_counts":[0,0,0],)";
  auto listing = json::from_json<wire::ListOutcome>(head + R"("task_rows":[)" + good + "," + bad + "]}");
  ASSERT_FALSE(listing.ok());
  // text holds the message without the position that display() appends.
  EXPECT_EQ(listing.error().text, "complete task with queue position" RECOVERY_50);
  const std::string event =
      EVENT_HEAD R"("event":"moved","from_state":"complete","to_state":"active","actor":"daemon"})";
  // Event rows inside a listing run their transition check as well.
  auto events = json::from_json<wire::ListOutcome>(head + R"("task_event_rows":[)" + event + "]}");
  ASSERT_FALSE(events.ok());
  EXPECT_EQ(events.error().text, "only a reopened event may transition a complete task to an open state" RECOVERY_50);
  // Ledger lists that read are written back after the bucket counts.
  auto full = json::from_json<wire::ListOutcome>(head + R"("handoffs":[)" HANDOFF R"(],"task_rows":[)" + good + "]}");
  ASSERT_TRUE(full.ok()) << full.error().display();
  EXPECT_EQ(json::to_json(*full),
            R"({"action":"list","team":"core","agent":"ann","selection_mode":"all","history_collapsed":false,"count":0,"rows":[],)"
            R"("bucket_counts":{"unread":0,"pending_ack":0,"history":0},"task_rows":[)" + good + R"(],"handoffs":[)" HANDOFF "]}");
}

// from and to are nonzero queue positions read as u32, so 0 fails the nonzero check and -2 fails
// the u32 one. Equal positions are accepted, and the array form takes exactly four members.
TEST(WireTaskMoveOutcome, Forms) {
  static constexpr Case kCases[] = {
      {R"({"task_id":"t","assignee":"ann","from":3,"to":1})",
       R"(= TaskMoveOutcome { task_id: TaskId("t"), assignee: AgentName("ann"), from: QueuePosition(3), to: QueuePosition(1) })"},
      {R"(["t","ann",2,2])",
       R"(= TaskMoveOutcome { task_id: TaskId("t"), assignee: AgentName("ann"), from: QueuePosition(2), to: QueuePosition(2) })"},
      {R"({"task_id":"t","assignee":"ann","from":3,"to":0})", "invalid value: integer `0`, expected a nonzero u32 at line 1 column 48"},
      {R"({"task_id":"t","assignee":"ann","from":-2,"to":1})", "invalid value: integer `-2`, expected u32 at line 1 column 41"},
      {R"({"task_id":"t","assignee":"ann","from":3})", "missing field `to` at line 1 column 41"},
      {R"({"task_id":"t","assignee":"ann","from":3,"to":null})", "invalid type: null, expected u32 at line 1 column 50"},
      {R"(["t","ann",2])", "invalid length 3, expected struct TaskMoveOutcome with 4 elements at line 1 column 13"},
      {R"(["t","ann",2,2,2])", "trailing characters at line 1 column 16"},
      {"null", "invalid type: null, expected struct TaskMoveOutcome at line 1 column 4"},
  };
  jt::expect_text_cases<wire::TaskMoveOutcome>(kCases);
}

#define NUDGE_DEBUG R"(QueuedNudgeMessage { kind: Queue, msg_id: QelMessageId(Ulid(1777027686520646174104517696511196507)), body: "ping" })"

// kind reads as a bare string or as an object, and unknown keys such as seen are dropped. The
// array form takes exactly kind, msg_id and body. A malformed msg_id fails with invalid length,
// reported just past its closing quote.
TEST(WireQueuedNudges, Forms) {
  static constexpr Case kMessages[] = {
      {R"({"kind":"queue","msg_id":")" ID_A R"(","body":"ping"})", "= " NUDGE_DEBUG},
      {R"(["queue",")" ID_A R"(","ping"])", "= " NUDGE_DEBUG},
      {R"({"body":"ping","msg_id":")" ID_A R"(","kind":{"steer":null},"seen":true})",
       R"(= QueuedNudgeMessage { kind: Steer, msg_id: QelMessageId(Ulid(1777027686520646174104517696511196507)), body: "ping" })"},
      {R"({"kind":"steer","msg_id":")" ID_A R"("})", "missing field `body` at line 1 column 54"},
      {R"({"body":"x"})", "missing field `kind` at line 1 column 12"},
      {R"({"kind":"steer","kind":"queue","msg_id":")" ID_A R"(","body":""})", "duplicate field `kind` at line 1 column 22"},
      {R"(["steer",")" ID_A R"("])", "invalid length 2, expected struct QueuedNudgeMessage with 3 elements at line 1 column 38"},
      {R"(["steer",")" ID_A R"(","x",1])", "trailing characters at line 1 column 43"},
      {R"({"msg_id":"abc"})", "invalid length at line 1 column 16"},
      {R"(5)", "invalid type: integer `5`, expected struct QueuedNudgeMessage at line 1 column 1"},
  };
  jt::expect_text_cases<wire::QueuedNudgeMessage>(kMessages);
  // An empty body is accepted as it is.
  auto empty_body = json::from_json<wire::QueuedNudgeMessage>(R"({"kind":"steer","msg_id":")" ID_A R"(","body":""})");
  ASSERT_TRUE(empty_body.ok());
  EXPECT_EQ(empty_body->body, "");

  // The reply has one member, messages, so its array form is a one-element array and [[]] reads as
  // an empty list. The unknown cursor key is dropped, and one bad nested message fails the whole
  // reply at that message's position.
  static constexpr Case kReplies[] = {
      {R"({"messages":[]})", "= QueueGetNextResponse { messages: [] }"},
      {"[[]]", "= QueueGetNextResponse { messages: [] }"},
      {R"({"cursor":{"next":1},"messages":[["steer",")" ID_A R"(","a"]]})",
       R"(= QueueGetNextResponse { messages: [QueuedNudgeMessage { kind: Steer, msg_id: QelMessageId(Ulid(1777027686520646174104517696511196507)), body: "a" }] })"},
      {"{}", "missing field `messages` at line 1 column 2"},
      {R"({"messages":null})", "invalid type: null, expected a sequence at line 1 column 16"},
      {R"({"messages":[],"messages":[]})", "duplicate field `messages` at line 1 column 25"},
      {"[]", "invalid length 0, expected struct QueueGetNextResponse with 1 element at line 1 column 2"},
      {"[[],1]", "trailing characters at line 1 column 5"},
      {R"({"messages":[{"kind":"queue","msg_id":")" ID_A R"(","body":"a"},{"kind":"queue","msg_id":")" ID_A R"("}]})",
       "missing field `body` at line 1 column 133"},
      {R"("x")", R"(invalid type: string "x", expected struct QueueGetNextResponse at line 1 column 3)"},
  };
  jt::expect_text_cases<wire::QueueGetNextResponse>(kReplies);
}

}  // namespace
