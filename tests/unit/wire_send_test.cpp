// Send and acknowledge outcomes: both forms, the array length boundaries, the
// fields left out when written, warnings, reply dispositions and targets.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json_test_support.hpp"
#include "wire/send_outcome.hpp"

namespace {

namespace json = qel::json;
namespace wire = qel::wire;
using jt::Case;
using jt::expect_rewritten;
using jt::rewritten;

// ID_A and ID_B are well-formed 26-character message ids; the refused cases cut one character from
// ID_A to reach the length error, so neither may change length.
#define ID_A "01ARZ3NDEKTSV4RRFFQ69G5FAV"
#define ID_B "01BX5ZZKBKACTAV9WEVGEMMVRZ"
// SEVEN lists the seven required SendOutcome fields in the order they are written back, so the
// same text serves as input and as the head of each expected rewrite; the second ObjectForm case
// feeds them reversed to show that output order does not follow input order.
#define SEVEN R"("action":"send","team":"core","agent":"ann","sender":"bob","outcome":"sent","message_id":")" ID_A R"(","requires_ack":false)"
// An accepted value is expected as '= ' plus its written form; SEVEN_OUT leaves the object open so
// each case closes it with '}' or first appends the optional fields that survive.
#define SEVEN_OUT "= {" SEVEN

// Optional fields are dropped when null, and warnings and dry_run are also dropped when empty or
// false, while an empty summary is kept. Unknown fields are skipped at any depth, and team and
// task_id lose surrounding spaces. outcome and already_closed accept a one-key map as well as a
// string. Kept optionals follow the required seven in a fixed order (task_id, task_complete,
// already_closed, summary, message, warnings, dry_run), as the eighth case shows from a shuffled
// input.
TEST(WireSendOutcome, ObjectForm) {
  static constexpr Case kCases[] = {
      {"{" SEVEN "}", SEVEN_OUT "}"},
      {R"({"requires_ack":false,"message_id":")" ID_A R"(","outcome":"sent","sender":"bob","agent":"ann","team":"core","action":"send"})",
       SEVEN_OUT "}"},
      {"{" SEVEN R"(,"task_id":null,"task_complete":null,"summary":null,"message":null,"already_closed":null})", SEVEN_OUT "}"},
      {"{" SEVEN R"(,"warnings":[],"dry_run":false})", SEVEN_OUT "}"},
      {"{" SEVEN R"(,"dry_run":true,"summary":""})", SEVEN_OUT R"(,"summary":"","dry_run":true})"},
      {R"({"note":{"deep":[1,{"x":null}]},)" SEVEN R"(,"more":[[]]})", SEVEN_OUT "}"},
      {R"({"action":"send","team":" core ","agent":"ann","sender":"bob","outcome":{"dry_run":null},"message_id":")" ID_A R"(","requires_ack":true,"dry_run":false})",
       R"(= {"action":"send","team":"core","agent":"ann","sender":"bob","outcome":"dry_run","message_id":")" ID_A R"(","requires_ack":true})"},
      {R"({"dry_run":true,"warnings":[{"message":"w","code":"QEL_MESSAGE_VALIDATION_FAILED","recovery":"r"}],"message":"m","summary":"s",)"
       R"("already_closed":{"refused":null},"task_complete":"t2","task_id":" t1 ",)" SEVEN "}",
       SEVEN_OUT R"(,"task_id":"t1","task_complete":"t2","already_closed":"refused","summary":"s","message":"m",)"
                 R"("warnings":[{"message":"w","code":"QEL_MESSAGE_VALIDATION_FAILED","recovery":"r"}],"dry_run":true})"},
      // Carried as received: the action and the two dry-run fields may disagree.
      {R"({"action":"read","team":"core","agent":"ann","sender":"bob","outcome":"dry_run","message_id":")" ID_A R"(","requires_ack":false,"dry_run":false})",
       R"(= {"action":"read","team":"core","agent":"ann","sender":"bob","outcome":"dry_run","message_id":")" ID_A R"(","requires_ack":false})"},
  };
  expect_rewritten<wire::SendOutcome>(kCases);
}

// Each field value is checked as it is read, so a one-field object with a bad value fails there
// before any missing field is noticed: {"outcome":"Sent"} stops at column 17, just past Sent's
// closing quote. A missing field is reported only when the object ends; the first case lacks
// sender and fails at column 125, its closing brace.
TEST(WireSendOutcome, RefusedObjects) {
  // sender is an agent name, not an address, so bob@core breaks the name rule; empty input fails
  // at column 0 before any value is seen.
  static constexpr Case kCases[] = {
      {R"({"action":"send","team":"core","agent":"ann","outcome":"sent","message_id":")" ID_A R"(","requires_ack":false})",
       "missing field `sender` at line 1 column 125"},
      {R"({"action":"send","team":"core","agent":"ann","sender":"bob","outcome":"sent","message_id":")" ID_A R"(","requires_ack":null})",
       "invalid type: null, expected a boolean at line 1 column 138"},
      {"{" SEVEN R"(,"warnings":null})", "invalid type: null, expected a sequence at line 1 column 155"},
      {"{" SEVEN R"(,"dry_run":null})", "invalid type: null, expected a boolean at line 1 column 154"},
      {R"({"outcome":"Sent"})", "unknown variant `Sent`, expected `sent` or `dry_run` at line 1 column 17"},
      {R"({"outcome":"dry-run"})", "unknown variant `dry-run`, expected `sent` or `dry_run` at line 1 column 20"},
      {R"({"team":"core","team":"core"})", "duplicate field `team` at line 1 column 21"},
      {R"({"sender":"bob@core"})", "address parse failed: agent name must use only ASCII letters, digits, '-' or '_'\n  Recovery: Correct the QEL address or team selection and retry. at line 1 column 21"},
      {R"({"sender":""})", "address parse failed: agent name must not be empty\n  Recovery: Correct the QEL address or team selection and retry. at line 1 column 13"},
      {R"({"team":"a b"})", "address parse failed: team name must use only ASCII letters, digits, '-' or '_'\n  Recovery: Correct the QEL address or team selection and retry. at line 1 column 14"},
      {R"({"task_id":"  "})", "task id must not be blank\n  Recovery: Correct the invalid QEL request or state before retrying. at line 1 column 16"},
      {R"({"message_id":"01ARZ3NDEKTSV4RRFFQ69G5FA"})", "invalid length at line 1 column 42"},
      {R"({"message_id":"01ARZ3NDEKTSV4RRFFQ69G5FAU"})", "invalid character at line 1 column 43"},
      {R"({"already_closed":"done"})", "unknown variant `done`, expected one of `completed`, `refused`, `cancelled` at line 1 column 24"},
      {R"("send")", R"(invalid type: string "send", expected struct SendOutcome at line 1 column 6)"},
      {"5", "invalid type: integer `5`, expected struct SendOutcome at line 1 column 1"},
      {"null", "invalid type: null, expected struct SendOutcome at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct SendOutcome at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  expect_rewritten<wire::SendOutcome>(kCases);
}

// ARR12 is the first twelve elements of the array form: the seven required values in written
// order, then five nulls for the optional fields that precede warnings. The closing bracket is
// left off so cases can add warnings as the thirteenth and dry_run as the fourteenth element.
#define ARR12 R"(["send","core","ann","bob","sent",")" ID_A R"(",false,null,null,null,null,null)"

// Array form: twelve to fourteen elements.
TEST(WireSendOutcome, ArrayLengths) {
  // Twelve, thirteen and fourteen elements are accepted. Fewer than twelve is a length error that
  // still names the full count of 14, while a fifteenth element is reported as trailing characters
  // rather than as a length error.
  static constexpr Case kCases[] = {
      {ARR12 R"(,[],false])", SEVEN_OUT "}"},
      {ARR12 R"(,[{"message":"w"}]])", SEVEN_OUT R"(,"warnings":[{"message":"w"}]})"},
      {ARR12 "]", SEVEN_OUT "}"},
      {R"(["send","core","ann","bob","sent",")" ID_A R"(",false,null,null,null,null])",
       "invalid length 11, expected struct SendOutcome with 14 elements at line 1 column 89"},
      {R"(["send","core","ann","bob","sent",")" ID_A R"(",false,null,null])",
       "invalid length 10, expected struct SendOutcome with 14 elements at line 1 column 79"},
      {R"(["send","core","ann","bob","sent",")" ID_A R"(",false])",
       "invalid length 7, expected struct SendOutcome with 14 elements at line 1 column 69"},
      {ARR12 R"(,[],false,1])", "trailing characters at line 1 column 104"},
      {"[]", "invalid length 0, expected struct SendOutcome with 14 elements at line 1 column 2"},
  };
  expect_rewritten<wire::SendOutcome>(kCases);
}

// Only message is required. code must be a string naming a known uppercase error code, so
// lowercase or numeric codes are refused. The array form is positional (message, code, recovery),
// with later elements optional and a fourth refused. Output drops null code and recovery.
TEST(WireWarningEntry, Forms) {
  static constexpr Case kCases[] = {
      {R"({"message":"m"})", R"(= {"message":"m"})"},
      {R"({"message":"m","code":null,"recovery":null})", R"(= {"message":"m"})"},
      {R"({"recovery":"r","code":"QEL_WAIT_TIMEOUT","message":"m","x":1})", R"(= {"message":"m","code":"QEL_WAIT_TIMEOUT","recovery":"r"})"},
      {R"(["m"])", R"(= {"message":"m"})"},
      {R"(["m",null,"r"])", R"(= {"message":"m","recovery":"r"})"},
      {R"(["m",null,"r",1])", "trailing characters at line 1 column 15"},
      {"[]", "invalid length 0, expected struct WarningEntry with 3 elements at line 1 column 2"},
      {R"({"code":"QEL_WAIT_TIMEOUT"})", "missing field `message` at line 1 column 27"},
      {R"({"message":"m","code":"qel_wait_timeout"})", "unknown QEL error code: qel_wait_timeout at line 1 column 41"},
      {R"({"message":"m","code":86})", "invalid type: integer `86`, expected a string at line 1 column 24"},
      {R"({"message":"m","message":"m"})", "duplicate field `message` at line 1 column 24"},
      {R"("m")", R"(invalid type: string "m", expected struct WarningEntry at line 1 column 3)"},
  };
  expect_rewritten<wire::WarningEntry>(kCases);
}

// DISPOSITION is a sent reply in object form with kind first, which is also how it is written
// back; both the AckOutcome and AckReplyDisposition tables splice it in.
#define DISPOSITION R"({"kind":"sent","reply_message_id":")" ID_B R"(","reply_target":"lead@core"})"
// SIX holds the six required AckOutcome fields in written order; an optional task_id is written
// between message_id and reply_disposition, and warnings is written last.
#define SIX R"("action":"ack","team":"core","agent":"ann","message_id":")" ID_A R"(","reply_disposition":)" DISPOSITION R"(,"reply_text":"ok")"

// The array form is positional: action, team, agent, message_id, task_id, reply_disposition,
// reply_text, warnings. Seven or eight elements are accepted, six is a length error naming 8, and
// a ninth is trailing characters. Inside the array the disposition may be an object or its own
// array form.
TEST(WireAckOutcome, ObjectAndArrayForms) {
  static constexpr Case kCases[] = {
      {"{" SIX "}", "= {" SIX "}"},
      {R"({"reply_text":"ok","reply_disposition":{"reply_target":"lead@core","reply_message_id":")" ID_B R"(","kind":"sent","extra":[1]},)"
       R"("message_id":")" ID_A R"(","agent":"ann","team":"core","action":"ack","task_id":null,"warnings":[]})",
       "= {" SIX "}"},
      {"{" SIX R"(,"task_id":" t ","warnings":[{"message":"w"}]})",
       R"(= {"action":"ack","team":"core","agent":"ann","message_id":")" ID_A R"(","task_id":"t","reply_disposition":)" DISPOSITION
       R"(,"reply_text":"ok","warnings":[{"message":"w"}]})"},
      {R"(["ack","core","ann",")" ID_A R"(",null,["sent",")" ID_B R"(","lead@core"],"ok"])", "= {" SIX "}"},
      {R"(["ack","core","ann",")" ID_A R"(",null,)" DISPOSITION R"(,"ok",[]])", "= {" SIX "}"},
      {R"(["ack","core","ann",")" ID_A R"(",null,)" DISPOSITION R"(])",
       "invalid length 6, expected struct AckOutcome with 8 elements at line 1 column 145"},
      {R"(["ack","core","ann",")" ID_A R"(",null,)" DISPOSITION R"(,"ok",[],1])", "trailing characters at line 1 column 154"},
      {R"({"action":"ack","team":"core","agent":"ann","message_id":")" ID_A R"(","reply_disposition":)" DISPOSITION "}",
       "missing field `reply_text` at line 1 column 197"},
      {R"({"reply_disposition":null})", "invalid type: null, expected internally tagged enum AckReplyDisposition at line 1 column 25"},
      {R"({"reply_disposition":"sent"})", R"(invalid type: string "sent", expected internally tagged enum AckReplyDisposition at line 1 column 27)"},
      {R"({"reply_text":null})", "invalid type: null, expected a string at line 1 column 18"},
      {R"(["acknowledge"])", "unknown variant `acknowledge`, expected one of `ack`, `clear`, `list`, `peek`, `read`, `send` at line 1 column 14"},
  };
  expect_rewritten<wire::AckOutcome>(kCases);
}

// The disposition is tagged by kind, which must be exactly sent; other fields may come in any
// order, and unknown ones are skipped. In array form the tag comes first and exactly two payload
// elements follow, so ["sent"] reports length 0 and a third payload element reports length 3; an
// empty array has no tag.
TEST(WireAckReplyDisposition, Forms) {
  static constexpr Case kCases[] = {
      {DISPOSITION, "= " DISPOSITION},
      {R"({"reply_target":"lead@core","reply_message_id":")" ID_B R"(","kind":"sent"})", "= " DISPOSITION},
      {R"(["sent",")" ID_B R"(","lead@core"])", "= " DISPOSITION},
      {R"(["sent"])", "invalid length 0, expected struct variant AckReplyDisposition::Sent with 2 elements"},
      {R"(["sent",")" ID_B R"(","lead@core",1])", "invalid length 3, expected 2 elements in sequence"},
      {"[]", "missing field `kind` at line 1 column 2"},
      {R"({"reply_message_id":")" ID_B R"(","reply_target":"lead@core"})", "missing field `kind` at line 1 column 76"},
      {R"({"kind":"Sent"})", "unknown variant `Sent`, expected `sent` at line 1 column 14"},
      {R"({"kind":"queued","reply_message_id":")" ID_B R"("})", "unknown variant `queued`, expected `sent` at line 1 column 16"},
      {R"({"kind":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"kind":"sent","kind":"sent"})", "duplicate field `kind` at line 1 column 21"},
      {R"({"kind":"sent"})", "missing field `reply_message_id`"},
      {R"({"kind":"sent","reply_target":"lead@core"})", "missing field `reply_message_id`"},
      {R"({"kind":"sent","reply_message_id":")" ID_B R"("})", "missing field `reply_target`"},
      {R"({"kind":"sent","reply_message_id":"01BX5ZZKBKACTAV9WEVGEMMVR","reply_target":"lead@core"})", "invalid length"},
      {R"({"kind":"sent","reply_message_id":7,"reply_target":"lead@core"})", "invalid type: integer `7`, expected a string"},
      {R"("sent")", R"(invalid type: string "sent", expected internally tagged enum AckReplyDisposition at line 1 column 6)"},
  };
  expect_rewritten<wire::AckReplyDisposition>(kCases);
}

// A target is agent@team, with an optional host after the team's first dot. Surrounding spaces are
// trimmed, and a ':' suffix on the agent is accepted but not written back. Text without '@', with
// two '@' or with an empty agent is refused, as is a map.
TEST(WireReplyTarget, Forms) {
  static constexpr Case kCases[] = {
      {R"("lead@core")", R"(= "lead@core")"},
      {R"(" lead@core.box.lan ")", R"(= "lead@core.box.lan")"},
      {R"("lead:c1@core")", R"(= "lead@core")"},
      {R"("lead")", "expected <agent>@<team> reply target"},
      {R"("lead:c1")", "expected <agent>@<team> reply target"},
      {R"("a@b@c")", "address parse failed: address may contain only one '@'\n  Recovery: Correct the QEL address or team selection and retry."},
      {R"("@core")", "address parse failed: agent identity must not be empty\n  Recovery: Correct the QEL address or team selection and retry."},
      {R"({"agent":"lead"})", "invalid type: map, expected a string at line 1 column 0"},
  };
  expect_rewritten<wire::ReplyTarget>(kCases);
  // The host is kept apart from the team: for core.box.lan the team is core and the host is
  // box.lan.
  auto target = json::from_json<wire::ReplyTarget>(R"("lead@core.box.lan")");
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(target->host->text(), "box.lan");
  EXPECT_EQ(json::debug_string(*target),
            R"(ReplyTarget { agent: AgentName("lead"), team: TeamName("core"), host: Some(HostName("box.lan")) })");
  // The debug form the Python result shows for a disposition.
  auto disposition = json::from_json<wire::AckReplyDisposition>(
      R"({"kind":"sent","reply_message_id":"00000000000000000000000001","reply_target":"lead@core"})");
  ASSERT_TRUE(disposition.ok());
  // The debug form nests the id and target types, and shows a target given without a host as host:
  // None.
  EXPECT_EQ(json::debug_string(*disposition),
            R"(Sent { reply_message_id: QelMessageId(Ulid(1)), reply_target: ReplyTarget { agent: AgentName("lead"), )"
            R"(team: TeamName("core"), host: None } })");
}

}  // namespace
