#pragma once
// The three Vantry sections of the diagnostic report ("vantry",
// "vantry_breaker", "vantry_queue_pump") and their circuit breaker. Only
// read, never written. A default-constructed record is the section's value
// when its key is absent from the report.
//
// VantryBreakerDoctorReport {"state", "retry_after_ms",
// "consecutive_failures", "last_error_code", "last_error_detail"}: state
// ("closed" or "open") is required; the rest is optional. The array form
// needs state, retry_after_ms and consecutive_failures (null for none) and
// may leave out the last two.
//
// VantryDoctorReport {"configured", "endpoints", "breaker", "error"}: nothing
// required; absent endpoints are empty, an absent breaker is the default
// (closed) one. The array form needs configured (null for none) and may stop
// after any element.
//
// VantryQueuePumpDoctorReport {"last_tick_at", "breaker"}: nothing required;
// [] and {} are the default record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error_json.hpp"
#include "core/names.hpp"
#include "json/record.hpp"
#include "status/finding.hpp"
#include "status/vantry_endpoint.hpp"

namespace qel::status {

enum class VantryBreakerState : std::uint8_t { Closed, Open };

constexpr auto describe_json(json::tag<VantryBreakerState>) {
  using E = VantryBreakerState;
  return json::unit_enum<E>("VantryBreakerState", json::name(E::Closed, "closed"), json::name(E::Open, "open"));
}

struct VantryBreakerDoctorReport {
  VantryBreakerState state = VantryBreakerState::Closed;
  std::optional<std::uint64_t> retry_after_ms;
  std::optional<std::uint32_t> consecutive_failures;
  std::optional<QelErrorCode> last_error_code;
  std::optional<std::string> last_error_detail;
  friend bool operator==(const VantryBreakerDoctorReport&, const VantryBreakerDoctorReport&) = default;
};

constexpr auto describe_json(json::tag<VantryBreakerDoctorReport>) {
  using R = VantryBreakerDoctorReport;
  return json::record<R>("VantryBreakerDoctorReport", json::field("state", &R::state),
                         json::field("retry_after_ms", &R::retry_after_ms),
                         json::field("consecutive_failures", &R::consecutive_failures),
                         json::field("last_error_code", &R::last_error_code).defaulted(),
                         json::field("last_error_detail", &R::last_error_detail).defaulted());
}

struct VantryDoctorReport {
  std::optional<bool> configured;
  std::vector<VantryEndpointDoctorReport> endpoints;
  VantryBreakerDoctorReport breaker;
  std::optional<DoctorFinding> error;
  friend bool operator==(const VantryDoctorReport&, const VantryDoctorReport&) = default;
};

constexpr auto describe_json(json::tag<VantryDoctorReport>) {
  using R = VantryDoctorReport;
  return json::record<R>("VantryDoctorReport", json::field("configured", &R::configured),
                         json::field("endpoints", &R::endpoints).defaulted(),
                         json::field("breaker", &R::breaker).defaulted(),
                         json::field("error", &R::error).defaulted());
}

struct VantryQueuePumpDoctorReport {
  std::optional<IsoTimestamp> last_tick_at;
  VantryBreakerDoctorReport breaker;
  friend bool operator==(const VantryQueuePumpDoctorReport&, const VantryQueuePumpDoctorReport&) = default;
};

constexpr auto describe_json(json::tag<VantryQueuePumpDoctorReport>) {
  using R = VantryQueuePumpDoctorReport;
  return json::record<R>("VantryQueuePumpDoctorReport", json::field("last_tick_at", &R::last_tick_at).defaulted(),
                         json::field("breaker", &R::breaker).defaulted());
}

}  // namespace qel::status

QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::VantryDoctorReport)
QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::VantryBreakerDoctorReport)
QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::VantryQueuePumpDoctorReport)
