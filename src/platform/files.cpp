#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qel::platform {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

Expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  Fd file;
  do {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) return last_error();
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return last_error();
  if (!S_ISREG(info.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  // One read of the size fstat gave plus one byte: a short read on a regular
  // file is its end, so a file that did not change is read whole without a
  // second read to see the end. One that grew meanwhile is read on.
  const auto size = static_cast<std::size_t>(info.st_size);
  std::string data(std::min(size, max_bytes) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    const ssize_t got = ::read(file.fd, data.data() + filled, data.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    const auto count = static_cast<std::size_t>(got);
    filled += count;
    if (filled > max_bytes) return std::make_error_code(std::errc::file_too_large);
    if (count == 0 || filled < data.size()) break;
    data.resize(std::min(data.size() * 2, max_bytes + 1));
  }
  data.resize(filled);
  return data;
}

}  // namespace qel::platform
