/*
 * Tests the local HTTP capability, 32 bytes whose text form is 43 characters of unpadded
 * base64url, together with the base64url codec it uses. Parsing is strict: base64url errors come
 * out as kNotBase64 with the decoder's reason as the cause, and text that decodes to a length
 * other than 32 comes out as kWrongLength with no cause. The codec tests pin the error kind and
 * offset for each rejected text, plus known vectors and round trips.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "core/base64url.hpp"
#include "core/capability.hpp"

namespace qel {
namespace {

constexpr std::string_view kNotBase64 = "local HTTP capability is not base64url";
constexpr std::string_view kWrongLength = "local HTTP capability must decode to exactly 32 bytes";

// Uses the library's own recovery text, so these tests do not depend on its wording.
std::string message(std::string_view text) {
  return message_with_recovery(QelErrorCode::LocalHttpCapabilityInvalid, text);
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return base64url_encode(bytes); }

// A valid 43-character capability text for the bytes 0, 1, ..., 31.
std::string counting_text() {
  std::vector<std::uint8_t> bytes(32);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return text_of(bytes);
}

TEST(LocalCapability, GeneratedEncodesAndParsesBack) {
  const auto first = generate_local_capability();
  const auto second = generate_local_capability();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  // Two generated capabilities are expected to differ, since each comes from fresh random bytes.
  EXPECT_FALSE(*first == *second);
  const std::string text = encode_local_capability(*first);
  // 32 bytes are 256 bits, and at 6 bits per character that rounds up to 43 characters with no '='
  // padding.
  EXPECT_EQ(text.size(), 43U);
  EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
  const auto parsed = parse_local_capability(text);
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(*parsed == *first);
  EXPECT_EQ(encode_local_capability(*parsed), text);
}

TEST(LocalCapability, ParseFailures) {
  const std::string valid = counting_text();
  ASSERT_EQ(valid.size(), 43U);
  ASSERT_EQ(valid.back(), '8');
  std::string plus = valid;
  plus[10] = '+';
  std::string slash = valid;
  slash[0] = '/';
  std::string unused_bits = valid;
  // 43 characters carry 258 bits, so the last character has 2 unused bits. '8' is value 60
  // (111100) and '9' is 61 (111101), which sets an unused bit.
  unused_bits.back() = static_cast<char>(unused_bits.back() + 1);  // '8' -> '9': a low bit set
  // The length check runs only after a successful decode. 44 valid characters decode to 33 bytes
  // and 40 to 30, both the wrong length. 45 leaves one character over (45 mod 4 = 1), which is a
  // decode error. Cut to 42 characters, the text keeps 4 unused bits in character 41, and they are
  // set there. The 'é' is two UTF-8 bytes, the first at offset 41.
  const struct {
    const char* what;
    std::string input;
    std::string_view text;
    std::optional<std::string> cause;
  } cases[] = {
      {"44 valid characters", valid + "A", kWrongLength, std::nullopt},
      {"a '+'", plus, kNotBase64, "invalid character at offset 10"},
      {"a '/'", slash, kNotBase64, "invalid character at offset 0"},
      {"'=' appended", valid + "=", kNotBase64, "padding character at offset 43"},
      {"'=' inside", valid.substr(0, 20) + "=" + valid.substr(21), kNotBase64, "padding character at offset 20"},
      {"non-zero unused bits", unused_bits, kNotBase64, "non-zero unused bits in the last character at offset 42"},
      {"empty", "", kWrongLength, std::nullopt},
      {"leading blank", " " + valid, kNotBase64, "invalid character at offset 0"},
      {"trailing blank", valid + " ", kNotBase64, "invalid character at offset 43"},
      {"trailing line feed", valid + "\n", kNotBase64, "invalid character at offset 43"},
      {"one character left over", valid + "AA", kNotBase64, "invalid length 45: one character left over"},
      {"40 characters (30 bytes)", valid.substr(0, 40), kWrongLength, std::nullopt},
      {"42 characters, last with low bits set", valid.substr(0, 42), kNotBase64,
       "non-zero unused bits in the last character at offset 41"},
      {"non-ASCII", valid.substr(0, 41) + "\u00e9", kNotBase64, "invalid character at offset 41"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = parse_local_capability(c.input);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().code, QelErrorCode::LocalHttpCapabilityInvalid);
    EXPECT_EQ(got.error().message, message(c.text));
    EXPECT_EQ(got.error().cause, c.cause);
  }
}

TEST(LocalCapability, MatchesOnlyTheSameBytes) {
  std::vector<std::uint8_t> bytes(32, 0x5A);
  const auto expected = parse_local_capability(text_of(bytes));
  ASSERT_TRUE(expected.ok());
  // Matching compares the decoded bytes; a text that fails to parse simply does not match and
  // raises no error.
  EXPECT_TRUE(local_capability_matches(*expected, text_of(bytes)));

  std::vector<std::uint8_t> last_differs = bytes;
  last_differs.back() ^= 0x01;
  std::vector<std::uint8_t> first_differs = bytes;
  first_differs.front() ^= 0x80;
  const std::string valid = text_of(bytes);
  const std::string not_matching[] = {
      text_of(last_differs), text_of(first_differs), "", valid + "=", " " + valid, valid.substr(0, 42), valid + "A",
  };
  // Texts differing in the first byte, the last byte, padding, blanks or length must all fail to
  // match.
  for (const auto& text : not_matching) EXPECT_FALSE(local_capability_matches(*expected, text)) << text;
}

TEST(LocalCapability, DebugTextIsRedacted) {
  const auto capability = generate_local_capability();
  ASSERT_TRUE(capability.ok());
  // debug_text never shows the bytes, only a fixed marker.
  EXPECT_EQ(capability->debug_text(), "LocalCapability([REDACTED])");
}

TEST(Base64Url, KnownVectors) {
  // RFC 4648 test vectors, without padding.
  const struct {
    std::string_view bytes;
    std::string_view text;
  } cases[] = {
      {"", ""},       {"f", "Zg"},         {"fo", "Zm8"},           {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "-_-_"},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(base64url_encode(bytes), c.text);
    const auto decoded = base64url_decode(c.text);
    ASSERT_TRUE(decoded.ok()) << c.text;
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(Base64Url, StrictDecoding) {
  using Kind = Base64Error::Kind;
  const struct {
    std::string_view text;
    Base64Error error;
  } cases[] = {
      {"Zg==", {Kind::Padding, 2}},       {"Zh", {Kind::TrailingBits, 1}}, {"Zm9", {Kind::TrailingBits, 2}},
      {"Z", {Kind::InvalidLength, 1}},    {"Zm9vY", {Kind::InvalidLength, 5}}, {"Zm+v", {Kind::InvalidCharacter, 2}},
      {std::string_view("Zm9v\0", 5), {Kind::InvalidCharacter, 4}},
  };
  for (const auto& c : cases) {
    const auto decoded = base64url_decode(c.text);
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
  // Every byte value round-trips for every length up to 40.
  for (std::size_t length = 0; length <= 40; ++length) {
    std::vector<std::uint8_t> bytes(length);
    // i * 37 + length wraps modulo 256 as a uint8_t, varying the bytes; lengths 0 to 40 cover all
    // three remainders of a division by 3.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + length);
    const auto decoded = base64url_decode(base64url_encode(bytes));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, bytes);
  }
}

}  // namespace
}  // namespace qel
