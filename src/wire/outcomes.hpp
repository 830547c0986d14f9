#pragma once
// The daemon's replies to read or peek, list and clear. Every field is
// carried as received: no count, flag or row is derived, corrected or checked
// against another, and rows keep the daemon's order. One bad row, ledger
// entry or message fails the whole outcome.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/names.hpp"
#include "json/record.hpp"
#include "wire/counts.hpp"
#include "wire/envelope.hpp"
#include "wire/enums.hpp"
#include "wire/ledger.hpp"

namespace qel::wire {

// Array form: exactly eleven elements, "message" and "selected_message_id"
// as null when absent. Absent values are left out when written.
struct ReadOutcome {
  MailAction action = MailAction::Read;
  TeamName team;
  AgentName agent;
  SelectionMode selection_mode = SelectionMode::Actionable;
  bool mutation_applied = false;
  std::uint64_t count = 0;
  std::optional<ClassifiedMessage> message;
  std::optional<QelMessageId> selected_message_id;
  std::uint64_t match_count = 0;
  std::uint64_t additional_match_count = 0;
  BucketCounts bucket_counts;
  friend bool operator==(const ReadOutcome&, const ReadOutcome&) = default;
};

constexpr auto describe_json(json::tag<ReadOutcome>) {
  using R = ReadOutcome;
  return json::record<R>("ReadOutcome", json::field("action", &R::action), json::field("team", &R::team),
                         json::field("agent", &R::agent), json::field("selection_mode", &R::selection_mode),
                         json::field("mutation_applied", &R::mutation_applied), json::field("count", &R::count),
                         json::field("message", &R::message),
                         json::field("selected_message_id", &R::selected_message_id),
                         json::field("match_count", &R::match_count),
                         json::field("additional_match_count", &R::additional_match_count),
                         json::field("bucket_counts", &R::bucket_counts));
}

// One listed message. Array form: exactly seven elements. Both ids are always
// written, as null when absent.
struct ListRow {
  std::optional<QelMessageId> message_id;
  std::string summary;
  AgentName from;
  IsoTimestamp timestamp;
  bool read = false;
  bool pending_ack = false;
  std::optional<TaskId> task_id;
  friend bool operator==(const ListRow&, const ListRow&) = default;
};

constexpr auto describe_json(json::tag<ListRow>) {
  return json::record<ListRow>("ListRow", json::field("message_id", &ListRow::message_id).null_when_absent(),
                               json::field("summary", &ListRow::summary), json::field("from", &ListRow::from),
                               json::field("timestamp", &ListRow::timestamp), json::field("read", &ListRow::read),
                               json::field("pending_ack", &ListRow::pending_ack),
                               json::field("task_id", &ListRow::task_id).null_when_absent());
}

// Array form: the first eight elements, then the three ledger lists, which
// may be left off the end. "rows" is always written; the ledger lists only
// when not empty (absent reads as empty, null fails).
struct ListOutcome {
  MailAction action = MailAction::List;
  TeamName team;
  AgentName agent;
  SelectionMode selection_mode = SelectionMode::Actionable;
  bool history_collapsed = false;
  std::uint64_t count = 0;
  std::vector<ListRow> rows;
  BucketCounts bucket_counts;
  std::vector<TaskRow> task_rows;
  std::vector<TaskEventRow> task_event_rows;
  std::vector<PromptHandoff> handoffs;
  friend bool operator==(const ListOutcome&, const ListOutcome&) = default;
};

constexpr auto describe_json(json::tag<ListOutcome>) {
  using L = ListOutcome;
  return json::record<L>(
      "ListOutcome", json::field("action", &L::action), json::field("team", &L::team),
      json::field("agent", &L::agent), json::field("selection_mode", &L::selection_mode),
      json::field("history_collapsed", &L::history_collapsed), json::field("count", &L::count),
      json::field("rows", &L::rows), json::field("bucket_counts", &L::bucket_counts),
      json::field("task_rows", &L::task_rows).defaulted().omit_when_empty(),
      json::field("task_event_rows", &L::task_event_rows).defaulted().omit_when_empty(),
      json::field("handoffs", &L::handoffs).defaulted().omit_when_empty());
}

// Array form: exactly six elements. Only read.
struct ClearOutcome {
  MailAction action = MailAction::Clear;
  TeamName team;
  AgentName agent;
  std::uint64_t removed_total = 0;
  std::uint64_t remaining_total = 0;
  RemovedByClass removed_by_class;
  friend bool operator==(const ClearOutcome&, const ClearOutcome&) = default;
};

constexpr auto describe_json(json::tag<ClearOutcome>) {
  using C = ClearOutcome;
  return json::record<C>("ClearOutcome", json::field("action", &C::action), json::field("team", &C::team),
                         json::field("agent", &C::agent), json::field("removed_total", &C::removed_total),
                         json::field("remaining_total", &C::remaining_total),
                         json::field("removed_by_class", &C::removed_by_class));
}

}  // namespace qel::wire

QEL_JSON_EXTERN_ENTRY_POINTS(::qel::wire::ReadOutcome)
QEL_JSON_EXTERN_ENTRY_POINTS(::qel::wire::ListOutcome)
QEL_JSON_EXTERN_ENTRY_POINTS(::qel::wire::ClearOutcome)
