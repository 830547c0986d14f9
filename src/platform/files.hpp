#pragma once
// Small files: read whole, or appended to in turns with other processes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/expected.hpp"
#include "platform/file_lock.hpp"

namespace qel::platform {

// Reads a regular file whole, up to max_bytes. The file is opened without
// blocking and checked to be a regular file before anything is read, so a
// FIFO or a device at the path never blocks the caller: such a path fails
// with EINVAL; a file longer than max_bytes fails with EFBIG.
[[nodiscard]] Expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                                          std::size_t max_bytes);

// A regular file open for appending under the exclusive lock of FileLock,
// taken on the file itself: writers in any number of processes that all take
// it look at the file, replace it and append to it in turns. The holder holds
// the file that is at the path, so a file moved away from the path is the
// holder's to move, and the next holder finds the new one there.
class LockedAppendFile {
 public:
  enum class Failure : std::uint8_t {
    Io,          // opening, examining, writing or closing failed (os_error)
    NotRegular,  // a FIFO, a device or the like is at the path
    Busy,        // another handle holds the lock, or the file left the path meanwhile
    NoProgress,  // a write took nothing
  };
  struct Error {
    Failure kind;
    std::error_code os_error;  // for Io
  };

  // Opens `path` for appending, creating it (0600, its owner only) when it
  // is missing, and tries the lock without waiting. What is not a regular
  // file is refused before anything waits on it. Once locked, the file must
  // still be the one at `path`; one moved away (or replaced) meanwhile is let
  // go again as Busy, and a later try finds the file there now.
  [[nodiscard]] static Expected<LockedAppendFile, Error> try_open(const std::filesystem::path& path);

  // The file's size; none when it cannot be read.
  [[nodiscard]] std::optional<std::uintmax_t> size() const;

  // Appends `bytes` whole at the end of the file in one write(), which a
  // regular file takes in one piece; the rest of a write cut short follows
  // it. A write that fails (file size limit, full disk) after part of the
  // bytes went in cuts that part back off, so the file ends where it did
  // (unless it grew past them meanwhile, by a writer that took no lock).
  [[nodiscard]] Expected<void, Error> append(std::string_view bytes);

  // Releases the lock and closes the file; a failed close is an Io error.
  [[nodiscard]] Expected<void, Error> close();

 private:
  explicit LockedAppendFile(FileLock lock) noexcept : lock_(std::move(lock)) {}
  FileLock lock_;
};

}  // namespace qel::platform
