// Read, list and clear outcomes with their rows and counts: byte-for-byte
// round trips, the array length boundaries, refused bodies.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json_test_support.hpp"
#include "wire/outcomes.hpp"

namespace {

namespace json = qel::json;
namespace wire = qel::wire;
using jt::Case;
using jt::expect_rewritten;
using jt::rewritten;

// Twenty-six characters; the refused case below with one character more shows that the id length
// is checked on reading.
#define ID_A "01ARZ3NDEKTSV4RRFFQ69G5FAV"
// All three buckets at zero, in object form; writing produces this form even when the counts were
// read as a three-element array.
#define COUNTS R"("bucket_counts":{"unread":0,"pending_ack":0,"history":0})"
// Written text of a read outcome with neither message nor selected id: both keys are left out
// rather than written as null, and the keys come in this fixed order whatever order they were read
// in.
#define READ_BODY R"({"action":"read","team":"ops","agent":"ana","selection_mode":"actionable","mutation_applied":false,"count":0,"match_count":0,"additional_match_count":0,)" COUNTS "}"

// Accepted here: explicit nulls, reversed key order, an unknown key with a nested value, a team
// padded with blanks, and the eleven-element array form with counts as object or array; every one
// of them rewrites to READ_BODY.
TEST(WireReadOutcome, Forms) {
  // Expected text starting with "= " means the read succeeded and is followed by what writing the
  // value gives; any other expected text is the reader's error message with its position.
  static constexpr Case kCases[] = {
      {READ_BODY, "= " READ_BODY},
      {R"({"action":"read","team":"ops","agent":"ana","selection_mode":"actionable","mutation_applied":false,"count":0,"message":null,"selected_message_id":null,"match_count":0,"additional_match_count":0,)" COUNTS "}",
       "= " READ_BODY},
      {R"({)" COUNTS R"(,"additional_match_count":0,"match_count":0,"count":0,"mutation_applied":false,"selection_mode":"actionable","agent":"ana","team":"ops","action":"read"})",
       "= " READ_BODY},
      {R"({"note":{"a":[1,2]},"action":"read","team":" ops ","agent":"ana","selection_mode":"actionable","mutation_applied":false,"count":0,"match_count":0,"additional_match_count":0,)" COUNTS "}",
       "= " READ_BODY},
      {R"(["read","ops","ana","actionable",false,0,null,null,0,0,{"unread":0,"pending_ack":0,"history":0}])", "= " READ_BODY},
      {R"(["read","ops","ana","actionable",false,0,null,null,0,0,[0,0,0]])", "= " READ_BODY},
      {R"(["read","ops","ana","actionable",false,0,null,null,0,0])",
       "invalid length 10, expected struct ReadOutcome with 11 elements at line 1 column 55"},
      {R"(["read","ops","ana","actionable",false,0,0,0,[0,0,0]])", "invalid type: integer `0`, expected struct ClassifiedMessage at line 1 column 42"},
      {R"(["read","ops","ana","actionable",false,0,null,null,0,0,[0,0,0],1])", "trailing characters at line 1 column 64"},
      {R"("read")", R"(invalid type: string "read", expected struct ReadOutcome at line 1 column 6)"},
      // A message and a selected id, stored as read (they need not agree).
      {R"({"action":"peek","team":"ops","agent":"ana","selection_mode":"all","mutation_applied":true,"count":3,)"
       R"("message":{"class":"read","bucket":"history","from":"bob","text":"t","timestamp":"2026-01-05T09:00:00Z","read":true,"k":1},)"
       R"("selected_message_id":")" ID_A R"(","match_count":2,"additional_match_count":1,"bucket_counts":[1,2,3]})",
       R"(= {"action":"peek","team":"ops","agent":"ana","selection_mode":"all","mutation_applied":true,"count":3,)"
       R"("message":{"bucket":"history","class":"read","from":"bob","text":"t","timestamp":"2026-01-05T09:00:00Z","read":true,"requires_ack":false,"k":1},)"
       R"("selected_message_id":")" ID_A R"(","match_count":2,"additional_match_count":1,"bucket_counts":{"unread":1,"pending_ack":2,"history":3}})"},
  };
  // The ten-element array is refused at column 55, its closing bracket; in array form the two
  // nullable slots must be present, though the object form may leave them out.
  expect_rewritten<wire::ReadOutcome>(kCases);
}

// Each required key left out in turn is named; other refusals.
TEST(WireReadOutcome, Refused) {
  // One member to cut from READ_BODY, and the key the reader must then name as missing.
  struct Drop {
    std::string_view member;
    std::string_view key;
  };
  // Each cut carries its comma on the side that keeps the JSON valid: trailing for inner members,
  // leading for bucket_counts, which is last in the body.
  static constexpr Drop kDrops[] = {
      {R"("count":0,)", "count"},
      {R"("match_count":0,)", "match_count"},
      {R"("additional_match_count":0,)", "additional_match_count"},
      {R"(,)" COUNTS, "bucket_counts"},
  };
  for (const auto& drop : kDrops) {
    std::string body = READ_BODY;
    // The leading quote in each cut means find matches the real key: match_count inside
    // additional_match_count is preceded by an underscore, not a quote.
    body.erase(body.find(drop.member), drop.member.size());
    // The missing key is reported at the closing brace, the last character of the one-line body,
    // so the column equals the shortened length.
    const std::string expected = "missing field `" + std::string(drop.key) + "` at line 1 column " + std::to_string(body.size());
    EXPECT_EQ(rewritten<wire::ReadOutcome>(body), expected);
  }
  // Each partial body fails on its first bad member, before the end where missing keys would be
  // reported. An inner blank in a team is refused, though outer blanks are trimmed in Forms.
  static constexpr Case kCases[] = {
      {R"({"team":"ops","team":"ops"})", "duplicate field `team` at line 1 column 20"},
      {R"({"team":"o ps"})", "address parse failed: team name must use only ASCII letters, digits, '-' or '_'\n  Recovery: Correct the QEL address or team selection and retry. at line 1 column 15"},
      {R"({"mutation_applied":"false"})", R"(invalid type: string "false", expected a boolean at line 1 column 27)"},
      {R"({"count":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 11"},
      {R"({"count":2.5})", "invalid type: floating point `2.5`, expected u64 at line 1 column 12"},
      {R"({"selected_message_id":"01ARZ3NDEKTSV4RRFFQ69G5FAVX"})", "invalid length at line 1 column 53"},
      {R"({"message":nul})", "expected ident at line 1 column 15"},
  };
  // The duplicate is reported at column 20, the closing quote of the second team key, before its
  // value is read.
  expect_rewritten<wire::ReadOutcome>(kCases);
}

// Written form of an empty list: rows appears even when empty, while the three trailing lists are
// omitted when empty, as the second case shows.
#define LIST_BODY R"({"action":"list","team":"ops","agent":"ana","selection_mode":"all","history_collapsed":true,"count":0,"rows":[],)" COUNTS "}"
// Written list row: unlike the read outcome, absent message_id and task_id are written as null.
#define ROW R"({"message_id":null,"summary":"","from":"bob","timestamp":"2026-01-05T09:00:00Z","read":false,"pending_ack":true,"task_id":null})"

TEST(WireListOutcome, Forms) {
  // The array form takes 8 or 11 elements: 7 is refused naming 11, and a twelfth is trailing. The
  // missing rows key is reported at column 159, the closing brace.
  static constexpr Case kCases[] = {
      {LIST_BODY, "= " LIST_BODY},
      {R"({"action":"list","team":"ops","agent":"ana","selection_mode":"all","history_collapsed":true,"count":0,"rows":[],)" COUNTS
       R"(,"task_rows":[],"task_event_rows":[],"handoffs":[]})",
       "= " LIST_BODY},
      {R"(["list","ops","ana","all",true,0,[],[0,0,0]])", "= " LIST_BODY},
      {R"(["list","ops","ana","all",true,0,[],[0,0,0],[],[],[]])", "= " LIST_BODY},
      {R"(["list","ops","ana","all",true,0,[]])",
       "invalid length 7, expected struct ListOutcome with 11 elements at line 1 column 36"},
      {R"(["list","ops","ana","all",true,0,[],[0,0,0],[],[],[],[]])", "trailing characters at line 1 column 54"},
      {R"({"action":"list","team":"ops","agent":"ana","selection_mode":"all","history_collapsed":true,"count":0,)" COUNTS "}",
       "missing field `rows` at line 1 column 159"},
      {R"({"rows":null})", "invalid type: null, expected a sequence at line 1 column 12"},
      {R"({"task_rows":null})", "invalid type: null, expected a sequence at line 1 column 17"},
      {R"({"task_event_rows":{}})", "invalid type: map, expected a sequence at line 1 column 19"},
      {R"({"handoffs":5})", "invalid type: integer `5`, expected a sequence at line 1 column 13"},
      {R"({"history_collapsed":1})", "invalid type: integer `1`, expected a boolean at line 1 column 22"},
      {"null", "invalid type: null, expected struct ListOutcome at line 1 column 4"},
  };
  // Trailing lists may be absent but not null; null, a map or a number is refused as not a
  // sequence.
  expect_rewritten<wire::ListOutcome>(kCases);
}

TEST(WireListRow, Forms) {
  // Blanks around from and task_id are trimmed, a +01:00 offset becomes the same instant in Z
  // (10:00+01:00 is 09:00Z), a half-second fraction is written as .500, and escaped quotes in
  // summary survive.
  static constexpr Case kCases[] = {
      {R"({"summary":"","from":"bob","timestamp":"2026-01-05T09:00:00Z","read":false,"pending_ack":true})", "= " ROW},
      {ROW, "= " ROW},
      {R"({"from_agent":"x","summary":"","from":" bob ","timestamp":"2026-01-05T10:00:00+01:00","read":false,"pending_ack":true})", "= " ROW},
      {R"([null,"","bob","2026-01-05T09:00:00Z",false,true,null])", "= " ROW},
      {R"([")" ID_A R"(","s \"q\"","bob","2026-01-05T09:00:00.5Z",true,false," t "])",
       R"(= {"message_id":")" ID_A R"(","summary":"s \"q\"","from":"bob","timestamp":"2026-01-05T09:00:00.500Z","read":true,"pending_ack":false,"task_id":"t"})"},
      {R"([null,"","bob","2026-01-05T09:00:00Z",false,true])",
       "invalid length 6, expected struct ListRow with 7 elements at line 1 column 49"},
      {R"([null,"","bob","2026-01-05T09:00:00Z",false,true,null,1])", "trailing characters at line 1 column 55"},
      {R"({"summary":"","from":"bob@core","timestamp":"2026-01-05T09:00:00Z","read":false,"pending_ack":true})",
       "address parse failed: agent name must use only ASCII letters, digits, '-' or '_'\n  Recovery: Correct the QEL address or team selection and retry. at line 1 column 31"},
      {R"({"summary":"","from":"bob:c1","timestamp":"2026-01-05T09:00:00Z","read":false,"pending_ack":true})",
       "address parse failed: agent name must use only ASCII letters, digits, '-' or '_'\n  Recovery: Correct the QEL address or team selection and retry. at line 1 column 29"},
      {R"({"summary":"","read":false,"read":false})", "duplicate field `read` at line 1 column 33"},
      {R"({"from":"bob","timestamp":"2026-01-05T09:00:00Z","read":false,"pending_ack":true})",
       "missing field `summary` at line 1 column 81"},
      {R"({"summary":null})", "invalid type: null, expected a string at line 1 column 15"},
      {"5", "invalid type: integer `5`, expected struct ListRow at line 1 column 1"},
  };
  // Names with '@' or ':' are refused at the value's closing quote, column 31 for bob@core and 29
  // for bob:c1; the unknown from_agent key is skipped.
  expect_rewritten<wire::ListRow>(kCases);
}

// Rows keep the daemon's order, duplicates included; one bad row fails all.
TEST(WireListOutcome, RowsInOrderAndOneBadRowFailsAll) {
  // count is 9 while only three rows follow: the count is carried as given, not derived from the
  // rows.
  const std::string head = R"({"action":"list","team":"ops","agent":"ana","selection_mode":"all","history_collapsed":false,"count":9,"rows":[)";
  const std::string tail = R"(],"bucket_counts":[4,5,6]})";
  const std::string second = R"({"message_id":")" ID_A R"(","summary":"b","from":"x","timestamp":"2026-01-05T09:00:00Z","read":true,"pending_ack":false,"task_id":"t"})";
  // The first and third rows are the same text, so the reader must keep both duplicates and their
  // order.
  const std::string body = head + ROW + "," + second + "," + ROW + tail;
  auto list = json::from_json<wire::ListOutcome>(body);
  ASSERT_TRUE(list.ok()) << list.error().display();
  ASSERT_EQ(list->rows.size(), 3U);
  EXPECT_EQ(list->rows[0], list->rows[2]);
  EXPECT_EQ(list->rows[1].summary, "b");
  EXPECT_EQ(list->count, 9U);
  // Head and rows are already in written form, so only the array bucket_counts changes, to object
  // form.
  EXPECT_EQ(json::to_json(*list), body.substr(0, body.size() - tail.size()) +
                                      R"(],"bucket_counts":{"unread":4,"pending_ack":5,"history":6}})");
  // The middle row's agent has a blank; one such row fails the whole outcome, and error().text
  // holds the message without a position.
  const std::string bad = R"({"summary":"","from":"a b","timestamp":"2026-01-05T09:00:00Z","read":false,"pending_ack":true})";
  auto failed = json::from_json<wire::ListOutcome>(head + ROW + "," + bad + "," + ROW + tail);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text,
            "address parse failed: agent name must use only ASCII letters, digits, '-' or '_'\n"
            "  Recovery: Correct the QEL address or team selection and retry.");
}

// Debug text shows absent options as None and wraps names and timestamps in their types; the empty
// trailing lists are shown, although writing omits them.
TEST(WireListOutcome, DebugForms) {
  auto row = json::from_json<wire::ListRow>(ROW);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(json::debug_string(*row),
            R"(ListRow { message_id: None, summary: "", from: AgentName("bob"), timestamp: IsoTimestamp(2026-01-05T09:00:00Z), )"
            R"(read: false, pending_ack: true, task_id: None })");
  auto list = json::from_json<wire::ListOutcome>(LIST_BODY);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(json::debug_string(*list),
            R"(ListOutcome { action: List, team: TeamName("ops"), agent: AgentName("ana"), selection_mode: All, )"
            R"(history_collapsed: true, count: 0, rows: [], bucket_counts: BucketCounts { unread: 0, pending_ack: 0, history: 0 }, )"
            R"(task_rows: [], task_event_rows: [], handoffs: [] })");
}

// removed_by_class holds only acknowledged and read counts.
#define CLEAR_BODY R"({"action":"clear","team":"ops","agent":"ana","removed_total":5,"remaining_total":2,"removed_by_class":{"acknowledged":1,"read":1}})"
// Clear cases compare debug text on success, so what follows "= " is this debug form rather than
// JSON.
#define CLEAR_DEBUG R"(= ClearOutcome { action: Clear, team: TeamName("ops"), agent: AgentName("ana"), removed_total: 5, remaining_total: 2, removed_by_class: RemovedByClass { acknowledged: 1, read: 1 } })"

TEST(WireClearOutcome, Forms) {
  // 1e3 is refused as a float although its value is whole, and the message prints it as 1000. In
  // the reversed case, unread inside removed_by_class and the x member are skipped.
  static constexpr Case kCases[] = {
      {CLEAR_BODY, CLEAR_DEBUG},
      {R"({"removed_by_class":{"read":1,"acknowledged":1,"unread":7},"remaining_total":2,"removed_total":5,"agent":"ana","team":"ops","action":"clear","x":[{}]})", CLEAR_DEBUG},
      {R"(["clear","ops","ana",5,2,{"acknowledged":1,"read":1}])", CLEAR_DEBUG},
      {R"(["clear","ops","ana",5,2,[1,1]])", CLEAR_DEBUG},
      {R"(["clear","ops","ana",5,2])", "invalid length 5, expected struct ClearOutcome with 6 elements at line 1 column 25"},
      {R"(["clear","ops","ana",5,2,[1,1],0])", "trailing characters at line 1 column 32"},
      {R"(["clear","ops","ana",5,2,[1]])", "invalid length 1, expected struct RemovedByClass with 2 elements at line 1 column 28"},
      {R"({"removed_by_class":{"acknowledged":1}})", "missing field `read` at line 1 column 38"},
      {R"({"removed_by_class":{"acknowledged":null,"read":1}})", "invalid type: null, expected u64 at line 1 column 40"},
      {R"({"removed_by_class":{"acknowledged":1,"acknowledged":1}})", "duplicate field `acknowledged` at line 1 column 52"},
      {R"({"removed_by_class":"x"})", R"(invalid type: string "x", expected struct RemovedByClass at line 1 column 23)"},
      {R"({"removed_total":0,"remaining_total":18446744073709551615})", "missing field `action` at line 1 column 58"},
      {R"({"removed_total":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 19"},
      {R"({"removed_total":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 20"},
      {R"({"removed_total":1e3})", "invalid type: floating point `1000`, expected u64 at line 1 column 20"},
      {"[]", "invalid length 0, expected struct ClearOutcome with 6 elements at line 1 column 2"},
      {"true", "invalid type: boolean `true`, expected struct ClearOutcome at line 1 column 4"},
  };
  // The twenty-digit u64 maximum reads as valid, so that partial body fails only at its closing
  // brace, column 58, for the missing action.
  jt::expect_text_cases<wire::ClearOutcome>(kCases);
  // Each key left out in turn is named.
  static constexpr std::string_view kKeys[] = {"action", "team", "agent", "removed_total", "remaining_total", "removed_by_class"};
  // Removing members from a parsed tree avoids text edits; from_value reads no text, so the
  // expected error carries no position.
  auto full = json::parse(CLEAR_BODY);
  ASSERT_TRUE(full.ok());
  for (auto key : kKeys) {
    // A fresh copy per key, so each attempt lacks exactly one member.
    auto body = *full;
    auto& members = body.as_object();
    std::erase_if(members, [&](const auto& m) { return m.first == key; });
    auto read = json::from_value<wire::ClearOutcome>(body);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().text, "missing field `" + std::string(key) + "`");
  }
  // The counts are not checked against each other; the extremes read.
  auto odd = json::from_json<wire::ClearOutcome>(
      R"(["clear","ops","ana",0,18446744073709551615,[18446744073709551615,0]])");
  ASSERT_TRUE(odd.ok());
  // acknowledged at the u64 maximum exceeds removed_total of 0 and still reads, exact to the last
  // digit.
  EXPECT_EQ(odd->removed_by_class.acknowledged, 18446744073709551615ULL);
}

// 1.0 is refused as a float and printed as 1; [3,1] is refused at its closing bracket, column 5,
// and [3,1,12,0] at the extra element, column 9.
TEST(WireBucketCounts, Forms) {
  static constexpr Case kCases[] = {
      {R"({"unread":3,"pending_ack":1,"history":12})", R"(= {"unread":3,"pending_ack":1,"history":12})"},
      {"[3,1,12]", R"(= {"unread":3,"pending_ack":1,"history":12})"},
      {R"({"history":12,"unread":3,"pending_ack":1,"extra":true})", R"(= {"unread":3,"pending_ack":1,"history":12})"},
      {R"({"unread":18446744073709551615,"pending_ack":0,"history":0})", R"(= {"unread":18446744073709551615,"pending_ack":0,"history":0})"},
      {R"({"unread":3,"pending_ack":1})", "missing field `history` at line 1 column 28"},
      {R"({"unread":3,"unread":3,"pending_ack":1,"history":0})", "duplicate field `unread` at line 1 column 20"},
      {R"({"unread":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 12"},
      {R"({"unread":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 13"},
      {R"({"unread":1.0})", "invalid type: floating point `1`, expected u64 at line 1 column 13"},
      {"[3,1]", "invalid length 2, expected struct BucketCounts with 3 elements at line 1 column 5"},
      {"[3,1,12,0]", "trailing characters at line 1 column 9"},
      {"null", "invalid type: null, expected struct BucketCounts at line 1 column 4"},
  };
  expect_rewritten<wire::BucketCounts>(kCases);
  // An unread key is skipped, and the debug text lists only acknowledged and read.
  EXPECT_EQ(jt::read_text<wire::RemovedByClass>(R"({"acknowledged":3,"read":1,"unread":9})"),
            "= RemovedByClass { acknowledged: 3, read: 1 }");
}

}  // namespace
