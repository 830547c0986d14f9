/*
 * Converts ULIDs between their 128-bit value, kept as two 64-bit halves, and 26 characters of
 * base32 text. It also builds new ULIDs from the wall clock and OS randomness and renders the
 * value in decimal for debug output. parse and text are inverse 5-bit shifts across the high/low
 * pair, and from_parts packs the time and random bytes into that same pair. detail::ulid_rule and
 * debug_ulid connect these conversions to the JSON description.
 */
#include "core/ulid.hpp"

#include <algorithm>
#include <array>

#include "core/detail/alphabet.hpp"
#include "platform/clock.hpp"
#include "platform/random.hpp"

namespace qel {
namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
// A byte-indexed lookup table: each alphabet character, in either letter case, maps to its digit,
// and every other byte maps to kNotInAlphabet.
constexpr std::array<std::uint8_t, 256> kDigits = detail::alphabet_values(kAlphabet, detail::LetterCase::Either);

constexpr std::uint64_t kMillisLimit = std::uint64_t{1} << 48;

}  // namespace

std::string_view text(UlidError error) noexcept {
  return error == UlidError::InvalidLength ? "invalid length" : "invalid character";
}

Expected<Ulid, UlidError> Ulid::parse(std::string_view text) noexcept {
  if (text.size() != kUlidTextLength) return UlidError::InvalidLength;
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  for (std::size_t i = 0; i < kUlidTextLength; ++i) {
    const std::uint8_t digit = kDigits[static_cast<unsigned char>(text[i])];
    if (digit == detail::kNotInAlphabet) return UlidError::InvalidCharacter;
    // 26 digits hold 130 bits: the first one may use only its low 3.
    if (i == 0 && digit > 7) return UlidError::InvalidCharacter;
    // Shifts the 128-bit pair left by 5: the top 5 bits of low move into high before low itself
    // shifts.
    high = (high << 5) | (low >> 59);
    low = (low << 5) | digit;
  }
  return Ulid(high, low);
}

Ulid Ulid::from_parts(std::uint64_t unix_millis, std::span<const std::uint8_t, 10> random) noexcept {
  // The millis, masked to 48 bits, sit above 16 bits taken from random[0] and random[1]. random[2]
  // to random[9] fill low, most significant first.
  std::uint64_t high = (unix_millis & (kMillisLimit - 1)) << 16;
  high |= std::uint64_t{random[0]} << 8 | random[1];
  std::uint64_t low = 0;
  for (std::size_t i = 2; i < 10; ++i) low = (low << 8) | random[i];
  return Ulid(high, low);
}

Result<Ulid> Ulid::generate() {
  const std::int64_t now = platform::wall_now_unix_millis();
  // The clock is checked before any random bytes are drawn. A negative time or one at or past 2^48
  // fails here instead of being masked by from_parts.
  if (now < 0 || static_cast<std::uint64_t>(now) >= kMillisLimit) {
    return QelError::make(QelErrorCode::InternalError, "system clock is outside the ULID time range");
  }
  std::array<std::uint8_t, 10> random{};
  if (const std::error_code failed = platform::fill_random(random)) {
    return with_cause(QelError::make(QelErrorCode::InternalError, "operating system random source failed"),
                      failed.message());
  }
  return from_parts(static_cast<std::uint64_t>(now), random);
}

std::string Ulid::text() const {
  std::string out(kUlidTextLength, '0');
  std::uint64_t high = high_;
  std::uint64_t low = low_;
  // Fills from the last character back, taking the low 5 bits each step and shifting the pair
  // right. The 26 steps cover 130 bits, so the top two are zero and the first character is at most
  // '7'.
  for (std::size_t i = kUlidTextLength; i-- > 0;) {
    out[i] = kAlphabet[low & 0x1F];
    low = (low >> 5) | (high << 59);
    high >>= 5;
  }
  return out;
}

std::string Ulid::decimal() const {
  // Long division of the four 32-bit limbs by 10^9, nine digits at a time.
  std::array<std::uint32_t, 4> limbs = {static_cast<std::uint32_t>(high_ >> 32), static_cast<std::uint32_t>(high_),
                                        static_cast<std::uint32_t>(low_ >> 32), static_cast<std::uint32_t>(low_)};
  constexpr std::uint32_t kChunk = 1'000'000'000;
  std::string out;
  for (;;) {
    std::uint64_t remainder = 0;
    bool zero = true;
    for (auto& limb : limbs) {
      // remainder is below 10^9, so remainder shifted by 32 plus a limb stays under 2^62 and fits
      // in 64 bits.
      const std::uint64_t current = (remainder << 32) | limb;
      limb = static_cast<std::uint32_t>(current / kChunk);
      remainder = current % kChunk;
      zero = zero && limb == 0;
    }
    // Each pass emits nine digits, least significant first. On the final pass the loop stops once
    // remainder runs out, so no leading zeros appear, yet at least one digit is pushed and zero
    // gives "0". For 10^9, the first pass gives nine '0's and the second gives '1'.
    for (int i = 0; i < 9; ++i) {
      out.push_back(static_cast<char>('0' + remainder % 10));
      remainder /= 10;
      if (zero && remainder == 0) break;
    }
    if (zero) break;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

namespace detail {

json::RuleResult<Ulid> ulid_rule(std::string_view text) {
  const auto parsed = Ulid::parse(text);
  if (!parsed.ok()) {
    // A failure becomes the rule's error message: "invalid length" or "invalid character".
    return std::string(qel::text(parsed.error()));
  }
  return *parsed;
}

void debug_ulid(std::string& out, const Ulid& ulid) {
  out += "Ulid(";
  out += ulid.decimal();
  out += ')';
}

}  // namespace detail

}  // namespace qel
