#pragma once
// The locations the module works with: the home directory (sent with every
// daemon request), the invocation directory, the log directory and its
// fallback log, and the daemon's runtime directory under the user's profile
// folder. Nothing here touches the disk: the operations only compute paths.
//
// Home and log directories honour "QEL_HOME" and "QEL_LOG_DIR"; the daemon's
// runtime directory never does. Environment values must be valid UTF-8 to be
// used; a set-but-empty variable counts as unset.

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "json/record.hpp"
#include "platform/environment.hpp"

namespace qel {

// Limit, in UTF-8 bytes, of "QEL_HOME", "QEL_LOG_DIR" and a home path.
inline constexpr std::size_t kHomePathMaxBytes = 4096;

// A validated home directory: valid UTF-8, at most 4096 bytes, absolute.
// Neither trimmed nor normalised; whether it exists plays no part.
//
// JSON form: the path's UTF-8 text in a string, read back through
// validate_home_path. Debug form: HomeDirPath("C:\\Users\\ann"), the text
// quoted and escaped, so a backslash shows doubled.
class HomeDirPath {
 public:
  HomeDirPath() = default;  // the slot a reader fills
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  // The path as UTF-8 text.
  [[nodiscard]] std::string text() const;
  // A home directory that another party reports (a roster member's): kept as
  // it is, none of the checks above applied. Nothing here opens it.
  [[nodiscard]] static HomeDirPath as_reported(std::filesystem::path path) { return HomeDirPath(std::move(path)); }
  friend bool operator==(const HomeDirPath&, const HomeDirPath&) = default;

 private:
  explicit HomeDirPath(std::filesystem::path path) : path_(std::move(path)) {}
  friend Result<HomeDirPath> validate_home_path(std::filesystem::path path);
  static Result<HomeDirPath> from_text(std::string_view text);
  friend constexpr auto describe_json(json::tag<HomeDirPath>) {
    return json::checked<HomeDirPath, std::string>("HomeDirPath", &HomeDirPath::from_text, &HomeDirPath::text);
  }
  std::filesystem::path path_;
};

// The daemon's files, all under {profile}/.qel.
struct DaemonRuntimePaths {
  std::filesystem::path daemon_dir;   // {profile}/.qel/daemon
  std::filesystem::path db;           // {profile}/.qel/db
  std::filesystem::path launch_lock;  // {daemon_dir}/launch.lock
  std::filesystem::path owner_lock;   // {daemon_dir}/owner.lock
  std::filesystem::path socket;       // {daemon_dir}/qel-daemon.sock

  friend bool operator==(const DaemonRuntimePaths&, const DaemonRuntimePaths&) = default;
};

// "QEL_HOME" when set and not empty (no fallback if it is bad), else the first
// usable of "HOME" and "USERPROFILE" (a bad one is not passed over), else code
// 0. Errors of "QEL_HOME" itself are QEL_HOME_UNRESOLVED.
[[nodiscard]] Result<HomeDirPath> resolve_home_dir(const platform::Environment& env);

// Checks, in order, with QEL_HOME_UNRESOLVED: valid UTF-8, at most 4096 bytes,
// absolute.
[[nodiscard]] Result<HomeDirPath> validate_home_path(std::filesystem::path path);

// "QEL_LOG_DIR" when set and not empty (valid UTF-8, at most 4096 bytes,
// absolute; QEL_CONFIG_PARSE_FAILED), else {HOME or USERPROFILE}/.qel/logs with
// the base taken unvalidated, else QEL_CONFIG_HOME_UNAVAILABLE.
[[nodiscard]] Result<std::filesystem::path> resolve_log_dir(const platform::Environment& env);

// {home}/.qel/logs.
[[nodiscard]] std::filesystem::path log_dir_under_home(const std::filesystem::path& home);

// The daemon's files under the profile folder that the platform reports;
// QEL_CONFIG_HOME_UNAVAILABLE when it reports none.
[[nodiscard]] Result<DaemonRuntimePaths> daemon_runtime_paths(const platform::Environment& env);

// The process's current directory; QEL_RUNTIME_ROOT_INVALID with the system
// error as cause.
[[nodiscard]] Result<std::filesystem::path> invocation_dir();

inline constexpr std::string_view kFallbackLogFileName = "qel-radiz-fallback.jsonl";

// {dir}/qel-radiz-fallback.jsonl.
[[nodiscard]] std::filesystem::path fallback_log_path(const std::filesystem::path& dir);

}  // namespace qel
