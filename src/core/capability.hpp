#pragma once
// LocalCapability: the 32-byte shared secret that authenticates loopback
// traffic. It travels only as 43 characters of unpadded base64url; it has no
// other rendering, and its debug text never shows the bytes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "json/record.hpp"

namespace qel {

inline constexpr std::size_t kLocalCapabilityBytes = 32;
inline constexpr std::string_view kLocalCapabilityDebugText = "LocalCapability([REDACTED])";

class LocalCapability {
 public:
  // No capability: the slot a reader fills. It holds no secret and is equal
  // to no capability (itself included), so no presented text matches it.
  LocalCapability() = default;

  // Compares all 32 bytes whatever their differences (constant time).
  friend bool operator==(const LocalCapability& a, const LocalCapability& b) noexcept;

  // Always "LocalCapability([REDACTED])".
  [[nodiscard]] static constexpr std::string_view debug_text() noexcept { return kLocalCapabilityDebugText; }

 private:
  explicit LocalCapability(const std::array<std::uint8_t, kLocalCapabilityBytes>& bytes) noexcept
      : bytes_(bytes), present_(true) {}

  friend Result<LocalCapability> generate_local_capability();
  friend Result<LocalCapability> parse_local_capability(std::string_view text);
  friend std::string encode_local_capability(const LocalCapability& capability);

  std::array<std::uint8_t, kLocalCapabilityBytes> bytes_{};
  bool present_ = false;
};

// 32 bytes from the OS cryptographic random source. Fails with
// QEL_INTERNAL_ERROR only when the OS gives no random bytes; there is no weaker
// fallback.
[[nodiscard]] Result<LocalCapability> generate_local_capability();

// The 43-character text form.
[[nodiscard]] std::string encode_local_capability(const LocalCapability& capability);

// Strict unpadded base64url, untrimmed. Errors
// (QEL_LOCAL_HTTP_CAPABILITY_INVALID): "local HTTP capability is not base64url"
// with the decoder's fault (kind and offset) as cause, or "local HTTP
// capability must decode to exactly 32 bytes" with no cause. Neither quotes the
// text.
[[nodiscard]] Result<LocalCapability> parse_local_capability(std::string_view text);

// True only when `text` parses and equals `expected` in all 32 bytes; the
// comparison takes the same time wherever the values differ.
[[nodiscard]] bool local_capability_matches(const LocalCapability& expected, std::string_view text);

// JSON form: the 43-character text in a string. A text that is no capability
// fails the read with the error's message only (the cause is left out; the
// text itself is never quoted). Debug form: "LocalCapability([REDACTED])".
namespace detail {
inline void debug_local_capability(std::string& out, const LocalCapability&) { out += kLocalCapabilityDebugText; }
}  // namespace detail

constexpr auto describe_json(json::tag<LocalCapability>) {
  return json::checked<LocalCapability, std::string>("LocalCapability", &parse_local_capability,
                                                     &encode_local_capability)
      .debug_as(&detail::debug_local_capability);
}

}  // namespace qel

