#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  std::string data;
  data.reserve(static_cast<std::size_t>(info.st_size) < max_bytes ? static_cast<std::size_t>(info.st_size) : max_bytes);
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) break;
    if (data.size() + static_cast<std::size_t>(got) > max_bytes) return std::make_error_code(std::errc::file_too_large);
    data.append(buffer, static_cast<std::size_t>(got));
  }
  return data;
}

}  // namespace qel::platform
