// The post-send hook event pushed to a radiz receiver: both forms, optional
// fields absent or null, the value rules of its fields, and the sender's
// address.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/address.hpp"
#include "core/error.hpp"
#include "daemon/post_send_event.hpp"
#include "json_test_support.hpp"

namespace {

namespace json = qel::json;
using qel::QelErrorCode;
using qel::daemon::PostSendHookEvent;

// The same message id is spliced into every input, so that the object form and the array form can
// be compared for equality.
#define MSG_ID "01ARZ3NDEKTSV4RRFFQ69G5FAV"
// The eight members every event must carry, written without braces so that cases can append
// optional members or wrap them in braces.
#define REQUIRED                                                                                          \
  R"("sender":"ann","sender_team":"core","recipient":"bob","recipient_team":"core","message_id":")" MSG_ID \
  R"(","description":"hello","requires_ack":true,"is_ack":false)"
#define NO_OPTIONALS "{" REQUIRED "}"

// Builds the tail that a refused value's message carries for the given code: the recovery
// separator followed by that code's hint. Expectations can then follow the hint text without
// repeating it.
std::string recovery(QelErrorCode code) {
  return std::string(qel::kRecoverySeparator) + std::string(qel::recovery_hint(code));
}

// Parses text that the caller expects to be accepted. On failure it records the input and the
// parser's message, then returns a default-constructed event, so the test goes on and fails on the
// comparison instead of stopping.
PostSendHookEvent read_event(const std::string& text) {
  auto event = json::from_json<PostSendHookEvent>(text);
  EXPECT_TRUE(event.ok()) << text << ": " << (event.ok() ? "" : event.error().display());
  return event.ok() ? std::move(event).value() : PostSendHookEvent{};
}

TEST(DaemonPostSendEvent, OptionalFieldsAbsentOrNull) {
  const PostSendHookEvent bare = read_event(NO_OPTIONALS);
  // Pins the whole debug form once, so each other accepted spelling only has to compare equal to
  // this event; every optional field reads as None when absent.
  EXPECT_EQ(json::debug_string(bare),
            R"(PostSendHookEvent { sender: AgentName("ann"), sender_chat_id: None, sender_team: TeamName("core"), )"
            R"(sender_host: None, recipient: AgentName("bob"), recipient_team: TeamName("core"), )"
            R"(message_id: QelMessageId(Ulid(1777027686520646174104517696511196507)), description: "hello", )"
            R"(requires_ack: true, is_ack: false, task_id: None, task_transition: None, recipient_pane_id: None })");

  // Each text must read to the same event. Explicit nulls equal absence and key order is free.
  // Unknown keys are ignored, including "Sender", which differs from "sender" only in case. The
  // array form gives all 13 fields by position, with null for each absent optional.
  const std::vector<std::string> same = {
      "{" REQUIRED
      R"(,"sender_chat_id":null,"sender_host":null,"task_id":null,"task_transition":null,"recipient_pane_id":null})",
      R"({"is_ack":false,"requires_ack":true,"description":"hello","message_id":")" MSG_ID
      R"(","recipient_team":"core","recipient":"bob","sender_team":"core","sender":"ann"})",
      // Undeclared keys are skipped, whatever their value.
      R"({"Sender":"x","extra":{"nested":[1,{"a":null}]},)" REQUIRED R"(,"task":"t"})",
      R"(["ann",null,"core",null,"bob","core",")" MSG_ID R"(","hello",true,false,null,null,null])",
  };
  for (const auto& text : same) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_event(text), bare);
  }
}

TEST(DaemonPostSendEvent, AllFieldsSet) {
  // Every optional field is set here. Padded names and ids are trimmed, an empty description is
  // allowed, and the task transition is given as an object with a position and a transition name.
  const PostSendHookEvent event = read_event(
      R"({"sender":" ann ","sender_chat_id":" c1 ","sender_team":"core","sender_host":"lab.example","recipient":"bob",)"
      R"("recipient_team":"core","message_id":")" MSG_ID R"(","description":"","requires_ack":false,"is_ack":true,)"
      R"("task_id":" t-1 ","task_transition":{"position":2,"transition":"queued"},"recipient_pane_id":" %3 "})");
  EXPECT_EQ(event.sender.text(), "ann");
  EXPECT_EQ(event.sender_chat_id->text(), "c1");
  EXPECT_EQ(event.sender_host->text(), "lab.example");
  EXPECT_EQ(event.task_id->text(), "t-1");
  EXPECT_EQ(event.recipient_pane_id->text(), "%3");
  // The transition name selects the variant and the position becomes its field, so "queued" with 2
  // reads as Queued with position 2.
  EXPECT_EQ(json::debug_string(event.task_transition), "Some(Queued { position: 2 })");
  EXPECT_TRUE(event.is_ack);
  EXPECT_FALSE(event.requires_ack);

  // In the array form the transition is positional too, name first and then position. Padded
  // values are trimmed the same way, so the result equals the object form.
  const PostSendHookEvent array = read_event(
      R"([" ann "," c1 ","core","lab.example","bob","core",")" MSG_ID
      R"(","",false,true," t-1 ",["queued",2]," %3 "])");
  EXPECT_EQ(array, event);
}

TEST(DaemonPostSendEvent, RefusedEvents) {
  const std::string r39 = recovery(QelErrorCode::AddressParseFailed);
  const std::string r50 = recovery(QelErrorCode::MessageValidationFailed);
  // 257 bytes, one past the 256-byte limit on pane ids.
  const std::string long_pane(257, 'p');
  // Each input is paired with the exact text read_text gives back. An array of 12 elements reports
  // an invalid length. One of 14 reports trailing characters instead, because reading stops after
  // the thirteenth. Value-rule inputs such as {"sender":"an n"} lack every other field but still
  // report the bad value, so values are checked as they are read, before required fields are
  // counted.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"sender":"ann","sender_team":"core","recipient":"bob","recipient_team":"core","message_id":")" MSG_ID
       R"(","description":"hello","requires_ack":true})",
       "missing field `is_ack` at line 1 column 163"},
      {R"({})", "missing field `sender` at line 1 column 2"},
      {"{" REQUIRED R"(,"is_ack":true})", "duplicate field `is_ack` at line 1 column 186"},
      {R"(["ann",null,"core",null,"bob","core",")" MSG_ID R"(","hello",true,false,null,null])",
       "invalid length 12, expected struct PostSendHookEvent with 13 elements at line 1 column 95"},
      {R"(["ann",null,"core",null,"bob","core",")" MSG_ID R"(","hello",true,false,null,null,null,null])",
       "trailing characters at line 1 column 101"},
      {R"("ann")", R"(invalid type: string "ann", expected struct PostSendHookEvent at line 1 column 5)"},
      // Value rules.
      {R"({"sender":"an n"})",
       "address parse failed: agent name must use only ASCII letters, digits, '-' or '_'" + r39 +
           " at line 1 column 17"},
      {R"({"sender":"   "})", "address parse failed: agent name must not be empty" + r39 + " at line 1 column 16"},
      {R"({"sender_team":"a.b"})",
       "address parse failed: team name must use only ASCII letters, digits, '-' or '_'" + r39 +
           " at line 1 column 21"},
      {R"({"sender_chat_id":"c 1"})",
       "address parse failed: chat id name must use only ASCII letters, digits, '-' or '_'" + r39 +
           " at line 1 column 24"},
      {R"({"sender_host":""})", "address parse failed: host must not be empty" + r39 + " at line 1 column 18"},
      {R"({"message_id":"01ARZ3NDEK"})", "invalid length at line 1 column 27"},
      {R"({"message_id":"01ARZ3NDEKTSV4RRFFQ69G5FAU"})", "invalid character at line 1 column 43"},
      {R"({"message_id":7})", "invalid type: integer `7`, expected a string at line 1 column 15"},
      {R"({"task_id":"   "})", "task id must not be blank" + r50 + " at line 1 column 17"},
      {R"({"recipient_pane_id":"   "})", "pane id must not be blank" + r50 + " at line 1 column 27"},
      {R"({"recipient_pane_id":")" + long_pane + R"("})",
       "pane id must be at most 256 bytes" + r50 + " at line 1 column 281"},
      {R"({"task_transition":{"position":2}})", "missing field `transition` at line 1 column 33"},
      {R"({"requires_ack":"yes"})", R"(invalid type: string "yes", expected a boolean at line 1 column 21)"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(jt::read_text<PostSendHookEvent>(input), expected);
  }

  // A pane id of exactly 256 bytes (after trimming) is accepted.
  const PostSendHookEvent edge = read_event("{" REQUIRED R"(,"recipient_pane_id":" )" + std::string(256, 'p') + R"( "})");
  EXPECT_EQ(edge.recipient_pane_id->text().size(), 256U);
}

TEST(DaemonPostSendEvent, SenderAddress) {
  // One sender variant: extra holds optional members to append to the required ones, and address
  // is the formatted address expected back.
  struct AddressCase {
    std::string extra;
    std::string address;
  };
  const std::vector<AddressCase> cases = {
      {"", "ann@core"},
      {R"(,"sender_chat_id":"c1")", "ann:c1@core"},
      {R"(,"sender_host":"lab.example")", "ann@core.lab.example"},
      {R"(,"sender_chat_id":"c1","sender_host":"lab")", "ann:c1@core.lab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    const PostSendHookEvent event = read_event("{" REQUIRED + c.extra + "}");
    // Only the sender-side fields feed the address; the recipient fields play no part.
    const qel::AgentAddress address = qel::daemon::post_send_event_sender_address(event);
    EXPECT_EQ(qel::format_agent_address(address), c.address);
    // The agent and team parts are the event's own parsed values, not reparsed copies that could
    // differ.
    EXPECT_EQ(address.agent(), event.sender);
    EXPECT_EQ(address.team(), event.sender_team);
  }
}

}  // namespace
