#pragma once
// Semantic versions (SemVer 2.0.0 text): "MAJOR.MINOR.PATCH", each a decimal
// number within 64 bits without leading zeros, then optionally '-' and
// dot-separated pre-release identifiers, then optionally '+' and dot-separated
// build metadata. Identifiers are non-empty runs of ASCII letters, digits and
// '-'; a numeric pre-release identifier has no leading zero. Nothing may stand
// before or after: no 'v', no '=', no blanks.

#include <cstdint>
#include <string>
#include <string_view>

#include "json/codec.hpp"

namespace qel {

// The part of the text being read when a fault was found.
enum class SemverPart : std::uint8_t { Major, Minor, Patch, Pre, Build };

// A parse failure. Text forms:
//   Empty                "empty string, expected a semver version"
//   UnexpectedEnd        "unexpected end of input while parsing {part}"
//   LeadingZero          "invalid leading zero in {part}"
//   Overflow             "value of {part} exceeds u64::MAX"
//   EmptySegment         "empty identifier segment in {part}"
//   UnexpectedChar       "unexpected character {c} while parsing {part}"
//   UnexpectedCharAfter  "unexpected character {c} after {part}"
// where {part} is "major version number", "minor version number", "patch
// version number", "pre-release identifier" or "build metadata", and {c} the
// character in single quotes with '\'', '\\', '\t', '\n', '\r', '\0' and
// '\u{hex}' escapes for the other controls.
struct SemverError {
  enum class Kind : std::uint8_t {
    Empty,
    UnexpectedEnd,
    LeadingZero,
    Overflow,
    EmptySegment,
    UnexpectedChar,
    UnexpectedCharAfter,
  };
  Kind kind{};
  SemverPart part{};
  char32_t character = 0;  // for the two unexpected-character kinds

  [[nodiscard]] std::string text() const;

  friend bool operator==(const SemverError&, const SemverError&) = default;
};

class SemanticVersion {
 public:
  SemanticVersion() = default;  // 0.0.0

  [[nodiscard]] static Expected<SemanticVersion, SemverError> parse(std::string_view text);

  [[nodiscard]] std::uint64_t major() const noexcept { return major_; }
  [[nodiscard]] std::uint64_t minor() const noexcept { return minor_; }
  [[nodiscard]] std::uint64_t patch() const noexcept { return patch_; }
  // The pre-release identifiers as written, dots included; empty when absent.
  [[nodiscard]] const std::string& pre() const noexcept { return pre_; }
  // The build metadata as written, dots included; empty when absent.
  [[nodiscard]] const std::string& build() const noexcept { return build_; }

  // "MAJOR.MINOR.PATCH", then '-' and the pre-release, then '+' and the build.
  [[nodiscard]] std::string text() const;

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;

 private:
  std::uint64_t major_ = 0;
  std::uint64_t minor_ = 0;
  std::uint64_t patch_ = 0;
  std::string pre_;
  std::string build_;
};

}  // namespace qel

// JSON form: the text in a string; another JSON type fails as an invalid type
// expecting "semver version", a text that does not parse with the
// SemverError text. Debug form: Version { major: 1, minor: 4, patch: 0 },
// with `pre: Prerelease("rc.1")` and `build: BuildMetadata("x")` after the
// patch only when those parts are present.
template <>
struct qel::json::Codec<qel::SemanticVersion> {
  static bool read(Reader& r, SemanticVersion& out);
  static bool read(const BufferedValue& v, SemanticVersion& out, Error& e);
  static void write(std::string& out, const SemanticVersion& v);
  static void debug(std::string& out, const SemanticVersion& v);
};

