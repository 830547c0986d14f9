#pragma once
// The receiver endpoint: what a radiz receiver holds while it can take pushes
// from the daemon. An exclusive lock on .qel/radiz/<team>/<agent>.lock below
// the workspace root (the only guard against a second receiver for the same
// agent and team, in this process or another), a non-blocking listener on
// 127.0.0.1 with a port the system chooses, a fresh 32-byte capability that
// every push must present and a fresh owner generation naming this binding.
//
// The directories it creates (the workspace root when missing, .qel, radiz and
// the team folder) are 0700 and the lock file 0600, private to the user;
// those that exist already are left as they are.
//
// The directories below the workspace root are walked by descriptor without
// following symbolic links, so a link planted at ".qel", "radiz" or the team
// folder (say, in a cloned repository) is refused and nothing outside the
// workspace is created, locked or deleted.

#include <filesystem>

#include "core/capability.hpp"
#include "core/error.hpp"
#include "core/names.hpp"
#include "platform/file_lock.hpp"
#include "platform/loopback_tcp.hpp"

namespace qel::radiz {

inline constexpr int kReceiverListenBacklog = 128;

// Owned by the receive loop; never shared or copied. Dropping it closes the
// listener, then releases the lock and closes the lock file.
struct RadizReceiverEndpoint {
  // Declared in reverse order of release: members are destroyed last-first.
  platform::FileLock ownership_lock;
  LocalCapability capability;
  OwnerGeneration owner_generation;
  platform::TcpListener listener;
};

// {workspace_root}/.qel/radiz/{team}/{agent}.lock
[[nodiscard]] std::filesystem::path radiz_receiver_lock_path(const std::filesystem::path& workspace_root,
                                                             const TeamName& team, const AgentName& agent);

// Prepares the receiver directory, takes the ownership lock, removes the
// legacy endpoint file {agent}.json, binds the listener and draws capability
// and owner generation. Errors (QEL_DAEMON_UNAVAILABLE unless noted, cause the
// OS error): "failed to prepare radiz receiver directory {dir}" (also for a
// symbolic link on the way), "failed to open radiz receiver ownership lock at
// {path}", QEL_RADIZ_RECEIVER_ALREADY_ACTIVE "receiver already active for
// {agent}@{team}" (no cause; WARN event "radiz receiver ownership already
// active"), "failed to acquire radiz receiver ownership lock at {path}",
// "failed to remove obsolete radiz endpoint artifact at {path}", "failed to
// bind radiz receiver endpoint for {agent}@{team}". Events, target
// "qel_core::radiz": INFO "radiz receiver ownership acquired", INFO "removed
// obsolete radiz endpoint artifact".
[[nodiscard]] Result<RadizReceiverEndpoint> open_radiz_receiver(const std::filesystem::path& workspace_root,
                                                                const TeamName& team, const AgentName& agent);

// The listener's bound address (127.0.0.1 and its port); QEL_DAEMON_UNAVAILABLE
// "failed to resolve radiz receiver endpoint address" with the OS error as
// cause.
[[nodiscard]] Result<platform::SocketAddress> receiver_local_addr(const RadizReceiverEndpoint& endpoint);

}  // namespace qel::radiz
