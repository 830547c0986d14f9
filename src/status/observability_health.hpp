#pragma once
// The "observability" section of the diagnostic report: the daemon's account
// of its own logging. Only read, never written; no health state is derived
// from the counters and no field is compared with another.
//
// QelObservabilityHealth {"active_log_path", "logging_state", "query_state",
// "maintenance", "diagnostic", "jsonl", "timeline", "degraded", "detail"}:
// only logging_state is required in the object form; absent jsonl and
// timeline counters are 0 and an absent degraded list is empty, but a null
// one fails. The array form needs elements 0 to 4 and 8 (null for none), so
// only a nine-element array reads.
// QelMaintenanceHealthReport {"state", "rotated_files_total",
// "pruned_files_total", "last_pass_at"}: the first three required; the array
// form needs all four (null for no last pass).
// QelObservabilityDiagnostic {"code", "message"}: message required; code is
// free text, and the array form needs both.
// JsonlDiagnosticCounters and TimelineDiagnosticCounters: three required u64
// counters each.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/names.hpp"
#include "json/record.hpp"
#include "status/status_enums.hpp"

namespace qel::status {

struct QelMaintenanceHealthReport {
  MaintenanceState state = MaintenanceState::Running;
  std::uint64_t rotated_files_total = 0;
  std::uint64_t pruned_files_total = 0;
  std::optional<IsoTimestamp> last_pass_at;
  friend bool operator==(const QelMaintenanceHealthReport&, const QelMaintenanceHealthReport&) = default;
};

constexpr auto describe_json(json::tag<QelMaintenanceHealthReport>) {
  using R = QelMaintenanceHealthReport;
  return json::record<R>("QelMaintenanceHealthReport", json::field("state", &R::state),
                         json::field("rotated_files_total", &R::rotated_files_total),
                         json::field("pruned_files_total", &R::pruned_files_total),
                         json::field("last_pass_at", &R::last_pass_at));
}

struct QelObservabilityDiagnostic {
  std::optional<std::string> code;
  std::string message;
  friend bool operator==(const QelObservabilityDiagnostic&, const QelObservabilityDiagnostic&) = default;
};

constexpr auto describe_json(json::tag<QelObservabilityDiagnostic>) {
  using R = QelObservabilityDiagnostic;
  return json::record<R>("QelObservabilityDiagnostic", json::field("code", &R::code),
                         json::field("message", &R::message));
}

struct JsonlDiagnosticCounters {
  std::uint64_t forwarded_total = 0;
  std::uint64_t dropped_queue_full_total = 0;
  std::uint64_t dropped_reentrant_total = 0;
  friend bool operator==(const JsonlDiagnosticCounters&, const JsonlDiagnosticCounters&) = default;
};

constexpr auto describe_json(json::tag<JsonlDiagnosticCounters>) {
  using R = JsonlDiagnosticCounters;
  return json::record<R>("JsonlDiagnosticCounters", json::field("forwarded_total", &R::forwarded_total),
                         json::field("dropped_queue_full_total", &R::dropped_queue_full_total),
                         json::field("dropped_reentrant_total", &R::dropped_reentrant_total));
}

struct TimelineDiagnosticCounters {
  std::uint64_t written_total = 0;
  std::uint64_t dropped_queue_full_total = 0;
  std::uint64_t dropped_persist_error_total = 0;
  friend bool operator==(const TimelineDiagnosticCounters&, const TimelineDiagnosticCounters&) = default;
};

constexpr auto describe_json(json::tag<TimelineDiagnosticCounters>) {
  using R = TimelineDiagnosticCounters;
  return json::record<R>("TimelineDiagnosticCounters", json::field("written_total", &R::written_total),
                         json::field("dropped_queue_full_total", &R::dropped_queue_full_total),
                         json::field("dropped_persist_error_total", &R::dropped_persist_error_total));
}

struct QelObservabilityHealth {
  std::optional<std::filesystem::path> active_log_path;
  HealthState logging_state = HealthState::Healthy;
  std::optional<HealthState> query_state;
  std::optional<QelMaintenanceHealthReport> maintenance;
  std::optional<QelObservabilityDiagnostic> diagnostic;
  JsonlDiagnosticCounters jsonl;
  TimelineDiagnosticCounters timeline;
  std::vector<std::string> degraded;
  std::optional<std::string> detail;
  friend bool operator==(const QelObservabilityHealth&, const QelObservabilityHealth&) = default;
};

constexpr auto describe_json(json::tag<QelObservabilityHealth>) {
  using R = QelObservabilityHealth;
  return json::record<R>("QelObservabilityHealth", json::field("active_log_path", &R::active_log_path),
                         json::field("logging_state", &R::logging_state),
                         json::field("query_state", &R::query_state),
                         json::field("maintenance", &R::maintenance), json::field("diagnostic", &R::diagnostic),
                         json::field("jsonl", &R::jsonl).defaulted(),
                         json::field("timeline", &R::timeline).defaulted(),
                         json::field("degraded", &R::degraded).defaulted(), json::field("detail", &R::detail));
}

}  // namespace qel::status

QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::QelObservabilityHealth)
QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::QelMaintenanceHealthReport)
QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::QelObservabilityDiagnostic)
QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::JsonlDiagnosticCounters)
QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::TimelineDiagnosticCounters)
