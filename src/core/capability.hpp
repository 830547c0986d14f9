#pragma once
// LocalCapability: the 32-byte shared secret that authenticates loopback
// traffic. It travels only as 43 characters of unpadded base64url; it has no
// other rendering, and its debug text never shows the bytes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qel {

inline constexpr std::size_t kLocalCapabilityBytes = 32;
inline constexpr std::string_view kLocalCapabilityDebugText = "LocalCapability([REDACTED])";

class LocalCapability {
 public:
  // Compares all 32 bytes whatever their differences (constant time).
  friend bool operator==(const LocalCapability& a, const LocalCapability& b) noexcept;

  // Always "LocalCapability([REDACTED])".
  [[nodiscard]] static constexpr std::string_view debug_text() noexcept { return kLocalCapabilityDebugText; }

 private:
  explicit LocalCapability(const std::array<std::uint8_t, kLocalCapabilityBytes>& bytes) noexcept : bytes_(bytes) {}

  friend Result<LocalCapability> generate_local_capability();
  friend Result<LocalCapability> parse_local_capability(std::string_view text);
  friend std::string encode_local_capability(const LocalCapability& capability);

  std::array<std::uint8_t, kLocalCapabilityBytes> bytes_;
};

// 32 bytes from the OS cryptographic random source. Fails with code 49 only
// when the OS gives no random bytes; there is no weaker fallback.
[[nodiscard]] Result<LocalCapability> generate_local_capability();

// The 43-character text form.
[[nodiscard]] std::string encode_local_capability(const LocalCapability& capability);

// Strict unpadded base64url, untrimmed. Errors (code 58): "local HTTP
// capability is not base64url" with the decoder's fault (kind and offset) as
// cause, or "local HTTP capability must decode to exactly 32 bytes" with no
// cause. Neither quotes the text.
[[nodiscard]] Result<LocalCapability> parse_local_capability(std::string_view text);

// True only when `text` parses and equals `expected` in all 32 bytes; the
// comparison takes the same time wherever the values differ.
[[nodiscard]] bool local_capability_matches(const LocalCapability& expected, std::string_view text);

}  // namespace qel
