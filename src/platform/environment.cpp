#include "platform/environment.hpp"

#include <cstring>

extern char** environ;

namespace qel::platform {

Environment::Environment(std::initializer_list<std::pair<std::string_view, std::string_view>> vars) {
  for (const auto& [name, value] : vars) vars_.insert_or_assign(std::string(name), std::string(value));
}

Environment Environment::capture() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    if (eq == nullptr) continue;
    // The first definition of a name wins, as getenv does.
    env.vars_.emplace(std::string(*entry, static_cast<std::size_t>(eq - *entry)), std::string(eq + 1));
  }
  return env;
}

std::optional<std::string_view> Environment::get(std::string_view name) const {
  const auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return std::string_view(it->second);
}

void Environment::set(std::string name, std::string value) { vars_.insert_or_assign(std::move(name), std::move(value)); }

}  // namespace qel::platform
