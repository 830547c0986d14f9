#pragma once
// Random bytes from the operating system's cryptographic source. There is no
// fallback to a weaker source: when the OS cannot give bytes, the call fails.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

namespace qel::platform {

[[nodiscard]] std::error_code fill_random(std::span<std::uint8_t> out) noexcept;

}  // namespace qel::platform
