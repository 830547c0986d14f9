/*
 * Sets up one radiz receiver endpoint: the team directory is prepared under the workspace root,
 * the per-agent lock is taken, a leftover {agent}.json is removed, then the loopback listener is
 * bound and a capability and owner generation are drawn. The lock comes before the removal and the
 * bind, so a second receiver for the same agent and team returns the conflict error before it
 * deletes or binds anything. The listener's address is read back separately, through
 * receiver_local_addr.
 */
#include "radiz/receiver_endpoint.hpp"

#include <string>
#include <variant>

#include "platform/directory.hpp"
#include "platform/events.hpp"

namespace qel::radiz {
namespace {

namespace events = platform::events;
namespace fs = std::filesystem;

constexpr std::string_view kEventTarget = "qel_core::radiz";

// Every DaemonUnavailable error here carries the OS error as its cause.
QelError unavailable(const std::string& text, const std::error_code& os_error) {
  return with_io_error_cause(QelError::make(QelErrorCode::DaemonUnavailable, text), os_error);
}

// Agent "a" in team "t" gives "a@t".
std::string agent_at_team(const TeamName& team, const AgentName& agent) { return agent.text() + "@" + team.text(); }

// Walks workspace_root/.qel/radiz/<team>, creating what is missing and
// refusing a symbolic link at any of the three.
Result<platform::DirectoryHandle> prepare_receiver_directory(const fs::path& workspace_root, const TeamName& team,
                                                             const fs::path& directory) {
  // Each failure reports the full team directory path, whichever component failed.
  const auto fail = [&](const std::error_code& ec) {
    return unavailable("failed to prepare radiz receiver directory " + directory.string(), ec);
  };
  // Only the workspace root is created by path; everything below it is opened through directory
  // handles.
  if (const std::error_code ec = platform::create_private_directories(workspace_root)) return fail(ec);
  auto opened = platform::DirectoryHandle::open(workspace_root);
  // Each pass checks the previous open before going one level deeper, so a failure at ".qel" never
  // touches "radiz"; the check after the loop covers the team folder.
  for (const std::string_view child : {std::string_view(".qel"), std::string_view("radiz"),
                                       std::string_view(team.text())}) {
    if (!opened.ok()) return fail(opened.error());
    opened = opened->open_or_create_child(child);
  }
  if (!opened.ok()) return fail(opened.error());
  return std::move(opened).value();
}

}  // namespace

fs::path radiz_receiver_lock_path(const fs::path& workspace_root, const TeamName& team, const AgentName& agent) {
  return workspace_root / ".qel" / "radiz" / team.text() / (agent.text() + ".lock");
}

Result<RadizReceiverEndpoint> open_radiz_receiver(const fs::path& workspace_root, const TeamName& team,
                                                  const AgentName& agent) {
  const fs::path lock_path = radiz_receiver_lock_path(workspace_root, team, agent);
  const fs::path directory = lock_path.parent_path();
  QEL_ASSIGN_OR_RETURN(platform::DirectoryHandle receiver_dir,
                       prepare_receiver_directory(workspace_root, team, directory));

  // The lock file is named relative to the directory handle, not by the full lock_path.
  auto locked = platform::FileLock::try_lock_in(receiver_dir, agent.text() + ".lock");
  if (!locked.ok()) {
    const platform::FileLock::Error* failed = &locked.error();
    // Only AlreadyLocked means another owner; it returns RadizReceiverAlreadyActive with no cause,
    // so the loop can record "conflict".
    if (failed->kind == platform::FileLock::Failure::AlreadyLocked) {
      events::emit(events::Level::Warn, kEventTarget, "radiz receiver ownership already active",
                   {{"team", team.text()},
                    {"agent", agent.text()},
                    {"action", "receiver_ownership"},
                    {"outcome", "conflict"}});
      return QelError::make(QelErrorCode::RadizReceiverAlreadyActive,
                            "receiver already active for " + agent_at_team(team, agent));
    }
    // LockFailed means the file opened but could not be locked; any other kind is an open failure.
    if (failed->kind == platform::FileLock::Failure::LockFailed) {
      return unavailable("failed to acquire radiz receiver ownership lock at " + lock_path.string(),
                         failed->os_error);
    }
    return unavailable("failed to open radiz receiver ownership lock at " + lock_path.string(), failed->os_error);
  }
  platform::FileLock ownership_lock = std::move(locked).value();
  events::emit(events::Level::Info, kEventTarget, "radiz receiver ownership acquired",
               {{"team", team.text()}, {"agent", agent.text()}, {"action", "receiver_ownership"},
                {"outcome", "acquired"}});

  const std::string legacy_name = agent.text() + ".json";
  const fs::path legacy_path = directory / legacy_name;
  // An empty error code means the file existed and is now removed. A missing file is the usual
  // case and stays silent; any other error ends the open.
  if (const std::error_code ec = receiver_dir.remove_file(legacy_name); !ec) {
    const std::string shown = legacy_path.string();
    events::emit(events::Level::Info, kEventTarget, "removed obsolete radiz endpoint artifact",
                 {{"path", shown}, {"action", "legacy_endpoint_cleanup"}, {"outcome", "removed"}});
  } else if (ec != std::errc::no_such_file_or_directory) {
    return unavailable("failed to remove obsolete radiz endpoint artifact at " + legacy_path.string(), ec);
  }

  auto bound = platform::TcpListener::bind_loopback(kReceiverListenBacklog);
  if (!bound.ok()) {
    return unavailable("failed to bind radiz receiver endpoint for " + agent_at_team(team, agent), bound.error());
  }
  // Drawn only after the bind succeeds, so each returned endpoint has its own capability and
  // generation.
  QEL_ASSIGN_OR_RETURN(LocalCapability capability, generate_local_capability());
  QEL_ASSIGN_OR_RETURN(OwnerGeneration owner_generation, generate_owner_generation());
  // The arguments follow the member order, and the members are destroyed last-first, so the
  // listener closes before the lock is released.
  return RadizReceiverEndpoint{std::move(ownership_lock), std::move(capability), std::move(owner_generation),
                               std::move(bound).value()};
}

Result<platform::SocketAddress> receiver_local_addr(const RadizReceiverEndpoint& endpoint) {
  auto address = endpoint.listener.local_address();
  // The OS error is kept as the cause; code and message are fixed.
  if (!address.ok()) return unavailable("failed to resolve radiz receiver endpoint address", address.error());
  return *address;
}

}  // namespace qel::radiz
