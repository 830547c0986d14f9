#pragma once
// SearchResponse: the daemon's reply to a search, with its hits, an optional
// aggregate, the cursor of the next page and the lifecycle observations.
// Only read, from the whole reply body (deserialize_search_response).
//
// Records follow the common reading rules (object or array form in declared
// order, unknown keys skipped whatever they hold, a repeated key refused
// before its value, the first missing required field named). The response's
// array form may leave off `lifecycle` (three or four elements); every other
// record gives each field its place, null for an absent optional one. Lists
// grow one element at a time as they are read, and the first failing element
// fails the whole reply. A checked value that breaks its rule fails the read
// with its error's whole message, recovery line included.
//
// Plain texts (message_id, template_type, category, snippet, message_key,
// group keys) are any JSON string, the empty one included, kept as read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/names.hpp"
#include "json/optional_on_heap.hpp"
#include "json/record.hpp"
#include "search/aggregate.hpp"
#include "search/lifecycle.hpp"
#include "search/workflow.hpp"

namespace qel::search {

// The sender or recipient of a hit: agent, team and chat id under the name
// rule (trimmed, labels "agent", "team", "chat id"); an empty chat id fails,
// a null or absent one is none.
struct StoredSearchAddress {
  AgentName agent;
  TeamName team;
  std::optional<ChatId> chat_id;
  friend bool operator==(const StoredSearchAddress&, const StoredSearchAddress&) = default;
};

constexpr auto describe_json(json::tag<StoredSearchAddress>) {
  using A = StoredSearchAddress;
  return json::record<A>("StoredSearchAddress", json::field("agent", &A::agent), json::field("team", &A::team),
                         json::field("chat_id", &A::chat_id));
}

// One stored message that matched.
struct SearchHit {
  SearchResultKey key;
  std::optional<std::string> message_id;  // any text, not checked as a message id
  IsoTimestamp message_at;
  StoredSearchAddress from_agent;
  StoredSearchAddress to_agent;
  std::optional<std::string> template_type;
  std::optional<std::string> category;
  std::string snippet;
  // On the heap: most hits carry none, and it would be two fifths of a hit.
  json::OptionalOnHeap<StoredWorkflowMetadata> workflow;
  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

constexpr auto describe_json(json::tag<SearchHit>) {
  using H = SearchHit;
  return json::record<H>("SearchHit", json::field("key", &H::key), json::field("message_id", &H::message_id),
                         json::field("message_at", &H::message_at), json::field("from_agent", &H::from_agent),
                         json::field("to_agent", &H::to_agent), json::field("template_type", &H::template_type),
                         json::field("category", &H::category), json::field("snippet", &H::snippet),
                         json::field("workflow", &H::workflow));
}

// The reply to one search. `hits` is required (null is not an empty list);
// no bound is set on the number of hits or observations.
struct SearchResponse {
  std::vector<SearchHit> hits;
  std::optional<SearchAggregate> aggregate;
  std::optional<SearchCursor> next_cursor;
  std::optional<std::vector<LifecycleObservation>> lifecycle;
  friend bool operator==(const SearchResponse&, const SearchResponse&) = default;
};

constexpr auto describe_json(json::tag<SearchResponse>) {
  using R = SearchResponse;
  return json::record<R>("SearchResponse", json::field("hits", &R::hits), json::field("aggregate", &R::aggregate),
                         json::field("next_cursor", &R::next_cursor),
                         json::field("lifecycle", &R::lifecycle).defaulted());
}

// The whole reply body: one value, blanks around it allowed, nesting limited to 128.
[[nodiscard]] json::Result<SearchResponse> deserialize_search_response(std::string_view body);

}  // namespace qel::search

QEL_JSON_EXTERN_ENTRY_POINTS(::qel::search::SearchResponse)
