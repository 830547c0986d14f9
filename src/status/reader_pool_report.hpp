#pragma once
// The "reader_lanes" section of the diagnostic report: the configuration of
// the daemon store's pool of reader workers and, when the daemon has them,
// its figures. Only read, never written; nothing is interpreted or compared.
//
// ReaderPoolDoctorReport {"pool_size", "queue_depth",
// "tool_class_max_in_flight", "metrics"}: the three sizes are required,
// metrics is optional (the array form may leave it out).
// ReaderPoolMetricsDoctorReport: twelve required figures from "queue_depth"
// to "pool_size", then the optional "last_checkpoint_succeeded" and
// "current_wal_frames" (the array form reads from 12, 13 or 14 elements).
// Sizes (current figures) name "usize" in their errors, counters "u64".

#include <cstdint>
#include <optional>

#include "json/record.hpp"
#include "status/size_count.hpp"

namespace qel::status {

struct ReaderPoolMetricsDoctorReport {
  std::uint64_t queue_depth = 0;
  std::uint64_t saturated = 0;
  std::uint64_t in_flight = 0;
  std::uint64_t wait_nanos = 0;
  std::uint64_t execution_nanos = 0;
  std::uint64_t expired_in_queue = 0;
  std::uint64_t interrupted_while_active = 0;
  std::uint64_t quarantined = 0;
  std::uint64_t current_quarantined_workers = 0;
  std::uint64_t retired_replaced_workers = 0;
  std::uint64_t quarantine_exhausted_rejections = 0;
  std::uint64_t pool_size = 0;
  std::optional<bool> last_checkpoint_succeeded;
  std::optional<std::uint64_t> current_wal_frames;
  friend bool operator==(const ReaderPoolMetricsDoctorReport&, const ReaderPoolMetricsDoctorReport&) = default;
};

constexpr auto describe_json(json::tag<ReaderPoolMetricsDoctorReport>) {
  using R = ReaderPoolMetricsDoctorReport;
  return json::record<R>(
      "ReaderPoolMetricsDoctorReport", json::field("queue_depth", &R::queue_depth).codec<SizeCount>(),
      json::field("saturated", &R::saturated), json::field("in_flight", &R::in_flight).codec<SizeCount>(),
      json::field("wait_nanos", &R::wait_nanos), json::field("execution_nanos", &R::execution_nanos),
      json::field("expired_in_queue", &R::expired_in_queue),
      json::field("interrupted_while_active", &R::interrupted_while_active),
      json::field("quarantined", &R::quarantined),
      json::field("current_quarantined_workers", &R::current_quarantined_workers).codec<SizeCount>(),
      json::field("retired_replaced_workers", &R::retired_replaced_workers),
      json::field("quarantine_exhausted_rejections", &R::quarantine_exhausted_rejections),
      json::field("pool_size", &R::pool_size).codec<SizeCount>(),
      json::field("last_checkpoint_succeeded", &R::last_checkpoint_succeeded).defaulted(),
      json::field("current_wal_frames", &R::current_wal_frames).defaulted());
}

struct ReaderPoolDoctorReport {
  std::uint64_t pool_size = 0;
  std::uint64_t queue_depth = 0;
  std::uint64_t tool_class_max_in_flight = 0;
  std::optional<ReaderPoolMetricsDoctorReport> metrics;
  friend bool operator==(const ReaderPoolDoctorReport&, const ReaderPoolDoctorReport&) = default;
};

constexpr auto describe_json(json::tag<ReaderPoolDoctorReport>) {
  using R = ReaderPoolDoctorReport;
  return json::record<R>("ReaderPoolDoctorReport", json::field("pool_size", &R::pool_size).codec<SizeCount>(),
                         json::field("queue_depth", &R::queue_depth).codec<SizeCount>(),
                         json::field("tool_class_max_in_flight", &R::tool_class_max_in_flight).codec<SizeCount>(),
                         json::field("metrics", &R::metrics).defaulted());
}

}  // namespace qel::status

QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::ReaderPoolDoctorReport)
QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::ReaderPoolMetricsDoctorReport)
