/*
 * Exercises load_config, which starts at a directory, climbs toward the filesystem root or the
 * current directory looking for a regular file named .qel.toml, and parses the nearest one it
 * finds. The result is a QelConfig, no value when no file is found, or an error whose code and
 * message end with the recovery line. ConfigTree gives each test a private temporary tree,
 * restores the working directory afterwards, and builds files and folders through write and mkdir.
 * SingleFileCases runs a table of LoadCase rows: a success row changes defaults_at through its
 * adjust function, and a failure row states its code and a message template that expected_message
 * completes. The remaining tests cover the walk: the nearer file wins, relative starts stop at the
 * current directory, only regular files or links to them count, the size limit applies, and home
 * expansion needs HOME.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/config.hpp"
#include "platform/environment.hpp"
#include "temp_folder.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;

// Each failure expectation in this file ends with this suffix, so the tables list only the
// specific part of the message and expected_message appends the rest.
constexpr std::string_view kConfigRecovery = "\n  Recovery: Repair the active QEL configuration and retry.";

// Meant only for names known to parse. The expected configs hold the parsed form, so team("core")
// is what a " core " entry in a file must load as.
TeamName team(std::string_view text) { return parse_team_name(text).value(); }
HostName host(std::string_view text) { return parse_host_name(text).value(); }

// `text` with every "{path}" replaced by `path`, then the recovery line.
std::string expected_message(std::string text, const fs::path& path) {
  // The search resumes after the inserted text, so a path that itself contained "{path}" would not
  // be replaced again. For example, "at {path}" with "/t/x" becomes "at /t/x".
  for (std::size_t at = text.find("{path}"); at != std::string::npos; at = text.find("{path}", at)) {
    // 6 is the length of "{path}".
    text.replace(at, 6, path.native());
    at += path.native().size();
  }
  // With an empty path and no placeholder, as in the home and current-directory cases, the text
  // gets only the recovery line.
  return text + std::string(kConfigRecovery);
}

// A fresh directory tree under the temporary folder, removed afterwards. The
// current directory is restored too, for the tests that move it.
class ConfigTree : public ::testing::Test {
 protected:
  // An ASSERT failing inside SetUp ends the test before its body runs, so no case works against a
  // folder that is missing.
  void SetUp() override {
    ASSERT_TRUE(folder_.ready());
    // Saved so that tests which call fs::current_path do not leave a changed working directory for
    // later tests; TearDown puts it back.
    previous_cwd_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(previous_cwd_);
  }

  // Truncating matters because SingleFileCases rewrites the same file for every row, and shorter
  // content must not keep the tail of the previous row. Binary mode writes bytes that are not
  // UTF-8 exactly as given. The returned absolute path is what expected_message substitutes.
  fs::path write(const fs::path& relative, std::string_view content) const {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
  }

  // create_directories succeeds when the folders already exist, so several tests can share
  // prefixes such as "ws".
  fs::path mkdir(const fs::path& relative) const {
    fs::create_directories(root_ / relative);
    return root_ / relative;
  }

  // The ancestors of the temporary folder must hold no configuration of their own.
  static bool ancestors_clean(const fs::path& dir) {
    // Climbs from the parent until a path equals its own parent, which is the filesystem root. The
    // root is checked too, because the file test comes before the stop test.
    for (fs::path p = dir.parent_path();; p = p.parent_path()) {
      if (fs::exists(p / ".qel.toml")) return false;
      if (p == p.parent_path()) return true;
    }
  }

  // folder_ must be declared before root_, since members initialise in declaration order and root_
  // binds to folder_'s path.
  qel::testing::TempFolder folder_{"qel-config"};
  const fs::path& root_ = folder_.path();
  fs::path previous_cwd_;
  // Only HOME is set. The hook case with "~/bin/h" expects /home/a/bin/h from this value.
  platform::Environment env_{{"HOME", "/home/a"}};
};

// A default-constructed QelConfig is expected to hold the values pinned by
// DefaultsAreTheDocumentedValues. Only config_root differs; it is the directory that holds the
// file found.
QelConfig defaults_at(const fs::path& root) {
  QelConfig config;
  config.config_root = root;
  return config;
}

using Adjust = void (*)(QelConfig&);

// One table row. A non-null adjust marks a load that must succeed; a null adjust marks one that
// must fail with code and message.
struct LoadCase {
  const char* what;
  std::string toml;
  Adjust adjust = nullptr;  // success: changes from the defaults
  // Most failure rows share ConfigParseFailed; the retired-key rows pass their own code.
  QelErrorCode code = QelErrorCode::ConfigParseFailed;
  std::string message = "";  // failure: the message before the recovery line, "{path}" for the file
};

// Success rows leave code and message at their defaults; the test never reads them.
LoadCase ok(const char* what, std::string toml, Adjust adjust) { return {what, std::move(toml), adjust}; }
LoadCase fails(const char* what, std::string toml, std::string message,
               QelErrorCode code = QelErrorCode::ConfigParseFailed) {
  // A null adjust is what sends this row down the failure branch of the test loop.
  return {what, std::move(toml), nullptr, code, std::move(message)};
}

// Repeats a minimal valid rule count times. It is used with kMaxPostSendHookRules, which loads,
// and with one more, which must fail on the count alone.
std::string hook_rules(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "[[qel.post_send_hooks]]\nrecipient = \"*\"\ncommand = [\"hook\"]\n";
  return text;
}

// Every row rewrites ws/.qel.toml and loads from ws itself, so the file is always found at the
// start directory and config_root equals workspace.
TEST_F(ConfigTree, SingleFileCases) {
  const LoadCase cases[] = {
      ok("empty file gives every default", "", [](QelConfig&) {}),
      ok("top-level identity and default team", "identity = \"me\"\ndefault_team = \"core\"\n",
         [](QelConfig& c) { c.identity = "me"; c.default_team = team("core"); }),
      ok("[qel] values win over top-level ones",
         "identity = \"top\"\ndefault_team = \"top\"\n[qel]\nidentity = \"sec\"\ndefault_team = \"sec\"\n",
         [](QelConfig& c) { c.identity = "sec"; c.default_team = team("sec"); }),
      ok("an overridden top-level default team is never validated",
         "default_team = \"bad team\"\n[qel]\ndefault_team = \"core\"\n",
         [](QelConfig& c) { c.default_team = team("core"); }),
      ok("identity keeps its blanks, default team is trimmed", "[qel]\nidentity = \" me \"\ndefault_team = \" core \"\n",
         [](QelConfig& c) { c.identity = " me "; c.default_team = team("core"); }),
      ok("team members trimmed, blanks dropped, duplicates kept",
         "[qel]\nteam_members = [\"core\", \"\", \"   \", \" core \"]\n",
         [](QelConfig& c) { c.team_members = {team("core"), team("core")}; }),
      ok("smallest max_message_bytes", "[qel]\nmax_message_bytes = 1\n", [](QelConfig& c) { c.max_message_bytes = 1; }),
      ok("largest max_message_bytes", "[qel]\nmax_message_bytes = 1048576\n",
         [](QelConfig& c) { c.max_message_bytes = 1048576; }),
      ok("export size 0", "[qel]\nclaude_jsonl_body_export_max_bytes = 0\n",
         [](QelConfig& c) { c.claude_jsonl_body_export_max_bytes = 0; }),
      ok("export size 1048576", "[qel]\nclaude_jsonl_body_export_max_bytes = 1048576\n",
         [](QelConfig& c) { c.claude_jsonl_body_export_max_bytes = 1048576; }),
      ok("largest sweep_ttl_days, sweep interval 0", "[qel]\nsweep_ttl_days = 4294967295\nsweep_interval_seconds = 0\n",
         [](QelConfig& c) { c.sweep_ttl_days = 4294967295u; c.sweep_interval_seconds = 0; }),
      ok("largest sweep interval", "[qel]\nsweep_interval_seconds = 9223372036854775807\n",
         [](QelConfig& c) { c.sweep_interval_seconds = 9223372036854775807u; }),
      ok("radiz disabled", "[qel.radiz]\nenabled = false\n", [](QelConfig& c) { c.radiz_enabled = false; }),
      ok("radiz enabled", "[qel.radiz]\nenabled = true\n", [](QelConfig&) {}),
      ok("radiz table without enabled", "[qel.radiz]\n", [](QelConfig&) {}),
      ok("radiz table with only unknown keys", "[qel.radiz]\nturbo = \"yes\"\n", [](QelConfig&) {}),
      ok("local host", "[qel]\nlocal_host = \" build.box-1 \"\n", [](QelConfig& c) { c.local_host = host("build.box-1"); }),
      ok("unknown keys ignored wherever they are",
         "other = 5\n[qel]\nunknown = [1, \"x\"]\n[elsewhere]\npost_send_hook = 1\n", [](QelConfig&) {}),
      ok("retired keys at the top level or in [qel.radiz] play no part",
         "post_send_hook = 1\npost_send_hook_members = 2\n[qel.radiz]\npost_send_hook_recipients = 3\n",
         [](QelConfig&) {}),
      ok("[qel] as an array of its values", "qel = [\"me\", \"core\", [\"m1\"]]\n",
         [](QelConfig& c) { c.identity = "me"; c.default_team = team("core"); c.team_members = {team("m1")}; }),
      ok("[qel] and [qel.radiz] as arrays", "qel = [\"me\", \"core\", [], [], 5, 0, [false]]\n",
         [](QelConfig& c) {
           // In the array form, values bind by position: identity, default_team, team_members, a
           // fourth list left empty here, max_message_bytes, claude_jsonl_body_export_max_bytes,
           // then [qel.radiz] as a one-element array holding enabled.
           c.identity = "me";
           c.default_team = team("core");
           c.max_message_bytes = 5;
           c.claude_jsonl_body_export_max_bytes = 0;
           c.radiz_enabled = false;
         }),
      ok("a hook rule as an array", "[qel]\npost_send_hooks = [[\"*\", [\"notify\", \" -x \"]]]\n",
         [](QelConfig& c) { c.post_send_hooks = {{{"notify", " -x "}, HookRecipient{}}}; }),
      ok("hook rules in file order, home expansion from HOME",
         "[[qel.post_send_hooks]]\nrecipient = \" alice \"\ncommand = [\"~/bin/h\"]\n"
         "[[qel.post_send_hooks]]\ncommand = [\"h2\"]\nrecipient = \"*\"\n",
         [](QelConfig& c) {
           // Rules keep file order. Within a rule, the key order does not matter. " alice " is
           // trimmed, "*" gives a default HookRecipient, and "~/" is expanded from env_'s HOME.
           c.post_send_hooks = {{{"/home/a/bin/h"}, HookRecipient{"alice"}}, {{"h2"}, HookRecipient{}}};
         }),

      fails("bytes that are not UTF-8", "identity = \"\xff\"\n",
            "failed to read config at {path}: stream did not contain valid UTF-8"),
      fails("a syntax error wins over a retired key", "[qel]\npost_send_hook_members = [\n",
            "failed to parse config at {path}: Error while parsing array: encountered end-of-file at line 2 column 28"),
      fails("a repeated key is a syntax error", "[qel]\nidentity = \"a\"\nidentity = \"b\"\n",
            "failed to parse config at {path}: Error while parsing key-value pair: cannot redefine existing string "
            "'identity' at line 3 column 12"),
      fails("retired member key reported before legacy keys",
            "[qel]\npost_send_hook = \"x\"\npost_send_hook_members = []\n",
            "error: '{path}' field 'post_send_hook_members' is no longer supported.",
            QelErrorCode::ConfigRetiredHookMembersKey),
      fails("retired recipients key, whatever else the file holds",
            "[qel]\npost_send_hook_recipients = 1\nmax_message_bytes = \"big\"\ndefault_team = \"a b\"\n",
            "error: '{path}' uses retired post-send hook keys. Use [[qel.post_send_hooks]] with recipient and command "
            "entries instead.",
            QelErrorCode::ConfigRetiredLegacyHookKeys),
      fails("retired senders key", "[qel]\npost_send_hook_senders = []\n",
            "error: '{path}' uses retired post-send hook keys. Use [[qel.post_send_hooks]] with recipient and command "
            "entries instead.",
            QelErrorCode::ConfigRetiredLegacyHookKeys),
      fails("qel holding an integer passes the retired-key step", "qel = 5\n",
            "failed to parse config at {path}: invalid type: integer `5`, expected struct RawQelSection for key `qel` "
            "at line 1 column 7"),
      fails("top-level identity of the wrong type", "identity = 5\n",
            "failed to parse config at {path}: invalid type: integer `5`, expected a string for key `identity` at line "
            "1 column 12"),
      fails("radiz holding a boolean", "[qel]\nradiz = true\n",
            "failed to parse config at {path}: invalid type: boolean `true`, expected struct RawRadizSection for key "
            "`qel.radiz` at line 2 column 9"),
      fails("team_members as a string", "[qel]\nteam_members = \"core\"\n",
            "failed to parse config at {path}: invalid type: string \"core\", expected a sequence for key "
            "`qel.team_members` at line 2 column 16"),
      fails("a team member of the wrong type", "[qel]\nteam_members = [\"a\", 2]\n",
            "failed to parse config at {path}: invalid type: integer `2`, expected a string for key "
            "`qel.team_members[1]` at line 2 column 22"),
      fails("[qel] array with too many values", "qel = [\"a\", \"b\", [], [], 1, 1, [], 1, 1, \"h\", 0]\n",
            "failed to parse config at {path}: invalid length 11, expected struct RawQelSection with 10 elements for "
            "key `qel` at line 1 column 7"),
      fails("a hook rule with a third key", "[[qel.post_send_hooks]]\nrecipient = \"*\"\ncommand = [\"h\"]\nwhen = 1\n",
            "failed to parse config at {path}: unknown field `when`, expected `recipient` or `command` for key "
            "`qel.post_send_hooks[0]` at line 4 column 8"),
      fails("a hook rule without command", "[[qel.post_send_hooks]]\nrecipient = \"*\"\n",
            "failed to parse config at {path}: missing field `command` for key `qel.post_send_hooks[0]` at line 1 "
            "column 1"),
      fails("a hook rule without either key reports recipient", "[[qel.post_send_hooks]]\n",
            "failed to parse config at {path}: missing field `recipient` for key `qel.post_send_hooks[0]` at line 1 "
            "column 1"),
      fails("a hook rule array that is too short", "[qel]\npost_send_hooks = [[\"*\"]]\n",
            "failed to parse config at {path}: invalid length 1, expected struct RawPostSendHookRule with 2 elements "
            "for key `qel.post_send_hooks[0]` at line 2 column 20"),
      fails("a hook command of the wrong type", "[[qel.post_send_hooks]]\nrecipient = \"*\"\ncommand = \"h\"\n",
            "failed to parse config at {path}: invalid type: string \"h\", expected a sequence for key "
            "`qel.post_send_hooks[0].command` at line 3 column 11"),
      fails("a blank hook recipient fails unchanged, without the path",
            "[[qel.post_send_hooks]]\nrecipient = \"  \"\ncommand = [\"h\"]\n",
            "post-send hook recipient must not be empty"),
      fails("a hook program failing the command rule", "[[qel.post_send_hooks]]\nrecipient = \"*\"\ncommand = []\n",
            "post-send hook command must not be empty"),
      fails("the first failing hook rule is reported",
            "[[qel.post_send_hooks]]\nrecipient = \"a b\"\ncommand = []\n",
            "address parse failed: hook recipient name must use only ASCII letters, digits, '-' or '_'"),
      fails("65 hook rules fail before any is validated, even with a bad default team",
            "[qel]\ndefault_team = \"\"\n" + hook_rules(kMaxPostSendHookRules + 1),
            "invalid [[qel.post_send_hooks]] count in {path}: 65 exceeds the maximum of 64"),
      fails("an empty [qel] default team despite a valid top-level one", "default_team = \"core\"\n[qel]\ndefault_team = \"\"\n",
            "invalid default team in {path}: address parse failed: team name must not be empty"),
      fails("an invalid top-level default team", "default_team = \"a.b\"\n",
            "invalid default team in {path}: address parse failed: team name must use only ASCII letters, digits, '-' "
            "or '_'"),
      fails("a team member with an inner blank", "[qel]\nteam_members = [\"core\", \"\", \"co re\", \"x.y\"]\n",
            "invalid [qel].team_members entry in {path}: address parse failed: team name must use only ASCII letters, "
            "digits, '-' or '_'"),
      fails("max_message_bytes 0", "[qel]\nmax_message_bytes = 0\n",
            "invalid [qel].max_message_bytes in {path}: 0 must be between 1 and 1048576 bytes"),
      fails("max_message_bytes 1048577", "[qel]\nmax_message_bytes = 1048577\n",
            "invalid [qel].max_message_bytes in {path}: 1048577 must be between 1 and 1048576 bytes"),
      fails("max_message_bytes -1", "[qel]\nmax_message_bytes = -1\n",
            "failed to parse config at {path}: invalid value: integer `-1`, expected u64 for key "
            "`qel.max_message_bytes` at line 2 column 21"),
      fails("max_message_bytes as a float", "[qel]\nmax_message_bytes = 1.5\n",
            "failed to parse config at {path}: invalid type: floating point `1.5`, expected u64 for key "
            "`qel.max_message_bytes` at line 2 column 21"),
      fails("max_message_bytes as a tiny float", "[qel]\nmax_message_bytes = 1e-7\n",
            "failed to parse config at {path}: invalid type: floating point `0.0000001`, expected u64 for key "
            "`qel.max_message_bytes` at line 2 column 21"),
      fails("max_message_bytes as a large float", "[qel]\nmax_message_bytes = 2.5e20\n",
            "failed to parse config at {path}: invalid type: floating point `250000000000000000000`, expected u64 "
            "for key `qel.max_message_bytes` at line 2 column 21"),
      fails("export size 1048577", "[qel]\nclaude_jsonl_body_export_max_bytes = 1048577\n",
            "invalid [qel].claude_jsonl_body_export_max_bytes in {path}: 1048577 exceeds the maximum of 1048576 bytes"),
      fails("sweep_ttl_days 4294967296", "[qel]\nsweep_ttl_days = 4294967296\n",
            "failed to parse config at {path}: invalid value: integer `4294967296`, expected u32 for key "
            "`qel.sweep_ttl_days` at line 2 column 18"),
      fails("sweep_interval_seconds negative", "[qel]\nsweep_interval_seconds = -5\n",
            "failed to parse config at {path}: invalid value: integer `-5`, expected u64 for key "
            "`qel.sweep_interval_seconds` at line 2 column 26"),
      fails("an invalid local host", "[qel]\nlocal_host = \"a..b\"\n",
            "invalid local_host in {path}: address parse failed: host label name must not be empty"),
      fails("a bad default team and a bad local host report the team",
            "[qel]\ndefault_team = \"a b\"\nlocal_host = \"\"\n",
            "invalid default team in {path}: address parse failed: team name must use only ASCII letters, digits, '-' "
            "or '_'"),
      fails("a bad team member and a bad message size report the member",
            "[qel]\nmax_message_bytes = 0\nteam_members = [\"a b\"]\n",
            "invalid [qel].team_members entry in {path}: address parse failed: team name must use only ASCII letters, "
            "digits, '-' or '_'"),
  };
  // Created once; each row only replaces the file inside it.
  const fs::path workspace = mkdir("ws");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the previous row's content; the returned path fills "{path}" in the expected
    // message.
    const fs::path file = write("ws/.qel.toml", c.toml);
    // Loading from ws itself means the file is found at the first step of the walk.
    const auto loaded = load_config(workspace, env_);
    if (c.adjust != nullptr) {
      ASSERT_TRUE(loaded.ok()) << loaded.error().message;
      // The inner optional is present only when a file was found; an empty one here would mean the
      // walk missed ws/.qel.toml.
      ASSERT_TRUE(loaded.value().has_value());
      // Starts from the defaults and applies only the row's changes, so EXPECT_EQ also checks that
      // every field the row does not mention kept its default.
      QelConfig expected = defaults_at(workspace);
      c.adjust(expected);
      EXPECT_EQ(*loaded.value(), expected);
    } else {
      ASSERT_FALSE(loaded.ok());
      EXPECT_EQ(loaded.error().code, c.code);
      // Placeholders become the absolute file path that write returned.
      EXPECT_EQ(loaded.error().message, expected_message(c.message, file));
      // None of the table's failures carries a cause.
      EXPECT_FALSE(loaded.error().cause.has_value());
    }
  }
}

// Pins the default numbers that defaults_at gives the table above. For example, max_message_bytes
// must equal the largest accepted value, 1048576.
TEST_F(ConfigTree, DefaultsAreTheDocumentedValues) {
  write(".qel.toml", "");
  const auto loaded = load_config(root_, env_);
  ASSERT_TRUE(loaded.ok());
  // The first dereference unwraps the Result and the second the optional, which ASSERT_TRUE alone
  // does not prove is present.
  const QelConfig& c = **loaded;
  EXPECT_EQ(c.identity, std::nullopt);
  EXPECT_EQ(c.default_team, std::nullopt);
  EXPECT_TRUE(c.team_members.empty());
  EXPECT_TRUE(c.post_send_hooks.empty());
  EXPECT_EQ(c.max_message_bytes, 1048576u);
  EXPECT_EQ(c.claude_jsonl_body_export_max_bytes, 131072u);
  EXPECT_TRUE(c.radiz_enabled);
  EXPECT_EQ(c.sweep_interval_seconds, 3600u);
  EXPECT_EQ(c.sweep_ttl_days, 30u);
  EXPECT_EQ(c.local_host, std::nullopt);
  EXPECT_EQ(c.config_root, root_);
}

// Exactly kMaxPostSendHookRules rules load; the table's 65-rule row shows that one more is
// refused.
TEST_F(ConfigTree, SixtyFourHookRulesLoad) {
  write(".qel.toml", hook_rules(kMaxPostSendHookRules));
  const auto loaded = load_config(root_, env_);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ((*loaded)->post_send_hooks.size(), 64u);
}

// The file sits in a, while the load starts from a/b/c. The relative program "scripts/h.sh" is
// joined to a, the file's directory, not to the start, and the later argument "x" stays unchanged.
TEST_F(ConfigTree, RelativeHookProgramJoinsTheFilesDirectory) {
  write("a/.qel.toml", "[[qel.post_send_hooks]]\nrecipient = \"*\"\ncommand = [\"scripts/h.sh\", \"x\"]\n");
  const auto loaded = load_config(mkdir("a/b/c"), env_);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  const std::vector<std::string> expected = {(root_ / "a" / "scripts/h.sh").native(), "x"};
  EXPECT_EQ((*loaded)->post_send_hooks.at(0).command, expected);
  EXPECT_EQ((*loaded)->config_root, root_ / "a");
}

TEST_F(ConfigTree, NoFileUpToTheRootIsNoConfiguration) {
  // Any .qel.toml above the temporary folder would be found by the walk and turn the expected
  // empty result into a loaded config.
  if (!ancestors_clean(root_)) GTEST_SKIP() << "an ancestor of the temporary folder holds .qel.toml";
  const auto loaded = load_config(mkdir("a/b"), env_);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_FALSE(loaded->has_value());
}

// Each start must end without a file. "/" and "//" are the root itself. The nonexistent path shows
// the walk works on path components, not on which folders exist. "" looks at the current directory
// only.
TEST_F(ConfigTree, WalkFromTheRootEnds) {
  if (fs::exists("/.qel.toml")) GTEST_SKIP() << "/.qel.toml exists";
  for (const char* start : {"/", "//", "/nonexistent-qel-dir/deeper/", ""}) {
    SCOPED_TRACE(start);
    // root_ holds no .qel.toml in this test, so the "" start finds nothing.
    fs::current_path(root_);  // "" looks only at the current directory
    const auto loaded = load_config(start, env_);
    ASSERT_TRUE(loaded.ok());
    EXPECT_FALSE(loaded->has_value());
  }
}

TEST_F(ConfigTree, NearerFileWinsAndTheFartherIsNeverRead) {
  write(".qel.toml", "identity = \"far\"\n");
  write("a/b/.qel.toml", "identity = \"near\"\n");
  // Both files lie on the walk from a/b, and the walk stops at the first match in a/b.
  auto loaded = load_config(root_ / "a" / "b", env_);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ((*loaded)->identity, std::optional<std::string>("near"));
  EXPECT_EQ((*loaded)->config_root, root_ / "a" / "b");

  // From a directory between the two, the farther one governs.
  loaded = load_config(root_ / "a", env_);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ((*loaded)->identity, std::optional<std::string>("far"));

  // A failing nearer file fails the load; the farther one is not used.
  const fs::path near = write("a/b/.qel.toml", "identity = \n");
  // The nearer file cannot be parsed, and the walk reports it instead of moving on to the valid
  // farther file.
  loaded = load_config(root_ / "a" / "b", env_);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message,
            expected_message("failed to parse config at {path}: Error while parsing key-value pair: expected value, "
                             "saw '\\n' at line 1 column 12",
                             near));
}

// None of these folders exists, yet the walk still climbs through them lexically to root_, and
// root_ becomes config_root.
TEST_F(ConfigTree, StartDirectoryNeedNotExist) {
  write(".qel.toml", "identity = \"here\"\n");
  const auto loaded = load_config(root_ / "not" / "made" / "yet", env_);
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->config_root, root_);
}

// A directory, a FIFO and a dangling link named .qel.toml are all passed over, so the walk reaches
// root_'s regular file.
TEST_F(ConfigTree, OnlyRegularFilesCount) {
  write(".qel.toml", "identity = \"parent\"\n");
  mkdir("ws/.qel.toml");  // a directory
  mkdir("ws/sub");
  // mkfifo returns 0 on success. Opening a FIFO for reading blocks until a writer appears, so a
  // walk that opened it would hang.
  ASSERT_EQ(::mkfifo((root_ / "ws/sub/.qel.toml").c_str(), 0600), 0);  // a FIFO
  mkdir("ws/sub/deep");
  fs::create_symlink(root_ / "missing", root_ / "ws/sub/deep/.qel.toml");  // dangling link

  // Starts below all three non-regular entries so that each level must be skipped in turn.
  auto loaded = load_config(root_ / "ws" / "sub" / "deep", env_);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ((*loaded)->identity, std::optional<std::string>("parent"));
  EXPECT_EQ((*loaded)->config_root, root_);

  // A link to a regular file counts, and the link's own directory is the root.
  write("target/config.toml", "identity = \"linked\"\n");
  mkdir("linked");
  // The link resolves to a regular file elsewhere, yet config_root is the link's directory, not
  // the target's.
  fs::create_symlink(root_ / "target/config.toml", root_ / "linked/.qel.toml");
  loaded = load_config(root_ / "linked", env_);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ((*loaded)->identity, std::optional<std::string>("linked"));
  EXPECT_EQ((*loaded)->config_root, root_ / "linked");
}

TEST_F(ConfigTree, RelativeStartWalksToTheCurrentDirectoryOnly) {
  write(".qel.toml", "identity = \"above the current directory\"\n");
  const fs::path cwd = mkdir("cwd");
  mkdir("cwd/x/y");
  // Changes the working directory for the rest of the test; TearDown restores it.
  fs::current_path(cwd);

  // Neither "x/y", "x" nor "" holds a file: the one above the current
  // directory is never reached.
  auto loaded = load_config("x/y", env_);
  // The walk from "x/y" checks only "x/y", "x" and "", so root_'s file above cwd stays out of
  // reach.
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_FALSE(loaded->has_value());

  // "" stands for the current directory: its file is ".qel.toml", its root the empty path.
  write("cwd/.qel.toml", "identity = \"cwd\"\n[[qel.post_send_hooks]]\nrecipient = \"*\"\ncommand = [\"bin/h\"]\n");
  // Now the "" step finds ".qel.toml". The relative hook program "bin/h" joined to the empty root
  // stays "bin/h".
  loaded = load_config("x/y", env_);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ((*loaded)->identity, std::optional<std::string>("cwd"));
  EXPECT_EQ((*loaded)->config_root, fs::path());
  EXPECT_EQ((*loaded)->post_send_hooks.at(0).command, std::vector<std::string>{"bin/h"});

  // The first component comes before the current directory; a trailing separator changes nothing.
  write("cwd/x/.qel.toml", "identity = \"x\"\n");
  for (const char* start : {"x/y", "x/y/", "x//y//"}) {
    SCOPED_TRACE(start);
    loaded = load_config(start, env_);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    EXPECT_EQ((*loaded)->identity, std::optional<std::string>("x"));
    EXPECT_EQ((*loaded)->config_root, fs::path("x"));
  }

  // A read error names the path as the walk formed it.
  write("cwd/.qel.toml", "\xc0\x80");
  // The path in the message is the relative ".qel.toml" the walk built, so an empty path is passed
  // and only the recovery line is appended.
  loaded = load_config("", env_);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message,
            expected_message("failed to read config at .qel.toml: stream did not contain valid UTF-8", ""));
}

TEST_F(ConfigTree, OversizedFileFailsToRead) {
  const fs::path file = write(".qel.toml", "");
  // resize_file makes the file one byte over kConfigFileMaxBytes without writing content. The load
  // fails while reading, before any parsing, and still uses ConfigParseFailed.
  fs::resize_file(file, kConfigFileMaxBytes + 1);
  const auto loaded = load_config(root_, env_);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().code, QelErrorCode::ConfigParseFailed);
  EXPECT_EQ(loaded.error().message, expected_message("failed to read config at {path}: File too large (os error 27)", file));
}

TEST_F(ConfigTree, HookHomeExpansionNeedsAHome) {
  write(".qel.toml", "[[qel.post_send_hooks]]\nrecipient = \"*\"\ncommand = [\"~/h\"]\n");
  // The environment has no HOME; QEL_HOME does not stand in for it. Expanding "~/h" therefore
  // fails with ConfigHomeUnavailable and a message that names no path.
  const auto loaded = load_config(root_, platform::Environment{{"QEL_HOME", "/q"}});
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().code, QelErrorCode::ConfigHomeUnavailable);
  EXPECT_EQ(loaded.error().message, expected_message("home directory is unavailable", ""));
}

}  // namespace
}  // namespace qel
