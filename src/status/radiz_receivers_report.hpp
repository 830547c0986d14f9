#pragma once
// The "radiz_receivers" section of the diagnostic report: the radiz receiver
// leases the daemon holds, as the report shows them (team and agent, the
// endpoint as plain text, when registered and last seen, the age in seconds,
// whether the receiver was reachable). Unlike the lease record of a lookup it
// carries no capability and no owner generation. Only read, never written;
// nothing is compared with the clock or with anything else. Every field is
// required (no null, no default); the default-constructed
// RadizReceiversDoctorReport (no receivers) stands for an absent section.

#include <cstdint>
#include <string>
#include <vector>

#include "core/names.hpp"
#include "json/record.hpp"

namespace qel::status {

struct RadizReceiverLeaseDoctorReport {
  TeamName team;
  AgentName agent;
  std::string endpoint;
  IsoTimestamp registered_at;
  IsoTimestamp last_seen_at;
  std::int64_t last_seen_age_seconds = 0;
  bool reachable_at_last_use = false;
  friend bool operator==(const RadizReceiverLeaseDoctorReport&, const RadizReceiverLeaseDoctorReport&) = default;
};

constexpr auto describe_json(json::tag<RadizReceiverLeaseDoctorReport>) {
  using R = RadizReceiverLeaseDoctorReport;
  return json::record<R>("RadizReceiverLeaseDoctorReport", json::field("team", &R::team),
                         json::field("agent", &R::agent), json::field("endpoint", &R::endpoint),
                         json::field("registered_at", &R::registered_at),
                         json::field("last_seen_at", &R::last_seen_at),
                         json::field("last_seen_age_seconds", &R::last_seen_age_seconds),
                         json::field("reachable_at_last_use", &R::reachable_at_last_use));
}

struct RadizReceiversDoctorReport {
  std::vector<RadizReceiverLeaseDoctorReport> receivers;
  friend bool operator==(const RadizReceiversDoctorReport&, const RadizReceiversDoctorReport&) = default;
};

constexpr auto describe_json(json::tag<RadizReceiversDoctorReport>) {
  using R = RadizReceiversDoctorReport;
  return json::record<R>("RadizReceiversDoctorReport", json::field("receivers", &R::receivers));
}

}  // namespace qel::status

QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::RadizReceiversDoctorReport)
