#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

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

namespace {

// What is appended (a session's log) is its owner's only.
constexpr mode_t kAppendFileMode = 0600;

LockedAppendFile::Error append_error(LockedAppendFile::Failure kind, std::error_code os_error = {}) {
  return {kind, os_error};
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Cuts what a failed write put at the end of the file back off, unless the
// file has grown past it meanwhile.
void cut_back(int fd, off_t start, std::size_t written) {
  struct stat info {};
  if (start >= 0 && ::fstat(fd, &info) == 0 && info.st_size == start + static_cast<off_t>(written)) {
    [[maybe_unused]] const int cut = ::ftruncate(fd, start);
  }
}

}  // namespace

Expected<LockedAppendFile, LockedAppendFile::Error> LockedAppendFile::try_open(const std::filesystem::path& path) {
  int fd;
  do {
    // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a reader.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, kAppendFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return append_error(Failure::Io, last_error());
  OwnedDescriptor file(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return append_error(Failure::Io, last_error());
  if (!S_ISREG(opened.st_mode)) return append_error(Failure::NotRegular);
  auto locked = FileLock::try_lock_file(std::move(file));
  if (!locked.ok()) {
    const FileLock::Error& failed = locked.error();
    if (failed.kind == FileLock::Failure::AlreadyLocked) return append_error(Failure::Busy);
    return append_error(Failure::Io, failed.os_error);
  }
  // Whoever held the lock before may have moved this file away from the path.
  struct stat at_path {};
  if (::stat(path.c_str(), &at_path) != 0) {
    if (errno == ENOENT) return append_error(Failure::Busy);
    return append_error(Failure::Io, last_error());
  }
  if (!same_file(opened, at_path)) return append_error(Failure::Busy);
  return LockedAppendFile(std::move(locked).value());
}

std::optional<std::uintmax_t> LockedAppendFile::size() const {
  struct stat info {};
  if (::fstat(lock_.native(), &info) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(info.st_size);
}

Expected<void, LockedAppendFile::Error> LockedAppendFile::append(std::string_view bytes) {
  const int fd = lock_.native();
  std::size_t written = 0;
  off_t start = -1;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const Error failure = n < 0 ? append_error(Failure::Io, last_error()) : append_error(Failure::NoProgress);
      if (written > 0) cut_back(fd, start, written);
      return failure;
    }
    if (written == 0) start = ::lseek(fd, 0, SEEK_CUR) - n;
    written += static_cast<std::size_t>(n);
  }
  return {};
}

Expected<void, LockedAppendFile::Error> LockedAppendFile::close() {
  if (const std::error_code ec = lock_.release()) return append_error(Failure::Io, ec);
  return {};
}

}  // namespace qel::platform
