/*
 * Finds the user's home folder and the current directory, both without throwing. An absolute HOME
 * from the given environment wins; otherwise the effective user's password database entry is read,
 * and an entry without an absolute home gives nullopt.
 */
#include "platform/profile.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qel::platform {

std::optional<std::filesystem::path> user_profile_dir(const Environment& env) {
  if (const auto home = env.get("HOME"); home && !home->empty() && home->front() == '/') {
    return std::filesystem::path(std::string(*home));
  }
  long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit, so the buffer doubles (16384 → 32768 → …) while it is
    // under 1u << 20 bytes; past that, ERANGE falls to the check below and gives nullopt.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
    return std::filesystem::path(found->pw_dir);
  }
}

Expected<std::filesystem::path, std::error_code> current_dir() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  if (ec) return ec;
  return dir;
}

}  // namespace qel::platform
