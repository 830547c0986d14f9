#pragma once
// The payload of Search: a query over the stored messages, optionally with
// an aggregate and a workflow lifecycle analysis. It travels as unpadded
// base64url JSON in the query parameter "request" (request_encoding.hpp).
// Written by the rules of requests.hpp; every optional value here is written
// as null when absent, and an empty list as [].

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/names.hpp"
#include "json/record.hpp"
#include "search/time_range.hpp"

namespace qel::daemon {

// ---- the request ------------------------------------------------------------------

// The aggregate asked for: "Count", {"GroupBy": key}, "MinMessageAt" or
// "MaxMessageAt".
struct SearchAggregateRequest {
  struct Count {
    friend bool operator==(const Count&, const Count&) = default;
  };
  struct GroupBy {
    std::string key;
    friend bool operator==(const GroupBy&, const GroupBy&) = default;
  };
  struct MinMessageAt {
    friend bool operator==(const MinMessageAt&, const MinMessageAt&) = default;
  };
  struct MaxMessageAt {
    friend bool operator==(const MaxMessageAt&, const MaxMessageAt&) = default;
  };

  std::variant<Count, GroupBy, MinMessageAt, MaxMessageAt> value;
  friend bool operator==(const SearchAggregateRequest&, const SearchAggregateRequest&) = default;
};

constexpr auto describe_json(json::tag<SearchAggregateRequest>) {
  using A = SearchAggregateRequest;
  return json::external_enum("SearchAggregateRequest", &A::value, json::unit<A::Count>("Count"),
                             json::newtype<A::GroupBy>("GroupBy", &A::GroupBy::key),
                             json::unit<A::MinMessageAt>("MinMessageAt"),
                             json::unit<A::MaxMessageAt>("MaxMessageAt"));
}

// Search filters, 23 keys. "since" and "until" are plain text passed on as
// given; the lists are written in their stored order.
struct SearchQuery {
  std::optional<std::string> text;
  bool raw_match = false;
  std::vector<std::string> template_meta;
  std::vector<std::string> vars;
  std::vector<std::string> tags;
  std::vector<std::string> effective_tags;
  std::optional<std::string> category;
  std::optional<std::string> workflow_scope_kind;
  std::optional<std::string> workflow_scope_id;
  std::optional<std::string> workflow_state;
  std::optional<std::string> workflow_stage;
  std::optional<std::string> workflow_transition;
  std::optional<std::string> workflow_iteration;
  std::optional<std::string> from;
  std::optional<std::string> team;
  std::optional<std::string> agent;
  std::optional<std::string> template_sha;
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::uint32_t> limit;
  std::optional<std::string> cursor;  // the paging cursor of a previous reply
  bool per_mailbox = false;
  std::optional<SearchAggregateRequest> aggregate;
  friend bool operator==(const SearchQuery&, const SearchQuery&) = default;
};

constexpr auto describe_json(json::tag<SearchQuery>) {
  using Q = SearchQuery;
  return json::record<Q>(
      "SearchQuery", json::field("text", &Q::text).null_when_absent(), json::field("raw_match", &Q::raw_match),
      json::field("template_meta", &Q::template_meta), json::field("vars", &Q::vars),
      json::field("tags", &Q::tags), json::field("effective_tags", &Q::effective_tags),
      json::field("category", &Q::category).null_when_absent(),
      json::field("workflow_scope_kind", &Q::workflow_scope_kind).null_when_absent(),
      json::field("workflow_scope_id", &Q::workflow_scope_id).null_when_absent(),
      json::field("workflow_state", &Q::workflow_state).null_when_absent(),
      json::field("workflow_stage", &Q::workflow_stage).null_when_absent(),
      json::field("workflow_transition", &Q::workflow_transition).null_when_absent(),
      json::field("workflow_iteration", &Q::workflow_iteration).null_when_absent(),
      json::field("from", &Q::from).null_when_absent(), json::field("team", &Q::team).null_when_absent(),
      json::field("agent", &Q::agent).null_when_absent(),
      json::field("template_sha", &Q::template_sha).null_when_absent(),
      json::field("since", &Q::since).null_when_absent(), json::field("until", &Q::until).null_when_absent(),
      json::field("limit", &Q::limit).null_when_absent(), json::field("cursor", &Q::cursor).null_when_absent(),
      json::field("per_mailbox", &Q::per_mailbox), json::field("aggregate", &Q::aggregate).null_when_absent());
}

// One end of a workflow lifecycle: "state", "stage", "transition".
struct WorkflowPointFilter {
  std::optional<std::string> state;
  std::optional<std::string> stage;
  std::optional<std::string> transition;
  friend bool operator==(const WorkflowPointFilter&, const WorkflowPointFilter&) = default;
};

constexpr auto describe_json(json::tag<WorkflowPointFilter>) {
  using F = WorkflowPointFilter;
  return json::record<F>("WorkflowPointFilter", json::field("state", &F::state).null_when_absent(),
                         json::field("stage", &F::stage).null_when_absent(),
                         json::field("transition", &F::transition).null_when_absent());
}

// A lifecycle analysis from a start point to an end point, optionally
// within a time window ("time_range" null when there is none).
struct LifecycleQuery {
  std::string scope_kind;
  std::optional<std::string> scope_id;
  WorkflowPointFilter start;
  WorkflowPointFilter end;
  std::optional<search::TimeRange> time_range;
  friend bool operator==(const LifecycleQuery&, const LifecycleQuery&) = default;
};

constexpr auto describe_json(json::tag<LifecycleQuery>) {
  using L = LifecycleQuery;
  return json::record<L>("LifecycleQuery", json::field("scope_kind", &L::scope_kind),
                         json::field("scope_id", &L::scope_id).null_when_absent(), json::field("start", &L::start),
                         json::field("end", &L::end), json::field("time_range", &L::time_range).null_when_absent());
}

// {"query": {...}, "lifecycle": {...} or null}.
struct SearchRequest {
  SearchQuery query;
  std::optional<LifecycleQuery> lifecycle;
  friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};

constexpr auto describe_json(json::tag<SearchRequest>) {
  return json::record<SearchRequest>("SearchRequest", json::field("query", &SearchRequest::query),
                                     json::field("lifecycle", &SearchRequest::lifecycle).null_when_absent());
}

}  // namespace qel::daemon
