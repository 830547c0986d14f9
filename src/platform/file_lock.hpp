#pragma once
// The exclusive, non-blocking whole-file lock. It conflicts between any two
// open handles of the file, also two in the same process. The file is opened
// for reading and writing, created when missing (0600, its owner only) and
// never truncated. The lock
// is released when the FileLock is destroyed.

#include <filesystem>
#include <system_error>
#include <string_view>

#include "platform/directory.hpp"
#include "platform/expected.hpp"

namespace qel::platform {

class FileLock {
 public:
  // AlreadyLocked: another handle holds it; Io: the file could not be
  // opened; LockFailed: the lock call failed otherwise.
  enum class Failure { AlreadyLocked, Io, LockFailed };
  struct Error {
    Failure kind;
    std::error_code os_error;  // for AlreadyLocked the OS's "would block" code
  };

  [[nodiscard]] static Expected<FileLock, Error> try_lock(const std::filesystem::path& path);

  // The same for the file `name` of an open directory; a symbolic link at
  // that name is refused (an Io error, ELOOP) instead of being followed.
  [[nodiscard]] static Expected<FileLock, Error> try_lock_in(const DirectoryHandle& directory,
                                                                 std::string_view name);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) noexcept : fd_(fd) {}
  [[nodiscard]] static Expected<FileLock, Error> lock_open_file(int fd);
  int fd_ = -1;
};

}  // namespace qel::platform
