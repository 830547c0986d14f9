#pragma once
// VantryEndpointDoctorReport: the daemon's report on one probed Vantry
// endpoint: the Vantry session it belongs to, where it came from, the
// transport, its symbolic display path, the resolved Vantry binary, the state
// the probe ended in, a remedy, what it offers, the presence of every roster
// member and the probe's findings. Only read, never written.
//
// JSON form: an object keyed by the field names, or an array of the ten
// values in declared order. Required in the object: provenance, state,
// remedy, capabilities, members (checked in that order). Absent session,
// endpoint and binary are none, an absent transport is "cli", absent
// findings the empty list; only session, endpoint and binary accept null.
// The array form needs every element up to members; a missing transport is
// "cli" (so an array of session and provenance alone fails with "invalid
// length 3, expected struct VantryEndpointDoctorReport with 10 elements") and
// missing findings are empty.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "status/finding.hpp"
#include "status/vantry_presence.hpp"
#include "status/vantry_state.hpp"
#include "status/vantry_values.hpp"

namespace qel::status {

// Where the endpoint came from.
enum class VantryEndpointProvenance : std::uint8_t { Session, SocketPath, VantryDefault };
// How the daemon reaches Vantry.
enum class VantryTransport : std::uint8_t { Cli, Socket };
// Where the Vantry binary came from.
enum class VantryBinaryProvenance : std::uint8_t { Configured, Path };

constexpr auto describe_json(json::tag<VantryEndpointProvenance>) {
  using E = VantryEndpointProvenance;
  return json::unit_enum<E>("VantryEndpointProvenance", json::name(E::Session, "session"),
                            json::name(E::SocketPath, "socket_path"), json::name(E::VantryDefault, "vantry_default"));
}

constexpr auto describe_json(json::tag<VantryTransport>) {
  using E = VantryTransport;
  return json::unit_enum<E>("VantryTransport", json::name(E::Cli, "cli"), json::name(E::Socket, "socket"));
}

constexpr auto describe_json(json::tag<VantryBinaryProvenance>) {
  using E = VantryBinaryProvenance;
  return json::unit_enum<E>("VantryBinaryProvenance", json::name(E::Configured, "configured"),
                            json::name(E::Path, "path"));
}

// The name of a Vantry session: any text, unchecked.
struct VantrySession {
  std::string value;
  friend bool operator==(const VantrySession&, const VantrySession&) = default;
};

constexpr auto describe_json(json::tag<VantrySession>) { return json::wrapper("VantrySession", &VantrySession::value); }

// The Vantry binary the daemon resolved: {"path", "provenance"}, both required.
struct VantryBinaryResolution {
  std::filesystem::path path;
  VantryBinaryProvenance provenance = VantryBinaryProvenance::Configured;
  friend bool operator==(const VantryBinaryResolution&, const VantryBinaryResolution&) = default;
};

constexpr auto describe_json(json::tag<VantryBinaryResolution>) {
  using R = VantryBinaryResolution;
  return json::record<R>("VantryBinaryResolution", json::field("path", &R::path),
                         json::field("provenance", &R::provenance));
}

// What the endpoint offers: {"live_handoff"}, an optional bool; [] and {} are none.
struct VantryEndpointCapabilitiesDoctorReport {
  std::optional<bool> live_handoff;
  friend bool operator==(const VantryEndpointCapabilitiesDoctorReport&,
                         const VantryEndpointCapabilitiesDoctorReport&) = default;
};

constexpr auto describe_json(json::tag<VantryEndpointCapabilitiesDoctorReport>) {
  using R = VantryEndpointCapabilitiesDoctorReport;
  return json::record<R>("VantryEndpointCapabilitiesDoctorReport",
                         json::field("live_handoff", &R::live_handoff).defaulted());
}

struct VantryEndpointDoctorReport {
  std::optional<VantrySession> session;
  VantryEndpointProvenance provenance = VantryEndpointProvenance::Session;
  VantryTransport transport = VantryTransport::Cli;
  std::optional<VantryEndpointDisplay> endpoint;
  std::optional<VantryBinaryResolution> binary;
  VantryDoctorState state;
  std::string remedy;
  VantryEndpointCapabilitiesDoctorReport capabilities;
  std::vector<VantryMemberPresence> members;
  std::vector<DoctorFinding> findings;
  friend bool operator==(const VantryEndpointDoctorReport&, const VantryEndpointDoctorReport&) = default;
};

constexpr auto describe_json(json::tag<VantryEndpointDoctorReport>) {
  using R = VantryEndpointDoctorReport;
  return json::record<R>("VantryEndpointDoctorReport", json::field("session", &R::session),
                         json::field("provenance", &R::provenance),
                         json::field("transport", &R::transport).defaulted(), json::field("endpoint", &R::endpoint),
                         json::field("binary", &R::binary), json::field("state", &R::state),
                         json::field("remedy", &R::remedy), json::field("capabilities", &R::capabilities),
                         json::field("members", &R::members), json::field("findings", &R::findings).defaulted());
}

}  // namespace qel::status
