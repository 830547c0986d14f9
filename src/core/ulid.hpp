#pragma once
// ULID: a 128-bit identifier whose top 48 bits are milliseconds since the Unix
// epoch and whose low 80 bits are random. Its text is 26 characters of
// Crockford base32 ("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), read in either letter
// case and written in upper case. The first character carries only 3 bits, so
// a text starting above '7' is no ULID.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "json/record.hpp"

namespace qel {

inline constexpr std::size_t kUlidTextLength = 26;

// Why a text is no ULID; text form "invalid length" / "invalid character".
enum class UlidError : std::uint8_t { InvalidLength, InvalidCharacter };
[[nodiscard]] std::string_view text(UlidError error) noexcept;

class Ulid {
 public:
  // The value 0 (26 zeros).
  constexpr Ulid() = default;
  constexpr Ulid(std::uint64_t high, std::uint64_t low) noexcept : high_(high), low_(low) {}

  // Exactly 26 bytes of the alphabet, either case, nothing trimmed.
  [[nodiscard]] static Expected<Ulid, UlidError> parse(std::string_view text) noexcept;

  // A fresh ULID: the wall clock's milliseconds and 80 bits from the OS random
  // source. Fails (QEL_INTERNAL_ERROR) when the OS gives no random bytes.
  [[nodiscard]] static Result<Ulid> generate();

  // `unix_millis` (below 2^48) in the top bits, `random` in the low 80.
  [[nodiscard]] static Ulid from_parts(std::uint64_t unix_millis, std::span<const std::uint8_t, 10> random) noexcept;

  [[nodiscard]] constexpr std::uint64_t high() const noexcept { return high_; }
  [[nodiscard]] constexpr std::uint64_t low() const noexcept { return low_; }
  [[nodiscard]] constexpr std::uint64_t unix_millis() const noexcept { return high_ >> 16; }

  // The 26 upper-case characters.
  [[nodiscard]] std::string text() const;
  // The 128-bit value in decimal, e.g. "1" for 25 zeros and a final 1.
  [[nodiscard]] std::string decimal() const;

  friend constexpr bool operator==(const Ulid&, const Ulid&) = default;

 private:
  std::uint64_t high_ = 0;
  std::uint64_t low_ = 0;
};

// JSON form: the 26-character text in a string; a text that is no ULID fails
// the read with "invalid length" or "invalid character". Debug form: the
// 128-bit value in decimal, Ulid(1).
namespace detail {
[[nodiscard]] json::RuleResult<Ulid> ulid_rule(std::string_view text);
void debug_ulid(std::string& out, const Ulid& ulid);
}  // namespace detail

constexpr auto describe_json(json::tag<Ulid>) {
  return json::checked<Ulid, std::string>("Ulid", &detail::ulid_rule, &Ulid::text).debug_as(&detail::debug_ulid);
}

}  // namespace qel
