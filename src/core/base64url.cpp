/*
 * Encodes bytes as unpadded URL-safe base64 and decodes it strictly. The decoder first scans the
 * whole text for '=' and for bytes outside the alphabet, reporting the leftmost one. It then
 * checks the length, then the unused bits of the last character. Only after that does the
 * bit-packing loop run, and it needs no checks of its own. kValues maps each byte to its 6-bit
 * value, or to detail::kNotInAlphabet, and is built from the same alphabet the encoder indexes.
 */
#include "core/base64url.hpp"

#include <array>

#include "core/detail/alphabet.hpp"

namespace qel {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::array<std::uint8_t, 256> kValues = detail::alphabet_values(kAlphabet, detail::LetterCase::Exact);

}  // namespace

std::string Base64Error::text() const {
  const std::string at = std::to_string(offset);
  switch (kind) {
    case Kind::InvalidCharacter:
      return "invalid character at offset " + at;
    case Kind::Padding:
      return "padding character at offset " + at;
    case Kind::TrailingBits:
      return "non-zero unused bits in the last character at offset " + at;
    case Kind::InvalidLength:
      break;
  }
  return "invalid length " + at + ": one character left over";
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // This is the exact unpadded length: 4 bytes give (16 + 2) / 3 = 6 characters, 4 for the full
  // group and 2 for the leftover byte.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out.push_back(kAlphabet[group >> 18 & 0x3F]);
    out.push_back(kAlphabet[group >> 12 & 0x3F]);
    out.push_back(kAlphabet[group >> 6 & 0x3F]);
    out.push_back(kAlphabet[group & 0x3F]);
  }
  const std::size_t left = bytes.size() - i;
  // One leftover byte gives two characters (8 bits in 12), and two bytes give three (16 bits in
  // 18). The unused low bits are left zero, which is what the decoder's unused_mask check
  // requires.
  if (left == 1) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    out.push_back(kAlphabet[group >> 18 & 0x3F]);
    out.push_back(kAlphabet[group >> 12 & 0x3F]);
  } else if (left == 2) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[group >> 18 & 0x3F]);
    out.push_back(kAlphabet[group >> 12 & 0x3F]);
    out.push_back(kAlphabet[group >> 6 & 0x3F]);
  }
  return out;
}

Expected<std::vector<std::uint8_t>, Base64Error> base64url_decode(std::string_view text) {
  using Kind = Base64Error::Kind;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') return Base64Error{Kind::Padding, i};
    if (kValues[c] == detail::kNotInAlphabet) return Base64Error{Kind::InvalidCharacter, i};
  }
  const std::size_t tail = text.size() % 4;
  if (tail == 1) return Base64Error{Kind::InvalidLength, text.size()};
  if (tail != 0) {
    // Two characters carry 12 bits for one byte, three carry 18 for two.
    const std::uint8_t unused_mask = tail == 2 ? 0x0F : 0x03;
    if ((kValues[static_cast<unsigned char>(text.back())] & unused_mask) != 0) {
      return Base64Error{Kind::TrailingBits, text.size() - 1};
    }
  }

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char ch : text) {
    buffer = (buffer << 6) | kValues[static_cast<unsigned char>(ch)];
    bits += 6;
    // Each character adds 6 bits. Once 8 are held, the top 8 become a byte and are masked off, so
    // buffer never holds more than 13 bits. A valid tail's leftover bits are the zero ones checked
    // above.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
      buffer &= (std::uint32_t{1} << bits) - 1;
    }
  }
  return out;
}

}  // namespace qel
