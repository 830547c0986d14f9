// Internally tagged task values (transition, operation, move target), their
// payloads, and the queue position.

#include <gtest/gtest.h>

#include <string>

#include "json_test_support.hpp"
#include "wire/task.hpp"

namespace {

namespace json = qel::json;
namespace wire = qel::wire;
using jt::Case;

// A transition is read straight from text: the tag must be a string.
TEST(WireTaskTransition, FromText) {
  // The tag may come before or after the payload, and fields a variant does not use are skipped,
  // so ready ignores a position. Array form puts the tag first and then exactly the payload, so
  // unit variants refuse a second element. Queued accepts position 0 here, unlike QueuePosition
  // below. attempt must be an integer fitting a u32. An outcome is a string or a one-key map whose
  // value is null or an empty map, and closed takes only cancelled or reassigned.
  static constexpr Case kCases[] = {
      {R"({"position":3,"transition":"queued"})", "= Queued { position: 3 }"},
      {R"({"transition":"queued","position":2})", "= Queued { position: 2 }"},
      {R"({"transition":"queued","position":0})", "= Queued { position: 0 }"},
      {R"({"transition":"queued","position":4294967295,"note":{"a":[1]}})", "= Queued { position: 4294967295 }"},
      {R"({"transition":"ready","position":9,"note":[1,2]})", "= Ready"},
      {R"(["ready"])", "= Ready"},
      {R"(["ready",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["started"])", "= Started"},
      {R"(["started",null])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["queued",0])", "= Queued { position: 0 }"},
      {R"(["queued"])", "invalid length 0, expected struct variant TaskTransition::Queued with 1 element"},
      {R"(["queued",1,2])", "invalid length 2, expected 1 element in sequence"},
      {R"({"position":2})", "missing field `transition` at line 1 column 14"},
      {"[]", "missing field `transition` at line 1 column 2"},
      {R"({"transition":"queued","transition":"queued","position":2})", "duplicate field `transition` at line 1 column 35"},
      {R"({"transition":"Queued"})", "unknown variant `Queued`, expected one of `queued`, `ready`, `reminder`, `started`, `complete`, `closed` at line 1 column 22"},
      {R"("ready")", R"(invalid type: string "ready", expected internally tagged enum TaskTransition at line 1 column 7)"},
      {"null", "invalid type: null, expected internally tagged enum TaskTransition at line 1 column 4"},
      {R"({"transition":3})", "invalid type: integer `3`, expected variant identifier at line 1 column 15"},
      {R"({"transition":0,"position":1})", "invalid type: integer `0`, expected variant identifier at line 1 column 15"},
      {R"({"transition":"reminder","attempt":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"transition":"reminder","attempt":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"transition":"reminder","attempt":"3"})", R"(invalid type: string "3", expected u32)"},
      {R"({"transition":"reminder","attempt":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"transition":"reminder"})", "missing field `attempt`"},
      {R"({"transition":"reminder","attempt":1,"attempt":2})", "duplicate field `attempt`"},
      {R"(["reminder"])", "invalid length 0, expected struct variant TaskTransition::Reminder with 1 element"},
      {R"({"transition":"complete","outcome":"refused"})", "= Complete { outcome: Refused }"},
      {R"({"transition":"complete","outcome":{"refused":null}})", "= Complete { outcome: Refused }"},
      {R"({"transition":"complete","outcome":{"refused":{}}})", "= Complete { outcome: Refused }"},
      {R"({"transition":"complete","outcome":{"refused":"x"}})", R"(invalid type: string "x", expected unit)"},
      {R"({"transition":"complete","outcome":{"refused":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"transition":"complete","outcome":{}})", "invalid value: map, expected map with a single key"},
      {R"({"transition":"complete","outcome":{"refused":null,"cancelled":null}})", "invalid value: map, expected map with a single key"},
      {R"({"transition":"complete","outcome":7})", "invalid type: integer `7`, expected string or map"},
      {R"({"transition":"complete","outcome":"done"})", "unknown variant `done`, expected one of `completed`, `refused`, `cancelled`"},
      {R"(["complete"])", "invalid length 0, expected struct variant TaskTransition::Complete with 1 element"},
      {R"({"transition":"closed","outcome":"reassigned"})", "= Closed { outcome: Reassigned }"},
      {R"({"transition":"closed","outcome":{"cancelled":{}}})", "= Closed { outcome: Cancelled }"},
      {R"({"transition":"closed","outcome":"completed"})", "unknown variant `completed`, expected `cancelled` or `reassigned`"},
      {R"(["closed"])", "invalid length 0, expected struct variant TaskTransition::Closed with 1 element"},
      {R"({"transition":"queued","position":2)", "EOF while parsing an object at line 1 column 35"},
      {R"({"transition":"queued","position":2,})", "trailing comma at line 1 column 37"},
  };
  // Reading from text puts positions on tag and syntax errors such as the EOF and trailing-comma
  // cases, while payload errors in these expectations carry none.
  jt::expect_text_cases<wire::TaskTransition>(kCases);
}

// Operations and targets are read from a message's buffered members: the tag
// may also be the variant's index.
TEST(WireTaskOp, FromBufferedValue) {
  // From a buffered value the tag may also be a variant index (0 start, 1 close); 2 is out of
  // range, and negative, float, boolean, null or sequence tags are not identifiers. close needs an
  // outcome and takes an optional reason that keeps its spaces and an empty string, unlike trimmed
  // task ids; start skips a reason.
  static constexpr Case kCases[] = {
      {R"({"op":"start","reason":"x"})", "= Start"},
      {R"({"op":1,"outcome":"completed"})", "= Close { outcome: Completed, reason: None }"},
      {R"({"op":0})", "= Start"},
      {R"({"op":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"op":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"op":1.0})", "invalid type: floating point `1`, expected variant identifier"},
      {R"({"op":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"op":null})", "invalid type: null, expected variant identifier"},
      {R"({"op":["start"]})", "invalid type: sequence, expected variant identifier"},
      {R"({"op":"Start"})", "unknown variant `Start`, expected `start` or `close`"},
      {R"({"op":"start","op":"start"})", "duplicate field `op`"},
      {R"({"outcome":"completed"})", "missing field `op`"},
      {"[]", "missing field `op`"},
      {R"("start")", R"(invalid type: string "start", expected internally tagged enum TaskOp)"},
      {R"({"op":"close","outcome":"cancelled"})", "= Close { outcome: Cancelled, reason: None }"},
      {R"({"op":"close","outcome":"cancelled","reason":null})", "= Close { outcome: Cancelled, reason: None }"},
      {R"({"op":"close","outcome":{"cancelled":{}},"reason":""})", R"(= Close { outcome: Cancelled, reason: Some("") })"},
      {R"({"op":"close","outcome":{"cancelled":0}})", "invalid type: integer `0`, expected unit"},
      {R"({"op":"close","reason":"late"})", "missing field `outcome`"},
      {R"({"op":"close","outcome":"refused","outcome":"refused"})", "duplicate field `outcome`"},
      {R"({"op":"close","outcome":"refused","reason":5})", "invalid type: integer `5`, expected a string"},
      {R"(["close","refused"])", "= Close { outcome: Refused, reason: None }"},
      {R"(["close","refused","  why "])", R"(= Close { outcome: Refused, reason: Some("  why ") })"},
      {R"(["close"])", "invalid length 0, expected struct variant TaskOp::Close with 2 elements"},
      {R"(["close","refused","why",1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["start",1])", "invalid length 1, expected 0 elements in sequence"},
  };
  // None of these expectations carries a line and column, unlike the text tables.
  jt::expect_buffered_cases<wire::TaskOp>(kCases);
}

// Indices run head 0, end 1, before 2, so 3 is out of range and {"to":2} selects before. Only
// before has a payload: a task_id that is trimmed and refused when blank.
TEST(WireMoveTarget, FromBufferedValue) {
  static constexpr Case kCases[] = {
      {R"({"to":"head"})", "= Head"},
      {R"({"to":1})", "= End"},
      {R"({"to":2,"task_id":"t1"})", R"(= Before { task_id: TaskId("t1") })"},
      {R"({"to":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"to":"before","task_id":" t1 "})", R"(= Before { task_id: TaskId("t1") })"},
      {R"({"to":"before","task_id":"  "})", "task id must not be blank\n  Recovery: Correct the invalid QEL request or state before retrying."},
      {R"({"to":"before","task_id":7})", "invalid type: integer `7`, expected a string"},
      {R"({"to":"before"})", "missing field `task_id`"},
      {R"(["before","x"])", R"(= Before { task_id: TaskId("x") })"},
      {R"(["before"])", "invalid length 0, expected struct variant MoveTarget::Before with 1 element"},
      {R"({"to":"end","to":"end"})", "duplicate field `to`"},
      {"5", "invalid type: integer `5`, expected internally tagged enum MoveTarget"},
  };
  jt::expect_buffered_cases<wire::MoveTarget>(kCases);
}

// Writing puts the tag first and the payload after it, whatever the input order: a null reason is
// omitted, a one-key map outcome becomes its string, unknown fields are dropped, and an index tag
// is written as its name.
TEST(WireTaskOp, WrittenWithTheTagFirst) {
  // Row pairs an input with its exact written text, with no '= ' prefix, since to_json output is
  // compared directly.
  struct Row {
    std::string_view input;
    std::string_view written;
  };
  static constexpr Row kOps[] = {
      {R"({"reason":null,"outcome":"refused","op":"close"})", R"({"op":"close","outcome":"refused"})"},
      {R"({"reason":"late","outcome":{"refused":null},"op":"close"})", R"({"op":"close","outcome":"refused","reason":"late"})"},
      {R"({"x":1,"op":"start"})", R"({"op":"start"})"},
  };
  for (const auto& row : kOps) {
    // parse yields the buffered value that from_value reads, the same path the buffered tables
    // take; every row here is expected to parse.
    auto op = json::from_value<wire::TaskOp>(*json::parse(row.input));
    // ASSERT stops at the first refused row and shows the reader's message, so to_json is never
    // called on a failed result.
    ASSERT_TRUE(op.ok()) << op.error().display();
    EXPECT_EQ(json::to_json(*op), row.written);
  }
  static constexpr Row kTargets[] = {
      {R"({"to":"head"})", R"({"to":"head"})"},
      {R"({"to":1})", R"({"to":"end"})"},
      {R"({"task_id":" t1 ","to":"before"})", R"({"to":"before","task_id":"t1"})"},
  };
  for (const auto& row : kTargets) {
    // Tag 1 is written as end, and ' t1 ' is written trimmed.
    auto target = json::from_value<wire::MoveTarget>(*json::parse(row.input));
    ASSERT_TRUE(target.ok()) << target.error().display();
    EXPECT_EQ(json::to_json(*target), row.written);
  }
}

// Zero passes the u32 read and is then refused by a nonzero check that gives no position, while
// out-of-range, negative, float and string values fail the u32 read with a position.
TEST(WireQueuePosition, NeverZero) {
  static constexpr Case kCases[] = {
      {"1", "= QueuePosition(1)"},
      {"4294967295", "= QueuePosition(4294967295)"},
      {"0", "invalid value: integer `0`, expected a nonzero u32"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"-2", "invalid value: integer `-2`, expected u32 at line 1 column 2"},
      {"1.0", "invalid type: floating point `1`, expected u32 at line 1 column 3"},
      {R"("1")", R"(invalid type: string "1", expected u32 at line 1 column 3)"},
  };
  jt::expect_text_cases<wire::QueuePosition>(kCases);
  // of is the checked constructor: empty for 0, and a present position is written as a bare
  // number.
  EXPECT_FALSE(wire::QueuePosition::of(0).has_value());
  EXPECT_EQ(json::to_json(*wire::QueuePosition::of(7)), "7");
}

// Unit states print as bare names, and Complete prints its outcome in parentheses.
TEST(WireTaskState, DebugForm) {
  EXPECT_EQ(json::debug_string(wire::TaskState{wire::TaskState::Assigned{}}), "Assigned");
  EXPECT_EQ(json::debug_string(wire::TaskState{wire::TaskState::Active{}}), "Active");
  EXPECT_EQ(json::debug_string(wire::TaskState{wire::TaskState::Complete{wire::TaskCloseOutcome::Refused}}),
            "Complete(Refused)");
}

}  // namespace
