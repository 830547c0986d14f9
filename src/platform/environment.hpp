#pragma once
// A snapshot of environment variables. Everything that reads the environment
// takes one of these: the Python layer captures it while holding the GIL, so
// no reader races with a putenv from another Python thread, and tests build
// snapshots without touching the process environment.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <initializer_list>

namespace qel::platform {

class Environment {
 public:
  Environment() = default;
  Environment(std::initializer_list<std::pair<std::string_view, std::string_view>> vars);

  // Copies the whole process environment. Not safe against a concurrent
  // setenv/putenv: call it where the caller excludes those (the GIL).
  [[nodiscard]] static Environment capture();

  // The variable's value, or nothing when it is unset. A set-but-empty
  // variable gives an empty text.
  [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;

  void set(std::string name, std::string value);

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace qel::platform
