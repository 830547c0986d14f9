#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace qel::platform {
namespace {

// Owner only: a shared lock needs no write access, so a file that others can
// read is a file that others can lock.
constexpr mode_t kLockFileMode = 0600;

// An opened lock file of this user's that its group or others may open is
// made the owner's only. Another user's is left alone (its owner can lock it
// whatever its mode), and a mode the file system will not change (one that
// keeps fixed modes) leaves the lock file as usable as it was.
void keep_lock_file_private(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) {
    (void)::fchmod(fd, kLockFileMode);
  }
}

// Takes an opened lock file (a descriptor, or -1 with errno set) and locks it.
Expected<FileLock, FileLock::Error> lock_opened_lock_file(int fd) {
  if (fd < 0) return FileLock::Error{FileLock::Failure::Io, {errno, std::system_category()}};
  keep_lock_file_private(fd);
  return FileLock::try_lock_file(OwnedDescriptor(fd));
}

}  // namespace

Expected<FileLock, FileLock::Error> FileLock::try_lock(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, kLockFileMode);
  } while (fd < 0 && errno == EINTR);
  return lock_opened_lock_file(fd);
}

Expected<FileLock, FileLock::Error> FileLock::try_lock_in(const DirectoryHandle& directory, std::string_view name) {
  const std::string file(name);
  int fd;
  do {
    fd = ::openat(directory.native(), file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, kLockFileMode);
  } while (fd < 0 && errno == EINTR);
  return lock_opened_lock_file(fd);
}

Expected<FileLock, FileLock::Error> FileLock::try_lock_file(OwnedDescriptor file) {
  // flock locks belong to the open file description, so two opens of the
  // same file conflict even inside one process.
  int rc;
  do {
    rc = ::flock(file.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    return Error{err == EWOULDBLOCK ? Failure::AlreadyLocked : Failure::LockFailed, {err, std::system_category()}};
  }
  return FileLock(std::move(file));
}

std::error_code FileLock::release() noexcept {
  unlock();
  return fd_.close_now();
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    unlock();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

FileLock::~FileLock() { unlock(); }

// A failure to unlock is ignored: closing the descriptor releases the lock too.
// In a child made by fork there is nothing to unlock: the lock is the parent's.
void FileLock::unlock() noexcept {
  if (const int fd = fd_.get(); fd >= 0) (void)::flock(fd, LOCK_UN);
}

}  // namespace qel::platform
