#pragma once
// The lease of one bound receiver endpoint, as the receive loop keeps it:
// announced after the bind, refreshed on a schedule that backs off after
// failures, given up for good once the daemon says another receiver owns it,
// announced again when the daemon no longer knows it, and unregistered (best
// effort) when the lease is released. Only the receive-loop thread uses a
// ReceiverLease; every daemon call goes through run_lease_call.
//
// Timing: while the daemon answers, one refresh per second; after
// consecutive failures the next attempt comes 1, 2, 4, 8, 16, 30, 30, ...
// seconds after the end of each failed one; the first success returns to one
// per second. The schedule outlives the leases of successive binds.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "core/capability.hpp"
#include "core/error.hpp"
#include "core/names.hpp"
#include "daemon/local_http_endpoint.hpp"
#include "platform/clock.hpp"
#include "radiz/lease_client.hpp"

namespace qel::radiz {

inline constexpr std::chrono::seconds kLeaseRefreshInterval{1};
inline constexpr std::chrono::seconds kLeaseBackoffCeiling{30};

// When the next refresh is due and how long to back off after a failure.
struct LeaseRefreshSchedule {
  platform::MonotonicInstant next_due;
  std::chrono::nanoseconds backoff = kLeaseRefreshInterval;

  // {now + 1 s, 1 s}, made once after the first bind.
  [[nodiscard]] static LeaseRefreshSchedule starting_now();
};

// Where a refresh tick reports: the receive loop turns these into its
// runtime error event and its observer's "refresh_receiver_lease" outcome.
class LeaseRefreshReport {
 public:
  virtual ~LeaseRefreshReport() = default;
  // A due tick failed with this error (before refresh_outcome).
  virtual void refresh_failed(const QelError& error) = 0;
  // The outcome of a due tick: "ok", "displaced" or "error".
  virtual void refresh_outcome(std::string_view outcome) = 0;
};

// What the daemon is told about one bind.
struct LeaseAnnouncement {
  TeamName team;
  AgentName agent;
  LocalCapability capability;
  OwnerGeneration owner_generation;
  // Reads the listener's bound address; its error (QEL_DAEMON_UNAVAILABLE)
  // fails the announcement before the daemon is called.
  std::function<Result<daemon::SocketAddress>()> local_address;
};

class ReceiverLease {
 public:
  ReceiverLease(LeaseAnnouncement announcement, std::shared_ptr<const RadizLeaseClient> client);
  // Unregisters (best effort, waits at most 1 s), whether or not the lease
  // was registered or displaced; a failure is the DEBUG event "radiz
  // receiver lease unregister did not complete" of target
  // "qel_radiz::runtime::lease_client".
  ~ReceiverLease();
  ReceiverLease(const ReceiverLease&) = delete;
  ReceiverLease& operator=(const ReceiverLease&) = delete;

  // Registers the endpoint; sets registered on success. Nothing is retried
  // here: the caller logs a failure and the next due refresh registers.
  [[nodiscard]] Result<void> announce();

  // One turn of the loop: nothing before the schedule's next_due; else one
  // refresh (or a register when not registered; no call at all once
  // displaced), then the schedule moves on and the report hears the outcome.
  // A refresh answered with QEL_RADIZ_RECEIVER_NOT_REGISTERED clears
  // registered, with QEL_RADIZ_RECEIVER_NOT_OWNER sets displaced. Failures go
  // no further than the report.
  void refresh(LeaseRefreshSchedule& schedule, LeaseRefreshReport& report);

  [[nodiscard]] bool registered() const noexcept { return registered_; }
  [[nodiscard]] bool displaced() const noexcept { return displaced_; }
  [[nodiscard]] const OwnerGeneration& owner_generation() const noexcept { return announcement_.owner_generation; }

 private:
  LeaseAnnouncement announcement_;
  std::shared_ptr<const RadizLeaseClient> client_;
  bool registered_ = false;
  bool displaced_ = false;
};

}  // namespace qel::radiz
