// The status vocabulary: the fourteen enumerations with their two forms, the
// findings of the diagnostic report (from text and from buffered content) and
// the list rule.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_test_support.hpp"
#include "status/finding.hpp"
#include "status/status_enums.hpp"

namespace qel::status {
namespace {

using jt::Case;

// A wire word can belong to several enumerations, and each reads it into its own variant. A word
// that only another enumeration owns, such as "stopped" for HealthState, is rejected with that
// type's own list of names.
TEST(StatusEnums, SharedWordsMatchOnlyTheirOwnEnumeration) {
  EXPECT_EQ(jt::read_text<HealthState>(R"("degraded")"), "= Degraded");
  EXPECT_EQ(jt::read_text<MaintenanceState>(R"("degraded")"), "= Degraded");
  EXPECT_EQ(jt::read_text<Readiness>(R"("degraded")"), "= Degraded");
  // For HealthState, degraded is second in its list of healthy, degraded, unavailable, and it
  // casts to 1. Readiness also gives 1.
  EXPECT_EQ(static_cast<int>(*json::from_json<HealthState>(R"("degraded")")), 1);
  EXPECT_EQ(static_cast<int>(*json::from_json<Readiness>(R"("degraded")")), 1);
  // Error columns point at the closing quote of the string. "stopped" spans nine characters, so
  // the column is 9; "ready" spans seven, so it is 7.
  EXPECT_EQ(jt::read_text<HealthState>(R"("stopped")"),
            "unknown variant `stopped`, expected one of `healthy`, `degraded`, `unavailable` at line 1 column 9");
  EXPECT_EQ(jt::read_text<Liveness>(R"("ready")"),
            "unknown variant `ready`, expected `running` or `unavailable` at line 1 column 7");
  EXPECT_EQ(jt::read_text<ObservationSource>(R"("vantry_poll")"), "= VantryPoll");
  EXPECT_EQ(jt::read_text<DaemonConnectOutcome>(R"("not_found")"), "= NotFound");
  // The separator inside a name must be exactly the listed one. "not-found" with a hyphen fails
  // although not_found is valid, while HarnessKind names such as claude-code use hyphens.
  EXPECT_EQ(jt::read_text<DaemonConnectOutcome>(R"("not-found")"),
            "unknown variant `not-found`, expected one of `connected`, `not_found`, `timeout`, `failed` at line 1 "
            "column 11");
  EXPECT_EQ(jt::read_text<HarnessKind>(R"("vorlo")"), "= Vorlo");
  // vorlo is fifth in HarnessKind's list of claude-code, codex-cli, gemini-cli, opencode, vorlo,
  // python-radiz. Counting from 0, it casts to 4.
  EXPECT_EQ(static_cast<int>(*json::from_json<HarnessKind>(R"("vorlo")")), 4);
  EXPECT_EQ(jt::read_text<HarnessKind>(R"("claude-code")"), "= ClaudeCode");
  EXPECT_EQ(jt::read_text<PeerWireSecurity>(R"("plaintext-test")"), "= PlaintextTest");
  EXPECT_EQ(jt::read_text<LaunchGateOutcome>(R"("skipped")"), "= Skipped");
  // AutoStartOutcome also accepts the object form, with the variant name as the single key and
  // null as its value.
  EXPECT_EQ(jt::read_text<AutoStartOutcome>(R"({"auto_started":null})"), "= AutoStarted");
  EXPECT_EQ(jt::read_text<DoctorStatus>(R"("warning")"), "= Warning");
  EXPECT_EQ(jt::read_text<MemberAvailability>(R"("fresh")"), "= Fresh");
}

TEST(StatusEnums, NamesAreExact) {
  // Matching is byte-exact: capitals or spaces inside the quotes fail, while whitespace outside
  // the quotes is skipped. The empty string fails at column 2, its closing quote.
  static constexpr Case kLiveness[] = {
      {R"("Running")", "unknown variant `Running`, expected `running` or `unavailable` at line 1 column 9"},
      {R"("RUNNING")", "unknown variant `RUNNING`, expected `running` or `unavailable` at line 1 column 9"},
      {R"(" running")", "unknown variant ` running`, expected `running` or `unavailable` at line 1 column 10"},
      {R"("")", "unknown variant ``, expected `running` or `unavailable` at line 1 column 2"},
      {R"(  "running"  )", "= Running"},
  };
  jt::expect_text_cases<Liveness>(kLiveness);
  EXPECT_EQ(jt::read_text<MaintenanceState>(R"("Running")"),
            "unknown variant `Running`, expected one of `running`, `degraded`, `stopped` at line 1 column 9");
  // HarnessKind is case-sensitive too, and an underscore cannot stand in for its hyphens. The
  // column is again the closing quote, 13 for the thirteen characters of "claude_code".
  EXPECT_EQ(jt::read_text<HarnessKind>(R"("Vorlo")"),
            "unknown variant `Vorlo`, expected one of `claude-code`, `codex-cli`, `gemini-cli`, `opencode`, `vorlo`, "
            "`python-radiz` at line 1 column 7");
  EXPECT_EQ(jt::read_text<HarnessKind>(R"("claude_code")"),
            "unknown variant `claude_code`, expected one of `claude-code`, `codex-cli`, `gemini-cli`, `opencode`, "
            "`vorlo`, `python-radiz` at line 1 column 13");
}

TEST(StatusEnums, ObjectForm) {
  // The object form of a unit variant needs exactly one string key whose value is null; a number
  // or a map there fails with "expected unit". A second key fails with a plain "expected value" at
  // column 12, the end of the first null. An array, null, a number or a boolean is rejected at
  // column 1, and empty input reports column 0. An unknown key gets the full list of MemberState
  // names.
  static constexpr Case kCases[] = {
      {R"({"idle":null})", "= Idle"},
      {R"( { "idle" : null } )", "= Idle"},
      {R"({"idle":0})", "invalid type: integer `0`, expected unit at line 1 column 9"},
      {R"({"idle":{}})", "invalid type: map, expected unit at line 1 column 8"},
      {R"({"idle":null,"active":null})", "expected value at line 1 column 12"},
      {"{}", "expected value at line 1 column 2"},
      {"{1:null}", "key must be a string at line 1 column 2"},
      {R"({"idle" null})", "expected `:` at line 1 column 9"},
      {R"(["idle"])", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"3", "expected value at line 1 column 1"},
      {"true", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"sleeping":null})",
       "unknown variant `sleeping`, expected one of `unknown`, `identity_conflict`, `offline`, `idle`, `active`, "
       "`blocked` at line 1 column 11"},
  };
  jt::expect_text_cases<MemberState>(kCases);
}

// ------------------------------------------------------------------ findings

TEST(DoctorFinding, BothForms) {
  // The array form is positional and needs all four elements, with an explicit null for a missing
  // remediation. With three elements the error points at the closing bracket, column 47. A fifth
  // element fails as trailing characters at its own column, 54.
  static constexpr Case kCases[] = {
      {R"(["error","QEL_MESSAGE_VALIDATION_FAILED","bad",null])",
       R"(= DoctorFinding { severity: Error, code: MessageValidationFailed, message: "bad", remediation: None })"},
      {R"(["error","QEL_MESSAGE_VALIDATION_FAILED","bad"])",
       "invalid length 3, expected struct DoctorFinding with 4 elements at line 1 column 47"},
      {R"(["error","QEL_MESSAGE_VALIDATION_FAILED","bad","fix",1])", "trailing characters at line 1 column 54"},
      {R"({"severity":"info","code":"QEL_VANTRY_UNAVAILABLE","message":""})",
       R"(= DoctorFinding { severity: Info, code: VantryUnavailable, message: "", remediation: None })"},
      {R"({"message":"m","remediation":"start it","code":"QEL_VANTRY_UNAVAILABLE","severity":{"warning":null}})",
       R"(= DoctorFinding { severity: Warning, code: VantryUnavailable, message: "m", remediation: Some("start it") })"},
      {R"({"severity":"info","code":"QEL_VANTRY_UNAVAILABLE","message":"m","remediation":null,"remediation":null})",
       "duplicate field `remediation` at line 1 column 97"},
      {R"({"severity":"info","code":"qel_vantry_unavailable","message":"m"})",
       "unknown QEL error code: qel_vantry_unavailable at line 1 column 50"},
      {R"({"severity":"Info","code":"QEL_VANTRY_UNAVAILABLE","message":"m"})",
       "unknown variant `Info`, expected one of `info`, `warning`, `error` at line 1 column 18"},
      {R"({"code":"QEL_VANTRY_UNAVAILABLE"})", "missing field `severity` at line 1 column 33"},
      {R"({"severity":"info","code":"QEL_VANTRY_UNAVAILABLE","message":"m","extra":{"a":[1]}})",
       R"(= DoctorFinding { severity: Info, code: VantryUnavailable, message: "m", remediation: None })"},
      {"7", "invalid type: integer `7`, expected struct DoctorFinding at line 1 column 1"},
  };
  // In the object form, keys may come in any order, remediation may be left out and severity may
  // use the object form. Unknown keys are skipped whatever they hold, but a repeated key fails.
  // The code must match a known QEL code exactly and has its own "unknown QEL error code" message.
  // Codes appear in the result without their QEL_ prefix, as VantryUnavailable.
  jt::expect_text_cases<DoctorFinding>(kCases);
}

// Read from buffered content (the finding of a Vantry presence outcome).
TEST(DoctorFinding, FromBufferedContent) {
  // Buffered reads report no line or column. Unlike text, severity here accepts {"info":{}} as
  // well as a null value. A severity map with two keys fails as "expected map with a single key",
  // and a number fails as "expected string or map". An overlong array fails by its full length, 5,
  // rather than as trailing characters.
  static constexpr Case kCases[] = {
      {R"(["info","QEL_VANTRY_UNAVAILABLE","m",null])",
       R"(= DoctorFinding { severity: Info, code: VantryUnavailable, message: "m", remediation: None })"},
      {R"(["info","QEL_VANTRY_UNAVAILABLE","m",null,5])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["info","QEL_VANTRY_UNAVAILABLE","m"])", "invalid length 3, expected struct DoctorFinding with 4 elements"},
      {R"({"severity":{"info":{}},"code":"QEL_VANTRY_UNAVAILABLE","message":"m"})",
       R"(= DoctorFinding { severity: Info, code: VantryUnavailable, message: "m", remediation: None })"},
      {R"({"severity":{"info":null,"warning":null},"code":"QEL_VANTRY_UNAVAILABLE","message":"m"})",
       "invalid value: map, expected map with a single key"},
      {R"({"severity":3,"code":"QEL_VANTRY_UNAVAILABLE","message":"m"})",
       "invalid type: integer `3`, expected string or map"},
      {R"({"severity":"fatal","code":"QEL_VANTRY_UNAVAILABLE","message":"m"})",
       "unknown variant `fatal`, expected one of `info`, `warning`, `error`"},
      {R"({"severity":"info","code":"NOPE","message":"m"})", "unknown QEL error code: NOPE"},
      {R"({"severity":"info","message":"m","message":"n","code":"QEL_VANTRY_UNAVAILABLE"})",
       "duplicate field `message`"},
      {R"({"severity":"info","code":"QEL_VANTRY_UNAVAILABLE"})", "missing field `message`"},
  };
  jt::expect_buffered_cases<DoctorFinding>(kCases);
}

// Every list of status records: element by element, the first bad element
// failing the whole list, no trailing comma.
TEST(StatusLists, FindingsList) {
  using Findings = std::vector<DoctorFinding>;
  // A trailing comma fails at the closing bracket, column 45. Input that stops after the comma
  // fails at that comma, column 44. The bad severity of the second element fails the whole list at
  // that word's closing quote, column 50. null is not taken as an empty list.
  static constexpr Case kCases[] = {
      {"[]", "= []"},
      {R"([["info","QEL_VANTRY_UNAVAILABLE","m",null],)", "EOF while parsing a value at line 1 column 44"},
      {R"([["info","QEL_VANTRY_UNAVAILABLE","m",null],])", "trailing comma at line 1 column 45"},
      {R"([["info","QEL_VANTRY_UNAVAILABLE","m",null],["bad","QEL_VANTRY_UNAVAILABLE","m",null]])",
       "unknown variant `bad`, expected one of `info`, `warning`, `error` at line 1 column 50"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4"},
  };
  jt::expect_text_cases<Findings>(kCases);
}

}  // namespace
}  // namespace qel::status
