// The receiver's endpoint: the lock and listener it holds, the files and folders it makes, and what it refuses.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/capability.hpp"
#include "daemon_request_samples.hpp"
#include "file_tools.hpp"
#include "platform/events.hpp"
#include "radiz/receiver_endpoint.hpp"
#include "radiz_runtime_doubles.hpp"
#include "temp_folder.hpp"
#include "test_pusher.hpp"

namespace qel::radiz {
namespace {

namespace fs = std::filesystem;
namespace events = platform::events;
using namespace std::chrono_literals;
using dt::agent;
using dt::team;
using testing::error_of;
using testing::EventCapture;
using testing::TempFolder;
using testing::TestPusher;
using testing::with_os_cause;

// Each test opens the receiver for `ann` in team `core` under the given root.
Result<RadizReceiverEndpoint> open_for(const fs::path& root) { return open_radiz_receiver(root, team("core"), agent("ann")); }

bool fd_is_cloexec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// The descriptors of this process that refer to `path`.
std::vector<int> descriptors_of(const fs::path& path) {
  std::vector<int> out;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = fs::read_symlink(entry.path(), ec);
    if (!ec && target == path) out.push_back(std::stoi(entry.path().filename().string()));
  }
  return out;
}

TEST(ReceiverEndpoint, OpenHoldsLockListenerAndFreshSecrets) {
  TempFolder dir;
  EventCapture capture;
  const fs::path lock_path = radiz_receiver_lock_path(dir.path(), team("core"), agent("ann"));
  // The lock lives at `.qel/radiz/<team>/<agent>.lock` below the root.
  EXPECT_EQ(lock_path, dir.path() / ".qel/radiz/core/ann.lock");
  std::string first_capability;
  std::string first_generation;
  {
    auto endpoint = open_for(dir.path());
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().message;
    auto address = receiver_local_addr(endpoint.value());
    ASSERT_TRUE(address.ok());
    EXPECT_EQ(address->text().rfind("127.0.0.1:", 0), 0u);
    EXPECT_NE(address->port, 0);
    // Both the listener and the lock descriptor must be close-on-exec, so a child process does not
    // keep the lock or the port open.
    EXPECT_TRUE(fd_is_cloexec(endpoint->listener.native()));
    const auto lock_fds = descriptors_of(lock_path);
    // The open holds exactly one descriptor on the lock file.
    ASSERT_EQ(lock_fds.size(), 1u);
    EXPECT_TRUE(fd_is_cloexec(lock_fds[0]));
    first_capability = encode_local_capability(endpoint->capability);
    first_generation = endpoint->owner_generation.text();
    EXPECT_EQ(first_generation.size(), 26u);
  }
  // Once the endpoint is destroyed, no descriptor refers to the lock, so a second open can take
  // it.
  EXPECT_TRUE(descriptors_of(lock_path).empty());
  auto again = open_for(dir.path());
  ASSERT_TRUE(again.ok());
  // Opening again yields a new capability and a new owner generation, not the ones from before.
  EXPECT_NE(encode_local_capability(again->capability), first_capability);
  EXPECT_NE(again->owner_generation.text(), first_generation);

  const auto acquired = capture.with_message("radiz receiver ownership acquired");
  // One acquisition event is expected per open, and since no legacy file existed, no cleanup
  // event.
  ASSERT_EQ(acquired.size(), 2u);
  EXPECT_EQ(acquired[0].level, events::Level::Info);
  EXPECT_EQ(acquired[0].target, "qel_core::radiz");
  EXPECT_EQ(acquired[0].fields, (std::vector<events::Field>{{"team", "core"}, {"agent", "ann"},
                                                            {"action", "receiver_ownership"}, {"outcome", "acquired"}}));
  EXPECT_TRUE(capture.with_message("removed obsolete radiz endpoint artifact").empty());
}

TEST(ReceiverEndpoint, SecondOpenConflictsAndLeavesTheFirstWorking) {
  TempFolder dir;
  TempFolder other_root;
  std::ofstream(dir.path() / "keep");
  auto first = open_for(dir.path());
  ASSERT_TRUE(first.ok());
  EventCapture capture;
  // The second open fails even inside the same process that holds the lock, and the message names
  // the agent and team.
  EXPECT_EQ(error_of(open_for(dir.path())),
            QelError::make(QelErrorCode::RadizReceiverAlreadyActive, "receiver already active for ann@core"));
  const auto conflict = capture.with_message("radiz receiver ownership already active");
  ASSERT_EQ(conflict.size(), 1u);
  EXPECT_EQ(conflict[0].level, events::Level::Warn);
  EXPECT_EQ(conflict[0].target, "qel_core::radiz");
  EXPECT_EQ(conflict[0].fields, (std::vector<events::Field>{{"team", "core"}, {"agent", "ann"},
                                                            {"action", "receiver_ownership"}, {"outcome", "conflict"}}));
  // The first still serves connections; another root is independent.
  auto address = receiver_local_addr(first.value());
  ASSERT_TRUE(address.ok());
  TestPusher pusher(address->port);
  EXPECT_TRUE(pusher.connected());
  // An endpoint under a different root takes its own lock and does not conflict.
  EXPECT_TRUE(open_for(other_root.path()).ok());

  // Another process conflicts too.
  const pid_t child = ::fork();
  // The child only tries the open and reports through its exit status, 0 when it meets the
  // conflict.
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto other = open_for(dir.path());
    ::_exit(!other.ok() && other.error().code == QelErrorCode::RadizReceiverAlreadyActive ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What the open creates is the user's only: another user who could open the
// lock file, even read-only, could take the lock first. Folders that exist
// already keep their modes.
TEST(ReceiverEndpoint, FoldersAndLockFileItCreatesAreTheUsersOnly) {
  // With umask 022, folders would otherwise come out 0755, so a 0700 result shows the open chose
  // that mode itself.
  const testing::ScopedUmask umask(022);
  TempFolder dir;
  struct Case {
    const char* name;
    const char* existing;  // made 0755 before the open (with its parents), below the case's folder
  };
  const std::vector<Case> cases = {{"nothing there yet", ""}, {"workspace exists", "ws"}, {".qel exists", "ws/.qel"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = dir.path() / c.name / "ws";
    // With an empty `existing`, only the case's own folder is made, and the workspace root does
    // not exist yet.
    fs::create_directories(dir.path() / c.name / c.existing);
    const std::vector<fs::path> folders = {root, root / ".qel", root / ".qel/radiz", root / ".qel/radiz/core"};
    std::vector<bool> existed;
    for (const fs::path& folder : folders) {
      existed.push_back(fs::exists(folder));
      // Folders that already exist are set to 0755 explicitly, so the check after the open shows
      // they were left alone.
      if (existed.back()) fs::permissions(folder, fs::perms(0755));
    }
    auto endpoint = open_for(root);
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().message;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      // Folders the open created must be 0700, and folders that existed must still be 0755.
      EXPECT_EQ(testing::mode_of(folders[i]), existed[i] ? 0755u : 0700u) << folders[i];
    }
    EXPECT_EQ(testing::mode_of(radiz_receiver_lock_path(root, team("core"), agent("ann"))), 0600u);
  }
}

// A lock file left with group or other permission bits (by an older checkout
// or tool under umask 022): another user could open it read-only and take the
// lock first. The open makes the user's own file 0600 before it tries the lock;
// another user's file (only a superuser test run can make one) is left as it
// is. The open succeeds either way.
TEST(ReceiverEndpoint, AnOldLockFileOthersCouldOpenIsMadeTheUsersOnly) {
  constexpr uid_t kOtherUser = 65534;
  struct Case {
    const char* name;
    unsigned before;
    bool another_users;
    unsigned after;
  };
  const std::vector<Case> cases = {
      {"readable by all", 0644, false, 0600},
      {"group may write", 0660, false, 0600},
      {"others may read and write", 0606, false, 0600},
      {"the user's only already", 0700, false, 0700},
      {"another user's", 0644, true, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only a superuser can `chown` a file to another user, so that case is skipped otherwise.
    if (c.another_users && ::geteuid() != 0) continue;
    TempFolder dir;
    const fs::path lock_path = radiz_receiver_lock_path(dir.path(), team("core"), agent("ann"));
    fs::create_directories(lock_path.parent_path());
    // An empty lock file is made before the open, with the case's mode.
    std::ofstream(lock_path) << "";
    fs::permissions(lock_path, fs::perms(c.before));
    if (c.another_users) {
      ASSERT_EQ(::chown(lock_path.c_str(), kOtherUser, kOtherUser), 0);
    }
    auto endpoint = open_for(dir.path());
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().message;
    // The 0700 case stays 0700, which shows the open only removes group and other bits rather than
    // setting a fixed mode.
    EXPECT_EQ(testing::mode_of(lock_path), c.after);
  }
}

TEST(ReceiverEndpoint, LegacyEndpointFile) {
  {
    TempFolder dir;
    fs::create_directories(dir.path() / ".qel/radiz/core");
    // A leftover `ann.json` next to the lock is removed by the open, which logs the path it
    // removed.
    std::ofstream(dir.path() / ".qel/radiz/core/ann.json") << "{}";
    EventCapture capture;
    auto endpoint = open_for(dir.path());
    ASSERT_TRUE(endpoint.ok());
    EXPECT_FALSE(fs::exists(dir.path() / ".qel/radiz/core/ann.json"));
    const auto removed = capture.with_message("removed obsolete radiz endpoint artifact");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].fields,
              (std::vector<events::Field>{{"path", (dir.path() / ".qel/radiz/core/ann.json").string()},
                                          {"action", "legacy_endpoint_cleanup"},
                                          {"outcome", "removed"}}));
  }
  {
    TempFolder dir;
    // A directory at the legacy path cannot be removed as a file, so the open fails with `EISDIR`
    // as the OS cause.
    fs::create_directories(dir.path() / ".qel/radiz/core/ann.json");
    EXPECT_EQ(error_of(open_for(dir.path())),
              with_os_cause(QelErrorCode::DaemonUnavailable,
                            "failed to remove obsolete radiz endpoint artifact at " +
                                (dir.path() / ".qel/radiz/core/ann.json").string(),
                            EISDIR));
    fs::remove(dir.path() / ".qel/radiz/core/ann.json");
    // This open can only succeed if the failed open released the lock it had taken.
    EXPECT_TRUE(open_for(dir.path()).ok());  // the lock was given back
  }
}

TEST(ReceiverEndpoint, SymbolicLinksOnTheWayAreRefused) {
  struct Case {
    const char* link;          // below the workspace root
    const char* directories;   // made real before the link
  };
  // A symbolic link is placed at each level of the path, with the real folders above it made
  // first.
  const std::vector<Case> cases = {{".qel", ""}, {".qel/radiz", ".qel"}, {".qel/radiz/core", ".qel/radiz"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    TempFolder workspace;
    TempFolder outside;
    if (*c.directories) fs::create_directories(workspace.path() / c.directories);
    fs::create_directory_symlink(outside.path(), workspace.path() / c.link);
    const QelError error = error_of(open_for(workspace.path()));
    EXPECT_EQ(error.code, QelErrorCode::DaemonUnavailable);
    EXPECT_EQ(error.message,
              message_with_recovery(QelErrorCode::DaemonUnavailable,
                                    "failed to prepare radiz receiver directory " +
                                        (workspace.path() / ".qel/radiz/core").string()));
    ASSERT_TRUE(error.cause.has_value());
    // On Linux, error 40 is `ELOOP` and error 20 is `ENOTDIR`, and either one means the link was
    // not followed.
    EXPECT_TRUE(error.cause->find("(os error 40)") != std::string::npos ||
                error.cause->find("(os error 20)") != std::string::npos)
        << *error.cause;
    // Nothing was created through the link in the folder it points to.
    EXPECT_TRUE(fs::is_empty(outside.path()));
  }
}

}  // namespace
}  // namespace qel::radiz
