#include "platform/environment.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace qel::platform {
namespace {

bool is_read_variable(std::string_view name) {
  return std::find(std::begin(kReadVariables), std::end(kReadVariables), name) != std::end(kReadVariables);
}

// Whether an entry "NAME=value" may name a variable of the list: its first
// byte opens one of the names. Turns most entries away without finding '='.
bool may_be_read_variable(char first) { return first == 'Q' || first == 'H' || first == 'U'; }

}  // namespace

Environment::Environment(std::initializer_list<std::pair<std::string_view, std::string_view>> vars) {
  for (const auto& [name, value] : vars) set(std::string(name), std::string(value));
}

Environment Environment::capture() {
  Environment env;
  env.captured_ = true;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* text = *entry;
    if (!may_be_read_variable(text[0])) continue;
    const char* eq = std::strchr(text, '=');
    if (eq == nullptr) continue;
    const std::string_view name(text, static_cast<std::size_t>(eq - text));
    if (!is_read_variable(name)) continue;
    // The first definition of a name wins, as getenv does.
    const bool seen = std::any_of(env.vars_.begin(), env.vars_.end(), [&](const auto& var) { return var.first == name; });
    if (!seen) env.vars_.emplace_back(std::string(name), std::string(eq + 1));
  }
  return env;
}

std::optional<std::string_view> Environment::get(std::string_view name) const {
  for (const auto& [var, value] : vars_) {
    if (var == name) return std::string_view(value);
  }
  if (captured_ && !is_read_variable(name)) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value != nullptr) return std::string_view(value);
  }
  return std::nullopt;
}

void Environment::set(std::string name, std::string value) {
  for (auto& [var, held] : vars_) {
    if (var == name) {
      held = std::move(value);
      return;
    }
  }
  vars_.emplace_back(std::move(name), std::move(value));
}

}  // namespace qel::platform
