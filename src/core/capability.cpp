/*
 * Creates, encodes, parses and compares the 32-byte loopback capability. Generation fills its
 * bytes from the platform random source, and parsing accepts only base64url text that decodes to
 * exactly 32 bytes. Both build the value through the private constructor, which marks it present.
 * Matching parses the presented text first, so malformed text never reaches the comparison.
 */
#include "core/capability.hpp"

#include <algorithm>
#include <vector>

#include "core/base64url.hpp"
#include "platform/random.hpp"

namespace qel {

bool operator==(const LocalCapability& a, const LocalCapability& b) noexcept {
  // The volatile accumulator runs over every byte, so the work is the same wherever the first
  // difference lies. present_ is tested only after the loop, so a default value compares unequal
  // even to itself.
  volatile std::uint8_t difference = 0;
  for (std::size_t i = 0; i < kLocalCapabilityBytes; ++i) {
    difference = static_cast<std::uint8_t>(difference | (a.bytes_[i] ^ b.bytes_[i]));
  }
  return difference == 0 && a.present_ && b.present_;
}

Result<LocalCapability> generate_local_capability() {
  std::array<std::uint8_t, kLocalCapabilityBytes> bytes{};
  if (const std::error_code failed = platform::fill_random(bytes)) {
    return with_cause(QelError::make(QelErrorCode::InternalError, "operating system random source failed"),
                      failed.message());
  }
  return LocalCapability(bytes);
}

std::string encode_local_capability(const LocalCapability& capability) {
  return base64url_encode(capability.bytes_);
}

Result<LocalCapability> parse_local_capability(std::string_view text) {
  auto decoded = base64url_decode(text);
  if (!decoded.ok()) {
    return with_cause(
        QelError::make(QelErrorCode::LocalHttpCapabilityInvalid, "local HTTP capability is not base64url"),
        decoded.error().text());
  }
  const auto& bytes = *decoded;
  // A well-formed base64url text of any other length, such as 42 bytes, fails here.
  if (bytes.size() != kLocalCapabilityBytes) {
    return QelError::make(QelErrorCode::LocalHttpCapabilityInvalid,
                          "local HTTP capability must decode to exactly 32 bytes");
  }
  std::array<std::uint8_t, kLocalCapabilityBytes> fixed{};
  std::copy(bytes.begin(), bytes.end(), fixed.begin());
  return LocalCapability(fixed);
}

bool local_capability_matches(const LocalCapability& expected, std::string_view text) {
  const Result<LocalCapability> presented = parse_local_capability(text);
  return presented.ok() && *presented == expected;
}

}  // namespace qel
