#pragma once
// The exclusive, non-blocking whole-file lock. It conflicts between any two
// open handles of the file, also two in the same process. The file is opened
// for reading and writing, created when missing (0600, its owner only) and
// never truncated. The lock is released when the FileLock is destroyed. It
// stays the opening process's: a child made by fork closes its copy of the
// file at once and never unlocks it (see fork.hpp).

#include <filesystem>
#include <system_error>
#include <string_view>
#include <utility>

#include "platform/directory.hpp"
#include "platform/expected.hpp"
#include "platform/fork.hpp"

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

  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();

 private:
  explicit FileLock(OwnedDescriptor fd) noexcept : fd_(std::move(fd)) {}
  [[nodiscard]] static Expected<FileLock, Error> lock_open_file(int fd);
  void unlock() noexcept;
  OwnedDescriptor fd_;
};

}  // namespace qel::platform
