// The member heartbeat reply: object form, the odd array form, defaults and
// the session id rule.

#include <gtest/gtest.h>

#include <string>

#include "json_test_support.hpp"
#include "status/heartbeat.hpp"

namespace qel::status {
namespace {

using jt::Case;

// HB holds the shared start of every expected result, for team core and member ann. Each use
// appends the remaining fields and the closing brace.
#define HB "TeamMemberHeartbeatResponse { team: TeamName(\"core\"), member: AgentName(\"ann\"), "

TEST(TeamMemberHeartbeatResponse, ObjectForm) {
  // When absent, pid_changed defaults to false, and last_active_at and session_id default to None.
  // In the second case the keys are reordered and the member " ann " is trimmed to ann. Its +01:00
  // timestamp at 10:00 is stored as 09:00Z. The unknown key activity appears twice without
  // failing, while a repeated known key such as state fails.
  static constexpr Case kCases[] = {
      {R"({"team":"core","member":"ann","pid":42,"state":"idle"})",
       "= " HB "pid: 42, pid_changed: false, state: Idle, last_active_at: None, session_id: None }"},
      {R"({"session_id":"s-1","state":{"active":null},"last_active_at":"2026-01-05T10:00:00+01:00",)"
       R"("pid_changed":true,"pid":4294967295,"member":" ann ","team":"core","activity":{"x":[1]},"activity":2})",
       "= " HB "pid: 4294967295, pid_changed: true, state: Active, "
       "last_active_at: Some(IsoTimestamp(2026-01-05T09:00:00Z)), session_id: Some(SessionId(\"s-1\")) }"},
      {R"({"team":"core","member":"ann","state":"idle"})", "missing field `pid` at line 1 column 45"},
      {R"({"member":"ann","pid":1})", "missing field `team` at line 1 column 24"},
      {R"({"team":"core","member":"ann","pid":-1,"state":"idle"})",
       "invalid value: integer `-1`, expected u32 at line 1 column 38"},
      {R"({"team":"core","member":"ann","pid":4294967296,"state":"idle"})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 46"},
      {R"({"team":"core","member":"ann","pid":42.0,"state":"idle"})",
       "invalid type: floating point `42`, expected u32 at line 1 column 40"},
      {R"({"team":"core","member":"ann","pid":-0,"state":"idle"})",
       "invalid type: floating point `-0`, expected u32 at line 1 column 38"},
      {R"({"team":"core","member":"ann","pid":18446744073709551616,"state":"idle"})",
       "invalid type: floating point `18446744073709552000`, expected u32 at line 1 column 56"},
      {R"({"team":"core","member":"ann","pid":1,"pid_changed":null,"state":"idle"})",
       "invalid type: null, expected a boolean at line 1 column 56"},
      {R"({"team":"core","member":"ann","pid":1,"state":"idle","state":"idle"})",
       "duplicate field `state` at line 1 column 60"},
      {R"({"team":"core","member":"ann","pid":1,"state":"idle","last_active_at":null,"last_active_at":null})",
       "duplicate field `last_active_at` at line 1 column 91"},
      {R"({"team":"core","member":"ann","pid":1,"State":"idle"})", "missing field `state` at line 1 column 53"},
      {R"({"team":"core","member":"ann","pid":1,"state":"idle","last_active_at":"yesterday"})",
       "input contains invalid characters at line 1 column 82"},
      {R"({"team":"core team","member":"ann","pid":1,"state":"idle"})",
       "address parse failed: team name must use only ASCII letters, digits, '-' or '_'\n  Recovery: Correct the "
       "QEL address or team selection and retry. at line 1 column 19"},
      {R"({"team":"core","member":"ann","pid":1,"state":"lost"})",
       "unknown variant `lost`, expected one of `unknown`, `identity_conflict`, `offline`, `idle`, `active`, "
       "`blocked` at line 1 column 52"},
      {R"("core")", R"(invalid type: string "core", expected struct TeamMemberHeartbeatResponse at line 1 column 6)"},
      {"7", "invalid type: integer `7`, expected struct TeamMemberHeartbeatResponse at line 1 column 1"},
      {"true", "invalid type: boolean `true`, expected struct TeamMemberHeartbeatResponse at line 1 column 4"},
      {"null", "invalid type: null, expected struct TeamMemberHeartbeatResponse at line 1 column 4"},
  };
  // pid is a u32: 4294967295 is accepted, while 4294967296 and -1 are out of range. 42.0 and -0
  // are read as floating point and refused by type. 18446744073709551616, beyond u64, is refused
  // the same way and printed as a rounded float. pid_changed takes no null, and a key differing
  // only in case counts as unknown. The team must pass the address rules, whose error carries a
  // Recovery line.
  jt::expect_text_cases<TeamMemberHeartbeatResponse>(kCases);
}

TEST(TeamMemberHeartbeatResponse, SessionId) {
  // head ends just before the session_id value, so each case only supplies that value and the
  // closing brace.
  const std::string head = R"({"team":"core","member":"ann","pid":1,"state":"idle","session_id":)";
  const std::string absent = "= " HB "pid: 1, pid_changed: false, state: Idle, last_active_at: None, session_id: None }";
  // null, the empty string and an all-blank string all read as no session id.
  for (const std::string value : {"null", R"("")", R"("   ")"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(jt::read_text<TeamMemberHeartbeatResponse>(head + value + "}"), absent);
  }
  // 256 bytes is the largest accepted length, and one more byte fails. The value then runs from
  // column 68 to 324 with its closing quote at 325, so the error column 326 is the closing brace
  // after it.
  const std::string max(256, 's');
  EXPECT_EQ(jt::read_text<TeamMemberHeartbeatResponse>(head + "\"" + max + "\"}"),
            "= " HB "pid: 1, pid_changed: false, state: Idle, last_active_at: None, session_id: Some(SessionId(\"" +
                max + "\")) }");
  EXPECT_EQ(jt::read_text<TeamMemberHeartbeatResponse>(head + "\"" + max + "x\"}"),
            "session id is 257 bytes; maximum is 256 bytes at line 1 column 326");
  // A value with visible text is kept as given, leading space included, so only all-blank values
  // are dropped.
  EXPECT_EQ(jt::read_text<TeamMemberHeartbeatResponse>(head + "\" s\"}"),
            "= " HB "pid: 1, pid_changed: false, state: Idle, last_active_at: None, session_id: Some(SessionId(\" s\")) }");
}

// Skipped values are only checked for well-formed JSON, at any depth.
TEST(TeamMemberHeartbeatResponse, SkippedValuesHaveNoNestingLimit) {
  // An unknown key holding 500 nested arrays is skipped without hitting a depth limit, and the
  // known fields still read normally.
  const std::string deep = std::string(500, '[') + std::string(500, ']');
  EXPECT_EQ(jt::read_text<TeamMemberHeartbeatResponse>(R"({"team":"core","member":"ann","pid":1,"state":"idle","x":)" +
                                                       deep + "}"),
            "= " HB "pid: 1, pid_changed: false, state: Idle, last_active_at: None, session_id: None }");
  // The prefix is 19 characters and is followed by 500 unclosed brackets. The brace therefore
  // lands at column 520, where a value was expected.
  EXPECT_EQ(jt::read_text<TeamMemberHeartbeatResponse>(R"({"team":"core","x":)" + std::string(500, '[') + "}"),
            "expected value at line 1 column 520");
}

// The element after pid is always pid_changed; state follows it.
TEST(TeamMemberHeartbeatResponse, ArrayForm) {
  // The positions are team, member, pid, pid_changed, state, last_active_at and session_id. The
  // last two may be left off or given as null, and a blank session id reads as None here too. The
  // string "idle" right after pid fails as a boolean, so state cannot move up a slot. Short arrays
  // report 7 expected elements at the closing bracket, and an eighth element is trailing
  // characters.
  static constexpr Case kCases[] = {
      {R"(["core","ann",42,false,"idle"])",
       "= " HB "pid: 42, pid_changed: false, state: Idle, last_active_at: None, session_id: None }"},
      {R"(["core","ann",42,true,"blocked","2026-01-05T09:00:00Z"," "])",
       "= " HB "pid: 42, pid_changed: true, state: Blocked, last_active_at: Some(IsoTimestamp(2026-01-05T09:00:00Z)), "
       "session_id: None }"},
      {R"(["core","ann",42,true,"idle",null,null])",
       "= " HB "pid: 42, pid_changed: true, state: Idle, last_active_at: None, session_id: None }"},
      {R"(["core","ann",42])",
       "invalid length 4, expected struct TeamMemberHeartbeatResponse with 7 elements at line 1 column 17"},
      {R"(["core","ann",42,true])",
       "invalid length 4, expected struct TeamMemberHeartbeatResponse with 7 elements at line 1 column 22"},
      {R"(["core","ann",42,"idle"])", R"(invalid type: string "idle", expected a boolean at line 1 column 23)"},
      {R"(["core","ann"])",
       "invalid length 2, expected struct TeamMemberHeartbeatResponse with 7 elements at line 1 column 14"},
      {"[]", "invalid length 0, expected struct TeamMemberHeartbeatResponse with 7 elements at line 1 column 2"},
      {R"(["core","ann",42,true,"idle",null,null,1])", "trailing characters at line 1 column 40"},
      {R"(["core","ann",42,true,"idle",])", "trailing comma at line 1 column 30"},
  };
  jt::expect_text_cases<TeamMemberHeartbeatResponse>(kCases);
}

}  // namespace
}  // namespace qel::status
