// The search reply: the response, its hits and their addresses, read in
// object and array form.

#include <gtest/gtest.h>

#include <string>

#include "json_test_support.hpp"
#include "search/search_response.hpp"
#include "search_samples.hpp"

namespace {

namespace search = qel::search;
using jt::Case;

// Debug text of a reply with no hits and every optional part absent; several differently shaped
// inputs must all read to it.
#define EMPTY_RESPONSE "= SearchResponse { hits: [], aggregate: None, next_cursor: None, lifecycle: None }"

// Builds depth opening brackets followed by as many closing ones, e.g. nested(2) gives "[[]]", a
// valid empty array nested two deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The array form takes positional elements with hits first; three are accepted with the last left
// absent, but two or fewer are refused and a fifth is trailing text. In object form unknown keys
// are skipped, absent optional keys read as None, a repeated known key is refused even when both
// values are null, and hits itself may not be null or missing.
TEST(SearchResponse, Reading) {
  static constexpr Case kCases[] = {
      {R"({"hits": []})", EMPTY_RESPONSE},
      {"[[], null, null]", EMPTY_RESPONSE},
      {"[[], null, null, null]", EMPTY_RESPONSE},
      {R"({"hits": [], "lifecycle": null, "next_cursor": null, "aggregate": null})", EMPTY_RESPONSE},
      {R"({"hits": [], "extra": {"a": [1, 2]}})", EMPTY_RESPONSE},
      {R"({"lifecycle": [], "hits": [], "next_cursor": "c", "aggregate": {"Count": [2]}})",
       R"(= SearchResponse { hits: [], aggregate: Some(Count { value: 2 }), next_cursor: Some(SearchCursor("c")), lifecycle: Some([]) })"},
      {"[[]]", "invalid length 1, expected struct SearchResponse with 4 elements at line 1 column 4"},
      {"[[], null]", "invalid length 2, expected struct SearchResponse with 4 elements at line 1 column 10"},
      {"[]", "invalid length 0, expected struct SearchResponse with 4 elements at line 1 column 2"},
      {"[[], null, null, null, null]", "trailing characters at line 1 column 24"},
      {R"({"hits": null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"aggregate": null})", "missing field `hits` at line 1 column 19"},
      {R"({"hits": [], "hits": []})", "duplicate field `hits` at line 1 column 19"},
      {R"({"hits": [], "aggregate": null, "aggregate": null})", "duplicate field `aggregate` at line 1 column 43"},
      {R"("hits")", R"(invalid type: string "hits", expected struct SearchResponse at line 1 column 6)"},
      {R"({"hits": [], "lifecycle": [{"Incomplete": {"start": )" SR_FACT R"(}}, null]})",
       "expected value at line 1 column 374"},
  };
  jt::expect_text_cases<search::SearchResponse>(kCases);
}

// Unknown keys are skipped whatever they hold, at any depth; the nesting
// limit binds only the values read into fields.
TEST(SearchResponse, SkippedValuesHaveNoNestingLimit) {
  // 200 levels of nesting under an unknown key, both at the top level and inside a hit, must be
  // skipped without error.
  const std::string deep = nested(200);
  EXPECT_EQ(jt::read_text<search::SearchResponse>(R"({"hits": [], "deep": )" + deep + "}"), EMPTY_RESPONSE);
  // Inserts the deep key right after the opening brace of SR_HIT, which relies on the sample
  // starting with '{'.
  const std::string hit = std::string(SR_HIT).insert(1, R"("deep": )" + deep + ",");
  const std::string shown = jt::read_text<search::SearchResponse>(R"({"hits": [)" + hit + "]}");
  // rfind from position 0 can only match at the start, so this checks that the reply was read and
  // that its first hit begins as expected.
  EXPECT_EQ(shown.rfind("= SearchResponse { hits: [SearchHit { key: ", 0), 0U) << shown;
}

// 300 hits, each marked with its index, check that the list has no size cap and keeps input order.
TEST(SearchResponse, HitsKeepTheirOrderAndHaveNoBound) {
  std::string body = R"({"hits": [)";
  for (int i = 0; i < 300; ++i) {
    std::string hit(SR_HIT);
    // Replaces the first quoted "hi" in the sample, its snippet, with the index, so the first and
    // last hits can be told apart after reading.
    hit.replace(hit.find("\"hi\""), 4, "\"" + std::to_string(i) + "\"");
    // A comma goes before every hit but the first, keeping the array valid JSON.
    body += (i ? "," : "") + hit;
  }
  body += "]}";
  auto response = search::deserialize_search_response(body);
  ASSERT_TRUE(response.ok()) << response.error().display();
  // ASSERT ends the test here so front() and back() are never used on a list of the wrong size.
  ASSERT_EQ(response->hits.size(), 300U);
  EXPECT_EQ(response->hits.front().snippet, "0");
  EXPECT_EQ(response->hits.back().snippet, "299");
}

// The array form has nine positional elements in debug order, and eight are refused. message_id is
// any string, not checked as an id, and empty template type and category are kept as Some("")
// rather than read as absent. message_at must be an RFC 3339 string, so null or free text is
// refused.
TEST(SearchHit, Reading) {
  static constexpr Case kCases[] = {
      {SR_HIT,
       "= SearchHit { key: " SR_KEY_SHOWN ", message_id: None, message_at: " SR_TS_SHOWN
       R"(, from_agent: StoredSearchAddress { agent: AgentName("ann"), team: TeamName("core"), chat_id: None }, )"
       R"(to_agent: StoredSearchAddress { agent: AgentName("bob"), team: TeamName("core"), chat_id: Some(ChatId("c1")) }, )"
       R"(template_type: None, category: None, snippet: "hi", workflow: None })"},
      {"[" SR_KEY R"(, "not a message id", ")" SR_TS R"(", ["ann", "core", null], ["bob", "core", null], "", "", "", )"
       "[" SR_SNAPSHOT ", " SR_TAGS "]]",
       "= SearchHit { key: " SR_KEY_SHOWN R"(, message_id: Some("not a message id"), message_at: )" SR_TS_SHOWN
       R"(, from_agent: StoredSearchAddress { agent: AgentName("ann"), team: TeamName("core"), chat_id: None }, )"
       R"(to_agent: StoredSearchAddress { agent: AgentName("bob"), team: TeamName("core"), chat_id: None }, )"
       R"(template_type: Some(""), category: Some(""), snippet: "", workflow: Some(StoredWorkflowMetadata { snapshot: )"
       SR_SNAPSHOT_SHOWN ", tag_provenance: " SR_TAGS_SHOWN " }) }"},
      {"[" SR_KEY R"(, null, ")" SR_TS R"(", ["ann", "core", null], ["bob", "core", null], null, null, "s", null])",
       "= SearchHit { key: " SR_KEY_SHOWN ", message_id: None, message_at: " SR_TS_SHOWN
       R"(, from_agent: StoredSearchAddress { agent: AgentName("ann"), team: TeamName("core"), chat_id: None }, )"
       R"(to_agent: StoredSearchAddress { agent: AgentName("bob"), team: TeamName("core"), chat_id: None }, )"
       R"(template_type: None, category: None, snippet: "s", workflow: None })"},
      {"[" SR_KEY R"(, null, ")" SR_TS R"(", ["ann", "core", null], ["bob", "core", null], null, null, "s"])",
       "invalid length 8, expected struct SearchHit with 9 elements at line 1 column 143"},
      {R"({"key":)" SR_KEY R"(,"message_at":")" SR_TS R"(","from_agent":)" SR_FROM R"(,"to_agent":)" SR_FROM "}",
       "missing field `snippet` at line 1 column 176"},
      {R"({"message_key":"k","message_at":")" SR_TS R"("})", "missing field `key` at line 1 column 55"},
      {R"({"key":)" SR_KEY R"(,"message_at":"yesterday"})", "input contains invalid characters at line 1 column 81"},
      {R"({"key":)" SR_KEY R"(,"message_at":null})", "invalid type: null, expected an RFC 3339 formatted date and time string at line 1 column 73"},
      {R"({"key":)" SR_KEY R"(,"snippet":7})", "invalid type: integer `7`, expected a string at line 1 column 67"},
  };
  jt::expect_text_cases<search::SearchHit>(kCases);
}

// Addresses and keys trim their names and refuse a bad one with the whole
// message of the name rule; their array forms follow their own field order.
TEST(StoredSearchAddress, Reading) {
  static constexpr Case kCases[] = {
      {R"({"agent":"ann","team":"  core  "})",
       R"(= StoredSearchAddress { agent: AgentName("ann"), team: TeamName("core"), chat_id: None })"},
      {R"({"agent":"ann","team":"core","chat_id":null})",
       R"(= StoredSearchAddress { agent: AgentName("ann"), team: TeamName("core"), chat_id: None })"},
      {R"(["ann","core","c1"])",
       R"(= StoredSearchAddress { agent: AgentName("ann"), team: TeamName("core"), chat_id: Some(ChatId("c1")) })"},
      {R"({"agent":"ann","team":"co re"})",
       "address parse failed: team name must use only ASCII letters, digits, '-' or '_'" SR_ADDRESS_RECOVERY
       " at line 1 column 30"},
      {R"({"agent":"ann","team":"core","chat_id":""})",
       "address parse failed: chat id name must not be empty" SR_ADDRESS_RECOVERY " at line 1 column 42"},
      {R"({"agent":"","team":"core"})",
       "address parse failed: agent name must not be empty" SR_ADDRESS_RECOVERY " at line 1 column 11"},
      {R"(["ann","core"])", "invalid length 2, expected struct StoredSearchAddress with 3 elements at line 1 column 14"},
      {R"({"team":"core"})", "missing field `agent` at line 1 column 15"},
  };
  jt::expect_text_cases<search::StoredSearchAddress>(kCases);
}

}  // namespace
