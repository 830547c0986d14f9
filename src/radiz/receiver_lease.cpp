/*
 * Drives one receiver's lease through the daemon client, with each call wrapped in run_lease_call
 * and given a lambda that holds by-value copies of the team, agent, generation and client pointer.
 * The flags registered_ and displaced_ decide which call refresh makes. The caller-owned schedule
 * and report carry the timing and the outcome from one tick to the next.
 */
#include "radiz/receiver_lease.hpp"

#include <utility>

#include "platform/events.hpp"
#include "radiz/capped_doubling.hpp"
#include "radiz/detail/runtime_hooks.hpp"

namespace qel::radiz {
namespace {

namespace events = platform::events;

}  // namespace

LeaseRefreshSchedule LeaseRefreshSchedule::starting_now() {
  return {detail::monotonic_now() + kLeaseRefreshInterval, kLeaseRefreshInterval};
}

ReceiverLease::ReceiverLease(LeaseAnnouncement announcement, std::shared_ptr<const RadizLeaseClient> client)
    : announcement_(std::move(announcement)), client_(std::move(client)) {}

ReceiverLease::~ReceiverLease() {
  // Moving the pointer out empties client_, and the lambda keeps its own copy, so the client lives
  // for the whole call.
  auto client = std::move(client_);
  Result<void> outcome = run_lease_call(
      kLeaseUnregisterLabel, [client, team = announcement_.team, agent = announcement_.agent,
                              generation = announcement_.owner_generation] {
        return client->unregister_radiz_receiver(team, agent, generation);
      });
  // Success is silent; a failure is only logged, since a destructor has no way to return it.
  if (outcome.ok()) return;
  const QelError& error = outcome.error();
  events::emit(events::Level::Debug, "qel_radiz::runtime::lease_client",
               "radiz receiver lease unregister did not complete",
               {{"subsystem", "qel_radiz.receiver_loop"},
                {"action", "unregister_radiz_receiver"},
                {"outcome", "best_effort_failure"},
                {"error_code", as_str(error.code)},
                {"error_message", error.message}});
}

Result<void> ReceiverLease::announce() {
  // A failing local_address returns before any daemon call, and registered_ keeps its value.
  QEL_ASSIGN_OR_RETURN(daemon::SocketAddress address, announcement_.local_address());
  QEL_TRY(run_lease_call(kLeaseAnnounceLabel, [client = client_, team = announcement_.team,
                                               agent = announcement_.agent, address = std::move(address),
                                               capability = announcement_.capability,
                                               generation = announcement_.owner_generation] {
    return client->register_radiz_receiver(team, agent, address, capability, generation);
  }));
  registered_ = true;
  return {};
}

void ReceiverLease::refresh(LeaseRefreshSchedule& schedule, LeaseRefreshReport& report) {
  // A tick that is not yet due leaves the schedule and the report untouched.
  if (detail::monotonic_now() < schedule.next_due) return;
  Result<void> outcome;
  if (displaced_) {
    // Another receiver owns the lease: no more calls, only the tick.
  } else if (registered_) {
    outcome = run_lease_call(kLeaseRefreshLabel, [client = client_, team = announcement_.team,
                                                  agent = announcement_.agent,
                                                  generation = announcement_.owner_generation] {
      return client->refresh_radiz_receiver(team, agent, generation);
    });
    // Clearing registered_ makes the next due tick call announce instead of refresh.
    if (!outcome.ok() && outcome.error().code == QelErrorCode::RadizReceiverNotRegistered) registered_ = false;
    // Once displaced_ is set, every later tick skips the daemon.
    if (!outcome.ok() && outcome.error().code == QelErrorCode::RadizReceiverNotOwner) displaced_ = true;
  } else {
    outcome = announce();
  }
  if (!outcome.ok()) {
    const QelError& error = outcome.error();
    // Delays count from after the failed call because the clock is read again here. With backoff
    // at 1 s, the next try is in 1 s and backoff becomes 2 s; later failures wait 2, 4, 8 and 16
    // s, then stay at the 30 s ceiling.
    schedule.next_due = detail::monotonic_now() + schedule.backoff;
    schedule.backoff = doubled_up_to(schedule.backoff, kLeaseBackoffCeiling);
    report.refresh_failed(error);
    // A failed announce also lands here, and any code other than NotOwner reports "error".
    report.refresh_outcome(error.code == QelErrorCode::RadizReceiverNotOwner ? "displaced" : "error");
    return;
  }
  // Resetting backoff means the next failure waits 1 s again, not the last doubled delay.
  schedule.backoff = kLeaseRefreshInterval;
  schedule.next_due = detail::monotonic_now() + kLeaseRefreshInterval;
  report.refresh_outcome("ok");
}

}  // namespace qel::radiz
