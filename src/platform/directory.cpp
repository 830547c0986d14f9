/*
 * Creates chains of 0700 directories by path, and wraps an owned directory descriptor whose child
 * operations resolve names against it through the *at calls. Both open and open_or_create_child
 * return new handles. open_or_create_child and remove_file accept only a single name component.
 * Handles are move-only; a moved-from handle holds -1, which the destructor and move assignment
 * skip when closing.
 */
#include "platform/directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qel::platform {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr mode_t kPrivateDirectoryMode = 0700;

std::error_code last_error() { return {errno, std::system_category()}; }

// Rejects "", ".", ".." and any name containing '/', so every *at call names an entry directly
// inside this directory.
bool is_single_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

std::error_code create_private_directories(const std::filesystem::path& path) {
  if (path.empty()) return {};
  struct stat info {};
  // An existing path succeeds only when it is a directory; a regular file there gives
  // not_a_directory.
  if (::stat(path.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) ? std::error_code{} : std::make_error_code(std::errc::not_a_directory);
  }
  // Any stat failure other than a missing entry, such as EACCES, is returned unchanged.
  if (errno != ENOENT) return last_error();
  const std::filesystem::path parent = path.parent_path();
  // Parents are created first, recursively. The recursion stops at an empty parent (a relative
  // path's first component) or where parent_path gives the path itself, as for "/".
  if (!parent.empty() && parent != path) {
    if (const std::error_code ec = create_private_directories(parent)) return ec;
  }
  if (::mkdir(path.c_str(), kPrivateDirectoryMode) == 0) return {};
  const std::error_code failed = last_error();
  // Made meanwhile by someone else, or a trailing separator naming the parent.
  if (failed.value() == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return failed;
}

Expected<DirectoryHandle, std::error_code> DirectoryHandle::open(const std::filesystem::path& path) {
  int fd;
  do {
    // Retried while a signal interrupts the call; any other failure returns errno.
    fd = ::open(path.c_str(), kDirectoryFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  return DirectoryHandle(fd);
}

Expected<DirectoryHandle, std::error_code> DirectoryHandle::open_or_create_child(std::string_view name) const {
  if (!is_single_component(name)) return std::make_error_code(std::errc::invalid_argument);
  const std::string child(name);
  // EEXIST is tolerated so that an existing child gets opened. The openat below then decides
  // whether that child is a real directory.
  if (::mkdirat(fd_, child.c_str(), kPrivateDirectoryMode) != 0 && errno != EEXIST) return last_error();
  int fd;
  do {
    // O_NOFOLLOW makes a child that is a symbolic link fail instead of being followed.
    fd = ::openat(fd_, child.c_str(), kDirectoryFlags | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  return DirectoryHandle(fd);
}

std::error_code DirectoryHandle::remove_file(std::string_view name) const {
  if (!is_single_component(name)) return std::make_error_code(std::errc::invalid_argument);
  const std::string child(name);
  if (::unlinkat(fd_, child.c_str(), 0) != 0) return last_error();
  return {};
}

DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
  if (this != &other) {
    // The held descriptor is closed before the other's is taken, so it is not leaked.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DirectoryHandle::~DirectoryHandle() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qel::platform
