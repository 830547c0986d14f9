/*
 * Builds the fixed inputs that the daemon request tests share. Each helper parses a constant text
 * into a validated core type, such as a name, id, capability, generation, timestamp or version. On
 * a bad text, ok() records the parser's message and stops the test binary, so callers only ever
 * get valid values. sample_request() builds its request from these helpers each time it is called,
 * with no shared mutable state, so two calls give equal values. The raw-string reply bodies splice
 * in the same id macros, so the ids in replies match the ids in requests.
 */
#pragma once
// Values for the daemon request tests: validated values made from fixed
// texts, one filled request of each of the sixteen kinds, and a good reply
// body of each mailbox request.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/address.hpp"
#include "core/capability.hpp"
#include "core/names.hpp"
#include "core/semver.hpp"
#include "daemon/daemon_request.hpp"
#include "json/codec.hpp"

namespace dt {

namespace daemon = qel::daemon;
namespace wire = qel::wire;

// These ids are macros rather than constants so that they can be joined into the raw string
// literals of the reply bodies below by adjacent-literal concatenation.
#define DT_ID_A "01ARZ3NDEKTSV4RRFFQ69G5FAV"
#define DT_ID_B "01BX5ZZKBKACTAV9WEVGEMMVRZ"
#define DT_TS "2026-01-05T09:30:00.250Z"
// The 32 bytes 0 to 31.
#define DT_CAPABILITY "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"

// The value of a fallible parse of a fixed text; fails the test otherwise.
template <class T>
T ok(qel::Result<T> result) {
  // ADD_FAILURE only records a nonfatal failure and there is no value to return, so the abort that
  // follows ends the whole test binary.
  if (!result.ok()) {
    ADD_FAILURE() << result.error().message;
    std::abort();
  }
  return std::move(result).value();
}

// The record a fixed JSON text holds; a failed read fails the test.
template <class T>
T parsed(std::string_view body) {
  auto value = qel::json::from_json<T>(body);
  EXPECT_TRUE(value.ok()) << body;
  return std::move(value).value();
}

inline qel::TeamName team(std::string_view text) { return ok(qel::parse_team_name(text)); }
inline qel::AgentName agent(std::string_view text) { return ok(qel::parse_agent_name(text)); }
inline qel::ChatId chat(std::string_view text) { return ok(qel::parse_chat_id(text)); }
inline qel::TaskId task(std::string_view text) { return ok(qel::parse_task_id(text)); }
inline qel::AgentAddress address(std::string_view text) { return ok(qel::parse_agent_address(text)); }
// The owner generation and message_id() both parse DT_ID_A, so those two values share one text.
inline qel::OwnerGeneration generation() { return ok(qel::parse_owner_generation(DT_ID_A)); }
inline qel::LocalCapability capability() { return ok(qel::parse_local_capability(DT_CAPABILITY)); }
// message_id(), timestamp() and version() call value() directly instead of going through ok(), so
// a failed parse here is not reported through ADD_FAILURE with the parser's message.
inline qel::QelMessageId message_id() { return qel::parse_message_id(DT_ID_A).value(); }
inline qel::IsoTimestamp timestamp() { return qel::parse_timestamp(DT_TS).value(); }
inline qel::SemanticVersion version(std::string_view text) {
  return qel::SemanticVersion::parse(text).value();
}

// Inline variables give every test that includes this header one shared definition. The send,
// selector, list, clear and doctor samples all use this same home and working directory.
inline const char* kHome = "/home/ann";
inline const char* kCwd = "/work/repo";

// context(false) leaves session_id and pid empty, while context(true) fills them. The send sample
// uses the full form and the receive sample uses the bare one, so both shapes are covered.
inline qel::CallerContext context(bool full) {
  qel::CallerContext c{team("core"), agent("ann"), std::nullopt, std::nullopt};
  if (full) {
    c.session_id = qel::parse_optional_session_id("s-1").value();
    c.pid = 42;
  }
  return c;
}

// A send with most fields filled.
inline daemon::SendRequest full_send() {
  daemon::SendRequest r;
  r.home_dir = kHome;
  r.current_dir = kCwd;
  r.caller_identity = "ann";
  r.caller_chat_id = chat("c1");
  r.caller_team = "core";
  r.activity_observation = context(true);
  r.to = address("bob@core");
  // The inline body holds an escaped quote and a newline, so encoding it has to escape both.
  r.message_source.value = daemon::MessageSource::Inline{"hi \"there\"\n"};
  r.classification = {"ops", {"a", "b"}, std::nullopt};
  r.max_message_bytes = 1048576;
  r.requires_ack = true;
  r.task_id = "t-1";
  // Send places its task with Before, and the TaskMove sample uses Head, so two MoveTarget forms
  // appear.
  r.placement = wire::MoveTarget{wire::MoveTarget::Before{task("t-0")}};
  r.task_op = wire::TaskOp{wire::TaskOp::Close{wire::TaskCloseOutcome::Refused, "dup"}};
  r.parent_message_id = message_id();
  r.thread_mode = wire::ThreadMode::Supersede;
  r.expires_at = timestamp();
  r.nudge_mode = daemon::NudgeMode::Deferred;
  return r;
}

inline daemon::MailboxSelector selector() {
  daemon::MailboxSelector s;
  s.home_dir = kHome;
  s.current_dir = kCwd;
  return s;
}

inline daemon::SearchRequest search() {
  daemon::SearchRequest r;
  r.query.text = "deploy";
  r.query.tags = {"release"};
  r.query.team = "core";
  r.query.limit = 25;
  r.query.per_mailbox = true;
  r.query.aggregate = daemon::SearchAggregateRequest{daemon::SearchAggregateRequest::GroupBy{"team"}};
  daemon::LifecycleQuery lifecycle;
  lifecycle.scope_kind = "task";
  lifecycle.start.state = "open";
  lifecycle.end.state = "done";
  lifecycle.end.stage = "review";
  // Only the first bound of the time range is set, and the second is left as nullopt.
  lifecycle.time_range = qel::search::TimeRange{timestamp(), std::nullopt};
  r.lifecycle = std::move(lifecycle);
  return r;
}

// One filled request of each kind; two calls give equal requests.
inline daemon::DaemonRequest sample_request(daemon::DaemonRequestKind kind) {
  using K = daemon::DaemonRequestKind;
  using R = daemon::DaemonRequest;
  // Every case returns. The abort after the switch is reached only for a kind value outside the
  // listed enumerators, for instance one cast from an integer.
  switch (kind) {
    case K::Send: return {R::Send{full_send()}};
    case K::TaskMove: return {R::TaskMove{{"lead", "core", "t-7", wire::MoveTarget{wire::MoveTarget::Head{}}}}};
    case K::Compatibility: return {R::Compatibility{{version("0.4.1-rc.1"), 3, version("1.2.0")}}};
    case K::Heartbeat:
      return {R::Heartbeat{{team("core"), agent("ann"), 4242, timestamp(), daemon::MemberActivity::Idle, "s-1"}}};
    case K::QueueGetNext: return {R::QueueGetNext{{team("core"), agent("ann")}}};
    case K::RadizReceiverRegister:
      // The receiver register sample carries a loopback socket address, the capability decoded
      // from DT_CAPABILITY and the generation parsed from DT_ID_A.
      return {R::RadizReceiverRegister{
          {team("core"), agent("ann"), daemon::SocketAddress{"127.0.0.1", 49152}, capability(), generation()}}};
    case K::RadizReceiverRefresh: return {R::RadizReceiverRefresh{{team("core"), agent("ann"), generation()}}};
    case K::RadizReceiverUnregister: return {R::RadizReceiverUnregister{{team("core"), agent("ann"), generation()}}};
    case K::RadizReceiverLookup: return {R::RadizReceiverLookup{{team("core"), agent("ann")}}};
    case K::List: {
      daemon::ListRequest r;
      r.home_dir = kHome;
      r.current_dir = kCwd;
      r.caller_identity = "ann";
      r.caller_team = "core";
      r.selection_mode = wire::SelectionMode::Unread;
      r.limit = 200;
      r.sender_filter = agent("bob");
      r.contains_filter = "deploy";
      r.task_ledger = daemon::TaskLedgerQuery{daemon::TaskLedgerQuery::Events{"t-1", "bob"}};
      return {R::List{std::move(r)}};
    }
    case K::Peek: {
      daemon::PeekRequest r;
      r.mailbox = selector();
      // This target address has a chat part and a host part, unlike the plain "bob@core" used by
      // the send sample.
      r.mailbox.target_address = address("ann:c1@core.box.lan");
      r.mailbox.selection_mode = wire::SelectionMode::All;
      r.mailbox.seen_state_filter = true;
      r.mailbox.message_id_filter = message_id();
      r.mailbox.participant_filter = daemon::ParticipantFilter{"ann", chat("c1"), daemon::ParticipantDirection::To};
      r.mailbox.timestamp_filter = timestamp();
      r.mailbox.task_filter = task("t-1");
      r.mailbox.timeout_secs = 30;
      r.caller_identity = "ann";
      r.caller_chat_id = chat("c1");
      r.caller_team = "core";
      return {R::Peek{std::move(r)}};
    }
    case K::Receive:
      // The receive sample passes nullopt for its chat id and uses the bare caller context.
      return {R::Receive{{selector(), "ann", std::nullopt, "core", true, context(false)}}};
    case K::Clear:
      return {R::Clear{{kHome, kCwd, "ann", "core", daemon::RequestDuration{90, 500}, true, false}}};
    case K::Doctor: return {R::Doctor{{kHome, kCwd, "ops", true, "core", "ann"}}};
    case K::Search: return {R::Search{search()}};
    // RuntimeReload carries no fields, so an empty aggregate is the whole sample.
    case K::RuntimeReload: return {R::RuntimeReload{}};
  }
  std::abort();
}

// Good reply bodies of the mailbox requests.
constexpr std::string_view kSendBody =
    R"({"action":"send","team":"core","agent":"bob","sender":"ann","outcome":"sent","message_id":")" DT_ID_A
    R"(","requires_ack":false,"task_id":null,"task_complete":null,"summary":null,"message":null})";
// The acknowledged message is DT_ID_A and the reply disposition names DT_ID_B, so a decoder that
// mixes the two ids up gives a visibly wrong value.
constexpr std::string_view kAckBody =
    R"({"action":"ack","team":"core","agent":"ann","message_id":")" DT_ID_A
    R"(","task_id":null,"reply_disposition":{"kind":"sent","reply_message_id":")" DT_ID_B
    R"(","reply_target":"bob@core"},"reply_text":"done"})";
// Every count and bucket count is zero and no rows field is present, so this body describes an
// empty peek with no mutation applied.
constexpr std::string_view kReadBody =
    R"({"action":"peek","team":"core","agent":"ann","selection_mode":"actionable","mutation_applied":false,"count":0,)"
    R"("match_count":0,"additional_match_count":0,"bucket_counts":{"unread":0,"pending_ack":0,"history":0}})";
// A count of 0 matches the empty rows array, and the bucket counts are all zero as well.
constexpr std::string_view kListBody =
    R"({"action":"list","team":"core","agent":"ann","selection_mode":"all","history_collapsed":false,"count":0,)"
    R"("rows":[],"bucket_counts":{"unread":0,"pending_ack":0,"history":0}})";

}  // namespace dt
