#pragma once
// Post-send hook rules: a recipient and a command tied to messages sent to
// that recipient, as a workspace's configuration lists them. The checks here
// validate a rule and resolve its program; nothing is run, looked up or
// tested for existence.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/environment.hpp"

namespace qel {

// Limit, in UTF-8 bytes, of a resolved program.
inline constexpr std::size_t kHookCommandPathMaxBytes = 4096;

// Whom a rule applies to: everyone ("*"), or the recipient named by `name`
// (trimmed, valid under the name rule).
struct HookRecipient {
  std::optional<std::string> name;  // absent: any recipient

  [[nodiscard]] bool is_any() const noexcept { return !name.has_value(); }
  friend bool operator==(const HookRecipient&, const HookRecipient&) = default;
};

// `command` is the argument vector, at least one element: the resolved
// program, then the arguments exactly as written.
struct PostSendHookRule {
  std::vector<std::string> command;
  HookRecipient recipient;

  friend bool operator==(const PostSendHookRule&, const PostSendHookRule&) = default;
};

// The trimmed text: "*" is any recipient, blank fails ("post-send hook
// recipient must not be empty"), anything else must pass the name rule under
// the label "hook recipient". Failures are QEL_CONFIG_PARSE_FAILED.
[[nodiscard]] Result<HookRecipient> validate_hook_recipient(std::string_view text);

// Checks the command and replaces its first element by the resolved program:
// trimmed; a home-prefixed program ("~", "~/...", "~\...") expanded from HOME
// or USERPROFILE; a program without '/' and '\' kept as a bare name; an
// absolute path kept; any other path joined below `config_root`. The result
// must be valid UTF-8 of at most 4096 bytes. Failures are
// QEL_CONFIG_PARSE_FAILED, except a home expansion without a home directory
// (QEL_CONFIG_HOME_UNAVAILABLE). The other elements are neither trimmed nor
// checked.
[[nodiscard]] Result<void> validate_hook_command(std::vector<std::string>& argv,
                                                 const std::filesystem::path& config_root,
                                                 const platform::Environment& env);

// Nothing when `text` is not "~" and does not begin with "~/" or "~\";
// otherwise the home directory ("HOME", else "USERPROFILE", either only when
// valid UTF-8 and not empty; "QEL_HOME" plays no part) with each non-empty
// piece of the rest, split at '/' and '\', appended as one component.
// QEL_CONFIG_HOME_UNAVAILABLE when no home directory is known.
[[nodiscard]] Result<std::optional<std::filesystem::path>> expand_home_prefix(std::string_view text,
                                                                              const platform::Environment& env);

}  // namespace qel
