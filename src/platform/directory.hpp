#pragma once
// Directories held open by descriptor, so that the names below them are
// resolved against the directory itself and never through a symbolic link
// that appears on the way. Every directory made here is private to its
// owner (0700).

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/expected.hpp"

namespace qel::platform {

// Creates `path` with every missing parent, each new directory 0700 (its
// owner only); directories that exist already are left as they are. A file
// on the way fails with ENOTDIR.
[[nodiscard]] std::error_code create_private_directories(const std::filesystem::path& path);

class DirectoryHandle {
 public:
  // Opens an existing directory (following links in `path` itself).
  [[nodiscard]] static Expected<DirectoryHandle, std::error_code> open(const std::filesystem::path& path);

  // Opens the child directory `name` (one component, no '/'), creating it
  // first (0700, its owner only) when it is missing. A child that is a
  // symbolic link is refused (ELOOP or ENOTDIR), so nothing outside this
  // directory is ever reached.
  [[nodiscard]] Expected<DirectoryHandle, std::error_code> open_or_create_child(std::string_view name) const;

  // Removes the file `name` of this directory (not following a link there).
  // ENOENT when there is none; a directory of that name fails (EISDIR).
  [[nodiscard]] std::error_code remove_file(std::string_view name) const;

  [[nodiscard]] int native() const noexcept { return fd_; }

  DirectoryHandle(DirectoryHandle&& other) noexcept;
  DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  ~DirectoryHandle();

 private:
  explicit DirectoryHandle(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace qel::platform
