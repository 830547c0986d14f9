// The JSON bodies of the daemon requests: key order, null versus left out,
// the externally and internally tagged values, and the search request.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/query_builders.hpp"
#include "daemon/request_encoding.hpp"
#include "daemon_request_samples.hpp"
#include "json/codec.hpp"

namespace qel::daemon {
namespace {

using K = DaemonRequestKind;

// One named serialization case: the label for SCOPED_TRACE, the JSON actually produced, and the
// exact text expected.
struct Written {
  std::string label;
  std::string actual;
  std::string_view expected;
};

// Checks every case instead of stopping at the first mismatch; each failure names its label.
void expect_written(const std::vector<Written>& cases) {
  for (const Written& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.actual, c.expected);
  }
}

// The keys of a JSON object, in order.
std::vector<std::string> top_level_keys(std::string_view text) {
  // Keys are read from the parsed object in member order, so the test checks the order fields are
  // written in, not only which are present.
  std::vector<std::string> keys;
  auto value = json::parse(text);
  // A parse failure is reported here; a non-object returns no keys without a separate failure.
  EXPECT_TRUE(value.ok()) << text;
  if (!value.ok() || value->kind() != json::BufferedValue::Kind::Object) return keys;
  for (const auto& member : value->as_object()) keys.emplace_back(member.first);
  return keys;
}

// The two path fields that open most request bodies, matching dt::kHome and dt::kCwd; the string
// literals join by concatenation.
#define HOME_CWD R"("home_dir":"/home/ann","current_dir":"/work/repo")"

SendRequest built_send(bool requires_ack) {
  // Sends inline "hello" from ann in core to bob@core; the flag sets requires_ack.
  return dt::ok(build_send_request(dt::kHome, dt::kCwd, "ann", "bob@core", "core",
                                   MessageSource{MessageSource::Inline{"hello"}}, std::nullopt, requires_ack,
                                   std::nullopt, false));
}

// ------------------------------------------------------------------ mailbox bodies

TEST(DaemonRequestBodies, SendBodies) {
  SendRequest plain = built_send(false);
  // Clearing the destination makes the body show "to":null rather than leaving the key out.
  plain.to.reset();
  // The acknowledging request is expected to write requires_ack false and "to":null even though it
  // starts from a flagged send with a destination, and to add acknowledges_message_id between
  // expires_at and dry_run.
  const SendRequest ack = send_request_acknowledging(built_send(true), dt::message_id());
  expect_written({
      {"defaults, no destination", json::to_json(plain),
       "{" HOME_CWD
       R"(,"caller_identity":"ann","caller_team":"core","to":null,"message_source":{"Inline":"hello"},)"
       R"("classification":{"category":null,"tags":[],"content_format":null},"max_message_bytes":1048576,)"
       R"("summary_override":null,"requires_ack":false,"task_id":null,"parent_message_id":null,)"
       R"("thread_mode":null,"expires_at":null,"dry_run":false,"nudge_mode":"immediate"})"},
      {"acknowledgement", json::to_json(ack),
       "{" HOME_CWD
       R"(,"caller_identity":"ann","caller_team":"core","to":null,"message_source":{"Inline":"hello"},)"
       R"("classification":{"category":null,"tags":[],"content_format":null},"max_message_bytes":1048576,)"
       R"("summary_override":null,"requires_ack":false,"task_id":null,"parent_message_id":null,)"
       R"("thread_mode":null,"expires_at":null,"acknowledges_message_id":")" DT_ID_A
       R"(","dry_run":false,"nudge_mode":"immediate"})"},
  });
  // These optional fields are left out of the JSON entirely when absent, unlike the keys written
  // as null above.
  for (const char* left_out : {"caller_chat_id", "activity_observation", "authenticated_source_host",
                               "peer_http_api_version", "origin_message_id", "origin_timestamp", "placement",
                               "task_op", "task_complete", "acknowledges_message_id"}) {
    EXPECT_EQ(json::to_json(plain).find(std::string("\"") + left_out + "\""), std::string::npos) << left_out;
  }
}

TEST(DaemonRequestBodies, SendFieldsLeftOutUnlessPresent) {
  SendRequest r = built_send(false);
  r.authenticated_source_host = "box.lan";
  r.peer_http_api_version = dt::version("1.2.0");
  r.origin_message_id = dt::message_id();
  r.origin_timestamp = dt::timestamp();
  r.task_op = wire::TaskOp{wire::TaskOp::Start{}};
  r.task_complete = "t-9";
  r.thread_mode = wire::ThreadMode::AddDetails;
  // Once set, the optional fields appear at their fixed positions among the other keys, not
  // appended at the end.
  const std::vector<std::string> keys = top_level_keys(json::to_json(r));
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "home_dir", "current_dir", "caller_identity", "caller_team", "authenticated_source_host",
                      "peer_http_api_version", "origin_message_id", "origin_timestamp", "to", "message_source",
                      "classification", "max_message_bytes", "summary_override", "requires_ack", "task_id",
                      "task_op", "task_complete", "parent_message_id", "thread_mode", "expires_at", "dry_run",
                      "nudge_mode"}));
  const std::string body = json::to_json(r);
  EXPECT_NE(body.find(R"("authenticated_source_host":"box.lan","peer_http_api_version":"1.2.0","origin_message_id":")"
                      DT_ID_A R"(","origin_timestamp":")" DT_TS R"(")"),
            std::string::npos)
      << body;
  // A task op is tagged inline by an "op" key.
  EXPECT_NE(body.find(R"("task_op":{"op":"start"},"task_complete":"t-9",)"), std::string::npos) << body;
  // Thread modes are written in kebab-case.
  EXPECT_NE(body.find(R"("thread_mode":"add-details",)"), std::string::npos) << body;
}

TEST(DaemonRequestBodies, TaskOpsTargetsAndAddresses) {
  using wire::MoveTarget;
  using wire::TaskOp;
  // Tagged records put their tag key first and then their fields; absent optional parts, such as a
  // close reason, an address's chat, team or host, or a participant's chat, are left out rather
  // than written as null.
  expect_written({
      {"close without reason", json::to_json(TaskOp{TaskOp::Close{wire::TaskCloseOutcome::Completed, std::nullopt}}),
       R"({"op":"close","outcome":"completed"})"},
      {"close with reason", json::to_json(TaskOp{TaskOp::Close{wire::TaskCloseOutcome::Cancelled, "late"}}),
       R"({"op":"close","outcome":"cancelled","reason":"late"})"},
      {"start", json::to_json(TaskOp{TaskOp::Start{}}), R"({"op":"start"})"},
      {"head", json::to_json(MoveTarget{MoveTarget::Head{}}), R"({"to":"head"})"},
      {"end", json::to_json(MoveTarget{MoveTarget::End{}}), R"({"to":"end"})"},
      {"before", json::to_json(MoveTarget{MoveTarget::Before{dt::task("t-3")}}), R"({"to":"before","task_id":"t-3"})"},
      {"agent only", json::to_json(dt::address("bob")), R"({"agent":"bob"})"},
      {"agent, team, host", json::to_json(dt::address("bob@core.box.lan")),
       R"({"agent":"bob","team":"core","host":"box.lan"})"},
      {"every part", json::to_json(dt::address("bob:c2@core.box.lan")),
       R"({"agent":"bob","chat_id":"c2","team":"core","host":"box.lan"})"},
      {"participant without chat", json::to_json(ParticipantFilter{"ann", std::nullopt, ParticipantDirection::Either}),
       R"({"agent":"ann","direction":"either"})"},
      {"participant from", json::to_json(ParticipantFilter{"ann", dt::chat("c1"), ParticipantDirection::From}),
       R"({"agent":"ann","chat_id":"c1","direction":"from"})"},
  });
}

TEST(DaemonRequestBodies, MessageSources) {
  // Raw template bytes are written as a JSON array of numbers, e.g. [0,127,255].
  MessageSource::Template tmpl{"/t/note.md", "/t", {0, 127, 255}, {}, {}, {}, {}};
  // Inserted out of order; written in ascending byte order ('B' < 'a' < 'z' < 0xC3).
  tmpl.input_defaults.emplace("z", json::BufferedValue(1));
  tmpl.input_defaults.emplace("\xC3\xA9", json::BufferedValue(nullptr));
  tmpl.input_defaults.emplace("a", json::BufferedValue("x"));
  tmpl.input_defaults.emplace("B", json::BufferedValue(json::BufferedValue::Array{true, -2}));
  tmpl.environment_values.emplace("HOME", json::BufferedValue("/h"));
  // MessageSource is externally tagged; a File with no message writes "message":null instead of
  // leaving it out.
  expect_written({
      {"inline", json::to_json(MessageSource{MessageSource::Inline{"a\tb"}}), R"({"Inline":"a\tb"})"},
      {"file without message", json::to_json(MessageSource{MessageSource::File{"/w/msg.txt", std::nullopt}}),
       R"({"File":{"path":"/w/msg.txt","message":null}})"},
      {"file with message", json::to_json(MessageSource{MessageSource::File{"/w/msg.txt", "see"}}),
       R"({"File":{"path":"/w/msg.txt","message":"see"}})"},
      {"template", json::to_json(MessageSource{tmpl}),
       R"({"Template":{"canonical_template_path":"/t/note.md","canonical_template_root":"/t",)"
       R"("raw_file_bytes":[0,127,255],"input_defaults":{"B":[true,-2],"a":"x","z":1,")"
       "\xC3\xA9"
       R"(":null},"var_file_values":{},"explicit_values":{},"environment_values":{"HOME":"/h"}}})"},
  });
}

TEST(DaemonRequestBodies, ListBodies) {
  // Built with no options, this request writes the 12 keys shown below.
  ListRequest r = dt::ok(build_list_query(dt::kHome, dt::kCwd, "ann", "core", {}));
  const std::string without = json::to_json(r);
  // task_ledger is left out when absent, so there are 12 keys here and 13 once it is set.
  EXPECT_EQ(top_level_keys(without).size(), 12u);
  EXPECT_EQ(without, "{" HOME_CWD
                     R"(,"caller_identity":"ann","caller_team":"core","target_address":null,)"
                     R"("selection_mode":"actionable","seen_state_filter":false,"limit":200,"sender_filter":null,)"
                     R"("timestamp_filter":null,"task_filter":null,"contains_filter":null})");
  r.task_ledger = TaskLedgerQuery{TaskLedgerQuery::Tasks{}};
  const std::string with = json::to_json(r);
  EXPECT_EQ(top_level_keys(with).size(), 13u);
  // When set, the ledger is written last, externally tagged, with its absent member as null.
  EXPECT_TRUE(with.ends_with(R"("contains_filter":null,"task_ledger":{"Tasks":{"member":null}}})")) << with;
  r.task_ledger = TaskLedgerQuery{TaskLedgerQuery::Events{"t-1", std::nullopt}};
  EXPECT_TRUE(json::to_json(r).ends_with(R"("task_ledger":{"Events":{"task_id":"t-1","member":null}}})"));
}

TEST(DaemonRequestBodies, ClearBodies) {
  // Positional fields: no age limit, idle_only false, dry_run true.
  ClearRequest r{dt::kHome, dt::kCwd, "ann", "core", std::nullopt, false, true};
  expect_written({
      {"no age limit", json::to_json(r),
       "{" HOME_CWD
       R"(,"caller_identity":"ann","caller_team":"core","older_than":null,"idle_only":false,"dry_run":true})"},
  });
  // A duration is written as whole seconds plus nanoseconds.
  r.older_than = RequestDuration{90, 0};
  EXPECT_NE(json::to_json(r).find(R"("older_than":{"secs":90,"nanos":0},)"), std::string::npos);
}

// ------------------------------------------------------------------ other bodies

TEST(DaemonRequestBodies, ReceiverLeaseBodies) {
  // Register carries team, agent, endpoint, capability and owner generation.
  RadizReceiverRegisterRequest reg{dt::team("core"), dt::agent("ann"), SocketAddress{"127.0.0.1", 8080},
                                   dt::capability(), dt::generation()};
  const std::string v4 = json::to_json(reg);
  EXPECT_NE(v4.find(R"("endpoint":"127.0.0.1:8080",)"), std::string::npos) << v4;
  const std::string capability_key = R"("capability":")";
  // Cuts out the capability text between its quotes to check its written form.
  const std::size_t at = v4.find(capability_key) + capability_key.size();
  const std::string capability = v4.substr(at, v4.find('"', at) - at);
  // The capability is written as 43 characters with no '=' padding.
  EXPECT_EQ(capability.size(), 43u);
  EXPECT_EQ(capability.find('='), std::string::npos);
  reg.endpoint = SocketAddress{"::1", 65535};
  // An IPv6 endpoint is written in brackets before the port; an IPv4 one is not.
  EXPECT_NE(json::to_json(reg).find(R"("endpoint":"[::1]:65535",)"), std::string::npos);
  // The capability is a secret: the record's debug form does not show it.
  EXPECT_EQ(json::debug_string(reg).find(DT_CAPABILITY), std::string::npos);

  // Encodes the shared sample requests with no extra options; the two kinds differ only in path.
  const SharedHttpRequest refresh = dt::ok(encode_daemon_request(dt::sample_request(K::RadizReceiverRefresh), {}));
  const SharedHttpRequest unregister =
      dt::ok(encode_daemon_request(dt::sample_request(K::RadizReceiverUnregister), {}));
  EXPECT_EQ(refresh.body, unregister.body);
  // The shared body has exactly team, agent and owner_generation, in that order.
  EXPECT_EQ(top_level_keys(refresh.body), (std::vector<std::string>{"team", "agent", "owner_generation"}));
  EXPECT_EQ(refresh.path, "/v1/qel/radiz/receiver/refresh");
  EXPECT_EQ(unregister.path, "/v1/qel/radiz/receiver/unregister");
}

TEST(DaemonRequestBodies, HeartbeatDoctorAndCompatibilityBodies) {
  // pid 7, activity SessionEnded, no session id.
  TeamMemberHeartbeatRequest beat{dt::team("core"), dt::agent("ann"), 7, dt::timestamp(),
                                  MemberActivity::SessionEnded, std::nullopt};
  const std::string without = json::to_json(beat);
  // An absent session_id is left out, leaving 5 keys.
  EXPECT_EQ(top_level_keys(without).size(), 5u);
  EXPECT_TRUE(without.ends_with(R"("activity":"session_ended"})")) << without;
  beat.session_id = "s-9";
  beat.activity = MemberActivity::ActiveToolUse;
  // Activities are written in snake_case; a set session_id comes after activity.
  EXPECT_TRUE(json::to_json(beat).ends_with(R"("activity":"active_tool_use","session_id":"s-9"})"));

  // Doctor writes absent callers and team override as null instead of leaving them out; versions
  // keep build metadata as written.
  expect_written({
      {"doctor for one team", json::to_json(DoctorRequest{dt::kHome, dt::kCwd, std::nullopt, false, "core", "ann"}),
       "{" HOME_CWD R"(,"team_override":null,"all_teams":false,"caller_team":"core","caller_identity":"ann"})"},
      {"doctor without caller", json::to_json(DoctorRequest{dt::kHome, dt::kCwd, std::nullopt, true, std::nullopt,
                                                            std::nullopt}),
       "{" HOME_CWD R"(,"team_override":null,"all_teams":true,"caller_team":null,"caller_identity":null})"},
      {"compatibility",
       json::to_json(CompatibilityRequest{dt::version("1.0.0+build.5"), 65535, dt::version("2.1.3")}),
       R"({"client_release":"1.0.0+build.5","cli_schema_version":65535,"http_api_version":"2.1.3"})"},
      {"queue get-next", json::to_json(QueueGetNextRequest{dt::team("core"), dt::agent("ann")}),
       R"({"team":"core","member":"ann"})"},
  });
}

// ------------------------------------------------------------------ search

TEST(DaemonRequestBodies, SearchRequestBodies) {
  using A = SearchAggregateRequest;
  // A default request writes every query field, with null, false or an empty list for each.
  SearchRequest empty;
  SearchRequest counted;
  counted.query.aggregate = A{A::Count{}};
  LifecycleQuery lifecycle;
  lifecycle.scope_kind = "task";
  SearchRequest open_window;
  // open_window receives the lifecycle before a time range is set, so its window stays null while
  // with_window's does not.
  open_window.lifecycle = lifecycle;
  lifecycle.time_range = search::TimeRange{dt::timestamp(), std::nullopt};
  SearchRequest with_window;
  with_window.lifecycle = lifecycle;
  expect_written({
      {"every field absent", json::to_json(empty),
       R"({"query":{"text":null,"raw_match":false,"template_meta":[],"vars":[],"tags":[],"effective_tags":[],)"
       R"("category":null,"workflow_scope_kind":null,"workflow_scope_id":null,"workflow_state":null,)"
       R"("workflow_stage":null,"workflow_transition":null,"workflow_iteration":null,"from":null,"team":null,)"
       R"("agent":null,"template_sha":null,"since":null,"until":null,"limit":null,"cursor":null,)"
       R"("per_mailbox":false,"aggregate":null},"lifecycle":null})"},
      {"count", json::to_json(A{A::Count{}}), R"("Count")"},
      {"group by", json::to_json(A{A::GroupBy{"team"}}), R"({"GroupBy":"team"})"},
      {"min", json::to_json(A{A::MinMessageAt{}}), R"("MinMessageAt")"},
      {"max", json::to_json(A{A::MaxMessageAt{}}), R"("MaxMessageAt")"},
      {"lifecycle without window", json::to_json(*open_window.lifecycle),
       R"({"scope_kind":"task","scope_id":null,"start":{"state":null,"stage":null,"transition":null},)"
       R"("end":{"state":null,"stage":null,"transition":null},"time_range":null})"},
      {"window open at the end", json::to_json(*with_window.lifecycle->time_range),
       R"({"since":")" DT_TS R"(","until":null})"},
      {"no bound", json::to_json(search::TimeRange{}), R"({"since":null,"until":null})"},
      {"only until",
       [] {
         // serialize_time_range appends into an existing string instead of returning one.
         std::string out;
         search::serialize_time_range(out, search::TimeRange{std::nullopt, dt::timestamp()});
         return out;
       }(),
       R"({"since":null,"until":")" DT_TS R"("})"},
  });
  // The query has 23 keys, matching the "every field absent" text above.
  EXPECT_EQ(top_level_keys(json::to_json(empty.query)).size(), 23u);
  EXPECT_TRUE(json::to_json(counted).ends_with(R"("per_mailbox":false,"aggregate":"Count"},"lifecycle":null})"));
  // The time range is written inside lifecycle, which closes the whole body.
  EXPECT_TRUE(json::to_json(with_window).ends_with(R"("time_range":{"since":")" DT_TS R"(","until":null}}})"));
}

}  // namespace
}  // namespace qel::daemon
