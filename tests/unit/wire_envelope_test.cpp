// A mailbox message: the classified object with the envelope's members
// inline, the completion of the envelope, unknown keys, writing and debug form.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json_test_support.hpp"
#include "wire/envelope.hpp"

namespace {

namespace json = qel::json;
namespace wire = qel::wire;
using jt::Case;
using jt::expect_rewritten;
using jt::rewritten;
using Message = wire::ClassifiedMessage;

// Checks how a ClassifiedMessage reads from and writes to JSON. Its bucket and class keys sit in
// one flat object beside the envelope's own keys, and the envelope is completed at the closing
// brace. During completion timestamps fold into UTC, names and ids are trimmed, requires_ack is
// derived, taskComplete becomes a close operation, and unknown keys are kept and written back
// sorted after the known ones. Envelope errors are therefore reported at the closing brace, while
// errors in bucket and class carry their own position. HEAD and BASE are spliced into many inputs,
// so changing them shifts every column checked below.
#define HEAD R"({"bucket":"unread","class":"unread",)"
// The +01:00 offset makes completion visible: 10:00 at +01:00 is written as 09:00Z in OUT_HEAD.
#define BASE R"("from":"ann","text":"hi","timestamp":"2026-01-05T10:00:00+01:00","read":false)"
// OUT_HEAD ends in a comma because requires_ack is always written after read, followed by any
// optional members.
#define OUT_HEAD R"(= {"bucket":"unread","class":"unread","from":"ann","text":"hi","timestamp":"2026-01-05T09:00:00Z","read":false,)"
// Two distinct message ids that read successfully; only their being distinct and valid matters
// here.
#define ID_A "01ARZ3NDEKTSV4RRFFQ69G5FAV"
#define ID_B "01BX5ZZKBKACTAV9WEVGEMMVRZ"

TEST(WireEnvelope, ReadsCompletesAndWritesBack) {
  // requires_ack, when absent or null, comes out true only if pendingAckAt is present without
  // acknowledgesMessageId; an explicit true or false is kept as given. taskComplete never
  // survives: with no taskOp it replaces taskId and adds a completed close operation, while an
  // existing taskOp keeps its own taskId. Unknown keys, nested ones too, are sorted while arrays
  // keep their order, and a repeated unknown key keeps its last value. Known keys follow declared
  // order whatever the input order; null known keys are dropped, but a null unknown key is kept.
  static constexpr Case kCases[] = {
      // The minimal message: the offset is folded into UTC, the flag written.
      {HEAD BASE "}", OUT_HEAD R"("requires_ack":false})"},
      // The acknowledgement flag, when not given, follows pendingAckAt.
      {HEAD BASE R"(,"pendingAckAt":"2026-01-05T09:30:00.250Z"})",
       OUT_HEAD R"("requires_ack":true,"pendingAckAt":"2026-01-05T09:30:00.250Z"})"},
      {HEAD BASE R"(,"pendingAckAt":"2026-01-05T09:30:00Z","requires_ack":null})",
       OUT_HEAD R"("requires_ack":true,"pendingAckAt":"2026-01-05T09:30:00Z"})"},
      {HEAD BASE R"(,"pendingAckAt":"2026-01-05T09:30:00Z","acknowledgesMessageId":")" ID_A R"("})",
       OUT_HEAD R"("requires_ack":false,"pendingAckAt":"2026-01-05T09:30:00Z","acknowledgesMessageId":")" ID_A R"("})"},
      {HEAD BASE R"(,"pendingAckAt":"2026-01-05T09:30:00Z","requires_ack":false})",
       OUT_HEAD R"("requires_ack":false,"pendingAckAt":"2026-01-05T09:30:00Z"})"},
      {HEAD BASE R"(,"requires_ack":true})", OUT_HEAD R"("requires_ack":true})"},
      // A task completion without an operation becomes the close operation.
      {HEAD BASE R"(,"taskId":"A","taskComplete":"B"})",
       OUT_HEAD R"("requires_ack":false,"taskId":"B","taskOp":{"op":"close","outcome":"completed"}})"},
      {HEAD BASE R"(,"taskComplete":" B ","taskId":"A","taskOp":{"op":"start"}})",
       OUT_HEAD R"("requires_ack":false,"taskId":"A","taskOp":{"op":"start"}})"},
      {HEAD BASE R"(,"taskComplete":"B","taskOp":{"reason":"dup","op":1,"outcome":"refused"}})",
       OUT_HEAD R"("requires_ack":false,"taskOp":{"op":"close","outcome":"refused","reason":"dup"}})"},
      // Unknown keys come last, in key order, nested objects too; last one wins.
      {HEAD R"("z":1,)" BASE R"(,"a":{"b":2,"a":[true,null]}})",
       OUT_HEAD R"("requires_ack":false,"a":{"a":[true,null],"b":2},"z":1})"},
      {HEAD R"("x":1,)" BASE R"(,"x":2})", OUT_HEAD R"("requires_ack":false,"x":2})"},
      {HEAD BASE R"(,"source_chat_id":"c1","n":null})", OUT_HEAD R"("requires_ack":false,"n":null,"source_chat_id":"c1"})"},
      {HEAD BASE R"(,"envelope":{"from":"x"},"source_index":5,"source_path":"/m"})",
       OUT_HEAD R"("requires_ack":false,"envelope":{"from":"x"},"source_index":5,"source_path":"/m"})"},
      // Numbers keep their kind: u64, i64 and double.
      {HEAD BASE R"(,"u":18446744073709551615,"i":-9223372036854775808,"f":1e2,"g":-0.0,"h":0.5})",
       OUT_HEAD R"("requires_ack":false,"f":100.0,"g":-0.0,"h":0.5,"i":-9223372036854775808,"u":18446744073709551615})"},
      // Absent values (null included) are left out; present ones in key order.
      {HEAD BASE R"(,"message_id":null,"summary":null,"threadMode":null,"taskOp":null})", OUT_HEAD R"("requires_ack":false})"},
      {HEAD R"("expiresAt":"2026-01-06T00:00:00Z","threadMode":{"supersede":null},"placement":{"to":2,"task_id":"t"},)"
            R"("parentMessageId":")" ID_B R"(","acknowledgedAt":"2026-01-05T09:00:00.000120Z","message_id":")" ID_A R"(",)"
            R"("summary":"","destinationChatId":" d ","source_team":"core","sourceChatId":"c",)" BASE "}",
       R"(= {"bucket":"unread","class":"unread","from":"ann","sourceChatId":"c","text":"hi",)"
       R"("timestamp":"2026-01-05T09:00:00Z","read":false,"source_team":"core","destinationChatId":"d",)"
       R"("summary":"","message_id":")" ID_A R"(","requires_ack":false,"acknowledgedAt":"2026-01-05T09:00:00.000120Z",)"
       R"("parentMessageId":")" ID_B R"(","threadMode":"supersede","expiresAt":"2026-01-06T00:00:00Z",)"
       R"("placement":{"to":"before","task_id":"t"}})"},
      {HEAD R"("from":"ann","text":"hi","timestamp":"2026-01-05T09:00:00.123456789Z","read":true})",
       R"(= {"bucket":"unread","class":"unread","from":"ann","text":"hi","timestamp":"2026-01-05T09:00:00.123456789Z","read":true,"requires_ack":false})"},
  };
  // Each case reads the message and writes it back, with "= " before the written JSON. Numbers
  // keep their kind, so 1e2 comes back as 100.0, -0.0 keeps its sign, and the u64 maximum and i64
  // minimum survive. Fractional seconds down to nanoseconds are kept, a placement target given as
  // 2 is written by name as before, and destinationChatId " d " is trimmed to d.
  expect_rewritten<Message>(kCases);
}

// Every error here comes from completing the envelope. A repeated text is refused, although
// repeated unknown keys are merged, and read must be a real boolean. When from and text are both
// missing, from is named, as it comes first in declared order. A placement index of 3 is out of
// range, and a timestamp without the T and offset fails its parse.
TEST(WireEnvelope, RefusedMembers) {
  static constexpr Case kCases[] = {
      {HEAD BASE R"(,"text":"again"})", "duplicate field `text`"},
      {HEAD R"("from":"ann","text":"hi","timestamp":"2026-01-05T10:00:00Z","read":null})", "invalid type: null, expected a boolean"},
      {HEAD R"("from":"ann","text":"hi","timestamp":"2026-01-05T10:00:00Z","read":"false"})", R"(invalid type: string "false", expected a boolean)"},
      {HEAD R"("from":"ann","text":"hi","timestamp":"2026-01-05T10:00:00Z","read":0})", "invalid type: integer `0`, expected a boolean"},
      {HEAD R"("from":"ann","text":"hi","timestamp":"2026-01-05T10:00:00Z"})", "missing field `read`"},
      {HEAD R"("timestamp":"2026-01-05T10:00:00Z","read":true})", "missing field `from`"},
      {HEAD BASE R"(,"threadMode":"Supersede"})", "unknown variant `Supersede`, expected `add-details` or `supersede`"},
      {HEAD BASE R"(,"threadMode":{"supersede":true}})", "invalid type: boolean `true`, expected unit"},
      {HEAD BASE R"(,"threadMode":{"supersede":{}}})", "invalid type: map, expected unit"},
      {HEAD BASE R"(,"threadMode":{}})", "invalid value: map, expected map with a single key"},
      {HEAD BASE R"(,"threadMode":{"add-details":null,"supersede":null}})", "invalid value: map, expected map with a single key"},
      {HEAD BASE R"(,"threadMode":1})", "invalid type: integer `1`, expected string or map"},
      {HEAD BASE R"(,"taskId":"  "})", "task id must not be blank\n  Recovery: Correct the invalid QEL request or state before retrying."},
      {HEAD BASE R"(,"message_id":"abc"})", "invalid length"},
      {HEAD BASE R"(,"placement":{"to":3}})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {HEAD R"("from":"ann@core","text":"hi","timestamp":"2026-01-05T10:00:00Z","read":true})", "address parse failed: agent name must use only ASCII letters, digits, '-' or '_'\n  Recovery: Correct the QEL address or team selection and retry."},
      {HEAD R"("from":"ann","text":"hi","timestamp":"2026-01-05 10:00","read":true})", "premature end of input"},
  };
  // The envelope is read at the closing brace: its errors stand after it.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.input));
    // Each input is one line, so the closing brace sits at the column equal to the input's length.
    EXPECT_EQ(rewritten<Message>(c.input), std::string(c.expected) + " at line 1 column " + std::to_string(c.input.size()));
  }
}

// bucket and class may appear anywhere, even after the envelope's keys, and any pairing is
// accepted, such as unread with acknowledged. Their errors, and those of the outer object, carry
// their own column. A duplicate is caught at its second key before the value, at 27 for bucket,
// and missing fields are caught at the closing brace. A trailing " x" is caught at 114: 111
// characters of head and base, the brace, a space, then the x.
TEST(WireClassifiedMessage, BucketAndClass) {
  static constexpr Case kCases[] = {
      {R"({"class":"read","from":"ann","text":"hi","timestamp":"2026-01-05T09:00:00Z","read":true,"bucket":"history"})",
       R"(= {"bucket":"history","class":"read","from":"ann","text":"hi","timestamp":"2026-01-05T09:00:00Z","read":true,"requires_ack":false})"},
      {R"({"bucket":{"pending_ack":null},"class":{"acknowledged":null},)" BASE "}",
       R"(= {"bucket":"pending_ack","class":"acknowledged","from":"ann","text":"hi","timestamp":"2026-01-05T09:00:00Z","read":false,"requires_ack":false})"},
      {R"({"bucket":"unread","class":"acknowledged",)" BASE "}",
       R"(= {"bucket":"unread","class":"acknowledged","from":"ann","text":"hi","timestamp":"2026-01-05T09:00:00Z","read":false,"requires_ack":false})"},
      {R"({"bucket":"acknowledged"})", "unknown variant `acknowledged`, expected one of `unread`, `pending_ack`, `history` at line 1 column 24"},
      {R"({"class":"history"})", "unknown variant `history`, expected one of `unread`, `pending_ack`, `acknowledged`, `read` at line 1 column 18"},
      {R"({"bucket":"Unread"})", "unknown variant `Unread`, expected one of `unread`, `pending_ack`, `history` at line 1 column 18"},
      {R"({"bucket":null})", "expected value at line 1 column 11"},
      {R"({"bucket":"unread","class":{"read":1}})", "invalid type: integer `1`, expected unit at line 1 column 36"},
      {R"({"bucket":"unread","class":{}})", "expected value at line 1 column 29"},
      {R"({"bucket":"unread","class":{"read":null,"unread":null}})", "expected value at line 1 column 39"},
      {R"(["unread","read"])", "invalid type: sequence, expected struct ClassifiedMessage at line 1 column 0"},
      {R"("unread")", R"(invalid type: string "unread", expected struct ClassifiedMessage at line 1 column 8)"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"class":"read"})", "missing field `bucket` at line 1 column 16"},
      {R"({"bucket":"unread","text":"hi"})", "missing field `class` at line 1 column 31"},
      {R"({"bucket":"unread","class":"read","text":"hi","timestamp":"2026-01-05T09:00:00Z","read":true})", "missing field `from` at line 1 column 93"},
      {R"({"bucket":"unread","bucket":"unread","class":"read"})", "duplicate field `bucket` at line 1 column 27"},
      {R"({"bucket":"unread","class":"read","class":"read"})", "duplicate field `class` at line 1 column 41"},
      {R"({"bucket":"unread","class":"read",)" BASE "} x", "trailing characters at line 1 column 114"},
  };
  expect_rewritten<Message>(kCases);
}

// Whatever the input holds, the two fields that never travel are zero and empty.
TEST(WireClassifiedMessage, SourceFieldsNeverTravel) {
  // source_index and source_path in the input are not read into their fields; they land among the
  // envelope's unknown keys instead.
  auto message = json::from_json<wire::ClassifiedMessage>(
      R"({"source_index":5,"source_path":"/m","bucket":"unread","class":"unread",)" BASE "}");
  ASSERT_TRUE(message.ok()) << message.error().display();
  EXPECT_EQ(message->source_index.value, 0U);
  EXPECT_EQ(message->source_path, "");
  // Both source keys are kept as extras, hence two.
  EXPECT_EQ(message->envelope.extra.size(), 2U);
  // From a buffered value the same rules hold, without positions.
  static constexpr Case kBuffered[] = {
      {R"({"bucket":"unread","class":"read",)" BASE R"(,"text":"x"})", "duplicate field `text`"},
      {R"({"class":"read"})", "missing field `bucket`"},
      {R"({"bucket":"unread","bucket":"unread","class":"read"})", "duplicate field `bucket`"},
      {R"(["unread","read"])", "invalid type: sequence, expected struct ClassifiedMessage"},
  };
  // Read from an already parsed value, the errors keep the same texts but have no line and column.
  jt::expect_buffered_cases<wire::ClassifiedMessage>(kBuffered);
  // Only source_index is given here, so the extras written back hold just that key.
  auto buffered = json::from_value<wire::ClassifiedMessage>(
      *json::parse(R"({"source_index":5,"bucket":"unread","class":"unread",)" BASE "}"));
  ASSERT_TRUE(buffered.ok());
  EXPECT_EQ(buffered->source_index.value, 0U);
  EXPECT_EQ(json::to_json(buffered->envelope.extra), R"({"source_index":5})");
}

// The message takes one level of the document's 127; its members the rest.
TEST(WireClassifiedMessage, NestingLimit) {
  // Builds a message whose deep member holds the given number of nested empty arrays.
  auto nested = [](int levels) {
    return HEAD BASE R"(,"deep":)" + std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']') + "}";
  };
  // The message object plus 126 arrays makes 127 levels, which still reads.
  EXPECT_EQ(rewritten<Message>(nested(126)).substr(0, 2), "= ");
  // One more array exceeds the limit. Column 248 is the 127th bracket: 113 characters of head and
  // base, then the 8 of ,"deep":, then 127 brackets.
  EXPECT_EQ(rewritten<Message>(nested(127)), "recursion limit exceeded at line 1 column 248");
}

// The debug form lists every field in declared order, with absent ones shown as None and the
// source fields at zero and empty.
TEST(WireClassifiedMessage, DebugForm) {
  auto message = json::from_json<wire::ClassifiedMessage>(HEAD BASE "}");
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(json::debug_string(*message),
            R"(ClassifiedMessage { source_index: SourceIndex(0), source_path: "", bucket: Unread, class: Unread, )"
            R"(envelope: MessageEnvelope { from: AgentName("ann"), source_chat_id: None, text: "hi", )"
            R"(timestamp: IsoTimestamp(2026-01-05T09:00:00Z), read: false, source_team: None, destination_chat_id: None, )"
            R"(summary: None, message_id: None, requires_ack: false, pending_ack_at: None, acknowledged_at: None, )"
            R"(acknowledges_message_id: None, parent_message_id: None, thread_mode: None, expires_at: None, task_id: None, )"
            R"(placement: None, task_op: None, task_complete: None, extra: {} } })");
  // text holds a newline and escaped quotes, and taskComplete stands alone, so it becomes task_id
  // and a completed Close operation.
  auto with_extra = json::from_json<wire::ClassifiedMessage>(
      HEAD R"("text":"a\n\"b\" it's","b":1,"a":"x","from":"ann","timestamp":"2026-01-05T09:00:00Z","read":false,"taskComplete":"t"})");
  ASSERT_TRUE(with_extra.ok());
  const std::string debug = json::debug_string(with_extra->envelope);
  // The debug form escapes the newline and the quotes again, while the apostrophe stays as it is.
  EXPECT_NE(debug.find(R"(text: "a\n\"b\" it's")"), std::string::npos) << debug;
  // The unknown keys a and b appear sorted, each with its JSON kind, and task_complete is None
  // once it has been converted.
  EXPECT_NE(debug.find(R"(task_id: Some(TaskId("t")), placement: None, task_op: Some(Close { outcome: Completed, reason: None }), task_complete: None, )"
                       R"(extra: {"a": String("x"), "b": Number(1)} })"),
            std::string::npos)
      << debug;
}

}  // namespace
