#pragma once
// The exclusive, non-blocking whole-file lock. It conflicts between any two
// open handles of the file, also two in the same process. A lock file is
// opened for reading and writing, created when missing (0600, its owner only)
// and never truncated; an existing one of this user's that its group or others
// may open is made 0600 before the lock is tried (opening it, even read-only,
// is all it takes to lock it first). Another user's lock file keeps its mode.
// The lock is released when the FileLock is destroyed. It stays the opening
// process's: a child made by fork closes its copy of the file at once and
// never unlocks it (see fork.hpp).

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

  // The same for a file opened already, whatever its mode; `file` is taken
  // over and closed when the lock cannot be had.
  [[nodiscard]] static Expected<FileLock, Error> try_lock_file(OwnedDescriptor file);

  // The locked file's descriptor (-1 in a child made by fork).
  [[nodiscard]] int native() const noexcept { return fd_.get(); }

  // Releases the lock and closes the file now, telling how the close went.
  [[nodiscard]] std::error_code release() noexcept;

  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();

 private:
  explicit FileLock(OwnedDescriptor fd) noexcept : fd_(std::move(fd)) {}
  void unlock() noexcept;
  OwnedDescriptor fd_;
};

}  // namespace qel::platform
