#pragma once
// Where a stored message stands in a workflow, as search replies report it:
// the six workflow value types, the workflow snapshot, the stored workflow
// metadata of a message, the key of a stored message (SearchResultKey) and
// the workflow fact (a message with its key, id, time and workflow position).
// Only read from the daemon's replies.
//
// The workflow values keep their text exactly as received (never trimmed or
// folded). Rules and their errors, each followed by the recovery line of its
// code:
//   scope kind, state, stage, transition   a lower-kebab identifier
//       (is_lower_kebab_identifier, tags.hpp), tested on the text as received;
//       77 "workflow <field> must be a bounded lower-kebab-case identifier"
//   scope id, iteration                    bounded scalar text: not blank after
//       trimming Unicode White_Space, at most 256 bytes untrimmed, no
//       character in U+0000..U+001F or U+007F..U+009F anywhere;
//       78 "workflow <field> must be non-empty bounded scalar text"
// with <field> "scope kind", "state", "stage", "transition", "scope id",
// "iteration". Read from JSON, a value is a string (anything else is a type
// error) whose rule error's whole message becomes the reader error.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/names.hpp"
#include "json/record.hpp"
#include "search/tags.hpp"

namespace qel::search {

namespace detail {
[[nodiscard]] Result<std::string> check_workflow_scope_kind(std::string_view text);
[[nodiscard]] Result<std::string> check_workflow_scope_id(std::string_view text);
[[nodiscard]] Result<std::string> check_workflow_state(std::string_view text);
[[nodiscard]] Result<std::string> check_workflow_stage(std::string_view text);
[[nodiscard]] Result<std::string> check_workflow_transition(std::string_view text);
[[nodiscard]] Result<std::string> check_workflow_iteration(std::string_view text);
}  // namespace detail

// Debug form: WorkflowState("open").
using WorkflowScopeKind = ValidatedText<"WorkflowScopeKind", &detail::check_workflow_scope_kind>;
using WorkflowScopeId = ValidatedText<"WorkflowScopeId", &detail::check_workflow_scope_id>;
using WorkflowState = ValidatedText<"WorkflowState", &detail::check_workflow_state>;
using WorkflowStage = ValidatedText<"WorkflowStage", &detail::check_workflow_stage>;
using WorkflowTransition = ValidatedText<"WorkflowTransition", &detail::check_workflow_transition>;
using WorkflowIteration = ValidatedText<"WorkflowIteration", &detail::check_workflow_iteration>;

[[nodiscard]] Result<WorkflowScopeId> validate_workflow_scope_id(std::string_view text);
[[nodiscard]] Result<WorkflowIteration> validate_workflow_iteration(std::string_view text);

// The workflow position of one message. Array form: five or six elements,
// the iteration last and optional ("struct WorkflowSnapshot with 6 elements").
struct WorkflowSnapshot {
  WorkflowScopeKind scope_kind;
  WorkflowScopeId scope_id;
  WorkflowState state;
  WorkflowStage stage;
  WorkflowTransition transition;
  std::optional<WorkflowIteration> iteration;
  friend bool operator==(const WorkflowSnapshot&, const WorkflowSnapshot&) = default;
};

constexpr auto describe_json(json::tag<WorkflowSnapshot>) {
  using S = WorkflowSnapshot;
  return json::record<S>("WorkflowSnapshot", json::field("scope_kind", &S::scope_kind),
                         json::field("scope_id", &S::scope_id), json::field("state", &S::state),
                         json::field("stage", &S::stage), json::field("transition", &S::transition),
                         json::field("iteration", &S::iteration).defaulted());
}

// The workflow metadata stored with one message.
struct StoredWorkflowMetadata {
  WorkflowSnapshot snapshot;
  MessageTagProvenance tag_provenance;
  friend bool operator==(const StoredWorkflowMetadata&, const StoredWorkflowMetadata&) = default;
};

constexpr auto describe_json(json::tag<StoredWorkflowMetadata>) {
  using M = StoredWorkflowMetadata;
  return json::record<M>("StoredWorkflowMetadata", json::field("snapshot", &M::snapshot),
                         json::field("tag_provenance", &M::tag_provenance));
}

// Where a stored message lives: team and agent under the name rule (stored
// trimmed, labels "team" and "agent"), the message key any text, kept as read.
struct SearchResultKey {
  TeamName team;
  AgentName agent;
  std::string message_key;
  friend bool operator==(const SearchResultKey&, const SearchResultKey&) = default;
};

constexpr auto describe_json(json::tag<SearchResultKey>) {
  using K = SearchResultKey;
  return json::record<K>("SearchResultKey", json::field("team", &K::team), json::field("agent", &K::agent),
                         json::field("message_key", &K::message_key));
}

// One observed message with its workflow position. The message id is any
// text, not checked as a message id.
struct WorkflowFact {
  SearchResultKey key;
  std::optional<std::string> message_id;
  IsoTimestamp message_at;
  WorkflowSnapshot snapshot;
  MessageTagProvenance tag_provenance;
  friend bool operator==(const WorkflowFact&, const WorkflowFact&) = default;
};

constexpr auto describe_json(json::tag<WorkflowFact>) {
  using F = WorkflowFact;
  return json::record<F>("WorkflowFact", json::field("key", &F::key), json::field("message_id", &F::message_id),
                         json::field("message_at", &F::message_at), json::field("snapshot", &F::snapshot),
                         json::field("tag_provenance", &F::tag_provenance));
}

}  // namespace qel::search
