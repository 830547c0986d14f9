#pragma once
// A snapshot of the environment variables the module reads. Everything that
// reads the environment takes one of these: the Python layer captures it
// while holding the GIL, so no reader races with a putenv from another Python
// thread, and tests build snapshots without touching the process environment.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <initializer_list>
#include <vector>

namespace qel::platform {

class Environment {
 public:
  Environment() = default;
  Environment(std::initializer_list<std::pair<std::string_view, std::string_view>> vars);

  // Copies the variables the module reads (kReadVariables) from the process
  // environment, in one pass over it; the others are not copied. Not safe
  // against a concurrent setenv/putenv: call it where the caller excludes
  // those (the GIL).
  [[nodiscard]] static Environment capture();

  // The variable's value, or nothing when it is unset. A set-but-empty
  // variable gives an empty text. On a captured snapshot, a name outside
  // kReadVariables is looked up in the process environment at the call.
  [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;

  void set(std::string name, std::string value);

 private:
  std::vector<std::pair<std::string, std::string>> vars_;  // a few: looked up in order
  bool captured_ = false;
};

// The names capture() copies: every variable the module reads.
inline constexpr std::string_view kReadVariables[] = {
    "HOME",         "USERPROFILE", "QEL_HOME",       "QEL_LOG_DIR", "QEL_DAEMON_SOCKET", "QEL_LOCAL_TRANSPORT",
    "QEL_IDENTITY", "QEL_TEAM",    "QEL_SESSION_ID", "QEL_PID"};

}  // namespace qel::platform
