#pragma once
// The aggregate of a search reply, what its groups were formed by, and the
// paging cursor. Only read from the daemon's replies.
//
// SearchAggregate is externally tagged: one key naming the variant, whose
// value holds the variant's fields in object or array form:
//   {"Count": {"value": 3}}                      {"Count": [3]}
//   {"Groups": {"by": {"Field": "Team"}, "groups": [{"key": "core", "count": 2}]}}
//   {"Timestamp": {"field": "MessageAt", "value": "2026-01-05T09:30:00Z"}}
// A bare variant name carries no fields and fails ("invalid type: unit
// variant, expected struct variant"); an empty object, a second entry or any
// other value fails with "expected value". SearchGroupBy is externally tagged
// too, each variant carrying one value ({"Field": "Team"}, {"Var": "region"});
// its bare name fails with "... expected newtype variant". SearchGroupField
// and SearchTimestampField are read from their name ("Team") or a one-entry
// object whose value is null ({"Team": null}).
//
// The two checked texts (QEL_MESSAGE_VALIDATION_FAILED, followed by its
// recovery line):
//   SearchKey     1 to 64 ASCII bytes, the first a letter or '_', the rest
//                 letters, digits, '_' or '-'; never trimmed; "search key must
//                 match ASCII ^[A-Za-z_][A-Za-z0-9_-]{0,63}$"
//   SearchCursor  1 to 2048 bytes of UTF-8, otherwise opaque, never trimmed;
//                 "search cursor must contain 1 through 2048 bytes"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/names.hpp"
#include "json/record.hpp"

namespace qel::search {

namespace detail {
[[nodiscard]] Result<std::string> check_search_key(std::string_view text);
[[nodiscard]] Result<std::string> check_search_cursor(std::string_view text);
}  // namespace detail

// Debug form: SearchKey("region"), SearchCursor("...").
using SearchKey = ValidatedText<"SearchKey", &detail::check_search_key>;
using SearchCursor = ValidatedText<"SearchCursor", &detail::check_search_cursor>;

[[nodiscard]] Result<SearchKey> parse_search_key(std::string_view text);

// The value of a hit that groups were formed by.
enum class SearchGroupField : std::uint8_t {
  Team,
  Agent,
  FromAgent,
  TemplateType,
  Category,
  WorkflowScopeKind,
  WorkflowState,
  WorkflowStage,
  WorkflowTransition,
};

constexpr auto describe_json(json::tag<SearchGroupField>) {
  using F = SearchGroupField;
  return json::unit_enum<F>("SearchGroupField", json::name(F::Team, "Team"), json::name(F::Agent, "Agent"),
                            json::name(F::FromAgent, "FromAgent"), json::name(F::TemplateType, "TemplateType"),
                            json::name(F::Category, "Category"),
                            json::name(F::WorkflowScopeKind, "WorkflowScopeKind"),
                            json::name(F::WorkflowState, "WorkflowState"),
                            json::name(F::WorkflowStage, "WorkflowStage"),
                            json::name(F::WorkflowTransition, "WorkflowTransition"));
}

// The timestamp a Timestamp aggregate reports.
enum class SearchTimestampField : std::uint8_t { MessageAt };

constexpr auto describe_json(json::tag<SearchTimestampField>) {
  return json::unit_enum<SearchTimestampField>("SearchTimestampField",
                                               json::name(SearchTimestampField::MessageAt, "MessageAt"));
}

// The alternatives of the variants below carry no member initializers: with
// them, g++ 12 takes the nested classes for not default-constructible while
// the enclosing class is incomplete. A default-constructed variant
// value-initializes (zeroes) its first alternative.

// A named field of the hits, or a template variable. Debug form Field(Team).
struct SearchGroupBy {
  struct Field {
    SearchGroupField value;
    friend bool operator==(const Field&, const Field&) = default;
  };
  struct Var {
    SearchKey value;
    friend bool operator==(const Var&, const Var&) = default;
  };

  std::variant<Field, Var> value;
  friend bool operator==(const SearchGroupBy&, const SearchGroupBy&) = default;
};

constexpr auto describe_json(json::tag<SearchGroupBy>) {
  using G = SearchGroupBy;
  return json::external_enum("SearchGroupBy", &G::value, json::newtype<G::Field>("Field", &G::Field::value),
                             json::newtype<G::Var>("Var", &G::Var::value));
}

// One group: its key (any text, kept as read) and how many hits it holds.
struct SearchGroup {
  std::string key;
  std::uint64_t count = 0;
  friend bool operator==(const SearchGroup&, const SearchGroup&) = default;
};

constexpr auto describe_json(json::tag<SearchGroup>) {
  return json::record<SearchGroup>("SearchGroup", json::field("key", &SearchGroup::key),
                                   json::field("count", &SearchGroup::count));
}

// A count, a set of groups in the daemon's order, or a timestamp that may be absent.
struct SearchAggregate {
  struct Count {
    std::uint64_t value;
    friend bool operator==(const Count&, const Count&) = default;
  };
  struct Groups {
    SearchGroupBy by;
    std::vector<SearchGroup> groups;
    friend bool operator==(const Groups&, const Groups&) = default;
  };
  struct Timestamp {
    SearchTimestampField field;
    std::optional<IsoTimestamp> value;
    friend bool operator==(const Timestamp&, const Timestamp&) = default;
  };

  std::variant<Count, Groups, Timestamp> value;
  friend bool operator==(const SearchAggregate&, const SearchAggregate&) = default;
};

constexpr auto describe_json(json::tag<SearchAggregate>) {
  using A = SearchAggregate;
  return json::external_enum(
      "SearchAggregate", &A::value, json::variant<A::Count>("Count", json::field("value", &A::Count::value)),
      json::variant<A::Groups>("Groups", json::field("by", &A::Groups::by), json::field("groups", &A::Groups::groups)),
      json::variant<A::Timestamp>("Timestamp", json::field("field", &A::Timestamp::field),
                                  json::field("value", &A::Timestamp::value)));
}

}  // namespace qel::search
