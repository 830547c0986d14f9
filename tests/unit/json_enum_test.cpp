// Enumerations: unit, internally tagged (tag at any position or first in an
// array; payloads of struct variants) and externally tagged; from text and
// from buffered values; written and rendered.

#include <gtest/gtest.h>

#include <string>

#include "json_test_support.hpp"
#include "json_test_types.hpp"

namespace jt {
namespace {

namespace json = qel::json;

// Read straight from text as a whole document: failures found after the
// record was collected (in a variant's payload) carry no position here.
TEST(JsonTaggedEnum, TransitionFromText) {
  // The tag may come before or after the payload fields, and fields the variant does not name are
  // skipped however deeply nested. In an array the tag comes first and the payload fields follow
  // in order, so ["started"] is a unit variant and any further element is one too many. Tag names
  // match case-sensitively. A failure in the tag keeps the place where it was read: the duplicate
  // ends at column 35, the end of the second "transition" key, and Queued ends at column 22, the
  // end of that string.
  static constexpr Case kCases[] = {
      {R"({"position":2,"transition":"queued"})", "= Queued { position: 2 }"},
      {R"({"transition":"queued","position":2})", "= Queued { position: 2 }"},
      {R"({"position":2})", "missing field `transition` at line 1 column 14"},
      {"[]", "missing field `transition` at line 1 column 2"},
      {R"({"transition":"queued","transition":"queued","position":2})", "duplicate field `transition` at line 1 column 35"},
      {R"({"transition":"Queued"})", "unknown variant `Queued`, expected one of `queued`, `ready`, `reminder`, `started`, `complete`, `closed` at line 1 column 22"},
      {R"("ready")", R"(invalid type: string "ready", expected internally tagged enum TaskTransition at line 1 column 7)"},
      {R"({"transition":3})", "invalid type: integer `3`, expected variant identifier at line 1 column 15"},
      {R"(["started"])", "= Started"},
      {R"(["started",null])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"transition":"ready","position":9,"note":[1,2]})", "= Ready"},
      {R"({"transition":"queued","position":0})", "= Queued { position: 0 }"},
      {R"({"transition":"queued","position":2,"note":{"x":[1,{"y":null}]}})", "= Queued { position: 2 }"},
      {R"({"transition":"reminder","attempt":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"transition":"reminder","attempt":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"transition":"reminder","attempt":"3"})", R"(invalid type: string "3", expected u32)"},
      {R"({"transition":"reminder"})", "missing field `attempt`"},
      {R"({"transition":"reminder","attempt":1,"attempt":2})", "duplicate field `attempt`"},
      {R"({"transition":"closed","outcome":"completed"})", "unknown variant `completed`, expected `cancelled` or `reassigned`"},
      {R"({"transition":"complete","outcome":{"refused":{}}})", "= Complete { outcome: Refused }"},
      {R"(["queued"])", "invalid length 0, expected struct variant TaskTransition::Queued with 1 element"},
      {R"(["queued",2])", "= Queued { position: 2 }"},
      {R"(["queued",2,3])", "invalid length 2, expected 1 element in sequence"},
      {"null", "invalid type: null, expected internally tagged enum TaskTransition at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected internally tagged enum TaskTransition at line 1 column 1"},
      {"[3]", "invalid type: integer `3`, expected variant identifier at line 1 column 2"},
      {R"({"transition":null})", "invalid type: null, expected variant identifier at line 1 column 18"},
      {"{}", "missing field `transition` at line 1 column 2"},
      {R"({"transition":"queued", "position":2)", "EOF while parsing an object at line 1 column 36"},
      {R"({"transition":"queued","position":2}  x)", "trailing characters at line 1 column 39"},
  };
  expect_text_cases<TaskTransition>(kCases);
}

// Read as a field: the enclosing record places a payload failure where the
// reader stands after looking for the record's closing bracket.
TEST(JsonTaggedEnum, TransitionAsField) {
  // A payload failure without a position takes the column where the reader stopped: before a
  // following comma, after any blanks, or past a closing bracket that comes next. The first case
  // gives 29, the inner brace. One blank before the comma makes it 30. ["queued"] followed by a
  // blank and the outer brace gives 18, past that brace. In the array of records it is 42, the
  // blank before 1. A null field reads as None.
  static constexpr Case kCases[] = {
      {R"({"tt":{"transition":"queued"},"n":1})", "missing field `position` at line 1 column 29"},
      {R"({"tt":{"transition":"queued"} ,"n":1})", "missing field `position` at line 1 column 30"},
      {R"({"tt":["queued"] })", "invalid length 0, expected struct variant TaskTransition::Queued with 1 element at line 1 column 18"},
      {R"({"tt":{"transition":"x"}})", "unknown variant `x`, expected one of `queued`, `ready`, `reminder`, `started`, `complete`, `closed` at line 1 column 23"},
      {R"({"tt":null})", "= HoldT { tt: None, n: None }"},
      {R"([{"transition":"reminder","attempt":"x"}, 1])", R"(invalid type: string "x", expected u32 at line 1 column 42)"},
  };
  // Column 53 is past the outer closing brace, which directly follows the inner one; the number
  // itself ends at column 51.
  expect_text_cases<HoldT>(kCases);
  // An attempt one above 4294967295 inside a record.
  EXPECT_EQ(read_text<HoldT>(R"({"tt":{"transition":"reminder","attempt":4294967296}})"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 53");
}

TEST(JsonTaggedEnum, OperationFromText) {
  // Start ignores a reason it does not hold. Close needs outcome; reason may be absent or null,
  // and both read as None, while a non-string reason is refused. In the array form the elements
  // after the tag fill outcome and then reason, so at most two payload elements are accepted.
  static constexpr Case kCases[] = {
      {R"({"op":"start","reason":"x"})", "= Start"},
      {R"({"op":"close","outcome":"cancelled"})", "= Close { outcome: Cancelled, reason: None }"},
      {R"({"op":"close","outcome":"cancelled","reason":null})", "= Close { outcome: Cancelled, reason: None }"},
      {R"({"op":"close","outcome":"cancelled","reason":"late"})", R"(= Close { outcome: Cancelled, reason: Some("late") })"},
      {R"({"op":"close","reason":"late"})", "missing field `outcome`"},
      {R"(["close","refused"])", "= Close { outcome: Refused, reason: None }"},
      {R"(["close","refused","why",1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["close"])", "invalid length 0, expected struct variant TaskOp::Close with 2 elements"},
      {R"({"op":"close","outcome":"refused","reason":5})", "invalid type: integer `5`, expected a string"},
  };
  expect_text_cases<TaskOp>(kCases);
}

// From a buffered value a tag may also be a variant index.
TEST(JsonTaggedEnum, OperationFromBuffer) {
  // A numeric tag counts from zero over the two variants: 1 selects close, whose outcome is then
  // missing, and 2 is out of range. A negative or fractional number is not taken as an index. A
  // buffered outcome may also be a single-key map whose value must be unit; any other type is
  // refused as neither string nor map.
  static constexpr Case kCases[] = {
      {R"({"op":"start"})", "= Start"},
      {R"({"op":"close","outcome":{"cancelled":{}}})", "= Close { outcome: Cancelled, reason: None }"},
      {R"({"op":1})", "missing field `outcome`"},
      {R"({"op":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"op":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"op":1.5})", "invalid type: floating point `1.5`, expected variant identifier"},
      {R"({"op":null})", "invalid type: null, expected variant identifier"},
      {R"({"op":"x"})", "unknown variant `x`, expected `start` or `close`"},
      {R"("start")", R"(invalid type: string "start", expected internally tagged enum TaskOp)"},
      {"[]", "missing field `op`"},
      {R"(["start",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["close","refused","r",4])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"op":"start","op":"start"})", "duplicate field `op`"},
      {R"({"op":"close","outcome":{"cancelled":0}})", "invalid type: integer `0`, expected unit"},
      {R"({"op":"close","outcome":7})", "invalid type: integer `7`, expected string or map"},
  };
  expect_buffered_cases<TaskOp>(kCases);
}

TEST(JsonTaggedEnum, MoveTarget) {
  // From text the tag must be a name. The task id is trimmed, and a blank one fails with its
  // recovery line.
  static constexpr Case kText[] = {
      {R"({"to":"before","task_id":"  "})", "task id must not be blank\n  Recovery: pass a task id"},
      {R"({"to":"before","task_id":" t1 "})", R"(= Before { task_id: TaskId("t1") })"},
      {R"({"to":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 7"},
      {R"({"to":"end"})", "= End"},
      {R"(["before","x"])", R"(= Before { task_id: TaskId("x") })"},
  };
  expect_text_cases<MoveTarget>(kText);
  // From a buffer, index 1 is end, 2 is before, and 3 is out of range for three variants; the
  // blank-id failure carries no position here.
  static constexpr Case kBuffered[] = {
      {R"({"to":1})", "= End"},
      {R"({"to":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"to":2,"task_id":"t"})", R"(= Before { task_id: TaskId("t") })"},
      {R"({"to":"before","task_id":"  "})", "task id must not be blank\n  Recovery: pass a task id"},
      {R"({"to":"before"})", "missing field `task_id`"},
      {"5", "invalid type: integer `5`, expected internally tagged enum MoveTarget"},
  };
  expect_buffered_cases<MoveTarget>(kBuffered);
}

TEST(JsonTaggedEnum, OneVariantDisposition) {
  // The only variant is sent, so the unknown-variant text names a single expected value, reported
  // at column 16 where the tag string ends. Both payload fields are required, and the tag may
  // follow them. A valid message id here has 26 characters: 25 fail on length, and a letter in
  // place of the last digit fails on character. In an array both fields are needed, so one element
  // is too few.
  static constexpr Case kCases[] = {
      {R"({"kind":"queued","reply_message_id":"01234567890123456789012345"})", "unknown variant `queued`, expected `sent` at line 1 column 16"},
      {R"({"kind":"sent","reply_target":"lead@core"})", "missing field `reply_message_id`"},
      {R"({"kind":"sent"})", "missing field `reply_message_id`"},
      {R"({"reply_target":"lead@core","kind":"sent","reply_message_id":"0123456789012345678901234"})", "invalid length"},
      {R"({"kind":"sent","reply_message_id":"0123456789012345678901234a","reply_target":"x"})", "invalid character"},
      {R"({"kind":"sent","reply_message_id":"01234567890123456789012345","reply_target":"lead@core"})", R"(= Sent { reply_message_id: MessageId("01234567890123456789012345"), reply_target: "lead@core" })"},
      {R"(["sent","01234567890123456789012345"])", "invalid length 1, expected struct variant AckReplyDisposition::Sent with 2 elements"},
  };
  expect_text_cases<AckReplyDisposition>(kCases);
}

TEST(JsonTaggedEnum, WrittenWithTheTagFirst) {
  auto op = json::from_json<TaskOp>(R"({"reason":"late","outcome":"refused","op":"close"})");
  // Guards the dereferences below, which need a value.
  ASSERT_TRUE(op.ok());
  // Writing puts the tag first and then the payload fields in declaration order, whatever order
  // they were read in.
  EXPECT_EQ(json::to_json(*op), R"({"op":"close","outcome":"refused","reason":"late"})");
  EXPECT_EQ(json::debug_string(*op), R"(Close { outcome: Refused, reason: Some("late") })");
  TaskOp start{Start{}};
  // A unit variant is written as its tag alone, and its debug form is the bare variant name.
  EXPECT_EQ(json::to_json(start), R"({"op":"start"})");
  EXPECT_EQ(json::debug_string(start), "Start");
  TaskTransition queued{Queued{3}};
  EXPECT_EQ(json::to_json(queued), R"({"transition":"queued","position":3})");
  // Reading the written text back must give the same position, so writing and reading agree on the
  // tag key and field name.
  auto back = json::from_json<TaskTransition>(json::to_json(queued));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(std::get<Queued>(back->value).position, 3U);
}

// Unit enumerations from text: a name, or {"name": null}.
TEST(JsonUnitEnum, FromText) {
  // A unit name is read from a string or from an object with one key whose value is null, and
  // other starts fail with expected value at the first character. After the one pair a closing
  // brace is required, so a second key fails at column 17, where null ends. Keys must be strings,
  // and the empty name is an unknown variant.
  static constexpr Case kCases[] = {
      {R"("cancelled")", "= Cancelled"},
      {R"({"cancelled":null})", "= Cancelled"},
      {R"({ "cancelled" : null })", "= Cancelled"},
      {R"({"cancelled":{}})", "invalid type: map, expected unit at line 1 column 13"},
      {R"({"cancelled":0})", "invalid type: integer `0`, expected unit at line 1 column 14"},
      {R"({"cancelled":null,"refused":null})", "expected value at line 1 column 17"},
      {"7", "expected value at line 1 column 1"},
      {R"("done")", "unknown variant `done`, expected one of `completed`, `refused`, `cancelled` at line 1 column 6"},
      {"{}", "expected value at line 1 column 2"},
      {"{1:null}", "key must be a string at line 1 column 2"},
      {"{ null:null}", "key must be a string at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{ ", "EOF while parsing an object at line 1 column 2"},
      {"null", "expected value at line 1 column 1"},
      {"[1]", "expected value at line 1 column 1"},
      {R"({"cancelled":null)", "EOF while parsing an object at line 1 column 17"},
      {R"({"cancelled" null})", "expected `:` at line 1 column 14"},
      {R"({"cancelled":nul})", "expected ident at line 1 column 17"},
      {R"("")", "unknown variant ``, expected one of `completed`, `refused`, `cancelled` at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  expect_text_cases<CloseOutcome>(kCases);
  // Inside a record, positions count from the start of the whole document: the 5 is at column 6
  // and the empty object's brace at column 7.
  static constexpr Case kAsField[] = {
      {R"({"o":"x"})", "unknown variant `x`, expected one of `completed`, `refused`, `cancelled` at line 1 column 8"},
      {R"({"o":{}})", "expected value at line 1 column 7"},
      {R"({"o":{1:null}})", "key must be a string at line 1 column 7"},
      {R"({"o":{)", "EOF while parsing an object at line 1 column 6"},
      {R"({"o":{"cancelled":1}})", "invalid type: integer `1`, expected unit at line 1 column 19"},
      {R"({"o":{"cancelled":null,"x":1}})", "expected value at line 1 column 22"},
      {R"({"o":5})", "expected value at line 1 column 6"},
  };
  expect_text_cases<HoldO>(kAsField);
}

// From a buffered value: errors in the order string or map, single key, name, unit.
TEST(JsonUnitEnum, FromBuffer) {
  // Unlike text, a buffered empty map counts as unit, and a map with any key count other than one
  // fails before its name is checked.
  static constexpr Case kCases[] = {
      {R"("cancelled")", "= Cancelled"},
      {R"({"cancelled":null})", "= Cancelled"},
      {R"({"cancelled":{}})", "= Cancelled"},
      {R"({"cancelled":0})", "invalid type: integer `0`, expected unit"},
      {R"({"cancelled":null,"refused":null})", "invalid value: map, expected map with a single key"},
      {"{}", "invalid value: map, expected map with a single key"},
      {"7", "invalid type: integer `7`, expected string or map"},
      {R"("done")", "unknown variant `done`, expected one of `completed`, `refused`, `cancelled`"},
      {"null", "invalid type: null, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
  };
  expect_buffered_cases<CloseOutcome>(kCases);
  // ClosedOutcome has only cancelled and reassigned, so completed is unknown; column 11 is the end
  // of that quoted name.
  static constexpr Case kClosed[] = {
      {R"("x")", "unknown variant `x`, expected `cancelled` or `reassigned` at line 1 column 3"},
      {R"("completed")", "unknown variant `completed`, expected `cancelled` or `reassigned` at line 1 column 11"},
      {R"("x")", "unknown variant `x`, expected `cancelled` or `reassigned`"},
      {R"({"reassigned":{}})", "= Reassigned"},
  };
  // The first two cases are read from text and so carry positions.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(read_text<ClosedOutcome>(kClosed[i].input), kClosed[i].expected);
  // The last two come from a buffered value, where an empty map is also taken as unit.
  for (std::size_t i = 2; i < 4; ++i) EXPECT_EQ(read_buffered<ClosedOutcome>(kClosed[i].input), kClosed[i].expected);
  // A strict enumeration takes only null as the unit value.
  static constexpr Case kThread[] = {
      {R"({"supersede":null})", "= Supersede"},
      {R"({"supersede":{}})", "invalid type: map, expected unit"},
      {R"("x")", "unknown variant `x`, expected `add-details` or `supersede`"},
      {R"({"add-details":null})", "= AddDetails"},
  };
  expect_buffered_cases<ThreadMode>(kThread);
}

TEST(JsonUnitEnum, WrittenAsTheBareName) {
  EXPECT_EQ(json::to_json(CloseOutcome::Refused), R"("refused")");
  // A unit value is written as its wire name in a bare string, while its debug form uses the
  // variant name: add-details against AddDetails.
  EXPECT_EQ(json::to_json(ThreadMode::AddDetails), R"("add-details")");
  EXPECT_EQ(json::debug_string(ThreadMode::AddDetails), "AddDetails");
  EXPECT_EQ(json::debug_string(CloseOutcome::Cancelled), "Cancelled");
}

TEST(JsonExternalEnum, FromText) {
  // A bare string selects only a unit variant, so naming member or both that way fails for lack of
  // a payload. member takes a Team, which trims blanks and refuses "a b". both takes an object, or
  // an array of a then b. Missing b is placed at column 15, the payload's own closing brace. Keys
  // must be strings, so neither 1 nor an array key is accepted.
  static constexpr Case kCases[] = {
      {R"("daemon")", "= Daemon"},
      {R"({"daemon":null})", "= Daemon"},
      {R"("member")", "invalid type: unit variant, expected newtype variant"},
      {R"("both")", "invalid type: unit variant, expected struct variant"},
      {R"({"member":" ann "})", R"(= Member(Team("ann")))"},
      {R"({"member":"a b"})", "invalid team name \"a b\"\n  Recovery: fix it"},
      {R"({"both":{"a":1,"b":2}})", "= Both { a: 1, b: 2 }"},
      {R"({"both":[1,2]})", "= Both { a: 1, b: 2 }"},
      {R"({"both":[1]})", "invalid length 1, expected struct variant Actor::Both with 2 elements at line 1 column 11"},
      {R"({"both":{"a":1}})", "missing field `b` at line 1 column 15"},
      {R"({"daemon":null,"x":1})", "expected value at line 1 column 14"},
      {R"({"x":1})", "unknown variant `x`, expected one of `daemon`, `member`, `both` at line 1 column 4"},
      {"{}", "expected value at line 1 column 2"},
      {"{1:null}", "key must be a string at line 1 column 2"},
      {R"({["daemon"]:null})", "key must be a string at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[]", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {R"({"member":"ann")", "EOF while parsing an object at line 1 column 15"},
      {R"({"both":5})", "invalid type: integer `5`, expected struct variant Actor::Both at line 1 column 9"},
  };
  expect_text_cases<Actor>(kCases);
  // The team-name error keeps its recovery line, and the position follows it: column 21, the
  // single-key object's brace. The bare string member ends at 13, so its failure lands on the
  // record's brace at 14. Missing b lands at 20, the struct's own brace, before the blank that
  // follows.
  static constexpr Case kAsField[] = {
      {R"({"a":{"member":"a b"}, "n":1})", "invalid team name \"a b\"\n  Recovery: fix it at line 1 column 21"},
      {R"({"a":"member"})", "invalid type: unit variant, expected newtype variant at line 1 column 14"},
      {R"({"a":{"daemon":null,"x":1}})", "expected value at line 1 column 19"},
      {R"({"a":{1:null}})", "key must be a string at line 1 column 7"},
      {R"({"a":{)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":{"both":{"a":1}} ,"n":2})", "missing field `b` at line 1 column 20"},
  };
  expect_text_cases<HoldA>(kAsField);
}

TEST(JsonExternalEnum, FromBuffer) {
  // From a buffer, an empty map is taken as unit for daemon, a non-map both payload fails without
  // naming the enum, and a sequence is neither string nor map.
  static constexpr Case kCases[] = {
      {R"("daemon")", "= Daemon"},
      {R"("member")", "invalid type: unit variant, expected newtype variant"},
      {R"("both")", "invalid type: unit variant, expected struct variant"},
      {R"({"member":"ann"})", R"(= Member(Team("ann")))"},
      {R"({"member":"a b"})", "invalid team name \"a b\"\n  Recovery: fix it"},
      {R"({"daemon":{}})", "= Daemon"},
      {R"({"daemon":1})", "invalid type: integer `1`, expected unit"},
      {R"({"both":{"a":1,"b":2}})", "= Both { a: 1, b: 2 }"},
      {R"({"both":[1]})", "invalid length 1, expected struct variant Actor::Both with 2 elements"},
      {R"({"both":5})", "invalid type: integer `5`, expected struct variant"},
      {R"({"x":null})", "unknown variant `x`, expected one of `daemon`, `member`, `both`"},
      {"[1]", "invalid type: sequence, expected string or map"},
  };
  expect_buffered_cases<Actor>(kCases);
}

TEST(JsonExternalEnum, WrittenAndRendered) {
  Actor daemon{Daemon{}};
  // The Team is obtained by reading it, then wrapped as the member payload.
  Actor member{Member{*json::from_json<Team>(R"("ann")")}};
  Actor both{Both{1, 2}};
  // A unit variant is a bare string; newtype and struct variants are single-key objects, and the
  // struct payload is written as an object, not an array.
  EXPECT_EQ(json::to_json(daemon), R"("daemon")");
  EXPECT_EQ(json::to_json(member), R"({"member":"ann"})");
  EXPECT_EQ(json::to_json(both), R"({"both":{"a":1,"b":2}})");
  // Debug forms follow the variant's shape: a bare name, a tuple, or named fields.
  EXPECT_EQ(json::debug_string(daemon), "Daemon");
  EXPECT_EQ(json::debug_string(member), R"(Member(Team("ann")))");
  EXPECT_EQ(json::debug_string(both), "Both { a: 1, b: 2 }");
}

}  // namespace
}  // namespace jt
