#pragma once
// Reading small files whole.

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/expected.hpp"

namespace qel::platform {

// Reads a regular file whole, up to max_bytes. The file is opened without
// blocking and checked to be a regular file before anything is read, so a
// FIFO or a device at the path never blocks the caller: such a path fails
// with EINVAL; a file longer than max_bytes fails with EFBIG.
[[nodiscard]] Expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                                          std::size_t max_bytes);

}  // namespace qel::platform
