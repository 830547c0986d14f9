#pragma once
// The workspace configuration file ".qel.toml": found from a start directory
// upward, read as TOML, checked for retired keys, read into its record form
// and validated into one QelConfig. The file is only ever read, and every
// call walks and reads afresh.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/hook_rules.hpp"
#include "core/names.hpp"
#include "platform/environment.hpp"

namespace qel {

inline constexpr std::string_view kConfigFileName = ".qel.toml";
inline constexpr std::size_t kMaxPostSendHookRules = 64;
inline constexpr std::uint64_t kMaxMessageBytesLimit = 1048576;
inline constexpr std::uint64_t kDefaultMaxMessageBytes = 1048576;
inline constexpr std::uint64_t kDefaultBodyExportMaxBytes = 131072;
inline constexpr std::uint64_t kDefaultSweepIntervalSeconds = 3600;
inline constexpr std::uint32_t kDefaultSweepTtlDays = 30;
// A file longer than this fails to read; no real configuration comes near it.
inline constexpr std::size_t kConfigFileMaxBytes = 16 * 1024 * 1024;

struct QelConfig {
  std::optional<std::string> identity;    // [qel].identity, else the top-level one; as written
  std::optional<TeamName> default_team;   // [qel].default_team, else the top-level one
  std::vector<TeamName> team_members;     // file order, blank entries dropped
  std::vector<PostSendHookRule> post_send_hooks;  // file order, at most 64
  std::uint64_t max_message_bytes = kDefaultMaxMessageBytes;                    // 1 to 1048576
  std::uint64_t claude_jsonl_body_export_max_bytes = kDefaultBodyExportMaxBytes;  // 0 to 1048576
  bool radiz_enabled = true;  // false only for [qel.radiz] enabled = false
  std::uint64_t sweep_interval_seconds = kDefaultSweepIntervalSeconds;
  std::uint32_t sweep_ttl_days = kDefaultSweepTtlDays;
  std::optional<HostName> local_host;
  std::filesystem::path config_root;  // the directory that holds the loaded file

  friend bool operator==(const QelConfig&, const QelConfig&) = default;
};

// Looks for ".qel.toml" in `start_directory`, then in each textual parent
// (no disk look-up, no resolution of "." or ".."), up to the root or, for a
// relative start, the empty path (the current directory). A candidate counts
// only when it is a regular file, symbolic links followed. Nothing found is
// no configuration, not an error. The first file found is read and validated;
// every failure is a QelError whose message names that file. `env` serves
// the home expansion of hook programs.
[[nodiscard]] Result<std::optional<QelConfig>> load_config(const std::filesystem::path& start_directory,
                                                           const platform::Environment& env);

}  // namespace qel
