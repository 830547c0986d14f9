// Capability-like texts fed through every failure path of the value types:
// no error message, cause or error text may repeat any part of them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/address.hpp"
#include "core/base64url.hpp"
#include "core/capability.hpp"
#include "core/names.hpp"
#include "core/rfc3339.hpp"
#include "core/semver.hpp"
#include "core/ulid.hpp"
#include "json/record.hpp"

namespace qel {
namespace {

// Every error output of one call, empty when it succeeded.
using Outputs = std::vector<std::string>;

template <class T, class E>
Outputs outputs_of(const Expected<T, E>& result) {
  if (result.ok()) return {};
  const E& error = result.error();
  // A QelError contributes its message and, only when set, its cause, so both texts are checked
  // for leaks.
  if constexpr (std::is_same_v<E, QelError>) {
    Outputs out = {error.message};
    if (error.cause) out.push_back(*error.cause);
    return out;
  } else if constexpr (std::is_enum_v<E>) {
    return {std::string(text(error))};
  } else {
    // Any other error type, such as the semantic-version error, must provide a text() member.
    return {error.text()};
  }
}

// Builds the inputs from five base texts: four freshly generated capabilities, encoded, and one
// fixed text. Each base gives 15 variants, and one blank text is added, for 76 inputs in all.
std::vector<std::string> secrets() {
  std::vector<std::string> base;
  for (int i = 0; i < 4; ++i) {
    const auto capability = generate_local_capability();
    EXPECT_TRUE(capability.ok());
    base.push_back(encode_local_capability(*capability));
  }
  // 43 characters, the length of an unpadded base64url encoding of 32 bytes, so one base does not
  // depend on the random generator.
  base.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopq");
  std::vector<std::string> out;
  for (const auto& text : base) {
    out.push_back(text);
    out.push_back(text + "=");
    out.push_back(text + "A");
    out.push_back(text + "AA");
    // One character short of the 43, so the length or trailing-bit checks fail on a text that is
    // still nearly the whole secret.
    out.push_back(text.substr(0, 42));
    out.push_back(" " + text);
    out.push_back(text + "\n");
    std::string plus = text;
    // Position 7 becomes '+', a standard-base64 character that base64url does not use.
    plus[7] = '+';
    out.push_back(plus);
    std::string bits = text;
    bits.back() = 'B';  // low bits set in the last character
    out.push_back(bits);
    // These wrap the text in the shapes other parsers expect (address, identity, version,
    // timestamp), so each parser's later checks are reached with the secret inside.
    out.push_back(text + "@core");
    out.push_back("ann@" + text);
    out.push_back("ann:" + text + "!");
    out.push_back(text + text + text + text + text + text + text);  // too long for the length limits
    out.push_back("1.2.3-" + text + " x");
    out.push_back("2024-05-01T" + text);
  }
  out.push_back(" \t\u3000");  // reaches the blank-text failures
  return out;
}

// Every window of 8 bytes of the secret (or the whole secret when shorter).
bool leaks(std::string_view output, std::string_view secret) {
  constexpr std::size_t kWindow = 8;
  // Secrets shorter than a window, such as the 5-byte blank text, must not appear whole.
  if (secret.size() < kWindow) return output.find(secret) != std::string_view::npos;
  // A 43-byte text gives offsets 0 to 35, 36 windows. A hit on any one counts as a leak, so even a
  // partial echo fails.
  for (std::size_t i = 0; i + kWindow <= secret.size(); ++i) {
    if (output.find(secret.substr(i, kWindow)) != std::string_view::npos) return true;
  }
  return false;
}

// Every path is run on every input. Each error text it returns must not leak, and each path must
// fail at least once, so its error texts are actually examined.
TEST(SecretText, NoErrorRepeatsTheInput) {
  // Each entry pairs a label for the failure message with a parser wrapped by outputs_of.
  const std::vector<std::pair<const char*, std::function<Outputs(const std::string&)>>> paths = {
      {"team", [](const std::string& s) { return outputs_of(parse_team_name(s)); }},
      {"agent", [](const std::string& s) { return outputs_of(parse_agent_name(s)); }},
      {"chat id", [](const std::string& s) { return outputs_of(parse_chat_id(s)); }},
      {"task id", [](const std::string& s) { return outputs_of(parse_task_id(s)); }},
      {"host", [](const std::string& s) { return outputs_of(parse_host_name(s)); }},
      {"pane id", [](const std::string& s) { return outputs_of(parse_pane_id(s)); }},
      {"model", [](const std::string& s) { return outputs_of(parse_model_name(s)); }},
      {"session id", [](const std::string& s) { return outputs_of(parse_optional_session_id(s)); }},
      {"owner generation", [](const std::string& s) { return outputs_of(parse_owner_generation(s)); }},
      {"message id", [](const std::string& s) { return outputs_of(parse_message_id(s)); }},
      {"ulid", [](const std::string& s) { return outputs_of(Ulid::parse(s)); }},
      {"timestamp", [](const std::string& s) { return outputs_of(parse_timestamp(s)); }},
      {"rfc 3339", [](const std::string& s) { return outputs_of(parse_rfc3339(s)); }},
      {"semantic version", [](const std::string& s) { return outputs_of(SemanticVersion::parse(s)); }},
      {"identity", [](const std::string& s) { return outputs_of(parse_agent_identity(s)); }},
      {"address", [](const std::string& s) { return outputs_of(parse_agent_address(s)); }},
      {"base64url", [](const std::string& s) { return outputs_of(base64url_decode(s)); }},
      {"capability", [](const std::string& s) { return outputs_of(parse_local_capability(s)); }},
  };
  const std::vector<std::string> inputs = secrets();
  for (const auto& [name, path] : paths) {
    std::size_t failures = 0;
    for (const auto& input : inputs) {
      for (const auto& output : path(input)) {
        ++failures;
        EXPECT_FALSE(leaks(output, input)) << name << ": " << output;
      }
    }
    // Catches a path that accepts every input; with no failures, the leak check above would pass
    // without checking anything.
    EXPECT_GT(failures, 0U) << name << " never failed";
  }
}

// The reader error of `json` read as a T, from text and from a buffered value.
template <class T>
Outputs json_outputs(const std::string& json) {
  // Two routes: from_json reads the text directly, while parse then from_value reads an already
  // parsed value. If the text itself does not parse, the second route adds nothing, so one text
  // gives zero, one or two outputs.
  Outputs out;
  if (auto read = json::from_json<T>(json); !read.ok()) out.push_back(read.error().display());
  if (auto value = json::parse(json); value.ok()) {
    if (auto read = json::from_value<T>(*value); !read.ok()) out.push_back(read.error().display());
  }
  return out;
}

// The text as a JSON string.
std::string quoted(const std::string& s) { return json::to_json(s); }

// The same check as the parser test, but each input reaches its type through the JSON reader,
// encoded as a JSON string.
TEST(SecretText, NoJsonReaderRepeatsTheInput) {
  const std::vector<std::pair<const char*, std::function<Outputs(const std::string&)>>> paths = {
      {"team", [](const std::string& s) { return json_outputs<TeamName>(quoted(s)); }},
      {"agent", [](const std::string& s) { return json_outputs<AgentName>(quoted(s)); }},
      {"chat id", [](const std::string& s) { return json_outputs<ChatId>(quoted(s)); }},
      {"task id", [](const std::string& s) { return json_outputs<TaskId>(quoted(s)); }},
      {"host", [](const std::string& s) { return json_outputs<HostName>(quoted(s)); }},
      {"pane id", [](const std::string& s) { return json_outputs<std::optional<PaneId>>(quoted(s)); }},
      {"model", [](const std::string& s) { return json_outputs<ModelName>(quoted(s)); }},
      {"session id", [](const std::string& s) { return json_outputs<SessionId>(quoted(s)); }},
      {"optional session id", [](const std::string& s) { return json_outputs<std::optional<SessionId>>(quoted(s)); }},
      {"owner generation", [](const std::string& s) { return json_outputs<OwnerGeneration>(quoted(s)); }},
      {"message id", [](const std::string& s) { return json_outputs<QelMessageId>(quoted(s)); }},
      {"timestamp", [](const std::string& s) { return json_outputs<IsoTimestamp>(quoted(s)); }},
      {"semantic version", [](const std::string& s) { return json_outputs<SemanticVersion>(quoted(s)); }},
      {"capability", [](const std::string& s) { return json_outputs<LocalCapability>(quoted(s)); }},
      {"address agent",
       [](const std::string& s) { return json_outputs<AgentAddress>(R"({"agent":)" + quoted(s) + "}"); }},
      {"address team",
       [](const std::string& s) {
         // Only the team value comes from the input; the agent and host values are fixed around
         // it.
         return json_outputs<AgentAddress>(R"({"agent":"ann","team":)" + quoted(s) + R"(,"host":"h h"})");
       }},
  };
  const std::vector<std::string> inputs = secrets();
  for (const auto& [name, path] : paths) {
    std::size_t failures = 0;
    for (const auto& input : inputs) {
      for (const auto& output : path(input)) {
        ++failures;
        EXPECT_FALSE(leaks(output, input)) << name << ": " << output;
      }
    }
    EXPECT_GT(failures, 0U) << name << " never failed";
  }
}

// A record that carries capabilities, as the lease and endpoint records do.
struct Holder {
  // A plain, an optional and a sequence field, so the debug form is checked for each of the three
  // shapes a capability can sit in.
  LocalCapability capability;
  std::optional<LocalCapability> previous;
  std::vector<LocalCapability> all;
};
// Describes Holder to the JSON layer by record name and three fields; debug_string, to_json and
// from_json below all use it.
constexpr auto describe_json(json::tag<Holder>) {
  return json::record<Holder>("Holder", json::field("capability", &Holder::capability),
                              json::field("previous", &Holder::previous), json::field("all", &Holder::all));
}

TEST(SecretText, NoDebugFormShowsACapability) {
  for (int i = 0; i < 4; ++i) {
    const auto capability = generate_local_capability();
    ASSERT_TRUE(capability.ok());
    const std::string text = encode_local_capability(*capability);
    // The same capability fills every slot, so any slot that rendered the real text would be
    // caught.
    const Holder holder{*capability, *capability, {*capability, *capability}};
    const std::string rendered = json::debug_string(holder);
    EXPECT_FALSE(leaks(rendered, text)) << rendered;
    // The exact text shows an optional as Some(...), a vector as [...], and each capability as a
    // fixed placeholder.
    EXPECT_EQ(rendered,
              "Holder { capability: LocalCapability([REDACTED]), previous: Some(LocalCapability([REDACTED])), "
              "all: [LocalCapability([REDACTED]), LocalCapability([REDACTED])] }");
    // Read back from its JSON form, the value still renders redacted.
    const auto back = json::from_json<Holder>(json::to_json(holder));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(json::debug_string(*back), rendered);
  }
}

// debug_text on the value itself, outside any record, gives the same placeholder.
TEST(SecretText, CapabilityHasNoRevealingForm) {
  const auto capability = generate_local_capability();
  ASSERT_TRUE(capability.ok());
  const std::string text = encode_local_capability(*capability);
  EXPECT_EQ(capability->debug_text(), "LocalCapability([REDACTED])");
  EXPECT_FALSE(leaks(capability->debug_text(), text));
}

}  // namespace
}  // namespace qel
