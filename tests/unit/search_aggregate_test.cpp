// The aggregate of a search reply, its grouping, the search key and cursor
// rules, and the time range written with a search request.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json_test_support.hpp"
#include "search/aggregate.hpp"
#include "search/time_range.hpp"
#include "search_samples.hpp"

namespace {

namespace json = qel::json;
namespace search = qel::search;
using jt::Case;

// The variant list an unknown group field reports, in the same order as the names checked one by
// one in SearchGroupField.EveryName; a new SearchGroupField name has to be added to both or the
// `team` case fails.
#define GROUP_NAMES                                                                                              \
  "`Team`, `Agent`, `FromAgent`, `TemplateType`, `Category`, `WorkflowScopeKind`, `WorkflowState`, `WorkflowStage`, " \
  "`WorkflowTransition`"
// The key rule as read through JSON: the bare rule text followed by SR_REQUEST_RECOVERY, whereas
// parse_search_key's own error carries only the bare text. The pattern allows at most 64
// characters: one leading letter or underscore plus up to 63 more.
#define KEY_MESSAGE "search key must match ASCII ^[A-Za-z_][A-Za-z0-9_-]{0,63}$" SR_REQUEST_RECOVERY
// Cursor refusal text as read through JSON; the bound is in bytes, as the two-byte cases in
// SearchCursor.Lengths show.
#define CURSOR_MESSAGE "search cursor must contain 1 through 2048 bytes" SR_REQUEST_RECOVERY

// SearchAggregate is read as an externally tagged enum: a one-key object whose key names the
// variant and whose value holds the variant's fields, either as an object or as a positional
// array. Unknown fields inside a variant are skipped, a second variant key fails with a position
// error, and a bare variant string is refused because each variant carries fields. The count is
// u64: 18446744073709551615 (2^64 - 1) is the largest accepted, while 18446744073709551616 no
// longer fits, is read as a floating point number and refused as the wrong type.
TEST(SearchAggregate, Reading) {
  static constexpr Case kCases[] = {
      {R"({"Count": {"value": 0}})", "= Count { value: 0 }"},
      {R"({"Count": [0]})", "= Count { value: 0 }"},
      {R"( { "Count" : { "value" : 18446744073709551615 , "other": [1] } } )", "= Count { value: 18446744073709551615 }"},
      {R"({"Count": {}})", "missing field `value` at line 1 column 12"},
      {R"({"Count": []})", "invalid length 0, expected struct variant SearchAggregate::Count with 1 element at line 1 column 12"},
      {R"({"Count": [0, 1]})", "trailing characters at line 1 column 15"},
      {R"({"Count": {"value": -1}})", "invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {R"({"Count": {"value": 1.0}})", "invalid type: floating point `1`, expected u64 at line 1 column 23"},
      {R"({"Count": {"value": 18446744073709551616}})", "invalid type: floating point `18446744073709552000`, expected u64 at line 1 column 40"},
      {R"({"Count": 3})", "invalid type: integer `3`, expected struct variant SearchAggregate::Count at line 1 column 11"},
      {R"("Count")", "invalid type: unit variant, expected struct variant"},
      {R"("Sum")", "unknown variant `Sum`, expected one of `Count`, `Groups`, `Timestamp` at line 1 column 5"},
      {R"({"count": {"value": 0}})", "unknown variant `count`, expected one of `Count`, `Groups`, `Timestamp` at line 1 column 8"},
      {"{}", "expected value at line 1 column 2"},
      {R"({"Count": {"value": 1}, "Groups": {"by": {"Field": "Team"}, "groups": []}})", "expected value at line 1 column 22"},
      {"[]", "expected value at line 1 column 1"},
      {"7", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {R"({7: 1})", "key must be a string at line 1 column 2"},
      {R"({"Count" 1})", "expected `:` at line 1 column 10"},
      {R"({"Count": [1])", "EOF while parsing an object at line 1 column 13"},
      {R"({"Timestamp": {"field": "MessageAt"}})", "= Timestamp { field: MessageAt, value: None }"},
      {R"({"Timestamp": ["MessageAt", null]})", "= Timestamp { field: MessageAt, value: None }"},
      {R"({"Timestamp": ["MessageAt", ")" SR_TS R"("]})", "= Timestamp { field: MessageAt, value: Some(" SR_TS_SHOWN ") }"},
      {R"({"Timestamp": ["MessageAt"]})", "invalid length 1, expected struct variant SearchAggregate::Timestamp with 2 elements at line 1 column 27"},
      {R"({"Timestamp": {"field": {"MessageAt": null}}})", "= Timestamp { field: MessageAt, value: None }"},
      {R"({"Timestamp": {"field": {"MessageAt": 1}}})", "invalid type: integer `1`, expected unit at line 1 column 39"},
      {R"({"Timestamp": {"field": {}}})", "expected value at line 1 column 26"},
      {R"({"Timestamp": {"field": {"MessageAt": null, "MessageAt": null}}})", "expected value at line 1 column 42"},
      {R"({"Timestamp": {"field": "messageAt"}})", "unknown variant `messageAt`, expected `MessageAt` at line 1 column 35"},
      {R"({"Timestamp": {"value": null}})", "missing field `field` at line 1 column 29"},
      {R"({"Timestamp": {"field": "MessageAt", "value": "soon"}})", "input contains invalid characters at line 1 column 53"},
      {R"({"Timestamp": 1})", "invalid type: integer `1`, expected struct variant SearchAggregate::Timestamp at line 1 column 15"},
      {R"({"Groups": {"by": {"Field": "TemplateType"}, "groups": []}})", "= Groups { by: Field(TemplateType), groups: [] }"},
      {R"({"Groups": [{"Field": {"Team": null}}, [["core", 2], {"count": 1, "key": ""}]]})",
       R"(= Groups { by: Field(Team), groups: [SearchGroup { key: "core", count: 2 }, SearchGroup { key: "", count: 1 }] })"},
      {R"({"Groups": {"by": {"Var": "_"}, "groups": [{"key": " x ", "count": 18446744073709551615}]}})",
       R"(= Groups { by: Var(SearchKey("_")), groups: [SearchGroup { key: " x ", count: 18446744073709551615 }] })"},
      {R"({"Groups": {"by": "Field", "groups": []}})", "invalid type: unit variant, expected newtype variant at line 1 column 25"},
      {R"({"Groups": {"by": {"Field": "team"}, "groups": []}})", "unknown variant `team`, expected one of " GROUP_NAMES " at line 1 column 34"},
      {R"({"Groups": {"by": {"Field": "Team"}}})", "missing field `groups` at line 1 column 36"},
      {R"({"Groups": {"by": {"Field": "Team"}, "groups": null}})", "invalid type: null, expected a sequence at line 1 column 51"},
      {R"({"Groups": {"by": {"Field": "Team"}, "groups": [{"key": "a", "count": 1}, {"key": "b", "count": -1}]}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 98"},
      {R"({"Groups": {"by": {"Field": "Team"}, "groups": [["a"]]}})", "invalid length 1, expected struct SearchGroup with 2 elements at line 1 column 53"},
      {R"({"Groups": {"by": {"Field": "Team"}, "groups": [{"key": "a", "count": 1.0}]}})", "invalid type: floating point `1`, expected u64 at line 1 column 73"},
      {R"({"Groups": {"by": {"Var": "9lives"}, "groups": []}})", KEY_MESSAGE " at line 1 column 35"},
      {R"({"Groups": {"by": {"Field": "Team", "Var": "x"}, "groups": []}})", "expected value at line 1 column 34"},
      {R"({"Groups": ["Team", []]})", "unknown variant `Team`, expected `Field` or `Var` at line 1 column 18"},
      {R"({"Groups": [{"Field": "Team"}]})", "invalid length 1, expected struct variant SearchAggregate::Groups with 2 elements at line 1 column 30"},
  };
  // Each case pairs an input with its expected text: a successful read shows as "= " plus the
  // debug form, a failed one as the error message with its line and column.
  jt::expect_text_cases<search::SearchAggregate>(kCases);
}

// The key of a Var grouping, as read through SearchGroupBy.
TEST(SearchGroupBy, VarKeys) {
  // 64 characters, the most the key pattern allows; adding one more gives the shortest length that
  // is refused.
  const std::string longest = "_" + std::string(63, 'a');
  struct KeyCase {
    std::string key;
    bool accepted;
  };
  const KeyCase kCases[] = {
      {"_", true},
      {"Region", true},
      {"a-b_9", true},
      {longest, true},
      {longest + "a", false},
      {"9lives", false},
      {"-x", false},
      {" x", false},
      {"x ", false},
      {"a b", false},
      {"\xC3\xA9t\xC3\xA9", false},
      {"", false},
  };
  for (const auto& [key, accepted] : kCases) {
    SCOPED_TRACE(key);
    // Read as a lone grouping, a refused key shows the bare KEY_MESSAGE with no line and column,
    // unlike the same refusal nested inside a SearchAggregate.
    const std::string shown = jt::read_text<search::SearchGroupBy>(R"({"Var":")" + key + "\"}");
    EXPECT_EQ(shown, accepted ? "= Var(SearchKey(\"" + key + "\"))" : KEY_MESSAGE);
  }
  EXPECT_EQ(jt::read_text<search::SearchGroupBy>(R"({"Var":7})"), "invalid type: integer `7`, expected a string at line 1 column 8");
  EXPECT_EQ(jt::read_text<search::SearchGroupBy>(R"("Var")"), "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(jt::read_text<search::SearchGroupBy>(R"({"Field":"Team"})"), "= Field(Team)");
  // parse_search_key applies the same rule directly: it refuses empty text, keeps an accepted key
  // unchanged, and reports a refusal as MessageValidationFailed with the rule text only, without
  // the recovery suffix.
  EXPECT_FALSE(search::parse_search_key("").ok());
  EXPECT_EQ(search::parse_search_key("a-b").value().text(), "a-b");
  EXPECT_EQ(search::parse_search_key(" a").error(),
            qel::QelError::make(qel::QelErrorCode::MessageValidationFailed,
                                "search key must match ASCII ^[A-Za-z_][A-Za-z0-9_-]{0,63}$"));
}

// Each group field name reads both as a plain string and as a one-key object with a null value,
// and its debug text is exactly the name it was read from.
TEST(SearchGroupField, EveryName) {
  using F = search::SearchGroupField;
  const std::pair<std::string, F> kNames[] = {
      {"Team", F::Team},
      {"Agent", F::Agent},
      {"FromAgent", F::FromAgent},
      {"TemplateType", F::TemplateType},
      {"Category", F::Category},
      {"WorkflowScopeKind", F::WorkflowScopeKind},
      {"WorkflowState", F::WorkflowState},
      {"WorkflowStage", F::WorkflowStage},
      {"WorkflowTransition", F::WorkflowTransition},
  };
  for (const auto& [name, field] : kNames) {
    SCOPED_TRACE(name);
    EXPECT_EQ(json::from_json<F>("\"" + name + "\"").value(), field);
    EXPECT_EQ(json::from_json<F>("{\"" + name + "\": null}").value(), field);
    EXPECT_EQ(json::debug_string(field), name);
  }
}

// The cursor limit counts bytes; the text is kept as read.
TEST(SearchCursor, Lengths) {
  // Two bytes that form one character, so 1024 of them make 2048 bytes and are accepted at the
  // byte limit, while one more pair gives 2050 bytes and is refused.
  const std::string two_byte = "\xC3\xA9";
  struct CursorCase {
    std::string cursor;
    bool accepted;
  };
  std::string repeated_1024;
  for (int i = 0; i < 1024; ++i) repeated_1024 += two_byte;
  const CursorCase kCases[] = {
      {"c", true},
      {"   ", true},
      {std::string(2048, 'c'), true},
      {repeated_1024, true},
      {std::string(2049, 'c'), false},
      {repeated_1024 + two_byte, false},
      {"", false},
  };
  for (const auto& [cursor, accepted] : kCases) {
    // The trace shows the size rather than the text, since some cases run past two thousand bytes.
    SCOPED_TRACE(cursor.size());
    // Read through std::optional so the same path also covers null; a cursor of three spaces is
    // accepted, so the text is neither trimmed nor checked for blanks, and an accepted cursor
    // keeps its bytes exactly.
    auto read = json::from_json<std::optional<search::SearchCursor>>("\"" + cursor + "\"");
    if (accepted) {
      ASSERT_TRUE(read.ok()) << read.error().display();
      EXPECT_EQ(read.value()->text(), cursor);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().text, CURSOR_MESSAGE);
    }
  }
  // null reads as an absent cursor, while a number is refused as the wrong type.
  EXPECT_EQ(jt::read_text<std::optional<search::SearchCursor>>("null"), "= None");
  EXPECT_EQ(jt::read_text<search::SearchCursor>("5"), "invalid type: integer `5`, expected a string at line 1 column 1");
}

TEST(TimeRange, Writing) {
  // A fixed instant whose 250'000'000 nanosecond part the writer shows as the three-digit fraction
  // .250 followed by Z.
  const auto at = qel::IsoTimestamp::from_unix_nanos(1'767'605'400'250'000'000);
  struct WriteCase {
    search::TimeRange range;
    std::string_view written;
  };
  // An absent bound is written as null rather than left out, so in each case here both keys
  // appear, since before until.
  const WriteCase kCases[] = {
      {{}, R"({"since":null,"until":null})"},
      {{std::nullopt, at}, R"({"since":null,"until":"2026-01-05T09:30:00.250Z"})"},
      {{at, std::nullopt}, R"({"since":"2026-01-05T09:30:00.250Z","until":null})"},
      {{at, at}, R"({"since":"2026-01-05T09:30:00.250Z","until":"2026-01-05T09:30:00.250Z"})"},
  };
  for (const auto& [range, written] : kCases) {
    // Starting from "x" checks that serialize_time_range appends to the buffer it is given and
    // leaves what is already there untouched.
    std::string out = "x";
    search::serialize_time_range(out, range);
    EXPECT_EQ(out, "x" + std::string(written));
  }
}

}  // namespace
