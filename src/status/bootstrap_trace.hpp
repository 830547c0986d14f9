#pragma once
// The "bootstrap_trace" section of the diagnostic report: the three steps of
// reaching the daemon (connection, launch gate, automatic start), each with
// an optional detail text. Only read, never written; outcomes and details are
// not related to each other.
//
// BootstrapTraceReport {"daemon_connect", "daemon_launch_gate",
// "daemon_auto_start", "connect_detail", "launch_gate_detail",
// "auto_start_detail"}: the three outcomes are required and never null; the
// details are optional, and the array form may leave them out.

#include <optional>
#include <string>

#include "json/record.hpp"
#include "status/status_enums.hpp"

namespace qel::status {

struct BootstrapTraceReport {
  DaemonConnectOutcome daemon_connect = DaemonConnectOutcome::Connected;
  LaunchGateOutcome daemon_launch_gate = LaunchGateOutcome::Launched;
  AutoStartOutcome daemon_auto_start = AutoStartOutcome::AutoStarted;
  std::optional<std::string> connect_detail;
  std::optional<std::string> launch_gate_detail;
  std::optional<std::string> auto_start_detail;
  friend bool operator==(const BootstrapTraceReport&, const BootstrapTraceReport&) = default;
};

constexpr auto describe_json(json::tag<BootstrapTraceReport>) {
  using R = BootstrapTraceReport;
  return json::record<R>("BootstrapTraceReport", json::field("daemon_connect", &R::daemon_connect),
                         json::field("daemon_launch_gate", &R::daemon_launch_gate),
                         json::field("daemon_auto_start", &R::daemon_auto_start),
                         json::field("connect_detail", &R::connect_detail).defaulted(),
                         json::field("launch_gate_detail", &R::launch_gate_detail).defaulted(),
                         json::field("auto_start_detail", &R::auto_start_detail).defaulted());
}

}  // namespace qel::status

QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::BootstrapTraceReport)
