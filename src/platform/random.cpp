/*
 * Fills a buffer from getrandom, looping because one call may return fewer bytes than asked and
 * retrying on EINTR; any other errno is returned as a system error.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace qel::platform {

std::error_code fill_random(std::span<std::uint8_t> out) noexcept {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace qel::platform
