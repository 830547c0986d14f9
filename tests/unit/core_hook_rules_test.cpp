/*
 * Tests the post-send hook rules. validate_hook_recipient trims blanks and accepts either "*" for
 * any recipient or a plain ASCII name. validate_hook_command rewrites argv in place and resolves
 * only the program in argv[0] against a root directory and an environment. After trimming, the
 * program stays bare, is expanded from a leading "~", stays as written when absolute, or is joined
 * to the root when it holds a separator. The resolved path may not exceed
 * kHookCommandPathMaxBytes, and each failure carries the configuration recovery line and no cause.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/hook_rules.hpp"
#include "platform/environment.hpp"

namespace qel {
namespace {

// These copy the exact messages that QelError::make builds, so the cases can compare whole message
// strings.
constexpr std::string_view kConfigRecovery = "\n  Recovery: Repair the active QEL configuration and retry.";
constexpr std::string_view kHomeUnavailable = "home directory is unavailable\n  Recovery: Repair the active QEL configuration and retry.";
// The text names 4096, matching the length cases built from kHookCommandPathMaxBytes below.
constexpr std::string_view kTooLong = "post-send hook command path exceeds the maximum supported length of 4096 bytes";

std::string config_message(std::string_view text) { return std::string(text) + std::string(kConfigRecovery); }

TEST(HookRecipient, Rules) {
  const std::string bad_name =
      config_message("address parse failed: hook recipient name must use only ASCII letters, digits, '-' or '_'");
  const std::string blank = config_message("post-send hook recipient must not be empty");
  // Trimming removes Unicode blanks such as U+3000 as well as ASCII ones. "*bob" and "**" fail the
  // name rule, so "*" is special only when it is the whole trimmed text.
  const struct {
    const char* input;
    std::optional<HookRecipient> expected;
    std::string message;
  } cases[] = {
      {" * ", HookRecipient{}, ""},
      {"\u3000*\t", HookRecipient{}, ""},
      {" alice ", HookRecipient{"alice"}, ""},
      {"*bob", std::nullopt, bad_name},
      {"**", std::nullopt, bad_name},
      {"al ice", std::nullopt, bad_name},
      {"", std::nullopt, blank},
      {" \t\n", std::nullopt, blank},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto recipient = validate_hook_recipient(c.input);
    if (c.expected) {
      ASSERT_TRUE(recipient.ok()) << recipient.error().message;
      EXPECT_EQ(recipient.value(), *c.expected);
      // is_any holds exactly when the recipient has no name, which is the "*" case.
      EXPECT_EQ(recipient->is_any(), !c.expected->name.has_value());
    } else {
      ASSERT_FALSE(recipient.ok());
      EXPECT_EQ(recipient.error().code, QelErrorCode::ConfigParseFailed);
      EXPECT_EQ(recipient.error().message, c.message);
      EXPECT_FALSE(recipient.error().cause.has_value());
    }
  }
}

// One resolution case. The code, message and root have defaults, so a success case lists only the
// program, the environment and the expected argv.
struct CommandCase {
  const char* what;
  std::vector<std::string> argv;
  platform::Environment env;
  // On success the resolved argument vector; on failure empty, with code and message.
  std::vector<std::string> expected;
  QelErrorCode code = QelErrorCode::ConfigParseFailed;
  std::string message = "";
  // Cases override the root to test a trailing separator, an empty root, a long root and a root
  // that is not UTF-8.
  std::string root = "/work/repo";
};

TEST(HookCommand, Resolution) {
  const platform::Environment home{{"HOME", "/home/a"}};
  // A bare name is checked unchanged against the limit: 4096 bytes passes and 4097 fails.
  const std::string bare_max(kHookCommandPathMaxBytes, 'b');
  const std::string bare_over(kHookCommandPathMaxBytes + 1, 'b');
  // "/work/repo/" is 11 bytes: a 4085-byte relative program joins to exactly 4096.
  const std::string joined_max_rel = "s/" + std::string(4083, 'j');
  const std::string joined_over_rel = joined_max_rel + "j";
  // One leading slash plus 4096 bytes makes 4097, one over the limit, with nothing joined.
  const std::string absolute_over = "/" + std::string(kHookCommandPathMaxBytes, 'a');
  // Notable rules in this table: only the program is trimmed and arguments keep their spaces; a
  // backslash counts as a separator; "~" expands only alone or before a separator; the expanded
  // form drops doubled and trailing separators, while joined and absolute paths keep them as
  // written; home comes from HOME, or from USERPROFILE when HOME is unset, empty or not UTF-8, and
  // never from QEL_HOME; a missing home fails only programs that need it.
  const CommandCase cases[] = {
      {"empty list", {}, home, {}, QelErrorCode::ConfigParseFailed, config_message("post-send hook command must not be empty")},
      {"blank program", {" \t", "x"}, home, {}, QelErrorCode::ConfigParseFailed,
       config_message("post-send hook command program must not be empty")},
      {"bare name trimmed, arguments untouched", {" notify-send ", " --urgent "}, home, {"notify-send", " --urgent "}},
      {"bare name", {"hook"}, home, {"hook"}},
      {"tilde followed by a name stays a bare name", {"~tool"}, home, {"~tool"}},
      {"relative path joined, written separators kept", {"scripts/hook.cmd"}, home, {"/work/repo/scripts/hook.cmd"}},
      {"backslash makes it a relative path", {"scripts\\hook.cmd"}, home, {"/work/repo/scripts\\hook.cmd"}},
      {"dot backslash is relative", {".\\hook.cmd", "a"}, home, {"/work/repo/.\\hook.cmd", "a"}},
      {"tilde name with a separator is relative", {"~tool/hook"}, home, {"/work/repo/~tool/hook"}},
      {"inner tilde not expanded", {"bin/~/hook"}, home, {"/work/repo/bin/~/hook"}},
      {"absolute stays as written", {"/opt/tools//hook"}, home, {"/opt/tools//hook"}},
      {"root with a trailing separator", {"scripts/hook"}, home, {"/work/repo/scripts/hook"}, QelErrorCode::ConfigParseFailed,
       "", "/work/repo/"},
      {"empty root (file in the current directory)", {"scripts/hook"}, home, {"scripts/hook"},
       QelErrorCode::ConfigParseFailed, "", ""},
      {"tilde alone", {"~"}, home, {"/home/a"}},
      {"tilde slash", {"~/"}, home, {"/home/a"}},
      {"doubled separators skipped", {"~/bin//hook"}, home, {"/home/a/bin/hook"}},
      {"backslashes and a trailing one", {"~\\bin\\"}, home, {"/home/a/bin"}},
      {"tilde with blanks around it", {"  ~/x  "}, home, {"/home/a/x"}},
      {"USERPROFILE when HOME is unset", {"~/x"}, {{"USERPROFILE", "/u"}}, {"/u/x"}},
      {"USERPROFILE when HOME is empty", {"~/x"}, {{"HOME", ""}, {"USERPROFILE", "/u"}}, {"/u/x"}},
      {"USERPROFILE when HOME is not UTF-8", {"~/x"}, {{"HOME", "/h\xff"}, {"USERPROFILE", "/u"}}, {"/u/x"}},
      {"QEL_HOME plays no part", {"~/x"}, {{"QEL_HOME", "/q"}, {"HOME", "/home/a"}}, {"/home/a/x"}},
      {"a relative home is joined to the root", {"~/x"}, {{"HOME", "rel"}}, {"/work/repo/rel/x"}},
      {"no home directory", {"~/x"}, {{"HOME", ""}, {"USERPROFILE", ""}, {"QEL_HOME", "/q"}}, {},
       QelErrorCode::ConfigHomeUnavailable, std::string(kHomeUnavailable)},
      {"no home directory, tilde alone", {"~"}, {}, {}, QelErrorCode::ConfigHomeUnavailable, std::string(kHomeUnavailable)},
      {"no home directory, bare name loads", {"hook"}, {}, {"hook"}},
      {"no home directory, relative path loads", {"bin/hook"}, {}, {"/work/repo/bin/hook"}},
      {"bare name of 4096 bytes", {bare_max}, home, {bare_max}},
      {"bare name of 4097 bytes", {bare_over}, home, {}, QelErrorCode::ConfigParseFailed, config_message(kTooLong)},
      {"joined path of 4096 bytes", {joined_max_rel}, home, {"/work/repo/" + joined_max_rel}},
      {"joined path of 4097 bytes", {joined_over_rel}, home, {}, QelErrorCode::ConfigParseFailed, config_message(kTooLong)},
      {"short program, long root", {"a/b"}, home, {}, QelErrorCode::ConfigParseFailed, config_message(kTooLong),
       "/" + std::string(4094, 'r')},
      {"absolute of 4097 bytes", {absolute_over}, home, {}, QelErrorCode::ConfigParseFailed, config_message(kTooLong)},
      {"expanded home of 4097 bytes", {"~/x"}, {{"HOME", "/" + std::string(4094, 'h')}}, {},
       QelErrorCode::ConfigParseFailed, config_message(kTooLong)},
      {"root not UTF-8", {"bin/hook"}, home, {}, QelErrorCode::ConfigParseFailed,
       config_message("hook command path is not valid UTF-8: /work/r\xef\xbf\xbdpo/bin/hook"), "/work/r\xffpo"},
      {"root not UTF-8, bare name unaffected", {"hook"}, home, {"hook"}, QelErrorCode::ConfigParseFailed, "",
       "/work/r\xffpo"},
  };
  // The limit applies to the resolved path. A 4095-byte root plus "/a/b" joins to 4099 bytes, and
  // a 4095-byte HOME plus "/x" expands to 4097, so both fail even though the written program is
  // short.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = c.argv;
    // The resolved program is written back into argv, so the test passes a copy and compares that
    // copy afterwards.
    const auto checked = validate_hook_command(argv, std::filesystem::path(c.root), c.env);
    // An empty expected vector marks a failure case, since a successful resolution always leaves
    // at least the program.
    if (!c.expected.empty()) {
      ASSERT_TRUE(checked.ok()) << checked.error().message;
      EXPECT_EQ(argv, c.expected);
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().code, c.code);
      EXPECT_EQ(checked.error().message, c.message);
      // A validation failure never attaches a cause.
      EXPECT_FALSE(checked.error().cause.has_value());
    }
  }
}

TEST(HookCommand, ExpandHomePrefix) {
  const platform::Environment home{{"HOME", "/home/a"}};
  const struct {
    const char* input;
    std::optional<std::string> expected;
  } cases[] = {
      {"~", "/home/a"},       {"~/", "/home/a"},   {"~\\", "/home/a"},         {"~//a\\\\b/", "/home/a/a/b"},
      {"~tool", std::nullopt}, {"x/~", std::nullopt}, {" ~", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The result is ok with no path when the input is not "~" alone or "~" followed by a
    // separator, as with a leading space or empty text.
    const auto expanded = expand_home_prefix(c.input, home);
    ASSERT_TRUE(expanded.ok());
    // A present path is compared through native(): doubled and mixed separators come out as single
    // forward slashes.
    EXPECT_EQ(expanded.value() ? std::optional<std::string>(expanded.value()->native()) : std::nullopt, c.expected);
  }
  // A missing home is an error only when expansion is needed, so "bin" still passes with an empty
  // environment.
  const auto missing = expand_home_prefix("~/x", platform::Environment{});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, QelErrorCode::ConfigHomeUnavailable);
  EXPECT_TRUE(expand_home_prefix("bin", platform::Environment{}).ok());
}

}  // namespace
}  // namespace qel
