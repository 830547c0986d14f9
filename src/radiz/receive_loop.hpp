#pragma once
// The receive loop: the body of the thread that owns one active radiz
// receiver. It binds the receiver's endpoint, announces its lease, reports
// readiness, then serves the daemon's pushes, keeps the lease fresh and,
// when the listener fails, releases everything and
// rebinds on a fixed schedule (three tries per cycle 100 ms and 200 ms apart,
// 100 ms to settle after a rebind, 1 s between cycles, a 5 s circuit pause
// once a recovery has lasted 30 s) until it succeeds or is told to stop.
//
// It reports only through the snapshot's state, the observer and WARN events
// ("radiz receiver runtime error"); nothing is raised to the host. Its
// result is the error it ended with, or nothing when it ended on a stop. The
// final state is "closed" after a stop and "degraded" after an error.
//
// Connections are read side by side: one poll watches the listener, the stop
// channel and every open connection, each connection has its own 3 s frame
// deadline, and at most 16 are open at once, so a peer that sends nothing
// holds only its own connection. An open connection is never dropped for a
// newer one: with 16 open the loop stops accepting, the rest wait in the
// listener's backlog, and a slot frees by its deadline at the latest. Each
// whole frame is then served in the order the connections arrived: checked,
// delivered and answered, one at a time.
//
// An idle loop wakes at most every 25 ms (sooner for a frame deadline), looks
// at the stop channel, and refreshes the lease when due. Every wait of
// recovery ends early on a stop.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/error.hpp"
#include "core/names.hpp"
#include "radiz/lease_client.hpp"
#include "radiz/loop_channels.hpp"
#include "radiz/nudge_sink.hpp"
#include "radiz/snapshot.hpp"

namespace qel::radiz {

inline constexpr std::chrono::milliseconds kIdlePollPause{25};
inline constexpr std::chrono::seconds kConnectionTimeout{3};
inline constexpr std::size_t kMaxOpenConnections = 16;
inline constexpr int kRebindTries = 3;
inline constexpr std::chrono::milliseconds kRebindTryStep{100};
inline constexpr std::chrono::milliseconds kRebindSettle{100};
inline constexpr std::chrono::seconds kRebindCyclePause{1};
inline constexpr std::chrono::seconds kRearmLogFirstDelay{1};
inline constexpr std::chrono::seconds kRearmLogDelayCeiling{30};
inline constexpr std::chrono::seconds kCircuitThreshold{30};
inline constexpr std::chrono::seconds kCircuitPause{5};

// Everything the loop is started with; the loop owns it and releases it
// (closing its ends of both channels) when it returns. None of the shared
// references is null (start_receive_loop refuses a missing one).
struct ReceiveLoopContext {
  StopReceiver stop;
  std::optional<ReadinessSender> readiness;
  std::filesystem::path workspace_root;
  TeamName team;
  AgentName agent;
  std::shared_ptr<RadizSessionSnapshot> snapshot;
  std::shared_ptr<HostNudgeInjector> injector;
  // The loop's nudge helpers share it; the owner closes it at close.
  std::shared_ptr<HostNudgeBudget> nudge_budget;
  std::shared_ptr<RadizReceiverObserver> observer;
  std::shared_ptr<const RadizLeaseClient> lease_client;
};

[[nodiscard]] std::optional<QelError> run_receive_loop(ReceiveLoopContext context);

}  // namespace qel::radiz
