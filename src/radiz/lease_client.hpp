#pragma once
// The receiver lease client: the three daemon calls through which a radiz
// receiver keeps its lease (register after each bind, refresh, unregister at
// release), and the bounded runner every lease call goes through.
//
// Each lease call runs on its own "qel-radiz-lease-call" helper thread and
// is waited for at most 1 s, so a slow or unreachable daemon never holds the
// receive loop longer; a helper that outlives the wait finishes on its own
// and its result is discarded.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "core/capability.hpp"
#include "core/error.hpp"
#include "core/names.hpp"
#include "daemon/daemon_transport.hpp"
#include "daemon/local_http_endpoint.hpp"

namespace qel::radiz {

inline constexpr std::string_view kLeaseCallThreadName = "qel-radiz-lease-call";
inline constexpr std::chrono::seconds kLeaseCallWait{1};

// Labels of the lease calls, in their helper errors.
inline constexpr std::string_view kLeaseAnnounceLabel = "lease_announce";
inline constexpr std::string_view kLeaseRefreshLabel = "lease_refresh";
inline constexpr std::string_view kLeaseUnregisterLabel = "lease_unregister";

// What a receiver keeps its lease through. Shared by counted reference with
// the helper threads; callable from several threads at once.
class RadizLeaseClient {
 public:
  virtual ~RadizLeaseClient() = default;
  [[nodiscard]] virtual Result<void> register_radiz_receiver(TeamName team, AgentName agent, daemon::SocketAddress endpoint,
                                                             LocalCapability capability,
                                                             OwnerGeneration owner_generation) const = 0;
  [[nodiscard]] virtual Result<void> refresh_radiz_receiver(TeamName team, AgentName agent,
                                                            OwnerGeneration owner_generation) const = 0;
  [[nodiscard]] virtual Result<void> unregister_radiz_receiver(TeamName team, AgentName agent,
                                                               OwnerGeneration owner_generation) const = 0;
};

// The lease client of every receiver: each call is one blocking daemon
// request through the session's transport, bounded by the transport's
// budget. The reply of the call's own kind is success; a daemon error reply
// comes back as that error unchanged (QEL_RADIZ_RECEIVER_NOT_OWNER or
// QEL_RADIZ_RECEIVER_NOT_REGISTERED, for instance), a transport error
// unchanged, and a reply of another kind as QEL_MESSAGE_VALIDATION_FAILED
// ("radiz receiver register", "... refresh", "... unregister" in the message).
class DaemonLeaseClient final : public RadizLeaseClient {
 public:
  explicit DaemonLeaseClient(std::shared_ptr<const daemon::DaemonTransport> transport);

  [[nodiscard]] Result<void> register_radiz_receiver(TeamName team, AgentName agent, daemon::SocketAddress endpoint,
                                                     LocalCapability capability,
                                                     OwnerGeneration owner_generation) const override;
  [[nodiscard]] Result<void> refresh_radiz_receiver(TeamName team, AgentName agent,
                                                    OwnerGeneration owner_generation) const override;
  [[nodiscard]] Result<void> unregister_radiz_receiver(TeamName team, AgentName agent,
                                                       OwnerGeneration owner_generation) const override;

 private:
  std::shared_ptr<const daemon::DaemonTransport> transport_;
};

// Runs one lease call on a helper thread and waits at most 1 s for it. The
// call's own result, or (each with its code's recovery line, no cause):
//   no thread        12 "failed to spawn radiz {label} helper"
//   1 s passed       86 "radiz {label} exceeded the 1s bounded deadline"
//   no result        12 "radiz {label} helper disconnected before returning a result"
// The call must own what it uses (copies, counted references).
[[nodiscard]] Result<void> run_lease_call(std::string_view label, std::function<Result<void>()> call);

}  // namespace qel::radiz
