// The diagnostic report as one value: the full sample fixture, the smallest
// report in both forms, the key and element rules of the report itself and
// its debug rendering.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "doctor_report_samples.hpp"
#include "json_test_support.hpp"
#include "status/doctor_report.hpp"

namespace qel::status {
namespace {

using doctor_samples::kMinimalReport;

// Reads text as a DoctorReport and keeps the test running on failure. The streamed
// read.error().display() is evaluated only when the expectation fails, so error() is reached only
// on a bad read. On a bad read the default-constructed report comes back, so later expectations
// run against an empty report instead of stopping the test.
DoctorReport read_ok(std::string_view text) {
  auto read = json::from_json<DoctorReport>(text);
  EXPECT_TRUE(read.ok()) << read.error().display();
  return read.ok() ? std::move(read).value() : DoctorReport{};
}

// Renders any value with json::debug_string, the form every expected text below is written in:
// struct name and braces, Some(...) or None for optionals, and wrapper names such as TeamName(...)
// for checked text types.
std::string shown(const auto& value) { return json::debug_string(value); }

// The minimal report with `entries` added after the required keys.
std::string minimal_with(std::string_view entries) {
  // DOCTOR_REQUIRED_KEYS is a string-literal macro, so "{" DOCTOR_REQUIRED_KEYS "," joins into one
  // literal at compile time before std::string appends the entries and the closing brace. The
  // entries must hold at least one key/value pair, since an empty argument would leave a trailing
  // comma. For example, minimal_with(R"("team_scope":"")") yields the required keys followed by
  // ,"team_scope":"" inside one object.
  return "{" DOCTOR_REQUIRED_KEYS "," + std::string(entries) + "}";
}

// Reads the full fixture and checks at least one value in every section, leaning on limits: u64
// max 18446744073709551615, u32 max 4294967295, u16 max 65535 and both ends of a signed 64-bit
// age. Most checks are EXPECT rather than ASSERT, so a failure in one section still lets the
// others report.
TEST(DoctorReport, FullSampleReadsEverySection) {
  const std::string text = doctor_samples::full_report();
  // Asserted first so an empty fixture shows up as itself and not as the EOF parse error that
  // read_ok would report.
  ASSERT_FALSE(text.empty());
  const DoctorReport r = read_ok(text);

  // The summary reads as Warning with two warnings while error_count is u64 max. The reader checks
  // each count's type and range, not whether it agrees with the status or the message.
  EXPECT_EQ(shown(r.summary), "DoctorSummary { status: Warning, message: \"2 warnings need attention\", "
                              "info_count: 0, warning_count: 2, error_count: 18446744073709551615 }");
  ASSERT_EQ(r.findings.size(), 3u);
  EXPECT_EQ(shown(r.findings[1]), "DoctorFinding { severity: Warning, code: VantryUnavailable, message: \"vantry is "
                                  "slow\", remediation: Some(\"restart vantry\") }");
  EXPECT_EQ(r.findings[2].severity, FindingSeverity::Error);
  // Recommendations keep empty and space-padded strings verbatim; list items are neither trimmed
  // nor filtered.
  EXPECT_EQ(shown(r.recommendations), R"(["run qel doctor again", "", "  keep spaces  "])");
  // Team and identity come back wrapped in TeamName and AgentName, the checked name types, while
  // qel_home stays a plain path. team_override is None.
  EXPECT_EQ(shown(r.environment), "DoctorEnvironmentVisibility { qel_home: Some(\"/home/ann/.qel\"), qel_team: "
                                  "Some(TeamName(\"core\")), qel_identity: Some(AgentName(\"ann\")), team_override: None }");
  // The version text is split into major, minor, patch, prerelease and build metadata.
  // cli_schema_version holds 65535, the largest u16.
  EXPECT_EQ(shown(r.client_context),
            "DoctorExecutionContext { team: Some(TeamName(\"core\")), identity: Some(AgentName(\"ann\")), version: "
            "Some(Version { major: 1, minor: 4, patch: 0, pre: Prerelease(\"rc.1\"), build: BuildMetadata(\"build.7\") "
            "}), cli_schema_version: Some(65535), http_api_version: Some(Version { major: 2, minor: 0, patch: 0 }), "
            "peer_wire_security: Some(MutualTls) }");
  // Each optional is asserted present before -> is used on it, since dereferencing an empty
  // optional is undefined.
  ASSERT_TRUE(r.daemon_context.has_value());
  // A major version of u64 max and a schema version of 0 are both accepted: neither has a range
  // check beyond its type.
  EXPECT_EQ(r.daemon_context->version->major(), 18446744073709551615u);
  EXPECT_EQ(r.daemon_context->cli_schema_version, 0);
  EXPECT_EQ(r.daemon_context->peer_wire_security, PeerWireSecurity::PlaintextTest);
  // Both optional layers are checked in one ASSERT so every -> below stays guarded.
  ASSERT_TRUE(r.reader_lanes && r.reader_lanes->metrics);
  EXPECT_EQ(r.reader_lanes->tool_class_max_in_flight, 18446744073709551615u);
  EXPECT_EQ(r.reader_lanes->metrics->pool_size, 18446744073709551615u);
  EXPECT_EQ(r.reader_lanes->metrics->last_checkpoint_succeeded, false);
  EXPECT_EQ(r.reader_lanes->metrics->current_wal_frames, 18446744073709551615u);
  // team_scope is a plain string kept with its surrounding spaces, unlike qel_team, whose " core "
  // the name type trims to core.
  EXPECT_EQ(r.team_scope, " core ");
  // resolved_team_scope is never read from the text (the minimal test feeds it and sees it
  // skipped), so this rendering is its default.
  EXPECT_EQ(shown(r.resolved_team_scope), "AllTeams { resolved_none: false }");

  ASSERT_TRUE(r.member_roster.has_value());
  ASSERT_EQ(r.member_roster->members.size(), 2u);
  const MemberSummary& ann = r.member_roster->members[0];
  // The first member shows the edges of MemberSummary. joined_at is at u64 max, an empty model and
  // a relative home_dir are both accepted, and extra is rendered with its keys in sorted order,
  // "a" before "z".
  EXPECT_EQ(shown(ann),
            "MemberSummary { name: AgentName(\"ann\"), agent_id: \"agent-1\", agent_type: \"reviewer\", harness: "
            "ClaudeCode, model: ModelName(\"\"), joined_at: Some(18446744073709551615), tmux_pane_id: "
            "Some(PaneId(\"%1\")), backend: Some(\"tmux\"), vantry_session: Some(\"v-1\"), alias: Some(\"Ann\"), "
            "local_backend: None, home_dir: HomeDirPath(\"relative/home\"), live_cwd: Some(\"/work/ann\"), host: "
            "Some(HostName(\"hosta.lan\")), extra: {\"a\": String(\"later\"), \"z\": Array [Number(1), Object {\"b\": Null}]} }");
  EXPECT_EQ(r.member_roster->members[1].harness, HarnessKind::CodexCli);
  ASSERT_EQ(r.team_rosters.size(), 2u);
  EXPECT_EQ(r.team_rosters[1].team.text(), "ops");
  EXPECT_EQ(r.team_rosters[0].members[1].harness, HarnessKind::Opencode);
  EXPECT_EQ(r.team_rosters[1].members[1].harness, HarnessKind::PythonRadiz);
  ASSERT_EQ(r.alias_mismatches.size(), 2u);
  EXPECT_EQ(shown(r.alias_mismatches[1]), "DoctorAliasMismatch { team: TeamName(\"ops\"), member: AgentName(\"ed\"), "
                                          "config_alias: \"\", roster_alias: None }");

  ASSERT_EQ(r.radiz_receivers.receivers.size(), 2u);
  // The receiver age is a signed 64-bit count, and both INT64_MIN and INT64_MAX read without
  // clamping.
  EXPECT_EQ(r.radiz_receivers.receivers[0].last_seen_age_seconds, INT64_MIN);
  EXPECT_EQ(r.radiz_receivers.receivers[1].last_seen_age_seconds, INT64_MAX);

  EXPECT_EQ(r.observability.logging_state, HealthState::Degraded);
  EXPECT_EQ(r.observability.query_state, HealthState::Unavailable);
  ASSERT_TRUE(r.observability.maintenance.has_value());
  EXPECT_EQ(shown(*r.observability.maintenance),
            "QelMaintenanceHealthReport { state: Stopped, rotated_files_total: 18446744073709551615, "
            "pruned_files_total: 0, last_pass_at: Some(IsoTimestamp(2026-12-16T08:00:00Z)) }");
  EXPECT_EQ(r.observability.jsonl.forwarded_total, 18446744073709551615u);
  EXPECT_EQ(r.observability.timeline.dropped_persist_error_total, 18446744073709551615u);
  // The degraded list keeps duplicates and empty names in the order given.
  EXPECT_EQ(shown(r.observability.degraded), R"(["timeline", "timeline", ""])");

  // The retry delay holds u64 max and the failure count holds u32 max.
  EXPECT_EQ(shown(r.vantry_breaker),
            "VantryBreakerDoctorReport { state: Open, retry_after_ms: Some(18446744073709551615), "
            "consecutive_failures: Some(4294967295), last_error_code: Some(VantryUnavailable), last_error_detail: "
            "Some(\"socket refused\") }");
  // The queue pump carries its own breaker report, separate from vantry_breaker: here it is Closed
  // with zero failures while the top-level breaker is Open.
  EXPECT_EQ(shown(r.vantry_queue_pump),
            "VantryQueuePumpDoctorReport { last_tick_at: Some(IsoTimestamp(2026-12-16T09:59:59Z)), breaker: "
            "VantryBreakerDoctorReport { state: Closed, retry_after_ms: None, consecutive_failures: Some(0), "
            "last_error_code: None, last_error_detail: None } }");
  ASSERT_EQ(r.vantry.endpoints.size(), 2u);
  EXPECT_EQ(r.vantry.endpoints[0].members.size(), 3u);
  // The timeout prints as seconds with three decimals: 18446744073709551.615s is
  // 18446744073709551615, u64 max, divided by 1000.
  EXPECT_EQ(shown(r.vantry.endpoints[1].state),
            "ProbeTimedOut { after: 18446744073709551.615s }");
  ASSERT_TRUE(r.vantry.error.has_value());

  EXPECT_EQ(r.post_send.recipient_paths.size(), 3u);
  // The hook rule index reaches 4294967295, the largest u32.
  EXPECT_EQ(shown(r.post_send.recipient_paths[1].path), "ExternalOverride { rule: PostSendHookRuleIndex(4294967295) }");
  ASSERT_EQ(r.escalation_recipients.teams.size(), 2u);
  EXPECT_EQ(r.escalation_recipients.teams[1].source, EscalationRecipientSource::Team);

  EXPECT_TRUE(r.config.findings.empty());
  ASSERT_EQ(r.mail_store.findings.size(), 1u);
  EXPECT_EQ(r.roster_store.findings[0].code, QelErrorCode::AddressParseFailed);
  // Both optional layers are checked in one ASSERT so the peer_config dereference is guarded. The
  // peer's https_port holds 65535, the largest u16.
  ASSERT_TRUE(r.daemon_runtime && r.daemon_runtime->peer_config);
  EXPECT_EQ(r.daemon_runtime->peer_config->trusted_peers[0].https_port, 65535);
  EXPECT_EQ(r.drift_findings.size(), 1u);

  ASSERT_TRUE(r.runtime_status.has_value());
  const RuntimeStatusSnapshot& status = *r.runtime_status;
  EXPECT_EQ(status.readiness, Readiness::Degraded);
  // singleton_owner_pid is a u32 and holds its maximum, 4294967295.
  EXPECT_EQ(status.singleton_owner_pid, 4294967295u);
  EXPECT_EQ(status.member_counts.unknown_members, 18446744073709551615u);
  ASSERT_EQ(status.members.size(), 6u);
  EXPECT_EQ(status.members[0].revision.value, 18446744073709551615u);
  // A session id keeps its surrounding spaces, unlike names and pane ids, which are trimmed.
  EXPECT_EQ(status.members[0].session_id->text(), " s-1 ");
  EXPECT_EQ(status.members[0].session_changed_by, ObservationSource::VantryPoll);
  EXPECT_EQ(status.members[1].availability, MemberAvailability::Unavailable);
  EXPECT_EQ(status.members[4].state, MemberState::IdentityConflict);
  EXPECT_EQ(status.members[5].state, MemberState::Blocked);
  // The pump's last tick keeps nine fractional digits, so the timestamp is held to the nanosecond.
  EXPECT_EQ(shown(status.vantry_queue_last_tick_at), "Some(IsoTimestamp(2026-12-16T09:59:59.999999999Z))");

  ASSERT_TRUE(r.bootstrap_trace.has_value());
  // An empty launch_gate_detail reads as Some("") and stays distinct from the None of the absent
  // auto_start_detail.
  EXPECT_EQ(shown(*r.bootstrap_trace),
            "BootstrapTraceReport { daemon_connect: NotFound, daemon_launch_gate: Launched, daemon_auto_start: "
            "AutoStarted, connect_detail: Some(\"no endpoint record\"), launch_gate_detail: Some(\"\"), auto_start_detail: None }");
}

// Every default that an absent key stands for.
TEST(DoctorReport, MinimalReportTakesEveryDefault) {
  // kMinimalReport carries only the keys that have no default. The single rendering below pins
  // every other field's default at once, so a change to any default shows here, and the later
  // cases compare whole reports with operator==.
  const DoctorReport r = read_ok(kMinimalReport);
  EXPECT_EQ(shown(r),
            "DoctorReport { summary: DoctorSummary { status: Healthy, message: \"ok\", info_count: 0, warning_count: "
            "0, error_count: 0 }, findings: [], recommendations: [], environment: DoctorEnvironmentVisibility { "
            "qel_home: None, qel_team: None, qel_identity: None, team_override: None }, client_context: "
            "DoctorExecutionContext { team: None, identity: None, version: None, cli_schema_version: None, "
            "http_api_version: None, peer_wire_security: None }, daemon_context: None, reader_lanes: None, "
            "team_scope: \"\", resolved_team_scope: AllTeams { resolved_none: false }, member_roster: None, "
            "team_rosters: [], alias_mismatches: [], radiz_receivers: RadizReceiversDoctorReport { receivers: [] }, "
            "observability: QelObservabilityHealth { active_log_path: None, logging_state: Healthy, query_state: "
            "None, maintenance: None, diagnostic: None, jsonl: JsonlDiagnosticCounters { forwarded_total: 0, "
            "dropped_queue_full_total: 0, dropped_reentrant_total: 0 }, timeline: TimelineDiagnosticCounters { "
            "written_total: 0, dropped_queue_full_total: 0, dropped_persist_error_total: 0 }, degraded: [], detail: "
            "None }, vantry_breaker: VantryBreakerDoctorReport { state: Closed, retry_after_ms: None, "
            "consecutive_failures: None, last_error_code: None, last_error_detail: None }, vantry_queue_pump: "
            "VantryQueuePumpDoctorReport { last_tick_at: None, breaker: VantryBreakerDoctorReport { state: Closed, "
            "retry_after_ms: None, consecutive_failures: None, last_error_code: None, last_error_detail: None } }, "
            "vantry: VantryDoctorReport { configured: None, endpoints: [], breaker: VantryBreakerDoctorReport { "
            "state: Closed, retry_after_ms: None, consecutive_failures: None, last_error_code: None, "
            "last_error_detail: None }, error: None }, post_send: PostSendDoctorReport { config_root: \"\", "
            "external_rules: [], recipient_paths: [] }, escalation_recipients: EscalationRecipientsDoctorReport { "
            "daemon: [], teams: [] }, config: ConfigDoctorReport { findings: [] }, mail_store: MailStoreDoctorReport "
            "{ findings: [] }, roster_store: RosterStoreDoctorReport { findings: [] }, daemon_runtime: None, "
            "drift_findings: [], runtime_status: None, bootstrap_trace: None }");
  // The key that is never on the wire is skipped like any unknown key.
  EXPECT_EQ(read_ok(minimal_with(R"("resolved_team_scope":{"Single":"core"},"Summary":7,"Summary":[1])")), r);
  // The same keys in another order give an equal report.
  EXPECT_EQ(read_ok(R"({"roster_store":{"findings":[]},"mail_store":{"findings":[]},"config":{"findings":[]},)"
                    R"("observability":{"logging_state":"healthy"},"environment":{},"recommendations":[],)"
                    R"("findings":[],"summary":)" DOCTOR_SUMMARY "}"),
            r);
  // Whitespace before and after the value, including a CR LF pair, is accepted; only
  // non-whitespace after the value fails, as KeyRules shows.
  EXPECT_EQ(read_ok(" \n\t" + std::string(kMinimalReport) + "\r\n "), r);
}

// The report also reads as a positional array with one element per field except
// resolved_team_scope: 26 fields less that one gives the 25 named in the messages.
TEST(DoctorReport, ArrayForms) {
  const DoctorReport minimal = read_ok(kMinimalReport);
  // Arrays of 21 and 25 elements both equal the minimal report, so the positions after the last
  // required one fill from defaults.
  EXPECT_EQ(read_ok(doctor_samples::kArray21), minimal);
  EXPECT_EQ(read_ok(doctor_samples::kArray25), minimal);
  // A 26th element is one past the last field. Reading stops after 25, and the rest is reported as
  // trailing characters.
  EXPECT_EQ(jt::read_text<DoctorReport>(doctor_samples::kArray26), "trailing characters at line 1 column 344");
  // Short arrays fail at the first required element they lack, not at their length.
  static constexpr jt::Case kShort[] = {
      {"[" DOCTOR_SUMMARY ",[],[],{},{}]",
       "invalid length 8, expected struct DoctorReport with 25 elements at line 1 column 98"},
      {"[" DOCTOR_SUMMARY R"(,[],[],{},{},null,null,""])",
       "invalid length 8, expected struct DoctorReport with 25 elements at line 1 column 111"},
      {"[" DOCTOR_SUMMARY R"(,[],[],{},{},null,null,"",null,[],[]])",
       "invalid length 12, expected struct DoctorReport with 25 elements at line 1 column 122"},
      {"[" DOCTOR_SUMMARY "]", "invalid length 1, expected struct DoctorReport with 25 elements at line 1 column 86"},
      {"[]", "invalid length 0, expected struct DoctorReport with 25 elements at line 1 column 2"},
  };
  // The number after "invalid length" is the position of the first element that has no default,
  // counted from 0, not the array's size. Five elements and eight elements both report 8:
  // positions 5 to 7 fill from defaults, while position 8 has none and must be present, though it
  // accepts null. With eleven elements, position 11 defaults and 12 is reported; with one element,
  // position 1 is reported.
  jt::expect_text_cases<DoctorReport>(kShort);
}

TEST(DoctorReport, KeyRules) {
  // Reading stops at the first problem, so each case isolates one rule. A missing field is
  // reported at the closing brace, after all keys are read, and names the first absent required
  // field in declaration order: config is named although roster_store is also absent. A repeated
  // key is rejected as soon as its name is read, before its value, so a malformed second summary
  // still reports the duplicate at column 105. This holds for optional fields given null too.
  static constexpr jt::Case kCases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"null", "invalid type: null, expected struct DoctorReport at line 1 column 4"},
      {R"("report")", R"(invalid type: string "report", expected struct DoctorReport at line 1 column 8)"},
      {"{}", "missing field `summary` at line 1 column 2"},
      {R"({"findings":[]})", "missing field `summary` at line 1 column 15"},
      {R"({"summary":)" DOCTOR_SUMMARY R"(,"findings":[],"recommendations":[],"environment":{},"observability":)"
       DOCTOR_OBSERVABILITY R"(,"mail_store":{"findings":[]}})",
       "missing field `config` at line 1 column 221"},
      {R"({"summary":)" DOCTOR_SUMMARY R"(,"findings":[],"recommendations":[],"environment":{},"config":)"
       DOCTOR_STORE R"(,"mail_store":{"findings":[]},"roster_store":{"findings":[]}})",
       "missing field `observability` at line 1 column 233"},
      {R"({"summary":)" DOCTOR_SUMMARY R"(,"summary":)" DOCTOR_SUMMARY "}",
       "duplicate field `summary` at line 1 column 105"},
      {R"({"summary":)" DOCTOR_SUMMARY R"(,"summary":{]})", "duplicate field `summary` at line 1 column 105"},
      {R"({"daemon_context":null,"daemon_context":null})", "duplicate field `daemon_context` at line 1 column 39"},
      {R"({"team_scope":null})", "invalid type: null, expected a string at line 1 column 18"},
      {R"({"team_rosters":null})", "invalid type: null, expected a sequence at line 1 column 20"},
      {R"({"vantry":null})", "invalid type: null, expected struct VantryDoctorReport at line 1 column 14"},
      {R"({"client_context":null})", "invalid type: null, expected struct DoctorExecutionContext at line 1 column 22"},
      {R"({"recommendations":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 25"},
      {R"({"bootstrap_trace":"connected"})",
       R"(invalid type: string "connected", expected struct BootstrapTraceReport at line 1 column 30)"},
      {R"({"drift_findings":[{"severity":"fatal","code":"QEL_CONFIG_PARSE_FAILED","message":"m"}]})",
       "unknown variant `fatal`, expected one of `info`, `warning`, `error` at line 1 column 38"},
  };
  jt::expect_text_cases<DoctorReport>(kCases);
  EXPECT_EQ(jt::read_text<DoctorReport>(std::string(kMinimalReport) + "\n x"),
            "trailing characters at line 2 column 2");

  // Reads the minimal report with extra entries through read_ok, so a parse failure is reported
  // and the comparison then runs against an empty report.
  const auto report_with = [](std::string_view entries) { return read_ok(minimal_with(entries)); };
  // An explicit null for each optional section reads the same as leaving the key out.
  EXPECT_EQ(report_with(R"("daemon_context":null,"member_roster":null,"bootstrap_trace":null,"runtime_status":null)"),
            read_ok(kMinimalReport));
  EXPECT_EQ(report_with(R"("team_scope":"")").team_scope, "");
  // team_scope is neither trimmed nor checked as a team name: inner and outer spaces survive,
  // where a TeamName would reject the inner space.
  EXPECT_EQ(report_with(R"("team_scope":"  Core Team  ")").team_scope, "  Core Team  ");
}

// At most 127 levels are read (five are the report, the roster, its members,
// the member and its extra data); a skipped value may nest deeper.
TEST(DoctorReport, NestingLimit) {
  // 122 nested arrays plus the five levels above them reach 127, the most allowed.
  const std::string deep_extra = std::string(122, '[') + std::string(122, ']');
  // One more level makes 128 in all, past the limit.
  const std::string too_deep = std::string(123, '[') + std::string(123, ']');
  // Builds a report whose roster has one member with extra {"k": extra}; only the depth of that
  // value varies between calls.
  const auto roster_with = [](const std::string& extra) {
    return minimal_with(R"("member_roster":{"team":"core","members":[{"name":"ann","agent_id":"a","agent_type":"t",)"
                        R"("harness":"vorlo","model":"m","home_dir":"/h","extra":{"k":)" +
                        extra + "}}]}");
  };
  EXPECT_TRUE(json::from_json<DoctorReport>(roster_with(deep_extra)).ok());
  // Only the message prefix is checked: rfind from position 0 returns 0 exactly when the text
  // starts with it, so the column is left free.
  EXPECT_EQ(jt::read_text<DoctorReport>(roster_with(too_deep)).rfind("recursion limit exceeded at line 1 column ", 0), 0u);
  // An unknown key whose value is 300 levels deep still reads; ok() is enough because nothing of
  // it reaches the report.
  EXPECT_TRUE(json::from_json<DoctorReport>(minimal_with(R"("skipped":)" + std::string(300, '[') + std::string(300, ']'))).ok());
}

}  // namespace
}  // namespace qel::status
