#pragma once
// The fixed words of the daemon's status replies (the diagnostic report, the
// runtime status snapshot and the member heartbeat reply). Each enumeration
// is one byte whose value is the variant's position.
//
// JSON form: the wire name as a string ("degraded") or a one-entry object
// whose key is the wire name and whose value is null ({"degraded": null}).
// Names are compared byte for byte after escapes are resolved: no trimming,
// no case folding, and each enumeration matches only its own names. An
// unknown name fails with "unknown variant `x`, expected one of `a`, `b`,
// `c`" (the names in variant order); null, a number, a boolean, an array, an
// empty object and a second entry fail with "expected value"; an entry
// value other than null fails with "invalid type: ..., expected unit".
// Debug form: the variant name (IdentityConflict, ClaudeCode).

#include <cstdint>

#include "json/record.hpp"

namespace qel::status {

enum class HealthState : std::uint8_t { Healthy, Degraded, Unavailable };
enum class MaintenanceState : std::uint8_t { Running, Degraded, Stopped };
enum class Liveness : std::uint8_t { Running, Unavailable };
enum class Readiness : std::uint8_t { Ready, Degraded, Unavailable };
enum class MemberAvailability : std::uint8_t { Unobserved, Fresh, Unavailable };
enum class ObservationSource : std::uint8_t { Heartbeat, VantryPoll };
enum class MemberState : std::uint8_t { Unknown, IdentityConflict, Offline, Idle, Active, Blocked };
enum class HarnessKind : std::uint8_t { ClaudeCode, CodexCli, GeminiCli, Opencode, Vorlo, PythonRadiz };
enum class DoctorStatus : std::uint8_t { Healthy, Warning, Error };
enum class FindingSeverity : std::uint8_t { Info, Warning, Error };
enum class PeerWireSecurity : std::uint8_t { MutualTls, PlaintextTest };
enum class DaemonConnectOutcome : std::uint8_t { Connected, NotFound, Timeout, Failed };
enum class LaunchGateOutcome : std::uint8_t { Launched, Failed, Skipped };
enum class AutoStartOutcome : std::uint8_t { AutoStarted, Failed, Skipped };

constexpr auto describe_json(json::tag<HealthState>) {
  using E = HealthState;
  return json::unit_enum<E>("HealthState", json::name(E::Healthy, "healthy"), json::name(E::Degraded, "degraded"),
                            json::name(E::Unavailable, "unavailable"));
}

constexpr auto describe_json(json::tag<MaintenanceState>) {
  using E = MaintenanceState;
  return json::unit_enum<E>("MaintenanceState", json::name(E::Running, "running"),
                            json::name(E::Degraded, "degraded"), json::name(E::Stopped, "stopped"));
}

constexpr auto describe_json(json::tag<Liveness>) {
  using E = Liveness;
  return json::unit_enum<E>("Liveness", json::name(E::Running, "running"), json::name(E::Unavailable, "unavailable"));
}

constexpr auto describe_json(json::tag<Readiness>) {
  using E = Readiness;
  return json::unit_enum<E>("Readiness", json::name(E::Ready, "ready"), json::name(E::Degraded, "degraded"),
                            json::name(E::Unavailable, "unavailable"));
}

constexpr auto describe_json(json::tag<MemberAvailability>) {
  using E = MemberAvailability;
  return json::unit_enum<E>("MemberAvailability", json::name(E::Unobserved, "unobserved"),
                            json::name(E::Fresh, "fresh"), json::name(E::Unavailable, "unavailable"));
}

constexpr auto describe_json(json::tag<ObservationSource>) {
  using E = ObservationSource;
  return json::unit_enum<E>("ObservationSource", json::name(E::Heartbeat, "heartbeat"),
                            json::name(E::VantryPoll, "vantry_poll"));
}

constexpr auto describe_json(json::tag<MemberState>) {
  using E = MemberState;
  return json::unit_enum<E>("MemberState", json::name(E::Unknown, "unknown"),
                            json::name(E::IdentityConflict, "identity_conflict"), json::name(E::Offline, "offline"),
                            json::name(E::Idle, "idle"), json::name(E::Active, "active"),
                            json::name(E::Blocked, "blocked"));
}

constexpr auto describe_json(json::tag<HarnessKind>) {
  using E = HarnessKind;
  return json::unit_enum<E>("HarnessKind", json::name(E::ClaudeCode, "claude-code"),
                            json::name(E::CodexCli, "codex-cli"),
                            json::name(E::GeminiCli, "gemini-cli"), json::name(E::Opencode, "opencode"),
                            json::name(E::Vorlo, "vorlo"), json::name(E::PythonRadiz, "python-radiz"));
}

constexpr auto describe_json(json::tag<DoctorStatus>) {
  using E = DoctorStatus;
  return json::unit_enum<E>("DoctorStatus", json::name(E::Healthy, "healthy"), json::name(E::Warning, "warning"),
                            json::name(E::Error, "error"));
}

constexpr auto describe_json(json::tag<FindingSeverity>) {
  using E = FindingSeverity;
  return json::unit_enum<E>("FindingSeverity", json::name(E::Info, "info"), json::name(E::Warning, "warning"),
                            json::name(E::Error, "error"));
}

constexpr auto describe_json(json::tag<PeerWireSecurity>) {
  using E = PeerWireSecurity;
  return json::unit_enum<E>("PeerWireSecurity", json::name(E::MutualTls, "mutual-tls"),
                            json::name(E::PlaintextTest, "plaintext-test"));
}

constexpr auto describe_json(json::tag<DaemonConnectOutcome>) {
  using E = DaemonConnectOutcome;
  return json::unit_enum<E>("DaemonConnectOutcome", json::name(E::Connected, "connected"),
                            json::name(E::NotFound, "not_found"), json::name(E::Timeout, "timeout"),
                            json::name(E::Failed, "failed"));
}

constexpr auto describe_json(json::tag<LaunchGateOutcome>) {
  using E = LaunchGateOutcome;
  return json::unit_enum<E>("LaunchGateOutcome", json::name(E::Launched, "launched"),
                            json::name(E::Failed, "failed"), json::name(E::Skipped, "skipped"));
}

constexpr auto describe_json(json::tag<AutoStartOutcome>) {
  using E = AutoStartOutcome;
  return json::unit_enum<E>("AutoStartOutcome", json::name(E::AutoStarted, "auto_started"),
                            json::name(E::Failed, "failed"), json::name(E::Skipped, "skipped"));
}

}  // namespace qel::status
