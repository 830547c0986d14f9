#pragma once
// The "runtime_status" section of the diagnostic report: whether the daemon
// runs and is ready, its member counts, one observation per tracked member
// and eight totals of queue and stall events. Only read, never written; the
// counts need not agree with the members.
//
// RuntimeStatusSnapshot: liveness and readiness are required (checked in
// that order); every other key may be absent (detail and
// singleton_owner_pid none, degraded_ingest false, counts 0, members empty,
// totals 0, vantry_queue_last_tick_at none), but only detail,
// singleton_owner_pid and vantry_queue_last_tick_at accept null. The array
// form needs its first two elements and may stop after any later one.
// RuntimeStatusCounts: four required u64 counts, in both forms.
//
// RuntimeMemberObservation: team, member and state are required (checked in
// that order); an absent revision is 0 and an absent availability
// unobserved, neither accepting null; the rest is optional. The array form
// needs its first three elements. The session id is kept exactly as
// received; a blank one fails with "session id must not be blank" and one
// over 256 bytes with "session id is 257 bytes; maximum is 256 bytes", both
// without a recovery line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/names.hpp"
#include "json/record.hpp"
#include "status/status_enums.hpp"

namespace qel::status {

// The revision of a member's roster state. Debug form RosterStateRevision(3).
struct RosterStateRevision {
  std::uint64_t value = 0;
  friend bool operator==(const RosterStateRevision&, const RosterStateRevision&) = default;
};

constexpr auto describe_json(json::tag<RosterStateRevision>) {
  return json::wrapper("RosterStateRevision", &RosterStateRevision::value);
}

// An observed session id: null is none; any other value is read as a
// required SessionId, so that a blank text fails rather than reading as none.
struct ObservedSessionId {
  static constexpr bool optional = true;
  static bool read(json::Reader& r, std::optional<SessionId>& out) {
    if (r.peek() == 'n') {
      out.reset();
      return r.read_null("unit");
    }
    return json::read(r, out.emplace());
  }
  static void debug(std::string& out, const std::optional<SessionId>& v) { json::debug(out, v); }
};

struct RuntimeMemberObservation {
  TeamName team;
  AgentName member;
  MemberState state = MemberState::Unknown;
  RosterStateRevision revision;
  MemberAvailability availability = MemberAvailability::Unobserved;
  std::optional<ObservationSource> last_observation_attempt_by;
  std::optional<IsoTimestamp> last_observation_attempt_at;
  std::optional<ObservationSource> last_observed_by;
  std::optional<IsoTimestamp> last_observed_at;
  std::optional<SessionId> session_id;
  std::optional<std::uint32_t> pid;
  std::optional<IsoTimestamp> last_active_at;
  std::optional<ObservationSource> state_changed_by;
  std::optional<IsoTimestamp> state_changed_at;
  std::optional<ObservationSource> session_changed_by;
  std::optional<IsoTimestamp> session_changed_at;
  friend bool operator==(const RuntimeMemberObservation&, const RuntimeMemberObservation&) = default;
};

constexpr auto describe_json(json::tag<RuntimeMemberObservation>) {
  using R = RuntimeMemberObservation;
  return json::record<R>(
      "RuntimeMemberObservation", json::field("team", &R::team), json::field("member", &R::member),
      json::field("state", &R::state), json::field("revision", &R::revision).defaulted(),
      json::field("availability", &R::availability).defaulted(),
      json::field("last_observation_attempt_by", &R::last_observation_attempt_by).defaulted(),
      json::field("last_observation_attempt_at", &R::last_observation_attempt_at).defaulted(),
      json::field("last_observed_by", &R::last_observed_by).defaulted(),
      json::field("last_observed_at", &R::last_observed_at).defaulted(),
      json::field("session_id", &R::session_id).defaulted().codec<ObservedSessionId>(),
      json::field("pid", &R::pid).defaulted(), json::field("last_active_at", &R::last_active_at).defaulted(),
      json::field("state_changed_by", &R::state_changed_by).defaulted(),
      json::field("state_changed_at", &R::state_changed_at).defaulted(),
      json::field("session_changed_by", &R::session_changed_by).defaulted(),
      json::field("session_changed_at", &R::session_changed_at).defaulted());
}

struct RuntimeStatusCounts {
  std::uint64_t active_members = 0;
  std::uint64_t idle_members = 0;
  std::uint64_t offline_members = 0;
  std::uint64_t unknown_members = 0;
  friend bool operator==(const RuntimeStatusCounts&, const RuntimeStatusCounts&) = default;
};

constexpr auto describe_json(json::tag<RuntimeStatusCounts>) {
  using R = RuntimeStatusCounts;
  return json::record<R>("RuntimeStatusCounts", json::field("active_members", &R::active_members),
                         json::field("idle_members", &R::idle_members),
                         json::field("offline_members", &R::offline_members),
                         json::field("unknown_members", &R::unknown_members));
}

struct RuntimeStatusSnapshot {
  Liveness liveness = Liveness::Running;
  Readiness readiness = Readiness::Ready;
  std::optional<std::string> detail;
  std::optional<std::uint32_t> singleton_owner_pid;
  bool degraded_ingest = false;
  RuntimeStatusCounts member_counts;
  std::vector<RuntimeMemberObservation> members;
  std::uint64_t radiz_queue_handoff_failures_total = 0;
  std::uint64_t radiz_queue_marker_clear_failures_total = 0;
  std::uint64_t bare_cli_queue_full_drops_total = 0;
  std::uint64_t queue_marker_set_failures_total = 0;
  std::optional<IsoTimestamp> vantry_queue_last_tick_at;
  std::uint64_t queue_messages_drained_total = 0;
  std::uint64_t queue_drain_failures_total = 0;
  std::uint64_t blocking_core_bridge_stalls_total = 0;
  std::uint64_t write_source_preflight_stalls_total = 0;
  friend bool operator==(const RuntimeStatusSnapshot&, const RuntimeStatusSnapshot&) = default;
};

constexpr auto describe_json(json::tag<RuntimeStatusSnapshot>) {
  using R = RuntimeStatusSnapshot;
  return json::record<R>(
      "RuntimeStatusSnapshot", json::field("liveness", &R::liveness), json::field("readiness", &R::readiness),
      json::field("detail", &R::detail).defaulted(),
      json::field("singleton_owner_pid", &R::singleton_owner_pid).defaulted(),
      json::field("degraded_ingest", &R::degraded_ingest).defaulted(),
      json::field("member_counts", &R::member_counts).defaulted(), json::field("members", &R::members).defaulted(),
      json::field("radiz_queue_handoff_failures_total", &R::radiz_queue_handoff_failures_total).defaulted(),
      json::field("radiz_queue_marker_clear_failures_total", &R::radiz_queue_marker_clear_failures_total)
          .defaulted(),
      json::field("bare_cli_queue_full_drops_total", &R::bare_cli_queue_full_drops_total).defaulted(),
      json::field("queue_marker_set_failures_total", &R::queue_marker_set_failures_total).defaulted(),
      json::field("vantry_queue_last_tick_at", &R::vantry_queue_last_tick_at).defaulted(),
      json::field("queue_messages_drained_total", &R::queue_messages_drained_total).defaulted(),
      json::field("queue_drain_failures_total", &R::queue_drain_failures_total).defaulted(),
      json::field("blocking_core_bridge_stalls_total", &R::blocking_core_bridge_stalls_total).defaulted(),
      json::field("write_source_preflight_stalls_total", &R::write_source_preflight_stalls_total).defaulted());
}

}  // namespace qel::status

QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::RuntimeStatusSnapshot)
QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::RuntimeStatusCounts)
QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::RuntimeMemberObservation)
