/*
 * Validates post-send hook rules. Recipients are trimmed and checked against the name rule. A
 * command's program is trimmed, then home-expanded or joined under the configuration root, and
 * checked for UTF-8 and length. Every failure is a configuration-parse error made here, apart from
 * the home-directory error that expand_home_prefix returns.
 */
#include "core/hook_rules.hpp"

#include "core/names.hpp"
#include "core/text.hpp"

namespace qel {
namespace {

bool has_home_prefix(std::string_view program) noexcept {
  // Either separator counts after the tilde, whatever the platform; "~user" is not a home prefix.
  return program == "~" || program.starts_with("~/") || program.starts_with("~\\");
}

QelError config_error(std::string_view text) { return QelError::make(QelErrorCode::ConfigParseFailed, text); }

QelError path_too_long_error() {
  return config_error("post-send hook command path exceeds the maximum supported length of " +
                      std::to_string(kHookCommandPathMaxBytes) + " bytes");
}

QelError path_not_utf8_error(const std::filesystem::path& path) {
  return config_error("hook command path is not valid UTF-8: " + to_utf8_lossy(path.native()));
}

}  // namespace

Result<HookRecipient> validate_hook_recipient(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed == "*") return HookRecipient{};
  if (trimmed.empty()) return config_error("post-send hook recipient must not be empty");
  if (auto valid = validate_name_component(trimmed, "hook recipient"); !valid) {
    // The name rule's message is rewrapped under the configuration code, with its old recovery
    // line stripped so that only one remains.
    return config_error(message_without_recovery(valid.error()));
  }
  return HookRecipient{std::string(trimmed)};
}

Result<std::optional<std::filesystem::path>> expand_home_prefix(std::string_view text,
                                                                const platform::Environment& env) {
  if (!has_home_prefix(text)) return std::optional<std::filesystem::path>();
  // After "~" alone nothing remains; otherwise the two-character prefix is skipped, so "~/bin/run"
  // leaves "bin/run".
  std::string_view rest = text.size() > 1 ? text.substr(2) : std::string_view();

  std::optional<std::string_view> home;
  for (const std::string_view name : {"HOME", "USERPROFILE"}) {
    const auto value = env.get(name);
    // A set but empty or non-UTF-8 HOME falls through to USERPROFILE.
    if (value && !value->empty() && is_valid_utf8(*value)) {
      home = value;
      break;
    }
  }
  if (!home) return home_unavailable_error();

  std::filesystem::path path{std::string(*home)};
  while (!rest.empty()) {
    const std::size_t cut = rest.find_first_of("/\\");
    const std::string_view piece = rest.substr(0, cut);
    // Empty pieces from doubled or trailing separators are skipped: "~/a//b/" gives the home
    // directory joined with "a" and "b".
    if (!piece.empty()) path /= std::string(piece);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return std::optional<std::filesystem::path>(std::move(path));
}

Result<void> validate_hook_command(std::vector<std::string>& argv, const std::filesystem::path& config_root,
                                   const platform::Environment& env) {
  if (argv.empty()) return config_error("post-send hook command must not be empty");
  // The trimmed program is written back before any check, so it stays trimmed even when validation
  // later fails.
  argv.front() = std::string(trim_white_space(argv.front()));
  const std::string& program = argv.front();
  if (program.empty()) return config_error("post-send hook command program must not be empty");

  std::filesystem::path path;
  const bool home_prefixed = has_home_prefix(program);
  if (home_prefixed) {
    QEL_ASSIGN_OR_RETURN(auto expanded, expand_home_prefix(program, env));
    path = std::move(*expanded);
    if (!is_valid_utf8(path.native())) return path_not_utf8_error(path);
  } else if (program.find_first_of("/\\") == std::string::npos) {
    // A bare command name, left for the system to look up when it runs.
    if (program.size() > kHookCommandPathMaxBytes) return path_too_long_error();
    return {};
  } else {
    path = std::filesystem::path(program);
  }

  if (!path.is_absolute()) {
    QEL_ASSIGN_OR_RETURN(auto expanded, expand_home_prefix(path.native(), env));
    // A path that is still relative gets one more home expansion, which applies when the home
    // variable itself starts with "~". Otherwise it is joined below config_root, so "bin/hook"
    // under "/etc/qel" becomes "/etc/qel/bin/hook".
    path = expanded ? std::move(*expanded) : config_root / path;
  }
  if (!is_valid_utf8(path.native())) return path_not_utf8_error(path);
  if (path.native().size() > kHookCommandPathMaxBytes) return path_too_long_error();
  argv.front() = path.native();
  return {};
}

}  // namespace qel
