/*
 * Computes the module's locations from the environment and the platform, without touching the
 * disk. resolve_home_dir and resolve_log_dir follow one order. Their QEL variable decides alone
 * when it is set and not empty; otherwise the first of HOME and USERPROFILE that usable_var
 * accepts is used; otherwise home_unavailable_error is returned. validate_home_path holds the home
 * checks, and the JSON reader of HomeDirPath reaches them through from_text.
 */
#include "core/paths.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "platform/profile.hpp"

namespace qel {
namespace {

// The limit as text, built once for the length messages of every check below.
const std::string kMaxText = std::to_string(kHomePathMaxBytes);

// The value of `name` when it is set, not empty and valid UTF-8.
std::optional<std::string_view> usable_var(const platform::Environment& env, std::string_view name) {
  // A variable that is set but empty, or not valid UTF-8, counts as unset, so the loops below move
  // on to the next name.
  const auto value = env.get(name);
  if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

Result<HomeDirPath> validate_home_path(std::filesystem::path path) {
  // The byte limit is counted on this native text, and only after the UTF-8 check has passed.
  const std::string& text = path.native();
  if (!is_valid_utf8(text)) {
    return QelError::make(QelErrorCode::QelHomeUnresolved, "QEL home path must be valid UTF-8");
  }
  if (text.size() > kHomePathMaxBytes) {
    return QelError::make(QelErrorCode::QelHomeUnresolved, "QEL home path must not exceed " + kMaxText + " UTF-8 bytes");
  }
  if (!path.is_absolute()) {
    return QelError::make(QelErrorCode::QelHomeUnresolved, "QEL home path must be an absolute path: " + text);
  }
  return HomeDirPath(std::move(path));
}

std::string HomeDirPath::text() const {
  const std::u8string text = path_.u8string();
  return std::string(text.begin(), text.end());
}

Result<HomeDirPath> HomeDirPath::from_text(std::string_view text) {
  // Builds the path from the text read as UTF-8 bytes, so a JSON value meets every check of
  // validate_home_path.
  return validate_home_path(std::filesystem::path(std::u8string(text.begin(), text.end())));
}

Result<HomeDirPath> resolve_home_dir(const platform::Environment& env) {
  // A bad QEL_HOME returns its own error and never falls back to HOME. After these two checks,
  // validate_home_path still rejects a relative value.
  if (const auto qel_home = env.get("QEL_HOME"); qel_home && !qel_home->empty()) {
    if (!is_valid_utf8(*qel_home)) {
      return QelError::make(QelErrorCode::QelHomeUnresolved, "QEL_HOME must be valid UTF-8");
    }
    if (qel_home->size() > kHomePathMaxBytes) {
      return QelError::make(QelErrorCode::QelHomeUnresolved, "QEL_HOME must not exceed " + kMaxText + " UTF-8 bytes");
    }
    return validate_home_path(std::filesystem::path(std::string(*qel_home)));
  }
  for (const std::string_view name : {"HOME", "USERPROFILE"}) {
    // A HOME that passes usable_var but fails validate_home_path, such as a relative one, is
    // returned as the error, and USERPROFILE is not tried.
    if (const auto value = usable_var(env, name)) return validate_home_path(std::filesystem::path(std::string(*value)));
  }
  return home_unavailable_error();
}

Result<std::filesystem::path> resolve_log_dir(const platform::Environment& env) {
  if (const auto log_dir = env.get("QEL_LOG_DIR"); log_dir && !log_dir->empty()) {
    if (!is_valid_utf8(*log_dir)) {
      return QelError::make(QelErrorCode::ConfigParseFailed, "QEL_LOG_DIR must be valid UTF-8");
    }
    if (log_dir->size() > kHomePathMaxBytes) {
      return QelError::make(QelErrorCode::ConfigParseFailed,
                            "QEL_LOG_DIR must not exceed " + kMaxText + " UTF-8 bytes");
    }
    // Checked here rather than by validate_home_path, so the errors carry ConfigParseFailed
    // instead of QelHomeUnresolved.
    std::filesystem::path path{std::string(*log_dir)};
    if (!path.is_absolute()) {
      return QelError::make(QelErrorCode::ConfigParseFailed,
                            "QEL_LOG_DIR must be an absolute path: " + std::string(*log_dir));
    }
    return path;
  }
  for (const std::string_view name : {"HOME", "USERPROFILE"}) {
    // The base is not validated: HOME=ann gives the relative path ann/.qel/logs.
    if (const auto value = usable_var(env, name)) return log_dir_under_home(std::filesystem::path(std::string(*value)));
  }
  return home_unavailable_error();
}

std::filesystem::path log_dir_under_home(const std::filesystem::path& home) { return home / ".qel" / "logs"; }

Result<DaemonRuntimePaths> daemon_runtime_paths(const platform::Environment& env) {
  const auto profile = platform::user_profile_dir(env);
  // QEL_HOME plays no part here; an empty profile folder counts as none.
  if (!profile || profile->empty()) return home_unavailable_error();
  const std::filesystem::path base = *profile / ".qel";
  const std::filesystem::path daemon_dir = base / "daemon";
  // With profile /home/ann this gives /home/ann/.qel/daemon and /home/ann/.qel/db, with
  // launch.lock, owner.lock and qel-daemon.sock inside the daemon directory, in the field order of
  // DaemonRuntimePaths.
  return DaemonRuntimePaths{daemon_dir, base / "db", daemon_dir / "launch.lock", daemon_dir / "owner.lock",
                            daemon_dir / "qel-daemon.sock"};
}

Result<std::filesystem::path> invocation_dir() {
  auto dir = platform::current_dir();
  if (!dir.ok()) {
    return with_io_error_cause(
        QelError::make(QelErrorCode::RuntimeRootInvalid, "failed to resolve the QEL command invocation directory"),
        dir.error());
  }
  return std::move(dir).value();
}

std::filesystem::path fallback_log_path(const std::filesystem::path& dir) { return dir / kFallbackLogFileName; }

}  // namespace qel
