// Capability-like texts fed through every failure path of the value types:
// no error message, cause or error text may repeat any part of them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/address.hpp"
#include "core/base64url.hpp"
#include "core/capability.hpp"
#include "core/names.hpp"
#include "core/rfc3339.hpp"
#include "core/semver.hpp"
#include "core/ulid.hpp"

namespace qel {
namespace {

// Every error output of one call, empty when it succeeded.
using Outputs = std::vector<std::string>;

template <class T>
Outputs outputs_of(const Result<T>& result) {
  if (result.ok()) return {};
  Outputs out = {result.error().message};
  if (result.error().cause) out.push_back(*result.error().cause);
  return out;
}

template <class T, class E>
Outputs outputs_of(const std::variant<T, E>& result) {
  if (const auto* error = std::get_if<E>(&result)) {
    if constexpr (std::is_enum_v<E>) {
      return {std::string(text(*error))};
    } else {
      return {error->text()};
    }
  }
  return {};
}

std::vector<std::string> secrets() {
  std::vector<std::string> base;
  for (int i = 0; i < 4; ++i) {
    const auto capability = generate_local_capability();
    EXPECT_TRUE(capability.ok());
    base.push_back(encode_local_capability(*capability));
  }
  base.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopq");
  std::vector<std::string> out;
  for (const auto& text : base) {
    out.push_back(text);
    out.push_back(text + "=");
    out.push_back(text + "A");
    out.push_back(text + "AA");
    out.push_back(text.substr(0, 42));
    out.push_back(" " + text);
    out.push_back(text + "\n");
    std::string plus = text;
    plus[7] = '+';
    out.push_back(plus);
    std::string bits = text;
    bits.back() = 'B';  // low bits set in the last character
    out.push_back(bits);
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
  if (secret.size() < kWindow) return output.find(secret) != std::string_view::npos;
  for (std::size_t i = 0; i + kWindow <= secret.size(); ++i) {
    if (output.find(secret.substr(i, kWindow)) != std::string_view::npos) return true;
  }
  return false;
}

TEST(SecretText, NoErrorRepeatsTheInput) {
  const std::vector<std::pair<const char*, std::function<Outputs(const std::string&)>>> paths = {
      {"team", [](const std::string& s) { return outputs_of(parse_team_name(s)); }},
      {"agent", [](const std::string& s) { return outputs_of(parse_agent_name(s)); }},
      {"chat id", [](const std::string& s) { return outputs_of(parse_chat_id(s)); }},
      {"task id", [](const std::string& s) { return outputs_of(parse_task_id(s)); }},
      {"host", [](const std::string& s) { return outputs_of(parse_host_name(s)); }},
      {"pane id", [](const std::string& s) { return outputs_of(parse_pane_id(s)); }},
      {"model", [](const std::string& s) { return outputs_of(parse_model_name(s)); }},
      {"session id",
       [](const std::string& s) {
         const auto got = parse_optional_session_id(s);
         if (const auto* e = std::get_if<SessionIdError>(&got)) return Outputs{e->text()};
         return Outputs{};
       }},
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
    EXPECT_GT(failures, 0U) << name << " never failed";
  }
}

TEST(SecretText, CapabilityHasNoRevealingForm) {
  const auto capability = generate_local_capability();
  ASSERT_TRUE(capability.ok());
  const std::string text = encode_local_capability(*capability);
  EXPECT_EQ(capability->debug_text(), "LocalCapability([REDACTED])");
  EXPECT_FALSE(leaks(capability->debug_text(), text));
}

}  // namespace
}  // namespace qel
