// Workflow records of search replies: snapshots, facts, keys, lifecycle
// observations, and the tag rules with the tag provenance record.

#include <gtest/gtest.h>

#include <string>

#include "json_test_support.hpp"
#include "search/lifecycle.hpp"
#include "search/tags.hpp"
#include "search/workflow.hpp"
#include "search_samples.hpp"

namespace {

namespace json = qel::json;
namespace search = qel::search;
using jt::Case;

// The three refusal texts as read through JSON, each ending in SR_TEMPLATE_RECOVERY; the
// validators themselves return only the leading text, as WorkflowScopeId.Rule checks.
#define STAGE_MESSAGE "workflow stage must be a bounded lower-kebab-case identifier" SR_TEMPLATE_RECOVERY
#define SCOPE_ID_MESSAGE "workflow scope id must be non-empty bounded scalar text" SR_TEMPLATE_RECOVERY
#define ITERATION_MESSAGE "workflow iteration must be non-empty bounded scalar text" SR_TEMPLATE_RECOVERY

// ------------------------------------------------------------------ snapshots

TEST(WorkflowSnapshot, Reading) {
  // The scope kind, state, stage and transition follow the lower-kebab rule, so uppercase, a
  // leading blank, or a doubled or leading hyphen are refused, while scope_id and iteration are
  // free bounded text kept with their blanks. The array form needs the first five values and may
  // omit iteration; four elements are refused and a seventh is trailing text. Fields are checked
  // as each is read, so a bad stage is reported even when every other field is missing.
  static constexpr Case kCases[] = {
      {SR_SNAPSHOT, "= " SR_SNAPSHOT_SHOWN},
      {R"({"scope_kind":"task","scope_id":"T-1","state":"open","stage":"review","transition":"opened","iteration":null})",
       "= " SR_SNAPSHOT_SHOWN},
      {R"(["task","T-1","open","review","opened"])", "= " SR_SNAPSHOT_SHOWN},
      {R"(["task","T-1","open","review","opened",null])", "= " SR_SNAPSHOT_SHOWN},
      {R"(["task"," T 1 ","in-review-2","review","opened"," 3 "])",
       R"(= WorkflowSnapshot { scope_kind: WorkflowScopeKind("task"), scope_id: WorkflowScopeId(" T 1 "), state: WorkflowState("in-review-2"), stage: WorkflowStage("review"), transition: WorkflowTransition("opened"), iteration: Some(WorkflowIteration(" 3 ")) })"},
      {R"(["task","T-1","open","review"])", "invalid length 4, expected struct WorkflowSnapshot with 6 elements at line 1 column 30"},
      {R"(["task","T-1","open","review","opened","3","x"])", "trailing characters at line 1 column 44"},
      {R"({"scope_kind":"task","scope_id":"T-1","stage":"review"})", "missing field `state` at line 1 column 55"},
      {R"({"iteration":null,"iteration":"1"})", "duplicate field `iteration` at line 1 column 29"},
      {R"({"scope_kind":"task","scope_id":"T-1","state":1})", "invalid type: integer `1`, expected a string at line 1 column 47"},
      {R"({"stage":"Review"})", STAGE_MESSAGE " at line 1 column 18"},
      {R"({"stage":" review"})", STAGE_MESSAGE " at line 1 column 19"},
      {R"({"scope_kind":"Task"})", "workflow scope kind must be a bounded lower-kebab-case identifier" SR_TEMPLATE_RECOVERY " at line 1 column 21"},
      {R"({"state":"a--b"})", "workflow state must be a bounded lower-kebab-case identifier" SR_TEMPLATE_RECOVERY " at line 1 column 16"},
      {R"({"transition":"-x"})", "workflow transition must be a bounded lower-kebab-case identifier" SR_TEMPLATE_RECOVERY " at line 1 column 19"},
      {R"({"iteration":""})", ITERATION_MESSAGE " at line 1 column 16"},
      {R"({"iteration":"   "})", ITERATION_MESSAGE " at line 1 column 19"},
      {R"({"iteration":7})", "invalid type: integer `7`, expected a string at line 1 column 14"},
      {"\"task\"", R"(invalid type: string "task", expected struct WorkflowSnapshot at line 1 column 6)"},
  };
  jt::expect_text_cases<search::WorkflowSnapshot>(kCases);
}

// Bounded scalar text: not blank, at most 256 bytes untrimmed, no control
// character anywhere; kept with its blanks.
TEST(WorkflowScopeId, Rule) {
  struct RuleCase {
    std::string text;
    bool accepted;
  };
  // 256 bytes is the limit before any trimming: 255 characters padded with one blank on each side
  // make 257 bytes and are refused, while " T-1 " reads back with its blanks.
  const RuleCase kCases[] = {
      {" T-1 ", true},
      {std::string(256, 'x'), true},
      {std::string(257, 'x'), false},
      {" " + std::string(255, 'x') + " ", false},
      {"\xE3\x80\x80\xE3\x80\x80", false},
      {"", false},
      {"a\tb", false},
      {"a\nb", false},
      {"a\x7F", false},
      {"a\xC2\x85", false},
      {"\xC2\x9F", false},
      {"a\xC2\xA0" "b", true},
      {"\xC2\xA0x", true},
  };
  // Both validators share one rule, so every text must get the same answer from each; ASSERT ends
  // the case before comparing values or errors that would not exist.
  for (const auto& [text, accepted] : kCases) {
    SCOPED_TRACE(text);
    auto id = search::validate_workflow_scope_id(text);
    auto iteration = search::validate_workflow_iteration(text);
    ASSERT_EQ(id.ok(), accepted);
    ASSERT_EQ(iteration.ok(), accepted);
    if (accepted) {
      EXPECT_EQ(id->text(), text);
      EXPECT_EQ(iteration->text(), text);
    } else {
      // Direct validation reports TemplateWorkflowValueInvalid with the bare rule text, with no
      // recovery suffix and no position.
      EXPECT_EQ(id.error(), qel::QelError::make(qel::QelErrorCode::TemplateWorkflowValueInvalid,
                                                "workflow scope id must be non-empty bounded scalar text"));
      EXPECT_EQ(iteration.error(), qel::QelError::make(qel::QelErrorCode::TemplateWorkflowValueInvalid,
                                                       "workflow iteration must be non-empty bounded scalar text"));
    }
  }
  // Through JSON the scope id refusal gains SR_TEMPLATE_RECOVERY; the escaped tab is decoded to a
  // control character before the rule runs.
  EXPECT_EQ(jt::read_text<search::WorkflowScopeId>("\"a\\tb\""), SCOPE_ID_MESSAGE);
}

// ------------------------------------------------------------ keys and facts

TEST(SearchResultKey, Reading) {
  // Array order is team, agent, message_key. Team and agent are trimmed and checked as address
  // names, while message_key is kept as given, so a single blank is accepted.
  static constexpr Case kCases[] = {
      {SR_KEY, "= " SR_KEY_SHOWN},
      {R"(["core","ann","k1"])", "= " SR_KEY_SHOWN},
      {R"({"team":" core ","agent":"ann","message_key":" "})",
       R"(= SearchResultKey { team: TeamName("core"), agent: AgentName("ann"), message_key: " " })"},
      {R"({"team":"co re","agent":"ann","message_key":"k"})",
       "address parse failed: team name must use only ASCII letters, digits, '-' or '_'" SR_ADDRESS_RECOVERY " at line 1 column 15"},
      {R"({"team":"core","agent":"a:b","message_key":"k"})",
       "address parse failed: agent name must use only ASCII letters, digits, '-' or '_'" SR_ADDRESS_RECOVERY " at line 1 column 28"},
      {R"({"team":"core","agent":"ann"})", "missing field `message_key` at line 1 column 29"},
      {R"(["core","ann"])", "invalid length 2, expected struct SearchResultKey with 3 elements at line 1 column 14"},
  };
  jt::expect_text_cases<search::SearchResultKey>(kCases);
}

// The array form takes key, message_id, message_at, snapshot and tag_provenance; message_id may be
// null but all five positions are required. Tag provenance is validated as it is read, so a
// reserved prefix in an instance tag is refused before any missing field is noticed.
TEST(WorkflowFact, Reading) {
  static constexpr Case kCases[] = {
      {SR_FACT, "= " SR_FACT_SHOWN},
      {"[" SR_KEY R"(,"m1",")" SR_TS R"(",)" SR_SNAPSHOT "," SR_TAGS "]", "= " SR_FACT_SHOWN},
      {"[" SR_KEY R"(,null,")" SR_TS R"(",)" SR_SNAPSHOT "," SR_TAGS "]",
       "= WorkflowFact { key: " SR_KEY_SHOWN ", message_id: None, message_at: " SR_TS_SHOWN ", snapshot: " SR_SNAPSHOT_SHOWN
       ", tag_provenance: " SR_TAGS_SHOWN " }"},
      {"[" SR_KEY R"(,"m1",")" SR_TS R"(",)" SR_SNAPSHOT "]",
       "invalid length 4, expected struct WorkflowFact with 5 elements at line 1 column 171"},
      {R"({"key":)" SR_KEY R"(,"message_at":")" SR_TS R"(","snapshot":)" SR_SNAPSHOT "}",
       "missing field `tag_provenance` at line 1 column 196"},
      {R"({"tag_provenance":{"instance_tags":["workflow-state:open"]}})",
       "instance tags cannot use an QEL-reserved derived-tag prefix\n  Recovery: Correct the template source or its "
       "supplied variables before retrying. at line 1 column 58"},
  };
  jt::expect_text_cases<search::WorkflowFact>(kCases);
}

// The array form is snapshot then tag_provenance, and both are required.
TEST(StoredWorkflowMetadata, Reading) {
  static constexpr Case kCases[] = {
      {"[" SR_SNAPSHOT "," SR_TAGS "]",
       "= StoredWorkflowMetadata { snapshot: " SR_SNAPSHOT_SHOWN ", tag_provenance: " SR_TAGS_SHOWN " }"},
      {"[" SR_SNAPSHOT "]", "invalid length 1, expected struct StoredWorkflowMetadata with 2 elements at line 1 column 94"},
      {R"({"snapshot":)" SR_SNAPSHOT "}", "missing field `tag_provenance` at line 1 column 105"},
  };
  jt::expect_text_cases<search::StoredWorkflowMetadata>(kCases);
}

// ----------------------------------------------------------------- lifecycle

TEST(LifecycleObservation, Reading) {
  // An observation is a one-key object naming Incomplete or Completed, its fields given as an
  // object or an array; unknown fields inside are skipped, but a second key beside the variant is
  // refused. The duration is secs and nanos in either form, with nanos past one second carried
  // over: [1, 2500000000] is 1 s plus 2.5 s, shown as 3.5s. The array form of Completed needs all
  // three of start, end and duration.
  static constexpr Case kCases[] = {
      {R"({"Incomplete": {"start": )" SR_FACT R"(, "note": [1]}})", "= Incomplete { start: " SR_FACT_SHOWN " }"},
      {R"({"Incomplete": [)" SR_FACT "]}", "= Incomplete { start: " SR_FACT_SHOWN " }"},
      {R"({"Completed": {"start": )" SR_FACT R"(, "end": )" SR_FACT R"(, "duration": {"secs": 5, "nanos": 0}}})",
       "= Completed { start: " SR_FACT_SHOWN ", end: " SR_FACT_SHOWN ", duration: 5s }"},
      {R"({"Completed": [)" SR_FACT "," SR_FACT R"(, [1, 2500000000]]})",
       "= Completed { start: " SR_FACT_SHOWN ", end: " SR_FACT_SHOWN ", duration: 3.5s }"},
      {R"("Completed")", "invalid type: unit variant, expected struct variant"},
      {R"("Incomplete")", "invalid type: unit variant, expected struct variant"},
      {R"("Started")", "unknown variant `Started`, expected `Completed` or `Incomplete` at line 1 column 9"},
      {R"({"completed": {}})", "unknown variant `completed`, expected `Completed` or `Incomplete` at line 1 column 12"},
      {R"({"Incomplete": {"start": )" SR_FACT R"(}, "x": 1})", "expected value at line 1 column 343"},
      {R"({"Completed": {"start": )" SR_FACT R"(, "duration": [1, 0]}})", "missing field `end` at line 1 column 362"},
      {R"({"Completed": {"start": )" SR_FACT R"(}})", "missing field `end` at line 1 column 342"},
      {R"({"Completed": [)" SR_FACT "," SR_FACT "]}",
       "invalid length 2, expected struct variant LifecycleObservation::Completed with 3 elements at line 1 column 651"},
      {R"({"Incomplete": []})", "invalid length 0, expected struct variant LifecycleObservation::Incomplete with 1 element at line 1 column 17"},
      {R"({"Incomplete": 1})", "invalid type: integer `1`, expected struct variant LifecycleObservation::Incomplete at line 1 column 16"},
      {"{}", "expected value at line 1 column 2"},
      {"null", "expected value at line 1 column 1"},
      {"[]", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  jt::expect_text_cases<search::LifecycleObservation>(kCases);
}

// ---------------------------------------------------------------- tag rules

TEST(TagRules, LowerKebabIdentifier) {
  // Lowercase ASCII letters and digits in runs joined by single hyphens, at most 128 characters; a
  // digit may lead, but a hyphen may not lead, end or repeat, and uppercase, underscore and blanks
  // are refused.
  const std::pair<std::string, bool> kCases[] = {
      {"a", true},       {"7", true},         {"in-review-2", true},       {std::string(128, 'a'), true},
      {"", false},       {"-", false},        {"-a", false},               {"a-", false},
      {"a--b", false},   {"aB", false},       {"a_b", false},              {"a b", false},
      {std::string(129, 'a'), false},
  };
  for (const auto& [text, valid] : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(search::is_lower_kebab_identifier(text), valid);
  }
}

TEST(TagRules, PrefixesAndExpressions) {
  // A reserved prefix matches only at the start of the text and only in lowercase, and its colon
  // is part of it: workflow-state without a colon is not reserved, while workflow-state: with
  // nothing after it is.
  const std::pair<std::string_view, bool> kPrefixed[] = {
      {"template-type:note", true},   {"content-format:md", true}, {"workflow-state:", true},
      {"workflow-stage:x", true},     {"workflow-transition:", true}, {"workflow-scope-kind:t", true},
      {"workflow-state", false},      {"Template-Type:note", false},  {"x template-type:", false},
      {"", false},
  };
  for (const auto& [text, prefixed] : kPrefixed) {
    SCOPED_TRACE(text);
    EXPECT_EQ(search::has_reserved_derived_tag_prefix(text), prefixed);
  }
  // Only a brace directly followed by a second brace, a percent sign or a hash counts as a
  // template expression; a lone brace, braces split by a blank, or a closing pair do not.
  const std::pair<std::string_view, bool> kExpressions[] = {
      {"{{x}}", true}, {"a{%b", true}, {"{#", true}, {"{", false}, {"{ {", false}, {"}}", false}, {"a{b", false},
  };
  for (const auto& [text, expression] : kExpressions) {
    SCOPED_TRACE(text);
    EXPECT_EQ(search::contains_template_expression(text), expression);
  }
}

// Every tag kind on the same texts: 0 accepted, else the code of the error.
TEST(TagRules, EveryKind) {
  // One two-byte sequence repeated 128 times gives 256 bytes, the largest accepted tag; one more
  // pair makes 258 bytes and is refused, so the limit counts bytes.
  const std::string two_byte = "\xC3\xA9";
  std::string chars_128;
  for (int i = 0; i < 128; ++i) chars_128 += two_byte;
  struct TagCase {
    std::string text;
    int instance, template_, derived, effective;
  };
  // All four kinds refuse empty, overlong, tab, newline and template-expression text with the same
  // code, and accept inner blanks. Text with a lowercase reserved prefix gets a second code from
  // the instance and template kinds only, while derived and effective tags accept it. When a text
  // is both prefixed and holds an expression, the expression code is the one reported.
  const TagCase kCases[] = {
      {"release", 0, 0, 0, 0},
      {std::string(256, 't'), 0, 0, 0, 0},
      {std::string(257, 't'), 77, 77, 77, 77},
      {"", 77, 77, 77, 77},
      {chars_128, 0, 0, 0, 0},
      {chars_128 + two_byte, 77, 77, 77, 77},
      {"a\tb", 77, 77, 77, 77},
      {"a\nb", 77, 77, 77, 77},
      {"a\xC2\x85", 77, 77, 77, 77},
      {"a b", 0, 0, 0, 0},
      {"a\xC2\xA0" "b", 0, 0, 0, 0},
      {"{{name}}", 77, 77, 77, 77},
      {"{%x", 77, 77, 77, 77},
      {"{#x", 77, 77, 77, 77},
      {"{x}", 0, 0, 0, 0},
      {"{ {", 0, 0, 0, 0},
      {"template-type:note", 79, 79, 0, 0},
      {"TEMPLATE-TYPE:note", 0, 0, 0, 0},
      {"workflow-transition:", 79, 79, 0, 0},
      {"workflow-state", 0, 0, 0, 0},
      {"content-format:{{x}}", 77, 77, 77, 77},
  };
  // Zero for success, otherwise the error's code as an integer, so each expected column compares a
  // plain number.
  auto code_of = [](const auto& result) {
    return result.ok() ? 0 : static_cast<int>(result.error().code);
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(code_of(search::validate_instance_tag(c.text)), c.instance);
    EXPECT_EQ(code_of(search::TemplateTag::parse(c.text)), c.template_);
    EXPECT_EQ(code_of(search::DerivedTag::parse(c.text)), c.derived);
    EXPECT_EQ(code_of(search::EffectiveTag::parse(c.text)), c.effective);
    // is_bounded_literal_tag must agree with DerivedTag::parse on every text here, prefixed ones
    // included.
    EXPECT_EQ(search::is_bounded_literal_tag(c.text), c.derived == 0);
  }
}

TEST(MessageTagProvenance, Reading) {
  // Object fields may come in any order, unknown keys are skipped and duplicate tags in a list are
  // kept; the array form orders instance, applied template, derived and effective tags, all four
  // required. Each tag is checked under its own kind's rule as it is read, so the error position
  // points at the offending element, such as the second instance tag.
  static constexpr Case kCases[] = {
      {SR_TAGS, "= " SR_TAGS_SHOWN},
      {R"({"effective_tags":["a b"],"derived_tags":["template-type:note"],"applied_template_tags":["t","t"],"instance_tags":["x"],"other":{}})",
       R"(= MessageTagProvenance { instance_tags: [InstanceTag("x")], applied_template_tags: [TemplateTag("t"), TemplateTag("t")], derived_tags: [DerivedTag("template-type:note")], effective_tags: [EffectiveTag("a b")] })"},
      {"[[],[],[],[]]", "= " SR_TAGS_SHOWN},
      {"[[],[],[]]", "invalid length 3, expected struct MessageTagProvenance with 4 elements at line 1 column 10"},
      {"[[],[],[],[],[]]", "trailing characters at line 1 column 14"},
      {R"({"instance_tags":[],"applied_template_tags":[],"effective_tags":[]})", "missing field `derived_tags` at line 1 column 67"},
      {R"({"instance_tags":[],"instance_tags":[]})", "duplicate field `instance_tags` at line 1 column 35"},
      {R"({"instance_tags":[1]})", "invalid type: integer `1`, expected a string at line 1 column 19"},
      {R"({"instance_tags":["ok","template-type:x"]})",
       "instance tags cannot use an QEL-reserved derived-tag prefix" SR_TEMPLATE_RECOVERY " at line 1 column 41"},
      {R"({"applied_template_tags":["{{x}}"]})",
       "template tags must be bounded literal text without template expressions" SR_TEMPLATE_RECOVERY " at line 1 column 34"},
      {R"({"applied_template_tags":["workflow-stage:x"]})",
       "template tags cannot use an QEL-reserved derived-tag prefix" SR_TEMPLATE_RECOVERY " at line 1 column 45"},
      {R"({"derived_tags":[""]})", "derived tags must be bounded literal tag text" SR_TEMPLATE_RECOVERY " at line 1 column 20"},
      {R"({"effective_tags":["a\u0085"]})", "effective tags must be bounded literal tag text" SR_TEMPLATE_RECOVERY " at line 1 column 29"},
      {R"({"instance_tags":null})", "invalid type: null, expected a sequence at line 1 column 21"},
      {"7", "invalid type: integer `7`, expected struct MessageTagProvenance at line 1 column 1"},
  };
  jt::expect_text_cases<search::MessageTagProvenance>(kCases);
}

}  // namespace
