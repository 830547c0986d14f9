// The sections of the diagnostic report that stand beside the probe reports:
// summary and store reports, reader pool, execution contexts, environment and
// alias mismatches, bootstrap trace, observability health, runtime status and
// member observations, team rosters and member summaries.

#include <gtest/gtest.h>

#include <string>

#include "json_test_support.hpp"
#include "status/bootstrap_trace.hpp"
#include "status/doctor_summary.hpp"
#include "status/execution_context.hpp"
#include "status/members_list.hpp"
#include "status/observability_health.hpp"
#include "status/reader_pool_report.hpp"
#include "status/runtime_status.hpp"

namespace qel::status {
namespace {

using jt::Case;

// Recovery line appended to address parse errors. It begins with a newline and two spaces and sits
// between the message and the " at line" location.
#define ADDRESS_RECOVERY "\n  Recovery: Correct the QEL address or team selection and retry."
// Recovery line appended to request validation errors, such as an overlong model or a blank pane
// id.
#define REQUEST_RECOVERY "\n  Recovery: Correct the invalid QEL request or state before retrying."
// Character rule shared by name errors; the cases put "team" or "agent" in front of it.
#define NAME_CHARS " name must use only ASCII letters, digits, '-' or '_'"

// ------------------------------------------------------- summary and stores

TEST(DoctorSummary, StatusAndCounts) {
  // Expected texts that start with "= " mark a successful read followed by its debug rendering;
  // all others are the error message with its location. Status reads as a lowercase name or as a
  // one-key map with a null value. Names are case-sensitive: a non-null map value fails with
  // "expected unit", and a bare number fails with "expected value". Counts are usize: -1 is an
  // invalid value and 1.0 an invalid type. 18446744073709551616, one past u64 max, is read as a
  // double and reported as 18446744073709552000.
  static constexpr Case kCases[] = {
      {R"({"status":"warning","message":"m","info_count":0,"warning_count":2,"error_count":0})",
       R"(= DoctorSummary { status: Warning, message: "m", info_count: 0, warning_count: 2, error_count: 0 })"},
      {R"({"status":"warning","message":"m","info_count":0,"warning_count":2,"error_count":5})",
       R"(= DoctorSummary { status: Warning, message: "m", info_count: 0, warning_count: 2, error_count: 5 })"},
      {R"({"status":{"warning":null},"message":"","info_count":18446744073709551615,"warning_count":0,"error_count":0})",
       R"(= DoctorSummary { status: Warning, message: "", info_count: 18446744073709551615, warning_count: 0, error_count: 0 })"},
      {R"(["error","m",1,2,3])",
       R"(= DoctorSummary { status: Error, message: "m", info_count: 1, warning_count: 2, error_count: 3 })"},
      {R"(["error","m",1,2])", "invalid length 4, expected struct DoctorSummary with 5 elements at line 1 column 17"},
      {R"({"status":"Warning"})",
       "unknown variant `Warning`, expected one of `healthy`, `warning`, `error` at line 1 column 19"},
      {R"({"status":{"warning":1}})", "invalid type: integer `1`, expected unit at line 1 column 22"},
      {R"({"status":2})", "expected value at line 1 column 11"},
      {R"({"info_count":-1})", "invalid value: integer `-1`, expected usize at line 1 column 16"},
      {R"({"info_count":1.0})", "invalid type: floating point `1`, expected usize at line 1 column 17"},
      {R"({"info_count":18446744073709551616})",
       "invalid type: floating point `18446744073709552000`, expected usize at line 1 column 34"},
      {R"({"info_count":0,"warning_count":0,"error_count":0})", "missing field `status` at line 1 column 50"},
      {"7", "invalid type: integer `7`, expected struct DoctorSummary at line 1 column 1"},
  };
  // Unlike the report, a summary in array form has no defaults: four elements fail at position 4,
  // the missing error_count.
  jt::expect_text_cases<DoctorSummary>(kCases);
}

// The three store reports share one shape, a single required findings list, so ConfigDoctorReport
// gets the full set of cases and the other two are spot-checked. In array form the one element is
// required, and a second element is left unread and reported as trailing characters at column 5.
// An unknown key with nested content is skipped, while findings: null is rejected instead of being
// read as empty.
TEST(FindingsReport, ThreeStores) {
  static constexpr Case kCases[] = {
      {R"({"findings":[]})", "= ConfigDoctorReport { findings: [] }"},
      {"{}", "missing field `findings` at line 1 column 2"},
      {"[[]]", "= ConfigDoctorReport { findings: [] }"},
      {"[]", "invalid length 0, expected struct ConfigDoctorReport with 1 element at line 1 column 2"},
      {"[[],[]]", "trailing characters at line 1 column 5"},
      {R"({"findings":[],"more":{"a":{"b":[1]}}})", "= ConfigDoctorReport { findings: [] }"},
      {R"({"findings":null})", "invalid type: null, expected a sequence at line 1 column 16"},
      {"null", "invalid type: null, expected struct ConfigDoctorReport at line 1 column 4"},
  };
  jt::expect_text_cases<ConfigDoctorReport>(kCases);
  // The same empty-array rule holds for the mail store, reported under its own type name.
  EXPECT_EQ(jt::read_text<MailStoreDoctorReport>("[]"),
            "invalid length 0, expected struct MailStoreDoctorReport with 1 element at line 1 column 2");
  // A boolean is rejected as the wrong type before any field is examined.
  EXPECT_EQ(jt::read_text<RosterStoreDoctorReport>("true"),
            "invalid type: boolean `true`, expected struct RosterStoreDoctorReport at line 1 column 4");
  // A finding also reads positionally as severity, code, message and remediation. The code text
  // QEL_CONFIG_PARSE_FAILED becomes ConfigParseFailed, and a null remediation becomes None.
  EXPECT_EQ(jt::read_text<RosterStoreDoctorReport>(R"([[["info","QEL_CONFIG_PARSE_FAILED","m",null]]])"),
            "= RosterStoreDoctorReport { findings: [DoctorFinding { severity: Info, code: ConfigParseFailed, "
            "message: \"m\", remediation: None }] }");
}

// ---------------------------------------------------------------- reader pool

#define POOL_NO_METRICS "ReaderPoolDoctorReport { pool_size: 4, queue_depth: 0, tool_class_max_in_flight: 2, metrics: None }"
// An unclosed array of the twelve integers 0 to 11, so each metrics field shows its position in
// the rendering; each use closes or extends it.
#define METRICS_12 "[0,1,2,3,4,5,6,7,8,9,10,11"

// metrics is optional: absent, null or left out of a three-element array, it reads as None. The
// first three positions are required, so [4,0] fails at 2, and a fifth element is trailing. Keys
// may come in any order, and the missing tool_class_max_in_flight is named only at the closing
// brace. queue_depth takes u64 max and rejects one more. A misspelt null is a syntax error,
// "expected ident". Spaces and a newline around the colon are accepted. Twelve metrics leave the
// last two figures None.
TEST(ReaderPoolDoctorReport, PoolAndMetrics) {
  static constexpr Case kCases[] = {
      {R"({"pool_size":4,"queue_depth":0,"tool_class_max_in_flight":2})", "= " POOL_NO_METRICS},
      {R"({"pool_size":4,"queue_depth":0,"tool_class_max_in_flight":2,"metrics":null})", "= " POOL_NO_METRICS},
      {"[4,0,2]", "= " POOL_NO_METRICS},
      {"[4,0]", "invalid length 2, expected struct ReaderPoolDoctorReport with 4 elements at line 1 column 5"},
      {"[4,0,2,null,1]", "trailing characters at line 1 column 13"},
      {R"({"queue_depth":0,"pool_size":4})", "missing field `tool_class_max_in_flight` at line 1 column 31"},
      {R"({"pool_size":4,"queue_depth":18446744073709551615,"tool_class_max_in_flight":2})",
       "= ReaderPoolDoctorReport { pool_size: 4, queue_depth: 18446744073709551615, tool_class_max_in_flight: 2, "
       "metrics: None }"},
      {R"({"queue_depth":18446744073709551616})",
       "invalid type: floating point `18446744073709552000`, expected usize at line 1 column 35"},
      {R"({"pool_size":4,"queue_depth":0,"tool_class_max_in_flight":2,"metrics":nul})",
       "expected ident at line 1 column 74"},
      {"{\"pool_size\":4,\"queue_depth\":0,\"tool_class_max_in_flight\":2,\"metrics\" :\n  null\n}",
       "= " POOL_NO_METRICS},
      {"[4,0,2," METRICS_12 "]]",
       "= ReaderPoolDoctorReport { pool_size: 4, queue_depth: 0, tool_class_max_in_flight: 2, metrics: "
       "Some(ReaderPoolMetricsDoctorReport { queue_depth: 0, saturated: 1, in_flight: 2, wait_nanos: 3, "
       "execution_nanos: 4, expired_in_queue: 5, interrupted_while_active: 6, quarantined: 7, "
       "current_quarantined_workers: 8, retired_replaced_workers: 9, quarantine_exhausted_rejections: 10, "
       "pool_size: 11, last_checkpoint_succeeded: None, current_wal_frames: None }) }"},
  };
  jt::expect_text_cases<ReaderPoolDoctorReport>(kCases);
}

// The eleven required metrics keys, all zero, without pool_size, the twelfth required key; the
// first case below shows it reported missing.
#define METRICS_FIELDS                                                                                          \
  R"("queue_depth":0,"saturated":0,"in_flight":0,"wait_nanos":0,"execution_nanos":0,"expired_in_queue":0,)"   \
  R"("interrupted_while_active":0,"quarantined":0,"current_quarantined_workers":0,"retired_replaced_workers":0,)" \
  R"("quarantine_exhausted_rejections":0)"

// In array form the first twelve positions are required, so eleven elements fail at position 11,
// pool_size. The last two positions, last_checkpoint_succeeded and current_wal_frames, are
// optional and take a boolean and a u64; a fifteenth element is trailing. saturated and wait_nanos
// are u64 and in_flight is usize, as the messages show. Each rejects a negative as an invalid
// value and a fraction as an invalid type.
TEST(ReaderPoolMetricsDoctorReport, Figures) {
  static constexpr Case kCases[] = {
      {"{" METRICS_FIELDS "}", "missing field `pool_size` at line 1 column 243"},
      {R"({"saturated":0})", "missing field `queue_depth` at line 1 column 15"},
      {"[0,1,2,3,4,5,6,7,8,9,10]",
       "invalid length 11, expected struct ReaderPoolMetricsDoctorReport with 14 elements at line 1 column 24"},
      {METRICS_12 ",true,18446744073709551615]",
       "= ReaderPoolMetricsDoctorReport { queue_depth: 0, saturated: 1, in_flight: 2, wait_nanos: 3, "
       "execution_nanos: 4, expired_in_queue: 5, interrupted_while_active: 6, quarantined: 7, "
       "current_quarantined_workers: 8, retired_replaced_workers: 9, quarantine_exhausted_rejections: 10, "
       "pool_size: 11, last_checkpoint_succeeded: Some(true), current_wal_frames: Some(18446744073709551615) }"},
      {METRICS_12 ",null,null,1]", "trailing characters at line 1 column 38"},
      {R"({"saturated":true})", "invalid type: boolean `true`, expected u64 at line 1 column 17"},
      {R"({"wait_nanos":-5})", "invalid value: integer `-5`, expected u64 at line 1 column 16"},
      {R"({"in_flight":2.5})", "invalid type: floating point `2.5`, expected usize at line 1 column 16"},
      {R"({"last_checkpoint_succeeded":"yes"})",
       R"(invalid type: string "yes", expected a boolean at line 1 column 34)"},
  };
  jt::expect_text_cases<ReaderPoolMetricsDoctorReport>(kCases);
}

// ------------------------------------------- execution context and environment

#define EMPTY_CONTEXT                                                                                      \
  "DoctorExecutionContext { team: None, identity: None, version: None, cli_schema_version: None, "         \
  "http_api_version: None, peer_wire_security: None }"

// All six fields are optional and also default in array form, so {} and [] both read as the empty
// context and only a seventh element fails.
TEST(DoctorExecutionContext, Fields) {
  // team and identity go through the name types: " ann " is trimmed, while a colon or an inner
  // space fails. The error is located after the closing quote because the check runs on the whole
  // string. Versions are strict semantic versions, with no leading letter, operator or space,
  // three numbers, no leading zero and no empty text, and http_api_version must be a string.
  // cli_schema_version is a u16, 0 to 65535. peer_wire_security takes case-sensitive kebab-case
  // names, bare or as a one-key map with null, and a plain null means None.
  static constexpr Case kCases[] = {
      {"{}", "= " EMPTY_CONTEXT},
      {"[]", "= " EMPTY_CONTEXT},
      {"[null,null,null,null,null,null]", "= " EMPTY_CONTEXT},
      {"[null,null,null,null,null,null,null]", "trailing characters at line 1 column 32"},
      {R"({"team":"core","version":"1.4.0-rc.1+build.7","cli_schema_version":3,"peer_wire_security":"mutual-tls"})",
       "= DoctorExecutionContext { team: Some(TeamName(\"core\")), identity: None, version: Some(Version { major: 1, "
       "minor: 4, patch: 0, pre: Prerelease(\"rc.1\"), build: BuildMetadata(\"build.7\") }), cli_schema_version: "
       "Some(3), http_api_version: None, peer_wire_security: Some(MutualTls) }"},
      {R"({"identity":" ann "})",
       "= DoctorExecutionContext { team: None, identity: Some(AgentName(\"ann\")), version: None, "
       "cli_schema_version: None, http_api_version: None, peer_wire_security: None }"},
      {R"({"identity":"ann:c1"})", "address parse failed: agent" NAME_CHARS ADDRESS_RECOVERY " at line 1 column 21"},
      {R"({"team":"co re"})", "address parse failed: team" NAME_CHARS ADDRESS_RECOVERY " at line 1 column 16"},
      {R"({"version":"V1.2.3"})", "unexpected character 'V' while parsing major version number at line 1 column 20"},
      {R"({"version":"=1.2.3"})", "unexpected character '=' while parsing major version number at line 1 column 20"},
      {R"({"version":" 1.2.3"})", "unexpected character ' ' while parsing major version number at line 1 column 20"},
      {R"({"version":"1.2"})", "unexpected end of input while parsing minor version number at line 1 column 17"},
      {R"({"version":"01.2.3"})", "invalid leading zero in major version number at line 1 column 20"},
      {R"({"version":""})", "empty string, expected a semver version at line 1 column 14"},
      {R"({"http_api_version":123})", "invalid type: integer `123`, expected semver version at line 1 column 23"},
      {R"({"cli_schema_version":65535})",
       "= DoctorExecutionContext { team: None, identity: None, version: None, cli_schema_version: Some(65535), "
       "http_api_version: None, peer_wire_security: None }"},
      {R"({"cli_schema_version":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 27"},
      {R"({"cli_schema_version":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 24"},
      {R"({"cli_schema_version":3.0})", "invalid type: floating point `3`, expected u16 at line 1 column 25"},
      {R"({"peer_wire_security":{"plaintext-test":null}})",
       "= DoctorExecutionContext { team: None, identity: None, version: None, cli_schema_version: None, "
       "http_api_version: None, peer_wire_security: Some(PlaintextTest) }"},
      {R"({"peer_wire_security":"Mutual-TLS"})",
       "unknown variant `Mutual-TLS`, expected `mutual-tls` or `plaintext-test` at line 1 column 34"},
      {R"({"peer_wire_security":{"mutual-tls":true}})", "invalid type: boolean `true`, expected unit at line 1 column 40"},
      {R"({"peer_wire_security":{"mutual-tls":null,"plaintext-test":null}})", "expected value at line 1 column 40"},
      {R"({"peer_wire_security":null})", "= " EMPTY_CONTEXT},
      {R"({"team":"core","team":"core"})", "duplicate field `team` at line 1 column 21"},
      {R"({"team":null,"team":"core"})", "duplicate field `team` at line 1 column 19"},
      {R"({"note":{"a":[1,{"b":null}]}})", "= " EMPTY_CONTEXT},
      {"null", "invalid type: null, expected struct DoctorExecutionContext at line 1 column 4"},
  };
  // A repeated key fails even when its first value was null, and an unknown key with a nested
  // value is skipped.
  jt::expect_text_cases<DoctorExecutionContext>(kCases);
}

#define EMPTY_ENVIRONMENT \
  "DoctorEnvironmentVisibility { qel_home: None, qel_team: None, qel_identity: None, team_override: None }"

// Unlike the execution context, the environment has no array defaults: three elements fail at
// position 3, although the fourth element may be null. qel_home is a path, so it rejects a number
// but accepts an empty string as Some(""). team_override rejects an inner space and qel_identity
// rejects an empty string, while qel_team is trimmed to the bare name.
TEST(DoctorEnvironmentVisibility, Fields) {
  static constexpr Case kCases[] = {
      {"{}", "= " EMPTY_ENVIRONMENT},
      {"[null,null,null]",
       "invalid length 3, expected struct DoctorEnvironmentVisibility with 4 elements at line 1 column 16"},
      {R"(["/home/ann/.qel"," core ","ann",null])",
       "= DoctorEnvironmentVisibility { qel_home: Some(\"/home/ann/.qel\"), qel_team: Some(TeamName(\"core\")), "
       "qel_identity: Some(AgentName(\"ann\")), team_override: None }"},
      {R"({"qel_home":5})", "invalid type: integer `5`, expected path string at line 1 column 13"},
      {R"({"qel_home":""})",
       "= DoctorEnvironmentVisibility { qel_home: Some(\"\"), qel_team: None, qel_identity: None, team_override: None }"},
      {R"({"team_override":"a b"})", "address parse failed: team" NAME_CHARS ADDRESS_RECOVERY " at line 1 column 23"},
      {R"({"qel_identity":""})", "address parse failed: agent name must not be empty" ADDRESS_RECOVERY
                                 " at line 1 column 19"},
      {R"({"qel_team":null,"qel_team":null})", "duplicate field `qel_team` at line 1 column 27"},
      {R"({"note":[1,2]})", "= " EMPTY_ENVIRONMENT},
  };
  // A repeated key fails even when both of its values are null.
  jt::expect_text_cases<DoctorEnvironmentVisibility>(kCases);
}

// Rendering of one mismatch with a fixed team, member and config alias; only roster_alias varies.
#define MISMATCH(roster)                                                                                      \
  "= DoctorAliasMismatch { team: TeamName(\"core\"), member: AgentName(\"arch\"), config_alias: \"a\", roster_alias: " \
  roster " }"

// team, member and config_alias are required and are named in that order when absent. roster_alias
// is optional and defaults even in array form, so three or four elements read, five are trailing
// and two fail at position 2. config_alias is a plain string, so null is rejected instead of being
// read as absent. A null member fails on its type before any missing-field check.
TEST(DoctorAliasMismatch, Fields) {
  static constexpr Case kCases[] = {
      {R"({"team":"core","member":"arch","config_alias":"a"})", MISMATCH("None")},
      {R"({"team":"core","config_alias":"a"})", "missing field `member` at line 1 column 34"},
      {R"({"config_alias":"a"})", "missing field `team` at line 1 column 20"},
      {R"(["core","arch","a"])", MISMATCH("None")},
      {R"(["core","arch","a","b"])", MISMATCH("Some(\"b\")")},
      {R"(["core","arch"])", "invalid length 2, expected struct DoctorAliasMismatch with 4 elements at line 1 column 15"},
      {R"(["core","arch","a","b","c"])", "trailing characters at line 1 column 24"},
      {R"({"team":"core","member":"arch","config_alias":null})",
       "invalid type: null, expected a string at line 1 column 50"},
      {R"({"team":"core","member":"arch","config_alias":"a","roster_alias":null})", MISMATCH("None")},
      {R"({"team":"core","member":null,"config_alias":"a"})", "invalid type: null, expected a string at line 1 column 28"},
      {R"({"team":"core","member":"arch","config_alias":"a","note":{"x":1}})", MISMATCH("None")},
  };
  jt::expect_text_cases<DoctorAliasMismatch>(kCases);
}

// ------------------------------------------------------------ bootstrap trace

#define TRACE(connect, gate, start, details)                                                            \
  "= BootstrapTraceReport { daemon_connect: " connect ", daemon_launch_gate: " gate ", daemon_auto_start: " start \
  ", " details " }"
// The three details all absent.
#define NO_DETAILS "connect_detail: None, launch_gate_detail: None, auto_start_detail: None"

// The three outcomes are required and the three details optional, in array form too: three to six
// elements read, seven are trailing and two fail at position 2. Each outcome has its own variant
// set, so auto_started is unknown to daemon_connect and launched is unknown to daemon_auto_start.
// An outcome takes its lowercase name or a one-key map with null; an empty map, a second key or a
// plain null all give "expected value". Empty and blank details are kept as Some, distinct from
// null.
TEST(BootstrapTraceReport, OutcomesAndDetails) {
  static constexpr Case kCases[] = {
      {R"({"daemon_connect":"connected","daemon_launch_gate":"skipped","daemon_auto_start":"skipped"})",
       TRACE("Connected", "Skipped", "Skipped", NO_DETAILS)},
      {R"(["timeout","launched","auto_started"])", TRACE("Timeout", "Launched", "AutoStarted", NO_DETAILS)},
      {R"(["timeout","launched","auto_started","no record",null])",
       TRACE("Timeout", "Launched", "AutoStarted",
             "connect_detail: Some(\"no record\"), launch_gate_detail: None, auto_start_detail: None")},
      {R"(["failed","failed","failed","",""," "])",
       TRACE("Failed", "Failed", "Failed",
             "connect_detail: Some(\"\"), launch_gate_detail: Some(\"\"), auto_start_detail: Some(\" \")")},
      {R"(["failed","failed","failed",null,null,null,null])", "trailing characters at line 1 column 44"},
      {R"(["failed","failed"])", "invalid length 2, expected struct BootstrapTraceReport with 6 elements at line 1 column 19"},
      {"[]", "invalid length 0, expected struct BootstrapTraceReport with 6 elements at line 1 column 2"},
      {R"({"daemon_connect":"connected"})", "missing field `daemon_launch_gate` at line 1 column 30"},
      {R"({"daemon_connect":{"not_found":null},"daemon_launch_gate":"skipped","daemon_auto_start":"failed"})",
       TRACE("NotFound", "Skipped", "Failed", NO_DETAILS)},
      {R"({"daemon_connect":{"not_found":{}}})", "invalid type: map, expected unit at line 1 column 31"},
      {R"({"daemon_connect":{"not_found":null,"timeout":null}})", "expected value at line 1 column 35"},
      {R"({"daemon_connect":{}})", "expected value at line 1 column 20"},
      {R"({"daemon_connect":"Connected"})",
       "unknown variant `Connected`, expected one of `connected`, `not_found`, `timeout`, `failed` at line 1 column 29"},
      {R"({"daemon_connect":"auto_started"})",
       "unknown variant `auto_started`, expected one of `connected`, `not_found`, `timeout`, `failed` at line 1 "
       "column 32"},
      {R"({"daemon_auto_start":"launched"})",
       "unknown variant `launched`, expected one of `auto_started`, `failed`, `skipped` at line 1 column 31"},
      {R"({"daemon_connect":null})", "expected value at line 1 column 19"},
      {R"(["timeout","launched","auto_started",null,null,null])", TRACE("Timeout", "Launched", "AutoStarted", NO_DETAILS)},
      {R"({"connect_detail":12})", "invalid type: integer `12`, expected a string at line 1 column 20"},
      {R"({"attempts":[1,{"x":2}],"daemon_connect":"failed","daemon_launch_gate":"failed","daemon_auto_start":"failed"})",
       TRACE("Failed", "Failed", "Failed", NO_DETAILS)},
      {R"({"connect_detail":null,"connect_detail":"x"})", "duplicate field `connect_detail` at line 1 column 39"},
      {R"("connected")", R"(invalid type: string "connected", expected struct BootstrapTraceReport at line 1 column 11)"},
  };
  // Unknown keys before the outcomes are skipped, and a duplicate detail fails even after a null
  // first value.
  jt::expect_text_cases<BootstrapTraceReport>(kCases);
}

// ------------------------------------------------------- observability health

#define DEFAULT_JSONL "JsonlDiagnosticCounters { forwarded_total: 0, dropped_queue_full_total: 0, dropped_reentrant_total: 0 }"
#define DEFAULT_TIMELINE \
  "TimelineDiagnosticCounters { written_total: 0, dropped_queue_full_total: 0, dropped_persist_error_total: 0 }"
// Holds every field except the two states at its default, so cases that differ only in state
// compare against it.
#define HEALTH(logging, query)                                                                                 \
  "= QelObservabilityHealth { active_log_path: None, logging_state: " logging ", query_state: " query          \
  ", maintenance: None, diagnostic: None, jsonl: " DEFAULT_JSONL ", timeline: " DEFAULT_TIMELINE \
  ", degraded: [], detail: None }"

// logging_state is the only required key. jsonl, timeline and degraded default when absent but
// reject null, while query_state, maintenance and diagnostic accept null as None. In array form
// positions 5 to 7 default but position 8, detail, does not: five and eight elements both fail at
// 8, three fail at 3, and a tenth element is trailing. stopped is not a HealthState name. degraded
// keeps duplicates and empty names, but every item must be a string.
TEST(QelObservabilityHealth, Fields) {
  static constexpr Case kCases[] = {
      {R"({"logging_state":"healthy"})", HEALTH("Healthy", "None")},
      {"{}", "missing field `logging_state` at line 1 column 2"},
      {R"({"logging_state":null})", "expected value at line 1 column 18"},
      {R"({"logging_state":"healthy","jsonl":null})",
       "invalid type: null, expected struct JsonlDiagnosticCounters at line 1 column 39"},
      {R"({"logging_state":"healthy","timeline":null})",
       "invalid type: null, expected struct TimelineDiagnosticCounters at line 1 column 42"},
      {R"({"logging_state":"healthy","degraded":null})", "invalid type: null, expected a sequence at line 1 column 42"},
      {R"({"logging_state":"healthy","maintenance":null,"diagnostic":null,"query_state":null})",
       HEALTH("Healthy", "None")},
      {R"({"logging_state":{"unavailable":null}})", HEALTH("Unavailable", "None")},
      {R"({"logging_state":"stopped"})",
       "unknown variant `stopped`, expected one of `healthy`, `degraded`, `unavailable` at line 1 column 26"},
      {R"({"logging_state":"healthy","query_state":"degraded"})", HEALTH("Healthy", "Some(Degraded)")},
      {R"([null,"degraded",null,null,null,[1,2,3],[4,5,6],[],null])",
       "= QelObservabilityHealth { active_log_path: None, logging_state: Degraded, query_state: None, maintenance: "
       "None, diagnostic: None, jsonl: JsonlDiagnosticCounters { forwarded_total: 1, dropped_queue_full_total: 2, "
       "dropped_reentrant_total: 3 }, timeline: TimelineDiagnosticCounters { written_total: 4, "
       "dropped_queue_full_total: 5, dropped_persist_error_total: 6 }, degraded: [], detail: None }"},
      {R"([null,"healthy",null,null,null])",
       "invalid length 8, expected struct QelObservabilityHealth with 9 elements at line 1 column 31"},
      {R"([null,"healthy",null,null,null,{"forwarded_total":0,"dropped_queue_full_total":0,"dropped_reentrant_total":0},[0,0,0],[]])",
       "invalid length 8, expected struct QelObservabilityHealth with 9 elements at line 1 column 121"},
      {R"([null,"healthy",null])",
       "invalid length 3, expected struct QelObservabilityHealth with 9 elements at line 1 column 21"},
      {R"([null,"healthy",null,null,null,[0,0,0],[0,0,0],[],null,null])", "trailing characters at line 1 column 56"},
      {R"({"logging_state":"healthy","degraded":["timeline","timeline",""]})",
       "= QelObservabilityHealth { active_log_path: None, logging_state: Healthy, query_state: None, maintenance: "
       "None, diagnostic: None, jsonl: " DEFAULT_JSONL ", timeline: " DEFAULT_TIMELINE
       ", degraded: [\"timeline\", \"timeline\", \"\"], detail: None }"},
      {R"({"logging_state":"healthy","degraded":["timeline",7]})",
       "invalid type: integer `7`, expected a string at line 1 column 51"},
      {R"({"logging_state":"healthy","active_log_path":5})",
       "invalid type: integer `5`, expected path string at line 1 column 46"},
      {R"({"logging_state":"healthy","extra":{"a":[1]}})", HEALTH("Healthy", "None")},
      {R"({"logging_state":"healthy","detail":null,"detail":"x"})", "duplicate field `detail` at line 1 column 49"},
  };
  // The counters also read in array form: [1,2,3] fills the three jsonl totals in order, and
  // [4,5,6] fills the timeline totals.
  jt::expect_text_cases<QelObservabilityHealth>(kCases);
}

TEST(QelObservabilityHealth, SubReports) {
  // A maintenance report needs all four positions in array form, although last_pass_at may be null
  // there; in object form it may be left out. state is running, degraded or stopped, last_pass_at
  // must be an RFC 3339 string, the totals are u64, and unknown keys are skipped.
  static constexpr Case kMaintenance[] = {
      {R"({"state":"running","rotated_files_total":3,"pruned_files_total":0})",
       "= QelMaintenanceHealthReport { state: Running, rotated_files_total: 3, pruned_files_total: 0, last_pass_at: "
       "None }"},
      {R"(["running",3,0])",
       "invalid length 3, expected struct QelMaintenanceHealthReport with 4 elements at line 1 column 15"},
      {R"(["stopped",3,0,null])",
       "= QelMaintenanceHealthReport { state: Stopped, rotated_files_total: 3, pruned_files_total: 0, last_pass_at: "
       "None }"},
      {R"({"state":"running"})", "missing field `rotated_files_total` at line 1 column 19"},
      {R"({"state":"healthy"})",
       "unknown variant `healthy`, expected one of `running`, `degraded`, `stopped` at line 1 column 18"},
      {R"({"last_pass_at":5})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 17"},
      {R"({"rotated_files_total":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 25"},
      {R"({"extra":true,"state":"degraded","rotated_files_total":0,"pruned_files_total":0,"last_pass_at":"2026-12-16T08:00:00Z"})",
       "= QelMaintenanceHealthReport { state: Degraded, rotated_files_total: 0, pruned_files_total: 0, last_pass_at: "
       "Some(IsoTimestamp(2026-12-16T08:00:00Z)) }"},
  };
  jt::expect_text_cases<QelMaintenanceHealthReport>(kMaintenance);
  // message is required and code optional, but the array form needs both. code is free text and is
  // kept as given.
  static constexpr Case kDiagnostic[] = {
      {R"({"message":"m"})", R"(= QelObservabilityDiagnostic { code: None, message: "m" })"},
      {R"({"code":"c"})", "missing field `message` at line 1 column 12"},
      {R"(["m"])", "invalid length 1, expected struct QelObservabilityDiagnostic with 2 elements at line 1 column 5"},
      {R"(["any text",""])", R"(= QelObservabilityDiagnostic { code: Some("any text"), message: "" })"},
  };
  jt::expect_text_cases<QelObservabilityDiagnostic>(kDiagnostic);
  // Counters are u64: u64 max reads, a negative or fractional number fails, and all three keys are
  // required.
  static constexpr Case kCounters[] = {
      {R"({"forwarded_total":18446744073709551615,"dropped_queue_full_total":0,"dropped_reentrant_total":0})",
       "= JsonlDiagnosticCounters { forwarded_total: 18446744073709551615, dropped_queue_full_total: 0, "
       "dropped_reentrant_total: 0 }"},
      {R"({"forwarded_total":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 21"},
      {R"({"forwarded_total":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 22"},
      {R"({"forwarded_total":0,"dropped_reentrant_total":0})", "missing field `dropped_queue_full_total` at line 1 column 49"},
      {"[0,0]", "invalid length 2, expected struct JsonlDiagnosticCounters with 3 elements at line 1 column 5"},
  };
  jt::expect_text_cases<JsonlDiagnosticCounters>(kCounters);
  // The timeline counters follow the same rule, naming their missing third key.
  EXPECT_EQ(jt::read_text<TimelineDiagnosticCounters>(R"({"written_total":1,"dropped_queue_full_total":2})"),
            "missing field `dropped_persist_error_total` at line 1 column 48");
}

// ------------------------------------------------------------- runtime status

#define ZERO_COUNTS \
  "RuntimeStatusCounts { active_members: 0, idle_members: 0, offline_members: 0, unknown_members: 0 }"
// Every field after members, at its default.
#define ZERO_TOTALS                                                                                           \
  "radiz_queue_handoff_failures_total: 0, radiz_queue_marker_clear_failures_total: 0, "                       \
  "bare_cli_queue_full_drops_total: 0, queue_marker_set_failures_total: 0, vantry_queue_last_tick_at: None, " \
  "queue_messages_drained_total: 0, queue_drain_failures_total: 0, blocking_core_bridge_stalls_total: 0, "    \
  "write_source_preflight_stalls_total: 0"
// A snapshot in which only readiness varies; liveness is Running and every field after readiness
// is at its default.
#define SNAPSHOT(readiness)                                                                                     \
  "= RuntimeStatusSnapshot { liveness: Running, readiness: " readiness ", detail: None, singleton_owner_pid: None, " \
  "degraded_ingest: false, member_counts: " ZERO_COUNTS ", members: [], " ZERO_TOTALS " }"
// The two required keys, spliced into the object cases.
#define RUNNING_READY R"("liveness":"running","readiness":"ready")"

// liveness and readiness are required, and liveness is named first when both are missing. The
// other fourteen fields default in array form too, so two elements read and one fails at position
// 1. There are sixteen positions in all: the 17-element case puts u64 max in the last one,
// write_source_preflight_stalls_total, and fails on the extra element as trailing characters.
TEST(RuntimeStatusSnapshot, Fields) {
  // members, member_counts and degraded_ingest default when absent but reject null. detail and
  // singleton_owner_pid accept null as None, and an empty detail is kept as Some("").
  // member_counts needs all four counts in either form, and one invalid member in the list fails
  // the whole snapshot. singleton_owner_pid is a u32 and the queue totals are u64.
  static constexpr Case kCases[] = {
      {"{" RUNNING_READY "}", SNAPSHOT("Ready")},
      {R"(["running","degraded"])", SNAPSHOT("Degraded")},
      {R"(["running"])", "invalid length 1, expected struct RuntimeStatusSnapshot with 16 elements at line 1 column 11"},
      {"[]", "invalid length 0, expected struct RuntimeStatusSnapshot with 16 elements at line 1 column 2"},
      {R"({"readiness":"ready"})", "missing field `liveness` at line 1 column 21"},
      {"{}", "missing field `liveness` at line 1 column 2"},
      {R"({"liveness":{"unavailable":null},"readiness":"ready"})",
       "= RuntimeStatusSnapshot { liveness: Unavailable, readiness: Ready, detail: None, singleton_owner_pid: None, "
       "degraded_ingest: false, member_counts: " ZERO_COUNTS ", members: [], " ZERO_TOTALS " }"},
      {R"({"liveness":"stopped"})", "unknown variant `stopped`, expected `running` or `unavailable` at line 1 column 21"},
      {"{" RUNNING_READY R"(,"members":null})", "invalid type: null, expected a sequence at line 1 column 56"},
      {"{" RUNNING_READY R"(,"member_counts":null})",
       "invalid type: null, expected struct RuntimeStatusCounts at line 1 column 62"},
      {"{" RUNNING_READY R"(,"degraded_ingest":null})", "invalid type: null, expected a boolean at line 1 column 64"},
      {"{" RUNNING_READY R"(,"detail":null,"singleton_owner_pid":null})", SNAPSHOT("Ready")},
      {"{" RUNNING_READY R"(,"detail":""})",
       "= RuntimeStatusSnapshot { liveness: Running, readiness: Ready, detail: Some(\"\"), singleton_owner_pid: None, "
       "degraded_ingest: false, member_counts: " ZERO_COUNTS ", members: [], " ZERO_TOTALS " }"},
      {"{" RUNNING_READY R"(,"member_counts":{"active_members":1,"idle_members":2,"offline_members":0}})",
       "missing field `unknown_members` at line 1 column 115"},
      {"{" RUNNING_READY R"(,"member_counts":[1,2,0]})",
       "invalid length 3, expected struct RuntimeStatusCounts with 4 elements at line 1 column 65"},
      {"{" RUNNING_READY
       R"(,"members":[{"team":"core","member":"ann","state":"idle"},{"team":"core","state":"idle"}]})",
       "missing field `member` at line 1 column 129"},
      {"{" RUNNING_READY R"(,"queue_drain_failures_total":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 73"},
      {"{" RUNNING_READY R"(,"queue_drain_failures_total":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 74"},
      {"{" RUNNING_READY R"(,"members":[],"members":[]})", "duplicate field `members` at line 1 column 64"},
      {"{" RUNNING_READY R"(,"singleton_owner_pid":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 74"},
      {"{" RUNNING_READY R"(,"x":{"y":[{}]}})", SNAPSHOT("Ready")},
      {R"(["running","ready",null,null,false,[0,0,0,0],[],0,0,0,0,null,0,0,0,18446744073709551615,1])",
       "trailing characters at line 1 column 89"},
  };
  jt::expect_text_cases<RuntimeStatusSnapshot>(kCases);
  // The counts read positionally as active, idle, offline and unknown.
  EXPECT_EQ(jt::read_text<RuntimeStatusCounts>("[1,2,0,3]"),
            "= RuntimeStatusCounts { active_members: 1, idle_members: 2, offline_members: 0, unknown_members: 3 }");
  // A queue total holds u64 max; the full rendering shows the value lands in
  // queue_drain_failures_total and in no other field.
  EXPECT_EQ(jt::read_text<RuntimeStatusSnapshot>("{" RUNNING_READY R"(,"queue_drain_failures_total":18446744073709551615})"),
            "= RuntimeStatusSnapshot { liveness: Running, readiness: Ready, detail: None, singleton_owner_pid: None, "
            "degraded_ingest: false, member_counts: " ZERO_COUNTS ", members: [], radiz_queue_handoff_failures_total: "
            "0, radiz_queue_marker_clear_failures_total: 0, bare_cli_queue_full_drops_total: 0, "
            "queue_marker_set_failures_total: 0, vantry_queue_last_tick_at: None, queue_messages_drained_total: 0, "
            "queue_drain_failures_total: 18446744073709551615, blocking_core_bridge_stalls_total: 0, "
            "write_source_preflight_stalls_total: 0 }");
}

// Rendering of an observation with a fixed team and member; the caller supplies the state and the
// remaining fields.
#define OBSERVATION(state, rest)                                                                                \
  "= RuntimeMemberObservation { team: TeamName(\"core\"), member: AgentName(\"ann\"), state: " state ", " rest " }"
// The fields of a member never observed: revision 0, availability Unobserved, and every source,
// time, session and pid None.
#define UNOBSERVED                                                                                              \
  "revision: RosterStateRevision(0), availability: Unobserved, last_observation_attempt_by: None, "             \
  "last_observation_attempt_at: None, last_observed_by: None, last_observed_at: None, session_id: None, pid: "  \
  "None, last_active_at: None, state_changed_by: None, state_changed_at: None, session_changed_by: None, "      \
  "session_changed_at: None"
#define CORE_ANN R"("team":"core","member":"ann")"

// team, member and state are required, in that order. The other thirteen fields default in array
// form, so three elements read, two fail at position 2 and a seventeenth element is trailing. The
// full array fills every position in order, and the number after the state becomes the roster
// revision.
TEST(RuntimeMemberObservation, Fields) {
  // state takes six lowercase names or a one-key map with null; a non-null value, two keys, an
  // empty map or a plain null all fail. availability and revision default when absent but reject
  // null. last_observed_by accepts null as None and otherwise takes only heartbeat or vantry_poll.
  // A session id must not be empty or blank. pid is a u32: 4294967295 reads, while one more or a
  // negative number fails.
  static constexpr Case kCases[] = {
      {"{" CORE_ANN R"(,"state":"idle"})", OBSERVATION("Idle", UNOBSERVED)},
      {R"(["core","ann","idle"])", OBSERVATION("Idle", UNOBSERVED)},
      {R"(["core","ann"])",
       "invalid length 2, expected struct RuntimeMemberObservation with 16 elements at line 1 column 14"},
      {"[]", "invalid length 0, expected struct RuntimeMemberObservation with 16 elements at line 1 column 2"},
      {R"(["core","ann","active",3,"fresh","heartbeat","2026-01-05T09:30:00Z","vantry_poll",)"
       R"("2026-01-05T09:30:01Z","s-1",7,"2026-01-05T09:29:00Z","heartbeat","2026-01-05T09:00:00Z",)"
       R"("vantry_poll","2026-01-05T09:00:01Z"])",
       OBSERVATION("Active",
                   "revision: RosterStateRevision(3), availability: Fresh, last_observation_attempt_by: "
                   "Some(Heartbeat), last_observation_attempt_at: Some(IsoTimestamp(2026-01-05T09:30:00Z)), "
                   "last_observed_by: Some(VantryPoll), last_observed_at: Some(IsoTimestamp(2026-01-05T09:30:01Z)), "
                   "session_id: Some(SessionId(\"s-1\")), pid: Some(7), last_active_at: "
                   "Some(IsoTimestamp(2026-01-05T09:29:00Z)), state_changed_by: Some(Heartbeat), state_changed_at: "
                   "Some(IsoTimestamp(2026-01-05T09:00:00Z)), session_changed_by: Some(VantryPoll), "
                   "session_changed_at: Some(IsoTimestamp(2026-01-05T09:00:01Z))")},
      {R"(["core","ann","idle",0,"fresh",null,null,null,null,null,null,null,null,null,null,null,null])",
       "trailing characters at line 1 column 87"},
      {R"({"member":"ann","state":"idle"})", "missing field `team` at line 1 column 31"},
      {"{}", "missing field `team` at line 1 column 2"},
      {R"({"team":"core","team":"core"})", "duplicate field `team` at line 1 column 21"},
      {"{" CORE_ANN R"(,"pid":null,"pid":1})", "duplicate field `pid` at line 1 column 46"},
      {"{" CORE_ANN R"(,"state":"idle","x":{"y":{"z":[]}}})", OBSERVATION("Idle", UNOBSERVED)},
      {"{" CORE_ANN R"(,"state":{"active":null}})", OBSERVATION("Active", UNOBSERVED)},
      {"{" CORE_ANN R"(,"state":{"active":1}})", "invalid type: integer `1`, expected unit at line 1 column 49"},
      {"{" CORE_ANN R"(,"state":{"active":null,"idle":null}})", "expected value at line 1 column 52"},
      {"{" CORE_ANN R"(,"state":{}})", "expected value at line 1 column 40"},
      {"{" CORE_ANN R"(,"state":null})", "expected value at line 1 column 39"},
      {"{" CORE_ANN R"(,"state":"Active"})",
       "unknown variant `Active`, expected one of `unknown`, `identity_conflict`, `offline`, `idle`, `active`, "
       "`blocked` at line 1 column 46"},
      {"{" CORE_ANN R"(,"state":"idle","availability":null})", "expected value at line 1 column 61"},
      {"{" CORE_ANN R"(,"state":"idle","revision":null})",
       "invalid type: null, expected u64 at line 1 column 60"},
      {"{" CORE_ANN R"(,"state":"idle","last_observed_by":null})", OBSERVATION("Idle", UNOBSERVED)},
      {"{" CORE_ANN R"(,"state":"idle","last_observed_by":"poll"})",
       "unknown variant `poll`, expected `heartbeat` or `vantry_poll` at line 1 column 70"},
      {"{" CORE_ANN R"(,"state":"idle","session_id":""})", "session id must not be blank at line 1 column 61"},
      {"{" CORE_ANN R"(,"state":"idle","session_id":"   "})", "session id must not be blank at line 1 column 64"},
      {"{" CORE_ANN R"(,"state":"idle","session_id":nul})", "expected ident at line 1 column 62"},
      {"{" CORE_ANN R"(,"state":"idle","session_id":7})", "invalid type: integer `7`, expected a string at line 1 column 59"},
      {"{" CORE_ANN R"(,"state":"idle","pid":4294967295})",
       OBSERVATION("Idle",
                   "revision: RosterStateRevision(0), availability: Unobserved, last_observation_attempt_by: None, "
                   "last_observation_attempt_at: None, last_observed_by: None, last_observed_at: None, session_id: "
                   "None, pid: Some(4294967295), last_active_at: None, state_changed_by: None, state_changed_at: None, "
                   "session_changed_by: None, session_changed_at: None")},
      {"{" CORE_ANN R"(,"state":"idle","pid":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 61"},
      {"{" CORE_ANN R"(,"state":"idle","pid":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 53"},
  };
  jt::expect_text_cases<RuntimeMemberObservation>(kCases);
}

// Session ids are stored as received, with no trimming, and a limit of 256 bytes is checked on the
// raw text.
TEST(RuntimeMemberObservation, SessionIdKeptAsReceived) {
  const auto session_of = [](const std::string& text) {
    const std::string input = "{" CORE_ANN R"(,"state":"idle","session_id":")" + text + "\"}";
    auto read = json::from_json<RuntimeMemberObservation>(input);
    // error().text is the bare message, without the location suffix that read_text adds, so the
    // expectations below carry no column.
    if (!read.ok()) return read.error().text;
    // The brackets around the id make kept spaces visible.
    return read->session_id ? "[" + read->session_id->text() + "]" : std::string("none");
  };
  EXPECT_EQ(session_of(" s-1 "), "[ s-1 ]");
  // 256 bytes is the most allowed; one more byte fails with the length stated in the message.
  EXPECT_EQ(session_of(std::string(256, 's')), "[" + std::string(256, 's') + "]");
  EXPECT_EQ(session_of(std::string(257, 's')), "session id is 257 bytes; maximum is 256 bytes");
  // 300 spaces exceed the limit yet fail as blank, so the blank check runs before the length
  // check.
  EXPECT_EQ(session_of(std::string(300, ' ')), "session id must not be blank");
}

// ---------------------------------------------------------------- team rosters

#define MEMBER_KEYS R"("agent_id":"a1","agent_type":"t","harness":"vorlo","model":"m","home_dir":"/h","extra":{})"
// Rendering of a member with the common keys, leaving the name, the five optional fields after
// model, and extra to the caller.
#define MEMBER(name, middle, extra)                                                                             \
  "MemberSummary { name: AgentName(\"" name "\"), agent_id: \"a1\", agent_type: \"t\", harness: Vorlo, model: "   \
  "ModelName(\"m\"), " middle ", local_backend: None, home_dir: HomeDirPath(\"/h\"), live_cwd: None, host: None, " \
  "extra: " extra " }"
// The five optional fields between model and local_backend, all absent.
#define NO_EXTRAS \
  "joined_at: None, tmux_pane_id: None, backend: None, vantry_session: None, alias: None"

// The team is a checked name, trimmed and not empty, and both keys are required in either form.
TEST(MembersList, TeamAndMembers) {
  static constexpr Case kCases[] = {
      {R"({"team":" core ","members":[]})", R"(= MembersList { team: TeamName("core"), members: [] })"},
      {R"([" core ",[]])", R"(= MembersList { team: TeamName("core"), members: [] })"},
      {R"(["core"])", "invalid length 1, expected struct MembersList with 2 elements at line 1 column 8"},
      {R"(["core",[],1])", "trailing characters at line 1 column 12"},
      {R"({"members":[]})", "missing field `team` at line 1 column 14"},
      {R"({"team":"core"})", "missing field `members` at line 1 column 15"},
      {R"({"team":"core","team":"core"})", "duplicate field `team` at line 1 column 21"},
      {R"({"team":"","members":[]})", "address parse failed: team name must not be empty" ADDRESS_RECOVERY
                                       " at line 1 column 10"},
      {R"({"team":"core","members":[{"name":"ann",)" MEMBER_KEYS "}]}",
       "= MembersList { team: TeamName(\"core\"), members: [" MEMBER("ann", NO_EXTRAS, "{}") "] }"},
      {"5", "invalid type: integer `5`, expected struct MembersList at line 1 column 1"},
  };
  jt::expect_text_cases<MembersList>(kCases);
}

// In object form the name is trimmed. The key vantry_session is skipped as unknown, and
// vantrySession is what fills vantry_session. local_backend stays None here even when given. extra
// is required and must be a map, not null; a repeated key inside it keeps the later value, and the
// rendering sorts the keys. home_dir takes any path string, relative ones too.
TEST(MemberSummary, ObjectForm) {
  // Reading stops at the first failure, so an overlong model fails before the bad harness after it
  // is reached. harness takes exactly one of six kebab-case names, or a one-key map with null.
  // joined_at is a u64 and rejects fractions, exponents, strings and u64 max plus one. An empty
  // host and a blank pane id each fail with their own message.
  static constexpr Case kCases[] = {
      {R"({"name":" ann ",)" MEMBER_KEYS "}", "= " MEMBER("ann", NO_EXTRAS, "{}")},
      {R"({"name":"ann","vantry_session":"v","local_backend":{"tmux":{"pane_id":"%1"}},)" MEMBER_KEYS "}",
       "= " MEMBER("ann", NO_EXTRAS, "{}")},
      {R"({"name":"ann","vantrySession":"v","alias":"A","backend":"tmux",)" MEMBER_KEYS "}",
       "= " MEMBER("ann", "joined_at: None, tmux_pane_id: None, backend: Some(\"tmux\"), vantry_session: Some(\"v\"), "
                   "alias: Some(\"A\")", "{}")},
      {R"({"name":"ann","agent_id":"a1","agent_type":"t","harness":"vorlo","model":"m","home_dir":"/h","extra":null})",
       "invalid type: null, expected a map at line 1 column 105"},
      {R"({"name":"ann","agent_id":"a1","agent_type":"t","harness":"vorlo","model":"m","home_dir":"/h"})",
       "missing field `extra` at line 1 column 93"},
      {R"({"name":"ann","agent_id":"a1","agent_type":"t","harness":"vorlo","model":"m","home_dir":"/h","extra":{"z":1,"a":[{"k":null}],"z":"later"}})",
       "= " MEMBER("ann", NO_EXTRAS, "{\"a\": Array [Object {\"k\": Null}], \"z\": String(\"later\")}")},
      {R"({"name":"ann","home_dir":"relative/dir",)"
       R"("agent_id":"a1","agent_type":"t","harness":"vorlo","model":"m","extra":{}})",
       "= MemberSummary { name: AgentName(\"ann\"), agent_id: \"a1\", agent_type: \"t\", harness: Vorlo, model: "
       "ModelName(\"m\"), " NO_EXTRAS ", local_backend: None, home_dir: HomeDirPath(\"relative/dir\"), live_cwd: "
       "None, host: None, extra: {} }"},
      {R"({"home_dir":5})", "invalid type: integer `5`, expected path string at line 1 column 13"},
      {R"({"name":"ann","name":"ann"})", "duplicate field `name` at line 1 column 20"},
      {R"({"alias":null,"alias":null})", "duplicate field `alias` at line 1 column 21"},
      {R"({"model":")" "                                                                                "
       "                                                                                                "
       "                                                                                  " R"(x","harness":"nope"})",
       "model must be at most 256 bytes" REQUEST_RECOVERY " at line 1 column 270"},
      {R"({"harness":{"vorlo":null},"name":"ann","agent_id":"a1","agent_type":"t","model":"m","home_dir":"/h","extra":{}})",
       "= " MEMBER("ann", NO_EXTRAS, "{}")},
      {R"({"harness":"VORLO"})",
       "unknown variant `VORLO`, expected one of `claude-code`, `codex-cli`, `gemini-cli`, `opencode`, `vorlo`, "
       "`python-radiz` at line 1 column 18"},
      {R"({"harness":" vorlo"})",
       "unknown variant ` vorlo`, expected one of `claude-code`, `codex-cli`, `gemini-cli`, `opencode`, `vorlo`, "
       "`python-radiz` at line 1 column 19"},
      {R"({"harness":{"vorlo":{}}})", "invalid type: map, expected unit at line 1 column 20"},
      {R"({"harness":{"vorlo":null,"opencode":null}})", "expected value at line 1 column 24"},
      {R"({"harness":{}})", "expected value at line 1 column 13"},
      {R"({"harness":null})", "expected value at line 1 column 12"},
      {R"({"joined_at":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 15"},
      {R"({"joined_at":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 16"},
      {R"({"joined_at":1e3})", "invalid type: floating point `1000`, expected u64 at line 1 column 16"},
      {R"({"joined_at":"1"})", R"(invalid type: string "1", expected u64 at line 1 column 16)"},
      {R"({"joined_at":18446744073709551616})",
       "invalid type: floating point `18446744073709552000`, expected u64 at line 1 column 33"},
      {R"({"host":""})", "address parse failed: host must not be empty" ADDRESS_RECOVERY " at line 1 column 11"},
      {R"({"tmux_pane_id":"   "})", "pane id must not be blank" REQUEST_RECOVERY " at line 1 column 22"},
  };
  jt::expect_text_cases<MemberSummary>(kCases);
}

// The fields whose checks depend on a length, and the fields that trim.
TEST(MemberSummary, CheckedTexts) {
  const std::string model_256(256, 'm');
  const std::string pane_256(256, 'p');
  // Builds a member around the given model and returns the model in brackets or the bare error
  // text, so kept spaces and the limit both show.
  const auto read_model = [](const std::string& model) {
    auto read = json::from_json<MemberSummary>(R"({"name":"ann","agent_id":"a1","agent_type":"t","harness":"vorlo","model":")" +
                                               model + R"(","home_dir":"/h","extra":{}})");
    return read.ok() ? "[" + read->model.text() + "]" : read.error().text;
  };
  EXPECT_EQ(read_model(model_256), "[" + model_256 + "]");
  // 257 bytes fails; the limit is 256.
  EXPECT_EQ(read_model(model_256 + "m"), "model must be at most 256 bytes" REQUEST_RECOVERY);
  // An empty model is accepted.
  EXPECT_EQ(read_model(""), "[]");
  // The model is not trimmed; its spaces are kept.
  EXPECT_EQ(read_model("  m  "), "[  m  ]");
  // 1 + 255 + 1 = 257 bytes: the spaces count toward the limit, so this fails although only 255
  // bytes are letters.
  EXPECT_EQ(read_model(" " + std::string(255, 'm') + " "), "model must be at most 256 bytes" REQUEST_RECOVERY);
  // Reads a member with the given optional entries added and reports the pane and host in
  // brackets, or none.
  const auto read_optional = [](const std::string& entries) {
    auto read = json::from_json<MemberSummary>(
        R"({"name":"ann","agent_id":"a1","agent_type":"t","harness":"vorlo","model":"m","home_dir":"/h","extra":{},)" +
        entries + "}");
    if (!read.ok()) return read.error().text;
    return "pane " + (read->tmux_pane_id ? "[" + read->tmux_pane_id->text() + "]" : std::string("none")) +
           ", host " + (read->host ? "[" + read->host->text() + "]" : std::string("none"));
  };
  // A pane id is trimmed, so " %1 " becomes %1.
  EXPECT_EQ(read_optional(R"("tmux_pane_id":" %1 ")"), "pane [%1], host none");
  EXPECT_EQ(read_optional(R"("tmux_pane_id":null,"host":null)"), "pane none, host none");
  // 2 + 256 + 2 = 260 bytes of input trim to 256, which passes: for pane ids the limit applies
  // after trimming, unlike for the model.
  EXPECT_EQ(read_optional(R"("tmux_pane_id":"  )" + pane_256 + R"(  ")"), "pane [" + pane_256 + "], host none");
  // 257 bytes with nothing to trim fails.
  EXPECT_EQ(read_optional(R"("tmux_pane_id":")" + pane_256 + R"(p")"), "pane id must be at most 256 bytes" REQUEST_RECOVERY);
  // A host is trimmed as well.
  EXPECT_EQ(read_optional(R"("host":" hosta.lan ")"), "pane none, host [hosta.lan]");
  // An empty host fails as an address error, with the address recovery line, not as a request
  // error.
  EXPECT_EQ(read_optional(R"("host":"")"), "address parse failed: host must not be empty" ADDRESS_RECOVERY);
}

// The array form has fourteen positions. local_backend has none, so it reads as None in every
// array case. Positions 5 to 9 default, but position 10 (home_dir) and position 13 (extra) do not:
// eight elements fail at 10, thirteen fail at 13, four fail at 4, and a fifteenth element is
// trailing. Position 8 fills vantry_session directly, so the key naming of the object form does
// not apply here.
TEST(MemberSummary, ArrayForm) {
  static constexpr Case kCases[] = {
      {R"(["ann","a1","t","vorlo","m",null,null,null,null,null,"/h",null,null,{}])", "= " MEMBER("ann", NO_EXTRAS, "{}")},
      {R"(["ann","a1","t","vorlo","m",7,"%1","b","v","A","/h","/w","h.lan",{"k":1}])",
       "= MemberSummary { name: AgentName(\"ann\"), agent_id: \"a1\", agent_type: \"t\", harness: Vorlo, model: "
       "ModelName(\"m\"), joined_at: Some(7), tmux_pane_id: Some(PaneId(\"%1\")), backend: Some(\"b\"), "
       "vantry_session: Some(\"v\"), alias: Some(\"A\"), local_backend: None, home_dir: HomeDirPath(\"/h\"), "
       "live_cwd: Some(\"/w\"), host: Some(HostName(\"h.lan\")), extra: {\"k\": Number(1)} }"},
      {R"(["ann","a1","t","vorlo","m",null,null,null,null,null,"/h",null,null])",
       "invalid length 13, expected struct MemberSummary with 14 elements at line 1 column 68"},
      {R"(["ann","a1","t","vorlo","m",null,null,null])",
       "invalid length 10, expected struct MemberSummary with 14 elements at line 1 column 43"},
      {R"(["ann","a1","t","vorlo"])", "invalid length 4, expected struct MemberSummary with 14 elements at line 1 column 24"},
      {R"(["ann","a1","t","vorlo","m",null,null,null,null,null,"/h",null,null,{},1])",
       "trailing characters at line 1 column 72"},
  };
  jt::expect_text_cases<MemberSummary>(kCases);
}

}  // namespace
}  // namespace qel::status
