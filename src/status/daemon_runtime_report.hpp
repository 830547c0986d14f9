#pragma once
// The "daemon_runtime" section of the diagnostic report: the daemon's own
// findings and the state of its peer configuration (the hosts it trusts as
// peers over HTTPS). Only read, never written; no count is compared with
// anything and no host is checked.
//
// DaemonRuntimeDoctorReport {"findings" (required), "peer_config"}: the array
// form may leave out peer_config.
// PeerConfigDoctorReport: the four counts are required (u64); an absent
// certificate_fingerprint or validation_failure is none, absent lists are
// empty (a null list fails). The array form may stop after
// enabled_trusted_peer_count; a shorter one fails with the index of the
// first missing count ([2, 1] fails with "invalid length 3, ...").
// PeerAuthorityDoctorReport {"host", "https_port" (u16), "enabled"} and
// LegacyLiteralIpPeerDoctorReport {"host", "enabled", "migrate_command",
// "revoke_command"}: every field required.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "status/finding.hpp"

namespace qel::status {

struct PeerAuthorityDoctorReport {
  std::string host;
  std::uint16_t https_port = 0;
  bool enabled = false;
  friend bool operator==(const PeerAuthorityDoctorReport&, const PeerAuthorityDoctorReport&) = default;
};

constexpr auto describe_json(json::tag<PeerAuthorityDoctorReport>) {
  using R = PeerAuthorityDoctorReport;
  return json::record<R>("PeerAuthorityDoctorReport", json::field("host", &R::host),
                         json::field("https_port", &R::https_port), json::field("enabled", &R::enabled));
}

struct LegacyLiteralIpPeerDoctorReport {
  std::string host;
  bool enabled = false;
  std::string migrate_command;
  std::string revoke_command;
  friend bool operator==(const LegacyLiteralIpPeerDoctorReport&, const LegacyLiteralIpPeerDoctorReport&) = default;
};

constexpr auto describe_json(json::tag<LegacyLiteralIpPeerDoctorReport>) {
  using R = LegacyLiteralIpPeerDoctorReport;
  return json::record<R>("LegacyLiteralIpPeerDoctorReport", json::field("host", &R::host),
                         json::field("enabled", &R::enabled), json::field("migrate_command", &R::migrate_command),
                         json::field("revoke_command", &R::revoke_command));
}

struct PeerConfigDoctorReport {
  std::uint64_t configured_interface_count = 0;
  std::uint64_t enabled_interface_count = 0;
  std::optional<std::string> certificate_fingerprint;
  std::uint64_t trusted_peer_count = 0;
  std::uint64_t enabled_trusted_peer_count = 0;
  std::vector<PeerAuthorityDoctorReport> trusted_peers;
  std::vector<LegacyLiteralIpPeerDoctorReport> legacy_literal_ip_peers;
  std::optional<DoctorFinding> validation_failure;
  friend bool operator==(const PeerConfigDoctorReport&, const PeerConfigDoctorReport&) = default;
};

constexpr auto describe_json(json::tag<PeerConfigDoctorReport>) {
  using R = PeerConfigDoctorReport;
  return json::record<R>("PeerConfigDoctorReport",
                         json::field("configured_interface_count", &R::configured_interface_count),
                         json::field("enabled_interface_count", &R::enabled_interface_count),
                         json::field("certificate_fingerprint", &R::certificate_fingerprint).defaulted(),
                         json::field("trusted_peer_count", &R::trusted_peer_count),
                         json::field("enabled_trusted_peer_count", &R::enabled_trusted_peer_count),
                         json::field("trusted_peers", &R::trusted_peers).defaulted(),
                         json::field("legacy_literal_ip_peers", &R::legacy_literal_ip_peers).defaulted(),
                         json::field("validation_failure", &R::validation_failure).defaulted());
}

struct DaemonRuntimeDoctorReport {
  std::vector<DoctorFinding> findings;
  std::optional<PeerConfigDoctorReport> peer_config;
  friend bool operator==(const DaemonRuntimeDoctorReport&, const DaemonRuntimeDoctorReport&) = default;
};

constexpr auto describe_json(json::tag<DaemonRuntimeDoctorReport>) {
  using R = DaemonRuntimeDoctorReport;
  return json::record<R>("DaemonRuntimeDoctorReport", json::field("findings", &R::findings),
                         json::field("peer_config", &R::peer_config).defaulted());
}

}  // namespace qel::status

QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::DaemonRuntimeDoctorReport)
