/*
 * Checks how QEL derives its folders from an environment map: the home directory, the log
 * directory, the daemon's runtime files and the invocation directory. Home and log rows are
 * PathCase tables checked by one template, expect_outcome. It takes a function that extracts the
 * path, so HomeDirPath and plain fs::path results share the same assertions. The daemon paths
 * follow only the profile folder, and the last test changes the process's current directory, which
 * it must restore before asserting.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/paths.hpp"
#include "platform/environment.hpp"
#include "platform/profile.hpp"
#include "temp_folder.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kConfigRecovery = "\n  Recovery: Repair the active QEL configuration and retry.";
constexpr std::string_view kRuntimeRecovery =
    "\n  Recovery: Ensure qel-daemon binary is installed, then restore the single local daemon to a healthy serving "
    "state and retry.";

// Every configuration failure here ends with this recovery line, so expected messages are built by
// appending it.
std::string with_recovery(std::string_view text) { return std::string(text) + std::string(kConfigRecovery); }

// An absolute path of exactly `bytes` bytes.
std::string absolute_of(std::size_t bytes) { return "/" + std::string(bytes - 1, 'h'); }

// The expected outcome of a resolution: a path, or an error code and message.
struct PathCase {
  const char* what;
  platform::Environment env;
  std::string expected;  // the path, or the whole error message
  // nullopt means the row expects success, and expected then holds the path.
  std::optional<QelErrorCode> error = std::nullopt;
};

template <class T>
void expect_outcome(const Result<T>& result, const PathCase& c, const fs::path& (*path_of)(const T&)) {
  if (c.error) {
    // The streamed path is evaluated only when the assertion fails, that is when the result
    // unexpectedly holds a value, so value() is valid there; the same holds for error() on success
    // rows.
    ASSERT_FALSE(result.ok()) << path_of(result.value());
    EXPECT_EQ(result.error().code, *c.error);
    EXPECT_EQ(result.error().message, c.expected);
    EXPECT_FALSE(result.error().cause.has_value());
  } else {
    ASSERT_TRUE(result.ok()) << result.error().message;
    // native() compares the exact string, so any change to separators shows as a mismatch.
    EXPECT_EQ(path_of(result.value()).native(), c.expected);
  }
}

const fs::path& home_path_of(const HomeDirPath& home) { return home.path(); }
const fs::path& plain_path_of(const fs::path& path) { return path; }

// Resolution tries QEL_HOME, then HOME, then USERPROFILE, and an empty value counts as unset. A
// QEL_HOME that is relative, not UTF-8 or over the limit fails at once without trying HOME. A HOME
// or USERPROFILE that is not UTF-8 is passed over, but a relative or too long HOME fails. When no
// candidate is usable, the code is ConfigHomeUnavailable instead of QelHomeUnresolved.
TEST(HomeDir, Resolution) {
  // The rows' labels take kHomePathMaxBytes as 4096, so max_home is the longest accepted path and
  // over_home is one byte past it.
  const std::string max_home = absolute_of(kHomePathMaxBytes);
  const std::string over_home = absolute_of(kHomePathMaxBytes + 1);
  const PathCase cases[] = {
      {"QEL_HOME wins", {{"QEL_HOME", "/q"}, {"HOME", "/h"}, {"USERPROFILE", "/u"}}, "/q"},
      {"empty QEL_HOME is unset", {{"QEL_HOME", ""}, {"HOME", "/h"}}, "/h"},
      {"relative QEL_HOME fails, HOME not tried", {{"QEL_HOME", "rel/x"}, {"HOME", "/h"}},
       with_recovery("QEL home path must be an absolute path: rel/x"), QelErrorCode::QelHomeUnresolved},
      {"QEL_HOME is not trimmed", {{"QEL_HOME", " /q"}}, with_recovery("QEL home path must be an absolute path:  /q"),
       QelErrorCode::QelHomeUnresolved},
      {"QEL_HOME not UTF-8", {{"QEL_HOME", "/q\xff"}, {"HOME", "/h"}}, with_recovery("QEL_HOME must be valid UTF-8"),
       QelErrorCode::QelHomeUnresolved},
      {"QEL_HOME of 4096 bytes", {{"QEL_HOME", max_home}}, max_home},
      {"QEL_HOME of 4097 bytes", {{"QEL_HOME", over_home}, {"HOME", "/h"}},
       with_recovery("QEL_HOME must not exceed 4096 UTF-8 bytes"), QelErrorCode::QelHomeUnresolved},
      {"relative HOME fails although USERPROFILE is valid", {{"HOME", "rel"}, {"USERPROFILE", "/u"}},
       with_recovery("QEL home path must be an absolute path: rel"), QelErrorCode::QelHomeUnresolved},
      {"HOME not UTF-8 is passed over", {{"HOME", "/h\xff"}, {"USERPROFILE", "/u"}}, "/u"},
      {"empty HOME is passed over", {{"HOME", ""}, {"USERPROFILE", "/u"}}, "/u"},
      {"HOME of 4096 bytes", {{"HOME", max_home}}, max_home},
      {"HOME of 4097 bytes", {{"HOME", over_home}, {"USERPROFILE", "/u"}},
       with_recovery("QEL home path must not exceed 4096 UTF-8 bytes"), QelErrorCode::QelHomeUnresolved},
      {"relative USERPROFILE", {{"USERPROFILE", "u"}}, with_recovery("QEL home path must be an absolute path: u"),
       QelErrorCode::QelHomeUnresolved},
      {"nothing set", {}, with_recovery("home directory is unavailable"), QelErrorCode::ConfigHomeUnavailable},
      {"only unusable values", {{"QEL_HOME", ""}, {"HOME", ""}, {"USERPROFILE", "\x80"}},
       with_recovery("home directory is unavailable"), QelErrorCode::ConfigHomeUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_outcome<HomeDirPath>(resolve_home_dir(c.env), c, home_path_of);
  }
}

// Checks run in a fixed order, UTF-8 first, then length, then absoluteness, and only the first
// failure is reported: a relative, non-UTF-8, 5002-byte path reports the UTF-8 rule. Accepted
// paths keep their text unchanged, including a trailing separator and "..".
TEST(HomeDir, ValidateChecksInOrder) {
  const struct {
    const char* what;
    std::string path;
    std::string message;  // empty: valid
  } cases[] = {
      {"absolute", "/home/a/", ""},
      {"not UTF-8, relative and too long", "r\xff" + std::string(5000, 'x'), "QEL home path must be valid UTF-8"},
      {"relative and too long", std::string(4097, 'x'), "QEL home path must not exceed 4096 UTF-8 bytes"},
      {"relative", "home/a", "QEL home path must be an absolute path: home/a"},
      {"empty", "", "QEL home path must be an absolute path: "},
      {"dot dot kept, not normalised", "/a/../b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto home = validate_home_path(fs::path(c.path));
    if (c.message.empty()) {
      ASSERT_TRUE(home.ok()) << home.error().message;
      EXPECT_EQ(home->path().native(), c.path);
    } else {
      ASSERT_FALSE(home.ok());
      EXPECT_EQ(home.error().code, QelErrorCode::QelHomeUnresolved);
      EXPECT_EQ(home.error().message, with_recovery(c.message));
    }
  }
}

// A non-empty QEL_LOG_DIR wins and must be absolute, UTF-8 and at most 4096 bytes, or it fails
// with ConfigParseFailed. Without it, the folder is .qel/logs under HOME or USERPROFILE, used even
// when that base is relative. QEL_HOME is never consulted, so QEL_HOME alone leaves no home.
TEST(LogDir, Resolution) {
  const std::string over = absolute_of(kHomePathMaxBytes + 1);
  const PathCase cases[] = {
      {"under HOME", {{"HOME", "/home/a"}}, "/home/a/.qel/logs"},
      {"HOME with a trailing separator", {{"HOME", "/home/a/"}}, "/home/a/.qel/logs"},
      {"relative HOME used unchanged", {{"HOME", "rel"}}, "rel/.qel/logs"},
      {"HOME not UTF-8, USERPROFILE used", {{"HOME", "/h\xff"}, {"USERPROFILE", "/u"}}, "/u/.qel/logs"},
      {"QEL_HOME not consulted", {{"QEL_HOME", "/q"}, {"HOME", "/h"}}, "/h/.qel/logs"},
      {"QEL_HOME alone", {{"QEL_HOME", "/q"}}, with_recovery("home directory is unavailable"),
       QelErrorCode::ConfigHomeUnavailable},
      {"QEL_LOG_DIR wins", {{"QEL_LOG_DIR", "/var/log/qel"}, {"HOME", "/h"}}, "/var/log/qel"},
      {"empty QEL_LOG_DIR is unset", {{"QEL_LOG_DIR", ""}, {"HOME", "/h"}}, "/h/.qel/logs"},
      {"relative QEL_LOG_DIR", {{"QEL_LOG_DIR", "logs"}, {"HOME", "/h"}},
       with_recovery("QEL_LOG_DIR must be an absolute path: logs"), QelErrorCode::ConfigParseFailed},
      {"QEL_LOG_DIR not UTF-8", {{"QEL_LOG_DIR", "/l\xfe"}, {"HOME", "/h"}},
       with_recovery("QEL_LOG_DIR must be valid UTF-8"), QelErrorCode::ConfigParseFailed},
      {"QEL_LOG_DIR of 4097 bytes", {{"QEL_LOG_DIR", over}}, with_recovery("QEL_LOG_DIR must not exceed 4096 UTF-8 bytes"),
       QelErrorCode::ConfigParseFailed},
      {"nothing set", {}, with_recovery("home directory is unavailable"), QelErrorCode::ConfigHomeUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_outcome<fs::path>(resolve_log_dir(c.env), c, plain_path_of);
  }
}

// A trailing separator on the base does not double, so "/logs/" and "/logs" give the same file
// path.
TEST(Paths, FixedJoins) {
  EXPECT_EQ(log_dir_under_home("/home/a").native(), "/home/a/.qel/logs");
  EXPECT_EQ(fallback_log_path("/logs").native(), "/logs/qel-radiz-fallback.jsonl");
  EXPECT_EQ(fallback_log_path("/logs/").native(), "/logs/qel-radiz-fallback.jsonl");
}

// The daemon folder and the db sit under .qel; both locks and the socket sit inside the daemon
// folder.
void expect_daemon_paths_under(const DaemonRuntimePaths& paths, const fs::path& profile) {
  EXPECT_EQ(paths.daemon_dir, profile / ".qel" / "daemon");
  EXPECT_EQ(paths.db, profile / ".qel" / "db");
  EXPECT_EQ(paths.launch_lock, profile / ".qel" / "daemon" / "launch.lock");
  EXPECT_EQ(paths.owner_lock, profile / ".qel" / "daemon" / "owner.lock");
  EXPECT_EQ(paths.socket, profile / ".qel" / "daemon" / "qel-daemon.sock");
}

TEST(DaemonPaths, FollowTheProfileFolderOnly) {
  const platform::Environment base{{"HOME", "/home/p"}};
  const auto plain = daemon_runtime_paths(base);
  ASSERT_TRUE(plain.ok());
  expect_daemon_paths_under(plain.value(), "/home/p");

  // QEL_HOME and USERPROFILE never move it.
  const platform::Environment overridden{{"HOME", "/home/p"}, {"QEL_HOME", "/elsewhere"}, {"USERPROFILE", "/other"}};
  const auto moved = daemon_runtime_paths(overridden);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved.value(), plain.value());
}

// With no variables set, the daemon paths still resolve from the profile folder the platform layer
// reports for the user; where it reports none, the test is skipped.
TEST(DaemonPaths, SucceedWithEveryVariableUnset) {
  const platform::Environment empty;
  const auto profile = platform::user_profile_dir(empty);
  if (!profile) GTEST_SKIP() << "the system reports no profile folder for this user";
  const auto paths = daemon_runtime_paths(empty);
  ASSERT_TRUE(paths.ok()) << paths.error().message;
  expect_daemon_paths_under(paths.value(), *profile);
  // Unlike the daemon paths, home and log resolution fail on an empty environment.
  EXPECT_EQ(resolve_home_dir(empty).error().code, QelErrorCode::ConfigHomeUnavailable);
  EXPECT_EQ(resolve_log_dir(empty).error().code, QelErrorCode::ConfigHomeUnavailable);
}

TEST(InvocationDir, IsTheCurrentDirectory) {
  const auto dir = invocation_dir();
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  EXPECT_EQ(dir.value(), fs::current_path());
}

// The current directory is removed while still in use, so resolving it fails, and the OS error
// text is kept as the cause.
TEST(InvocationDir, RemovedCurrentDirectoryFailsWithCause) {
  const fs::path previous = fs::current_path();
  const qel::testing::TempFolder folder("qel-cwd");
  const fs::path doomed = folder.path() / "doomed";
  fs::create_directories(doomed);
  fs::current_path(doomed);
  fs::remove(doomed);
  const auto dir = invocation_dir();
  // The previous directory is restored before any ASSERT, because a failing ASSERT returns early
  // and would leave the process inside a deleted folder for later tests.
  fs::current_path(previous);
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().code, QelErrorCode::RuntimeRootInvalid);
  EXPECT_EQ(dir.error().message, "failed to resolve the QEL command invocation directory" + std::string(kRuntimeRecovery));
  EXPECT_EQ(dir.error().cause, std::optional<std::string>("No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace qel
