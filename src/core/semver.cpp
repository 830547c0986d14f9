/*
 * Parses semantic-version text into SemanticVersion, renders parse faults as messages, writes
 * versions back to text and connects the type to the JSON codec. SemanticVersion::parse walks one
 * string_view that every helper consumes from the front: numeric reads each number, dot reads the
 * separators between them, and identifiers reads the pre-release and build sections. Anything left
 * over becomes an error naming the last part begun. A failure is a SemverError holding a kind, a
 * part and, for the two unexpected-character kinds, the code point; SemverError::text renders it
 * through part_name and quoted.
 */
#include "core/semver.hpp"

#include <array>
#include <cstdio>
#include <optional>

#include "core/text.hpp"

namespace qel {
namespace {

using Kind = SemverError::Kind;

// Any value that no case matches, SemverPart::Build included, reaches the final return, so every
// path yields a name.
std::string_view part_name(SemverPart part) noexcept {
  switch (part) {
    case SemverPart::Major:
      return "major version number";
    case SemverPart::Minor:
      return "minor version number";
    case SemverPart::Patch:
      return "patch version number";
    case SemverPart::Pre:
      return "pre-release identifier";
    case SemverPart::Build:
      break;
  }
  return "build metadata";
}

// Picks the byte count by range: one byte below 0x80, two below 0x800, three below 0x10000,
// otherwise four. For example U+00E9 gives 0xC3 then 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The character in single quotes, control characters escaped.
std::string quoted(char32_t c) {
  std::string out = "'";
  switch (c) {
    case U'\'':
      out += "\\'";
      break;
    case U'\\':
      out += "\\\\";
      break;
    case U'\t':
      out += "\\t";
      break;
    case U'\n':
      out += "\\n";
      break;
    case U'\r':
      out += "\\r";
      break;
    case U'\0':
      out += "\\0";
      break;
    default:
      if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
        std::array<char, 16> hex{};
        std::snprintf(hex.data(), hex.size(), "\\u{%x}", static_cast<unsigned>(c));
        out += hex.data();
      } else {
        append_utf8(out, c);
      }
  }
  out += '\'';
  return out;
}

SemverError fault(Kind kind, SemverPart part, char32_t c = 0) { return SemverError{kind, part, c}; }

// Callers pass only non-empty text. A byte that starts no well-formed sequence comes back as
// U+FFFD from decode_utf8.
char32_t first_char(std::string_view text) { return decode_utf8(text).code_point; }

// A number without leading zeros, within 64 bits; consumes its digits.
Expected<std::uint64_t, SemverError> numeric(std::string_view& text, SemverPart part) {
  std::size_t length = 0;
  std::uint64_t value = 0;
  while (length < text.size() && text[length] >= '0' && text[length] <= '9') {
    // A value still zero after at least one digit means the number began with 0, so any further
    // digit is a leading zero. "0" passes, while "01" and "00" fail.
    if (value == 0 && length > 0) return fault(Kind::LeadingZero, part);
    const auto digit = static_cast<std::uint64_t>(text[length] - '0');
    // Checked before multiplying, so value * 10 + digit never wraps. 18446744073709551615 is
    // accepted, and one more digit, or a final 6 instead of 5, fails as Overflow.
    if (value > (UINT64_MAX - digit) / 10) return fault(Kind::Overflow, part);
    value = value * 10 + digit;
    ++length;
  }
  // When no digit was read, an end of input and a stray character are told apart. For example,
  // "1.x" fails at the minor number with 'x'.
  if (length == 0) {
    if (text.empty()) return fault(Kind::UnexpectedEnd, part);
    return fault(Kind::UnexpectedChar, part, first_char(text));
  }
  text.remove_prefix(length);
  return value;
}

// Returns an error, or nothing once the dot has been consumed.
std::optional<SemverError> dot(std::string_view& text, SemverPart part) {
  if (text.empty()) return fault(Kind::UnexpectedEnd, part);
  if (text.front() != '.') return fault(Kind::UnexpectedCharAfter, part, first_char(text));
  text.remove_prefix(1);
  return std::nullopt;
}

bool is_identifier_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Dot-separated identifiers at the front of `text`, consumed; the result may
// be empty when no identifier character stands there.
Expected<std::string_view, SemverError> identifiers(std::string_view& text, SemverPart part) {
  std::size_t taken = 0;  // bytes of complete identifiers and their dots
  for (;;) {
    std::size_t length = 0;
    bool has_non_digit = false;
    while (taken + length < text.size() && is_identifier_char(text[taken + length])) {
      const char c = text[taken + length];
      has_non_digit = has_non_digit || c < '0' || c > '9';
      ++length;
    }
    const bool dot_follows = taken + length < text.size() && text[taken + length] == '.';
    // An empty run at the very start with no dot after it returns an empty view and leaves the
    // decision to the caller. Any other empty run fails as an empty segment, as in "rc..1", "rc."
    // or ".rc".
    if (length == 0) {
      if (taken == 0 && !dot_follows) return std::string_view{};
      return fault(Kind::EmptySegment, part);
    }
    // Only pre-release identifiers get this check, and text[taken] is the current identifier's
    // first byte. So "01" fails, while "0", "0a" and a build identifier "01" pass.
    if (part == SemverPart::Pre && length > 1 && !has_non_digit && text[taken] == '0') {
      return fault(Kind::LeadingZero, part);
    }
    taken += length;
    // Trace for "rc.1": the run "rc" is followed by a dot, so taken becomes 3. The run "1" has no
    // dot after it, so taken becomes 4 and the result is "rc.1".
    if (!dot_follows) break;
    ++taken;
  }
  const std::string_view result = text.substr(0, taken);
  text.remove_prefix(taken);
  return result;
}

}  // namespace

// Empty and Overflow return whole messages. Every other kind builds a prefix and gets the part
// name appended after the switch.
std::string SemverError::text() const {
  const std::string_view name = part_name(part);
  std::string out;
  switch (kind) {
    case Kind::Empty:
      return "empty string, expected a semver version";
    case Kind::UnexpectedEnd:
      out = "unexpected end of input while parsing ";
      break;
    case Kind::LeadingZero:
      out = "invalid leading zero in ";
      break;
    case Kind::Overflow:
      return "value of " + std::string(name) + " exceeds u64::MAX";
    case Kind::EmptySegment:
      out = "empty identifier segment in ";
      break;
    case Kind::UnexpectedChar:
      out = "unexpected character " + quoted(character) + " while parsing ";
      break;
    case Kind::UnexpectedCharAfter:
      out = "unexpected character " + quoted(character) + " after ";
      break;
  }
  out += name;
  return out;
}

// Empty input fails at once with Kind::Empty rather than as an unexpected end of the major number.
Expected<SemanticVersion, SemverError> SemanticVersion::parse(std::string_view text) {
  if (text.empty()) return fault(Kind::Empty, SemverPart::Major);
  SemanticVersion version;
  // The pointer table lets one loop fill the three numbers in order. A dot is required only after
  // major and minor, so "1.2" fails as an unexpected end at the minor number and "1.2x" as 'x'
  // after it.
  std::uint64_t* const numbers[] = {&version.major_, &version.minor_, &version.patch_};
  const SemverPart parts[] = {SemverPart::Major, SemverPart::Minor, SemverPart::Patch};
  for (std::size_t i = 0; i < 3; ++i) {
    QEL_ASSIGN_OR_RETURN(*numbers[i], numeric(text, parts[i]));
    if (i < 2) {
      if (auto failed = dot(text, parts[i])) return *failed;
    }
  }

  // Records the last part begun so that trailing text is reported after it. "1.2.3x" names the
  // patch number, and "1.2.3-rc+b!" names build metadata with '!'.
  SemverPart last = SemverPart::Patch;
  const auto optional_section = [&](char mark, SemverPart part, std::string& into) -> std::optional<SemverError> {
    // A section is optional only until its mark is seen. After '-' or '+', an empty section such
    // as "1.2.3-" fails as EmptySegment.
    if (text.empty() || text.front() != mark) return std::nullopt;
    text.remove_prefix(1);
    last = part;
    QEL_ASSIGN_OR_RETURN(const std::string_view section, identifiers(text, part));
    if (section.empty()) return fault(Kind::EmptySegment, part);
    into.assign(section);
    return std::nullopt;
  };
  // Pre-release is tried before build. Since '-' is an identifier character, "1.2.3+b-c" has build
  // "b-c" and no pre-release.
  if (auto failed = optional_section('-', SemverPart::Pre, version.pre_)) return *failed;
  if (auto failed = optional_section('+', SemverPart::Build, version.build_)) return *failed;
  if (!text.empty()) return fault(Kind::UnexpectedCharAfter, last, first_char(text));
  return version;
}

// For any text that parse accepts, this returns it byte for byte. Numbers carry no leading zeros,
// and a section that is present is never empty, so an empty field means absent.
std::string SemanticVersion::text() const {
  std::string out = std::to_string(major_) + '.' + std::to_string(minor_) + '.' + std::to_string(patch_);
  if (!pre_.empty()) out.append("-").append(pre_);
  if (!build_.empty()) out.append("+").append(build_);
  return out;
}

}  // namespace qel

namespace qel::json {
namespace {

// The expected-type text that both read paths report.
constexpr std::string_view kExpectedVersion = "semver version";

bool parse_version(std::string_view text, SemanticVersion& out, std::string& error) {
  return take_parsed(SemanticVersion::parse(text), out, error);
}

}  // namespace

bool Codec<SemanticVersion>::read(Reader& r, SemanticVersion& out) {
  std::string_view text;
  if (!r.read_string(text, kExpectedVersion)) return false;
  std::string error;
  // r.fail is reached only when parsing fails, and it receives the SemverError text.
  return parse_version(text, out, error) || r.fail(std::move(error));
}

bool Codec<SemanticVersion>::read(const BufferedValue& v, SemanticVersion& out, Error& e) {
  // A non-string value is reported as an invalid type before any parsing. A string that fails to
  // parse carries the SemverError text, and both errors use std::nullopt as their second member.
  if (v.kind() != BufferedValue::Kind::String) {
    e = Error{invalid_type(found_of(v), kExpectedVersion), std::nullopt};
    return false;
  }
  std::string error;
  if (parse_version(v.as_string(), out, error)) return true;
  e = Error{std::move(error), std::nullopt};
  return false;
}

void Codec<SemanticVersion>::write(std::string& out, const SemanticVersion& v) { write_string(out, v.text()); }

void Codec<SemanticVersion>::debug(std::string& out, const SemanticVersion& v) {
  out += "Version { major: ";
  debug_unsigned(out, v.major());
  out += ", minor: ";
  debug_unsigned(out, v.minor());
  out += ", patch: ";
  debug_unsigned(out, v.patch());
  if (!v.pre().empty()) {
    out += ", pre: Prerelease(";
    debug_text(out, v.pre());
    out += ')';
  }
  if (!v.build().empty()) {
    out += ", build: BuildMetadata(";
    debug_text(out, v.build());
    out += ')';
  }
  out += " }";
}

}  // namespace qel::json

