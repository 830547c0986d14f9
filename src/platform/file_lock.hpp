#pragma once
// The exclusive, non-blocking whole-file lock. It conflicts between any two
// open handles of the file, also two in the same process. The file is opened
// for reading and writing, created when missing and never truncated. The lock
// is released when the FileLock is destroyed.

#include <filesystem>
#include <system_error>
#include <variant>

namespace qel::platform {

class FileLock {
 public:
  enum class Failure { AlreadyLocked, Io };
  struct Error {
    Failure kind;
    std::error_code os_error;  // for AlreadyLocked the OS's "would block" code
  };

  [[nodiscard]] static std::variant<FileLock, Error> try_lock(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace qel::platform
